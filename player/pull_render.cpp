// Pull rendering: a ring of one block, handed out in calls of any size, rendered again only once it has
// all been handed out. Seeks restore the nearest checkpoint of the pass and move on without mixing.
#include "player/pull_render.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "player/block_renderer.h"
#include "player/checkpoints.h"
#include "player/device_playback.h"

namespace xmplayer {

namespace {

constexpr float FLOAT_OUTPUT_SCALE = 1.0f / 32768.0f;
constexpr int32_t PULL_ROW_STARTS = 4096;  // row starts a pull render keeps at least

// Renders the next block when the current one has been handed out; returns the frames of the block that
// are still to be handed out, starting at player.pullOffset, up to the song's end.
int32_t pullAvailable(Player& player) {
    if (player.pullOffset == player.blockFrames) {
        renderBlock(player);
        showBlock(player, 0, player.renderedFrames);
        player.pullOffset = 0;
    }
    int64_t available = player.blockFrames - player.pullOffset;
    const int64_t end = player.endFrame.load(std::memory_order_relaxed);
    if (end >= 0) available = std::min<int64_t>(available, std::max<int64_t>(end - player.pullFrame, 0));
    return static_cast<int32_t>(available);
}

// Starts the row starts of a call with the rows of the block in the ring that are still to be handed out
// (none once it is all handed out): the rows of earlier calls are forgotten.
void dropHandedRowStarts(Player& player) {
    player.rowStartCount = 0;
    player.rowStartsDropped = false;
    if (player.pullOffset >= player.blockFrames) return;
    for (int32_t i = 0; i < player.blockRowStartCount && player.rowStartCount < player.rowStartCapacity; ++i)
        if (player.blockRowStarts[i].frame >= player.pullFrame) player.rowStarts[player.rowStartCount++] = player.blockRowStarts[i];
}

}  // namespace

bool beginPullRender(Player& player, Song* song) {
    if (!song) return false;
    stopSong(player);
    if (!resetForPlayback(player, song)) return false;
    // One block is all a pull render keeps: the block being handed out.
    player.ringFrames = player.blockFrames;
    player.blockCount = 1;
    // Rows starting in the frames of a call: a block holds at most one per frame.
    player.rowStartCapacity = std::max(PULL_ROW_STARTS, 2 * player.blockFrames);
    player.rowStarts = static_cast<RowStart*>(std::calloc(static_cast<size_t>(player.rowStartCapacity), sizeof(RowStart)));
    player.blockRowStarts = static_cast<RowStart*>(std::calloc(static_cast<size_t>(player.blockFrames), sizeof(RowStart)));
    if (!player.rowStarts || !player.blockRowStarts || !allocateRecords(player) || !allocateRing(player) ||
        !allocateMixBuffer(player)) {
        stopSong(player);
        return false;
    }
    player.renderingOffline = true;
    player.pullMode = true;
    restartPull(player, player.startOrder, player.startRow);
    return true;
}

bool pullRendering(const Player& player) { return player.pullMode; }

void restartPull(Player& player, int32_t order, int32_t row) {
    if (!player.pullMode) return;
    restartSongAt(player, order, row);
    player.fillBlock = 0;
    player.pullOffset = player.blockFrames;  // nothing rendered yet
    player.pullFrame = 0;
    player.rowStartCount = 0;
    player.rowStartsDropped = false;
    player.blockRowStartCount = 0;
    player.pullBlockCurrent = false;
    clearShown(player);
}

void seekPull(Player& player, int64_t frame) {
    if (!player.pullMode || frame < 0) return;
    const int64_t blockStart = player.renderedFrames - player.blockFrames;  // of the block in the ring
    if (player.pullBlockCurrent && frame >= blockStart && frame < player.renderedFrames) {
        // Inside the block in the ring: hand out from there (its rows too, from blockRowStarts). After
        // blocks skipped on the way to a block boundary the ring holds an older block.
        player.pullOffset = static_cast<int32_t>(frame - blockStart);
        player.pullFrame = frame;
        player.rowStartCount = 0;
        return;
    }
    // From the nearest point before the target: the current one, a checkpoint, or the start. Without
    // memory for a list the seek still lands, from the start.
    CheckpointList* list = checkpointsOfPass(player, player.startOrder, player.startRow);
    const EngineCheckpoint* near = checkpointAtOrBefore(list, frame);
    if (frame < player.renderedFrames || (near && near->frame > player.renderedFrames)) {
        if (near) {
            restoreEngineState(player, *near);
        } else {
            restartPull(player, player.startOrder, player.startRow);
        }
    }
    // Whole blocks before the target only move the song and the voices on, leaving checkpoints; the block
    // that holds the target is rendered, and handing out starts inside it.
    while (player.renderedFrames + player.blockFrames <= frame) {
        if (list) leaveCheckpoint(player, *list);
        skipBlock(player);
    }
    if (list) leaveCheckpoint(player, *list);
    player.rowStartCount = 0;
    player.pullFrame = frame;
    // The block that holds the target is rendered now, on a block boundary too, so that the queries show
    // it as they show the block being handed out.
    renderBlock(player);
    showBlock(player, 0, player.renderedFrames);
    player.rowStartCount = 0;  // the block's rows wait in blockRowStarts for the next call
    player.pullOffset = static_cast<int32_t>(frame - (player.renderedFrames - player.blockFrames));
}

int32_t pullFrames(Player& player, int16_t* out, int32_t frames) {
    if (!player.pullMode || !out) return 0;
    dropHandedRowStarts(player);
    int32_t written = 0;
    while (written < frames) {
        const int32_t count = std::min(frames - written, pullAvailable(player));
        if (count == 0) break;  // the song has ended
        std::memcpy(out + static_cast<size_t>(written) * 2, player.ringBuffer + static_cast<size_t>(player.pullOffset) * 2,
                    static_cast<size_t>(count) * BYTES_PER_FRAME);
        written += count;
        player.pullOffset += count;
        player.pullFrame += count;
    }
    return written;
}

int32_t pullFrames(Player& player, float* out, int32_t frames) {
    if (!player.pullMode || !out) return 0;
    dropHandedRowStarts(player);
    const int32_t left = player.swapStereo ? 1 : 0;  // where the mix's left value goes
    int32_t written = 0;
    while (written < frames) {
        const int32_t count = std::min(frames - written, pullAvailable(player));
        if (count == 0) break;  // the song has ended
        const float* mix = player.mixBuffer + static_cast<size_t>(player.pullOffset) * 2;
        float* to = out + static_cast<size_t>(written) * 2;
        for (int32_t i = 0; i < count; ++i) {
            to[2 * i + left] = mix[2 * i] * FLOAT_OUTPUT_SCALE;
            to[2 * i + 1 - left] = mix[2 * i + 1] * FLOAT_OUTPUT_SCALE;
        }
        written += count;
        player.pullOffset += count;
        player.pullFrame += count;
    }
    return written;
}

bool pullEnded(const Player& player) {
    const int64_t end = player.endFrame.load(std::memory_order_relaxed);
    return end >= 0 && player.pullFrame >= end;
}

const RowStart* pulledRowStarts(const Player& player, int32_t* count) {
    int32_t found = 0;
    while (found < player.rowStartCount && player.rowStarts[found].frame < player.pullFrame) ++found;
    *count = found;
    return player.rowStarts;
}

}  // namespace xmplayer
