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
#include "player/events.h"
#include "player/song_position.h"
#include "player/voice_update.h"

namespace xmplayer {

namespace {

constexpr float FLOAT_OUTPUT_SCALE = 1.0f / 32768.0f;
constexpr int32_t PULL_ROW_STARTS = 4096;  // row starts a pull render keeps at least

// Renders the ring's block, keeping the engine's state at its start (a change of rate goes on from inside
// it), and shows it.
void renderPullBlock(Player& player) {
    if (player.pullBlockState) saveEngineState(player, *player.pullBlockState);
    renderBlock(player);
    showBlock(player, 0, player.renderedFrames);
}

// Renders the next block when the current one has been handed out; returns the frames of the block that
// are still to be handed out, starting at player.pullOffset, up to the song's end.
int32_t pullAvailable(Player& player) {
    if (player.pullOffset == player.blockFrames) {
        renderPullBlock(player);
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

// Hands out up to `frames` frames, rendering blocks as they are needed: `copy(written, count)` takes
// `count` frames of the ring's block from player.pullOffset to the caller's buffer from frame `written`.
// Returns the frames handed out, fewer only where the song ends.
template <typename Copy>
int32_t handOut(Player& player, int32_t frames, Copy copy) {
    dropHandedRowStarts(player);
    int32_t written = 0;
    while (written < frames) {
        const int32_t count = std::min(frames - written, pullAvailable(player));
        if (count == 0) break;  // the song has ended
        copy(written, count);
        written += count;
        player.pullOffset += count;
        player.pullFrame += count;
        publishHandedOutEvents(player);
    }
    return written;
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
    player.pullBlockState = static_cast<EngineCheckpoint*>(std::calloc(1, sizeof(EngineCheckpoint)));
    if (!player.rowStarts || !player.blockRowStarts || !player.pullBlockState || !allocateRecords(player) ||
        !allocateRing(player) || !allocateMixBuffer(player)) {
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
    // The factors the host set are those of the render from the start that the seek lands in.
    takeRenderSettings(player);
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
    if (frame < player.renderedFrames || player.timing.mixedFactors || (near && near->frame > player.renderedFrames)) {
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
    renderPullBlock(player);
    player.rowStartCount = 0;  // the block's rows wait in blockRowStarts for the next call
    player.pullOffset = static_cast<int32_t>(frame - (player.renderedFrames - player.blockFrames));
    skipHandedOutEvents(player);  // what happens before the target is not reported
}

bool restorePullBlockStart(Player& player) {
    if (!player.pullMode || !player.pullBlockCurrent || player.pullOffset >= player.blockFrames ||
        !player.pullBlockState)
        return false;
    restoreEngineState(player, *player.pullBlockState);
    return true;
}

void renderPullBlockAgain(Player& player) {
    const int32_t offset = player.pullOffset;
    renderPullBlock(player);
    player.pullOffset = offset;
    player.rowStartCount = 0;
    skipHandedOutEvents(player);  // published already
}

bool changePullRate(Player& player, int32_t rate) {
    if (!player.pullMode || !player.song || rate <= 0) return false;
    // The engine at the next frame handed out: from the start of the block in the ring when part of it
    // is still to be handed out.
    if (player.pullBlockCurrent && player.pullOffset < player.blockFrames && player.pullBlockState) {
        restoreEngineState(player, *player.pullBlockState);
        skipFrames(player, player.pullOffset);
    }
    auto* kept = static_cast<EngineCheckpoint*>(std::malloc(sizeof(EngineCheckpoint)));
    if (!kept) return false;
    saveEngineState(player, *kept);
    const int32_t oldRate = player.mixRate;
    const int64_t frame = rescaleFrame(player.pullFrame, oldRate, rate);
    Song* song = player.song;
    // The buffers at the new block size, then the engine back as it was, its ticks and steps at the rate.
    player.mixRate = rate;
    const bool ready = beginPullRender(player, song);
    if (ready) {
        kept->frame = frame;
        restoreEngineState(player, *kept);
        retimeSong(song, oldRate, player.timing.tempoFactor, rate, player.timing.tempoFactor);
        retuneVoices(player);
        // Its frames follow no render from the start at this rate: a seek starts over.
        player.timing.mixedFactors = true;
        // The next block is rendered now, as after a seek, so that the queries show where the song is.
        player.pullFrame = frame;
        renderPullBlock(player);
        player.pullOffset = 0;
        player.rowStartCount = 0;
    }
    std::free(kept);
    return ready;
}

int64_t rescaleFrame(int64_t frame, int32_t fromRate, int32_t toRate) {
    if (frame <= 0 || fromRate <= 0) return frame;
    return (frame * toRate + fromRate / 2) / fromRate;
}

int32_t pullFrames(Player& player, int16_t* out, int32_t frames) {
    if (!player.pullMode || !out) return 0;
    return handOut(player, frames, [&](int32_t written, int32_t count) {
        std::memcpy(out + static_cast<size_t>(written) * 2, player.ringBuffer + static_cast<size_t>(player.pullOffset) * 2,
                    static_cast<size_t>(count) * BYTES_PER_FRAME);
    });
}

int32_t pullFrames(Player& player, float* out, int32_t frames) {
    if (!player.pullMode || !out) return 0;
    const int32_t left = player.swapStereo ? 1 : 0;  // where the mix's left value goes
    return handOut(player, frames, [&](int32_t written, int32_t count) {
        const float* mix = player.mixBuffer + static_cast<size_t>(player.pullOffset) * 2;
        float* to = out + static_cast<size_t>(written) * 2;
        for (int32_t i = 0; i < count; ++i) {
            to[2 * i + left] = mix[2 * i] * FLOAT_OUTPUT_SCALE;
            to[2 * i + 1 - left] = mix[2 * i + 1] * FLOAT_OUTPUT_SCALE;
        }
    });
}

int32_t pullFrames(Player& player, float* left, float* right, int32_t frames) {
    if (!player.pullMode || !left || !right) return 0;
    // Where the mix's left and right values go.
    float* first = player.swapStereo ? right : left;
    float* second = player.swapStereo ? left : right;
    return handOut(player, frames, [&](int32_t written, int32_t count) {
        const float* mix = player.mixBuffer + static_cast<size_t>(player.pullOffset) * 2;
        for (int32_t i = 0; i < count; ++i) {
            first[written + i] = mix[2 * i] * FLOAT_OUTPUT_SCALE;
            second[written + i] = mix[2 * i + 1] * FLOAT_OUTPUT_SCALE;
        }
    });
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
