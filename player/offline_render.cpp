// The offline render: blocks rendered on the caller's thread and copied out of the ring, the queries
// following the render as they follow the device when playing.
#include "player/offline_render.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "player/block_renderer.h"
#include "player/device_playback.h"

namespace xmplayer {

// Stops whatever ran before. renderingOffline is set only after every allocation has succeeded, so
// renderNextBlock refuses a render that was left half set up.
bool beginRender(Player& player, Song* song) {
    if (!song) return false;
    stopSong(player);
    if (!resetForPlayback(player, song)) return false;
    if (!allocateRecords(player) || !allocateRing(player) || !allocateMixBuffer(player)) return false;
    player.renderingOffline = true;
    return true;
}

bool renderNextBlock(Player& player, int16_t* pcm, PositionRecord* record) {
    if (!player.renderingOffline || player.pullMode) return false;
    // Taken before renderBlock, which moves fillBlock on to the next block of the ring.
    int32_t block = player.fillBlock;
    renderBlock(player);
    // The queries follow the render, as they follow the device when playing.
    showBlock(player, block, player.renderedFrames);
    if (pcm)
        std::memcpy(pcm, player.ringBuffer + static_cast<size_t>(block) * player.blockFrames * 2,
                    static_cast<size_t>(player.blockFrames) * BYTES_PER_FRAME);
    if (record) *record = player.positionRecords[block];
    return true;
}

int32_t renderSong(Player& player, Song* song, int16_t* pcm, int32_t frames, PositionRecord* records,
                   int32_t recordCapacity) {
    // Bad arguments are rejected before anything of the player is touched, so whatever it runs
    // goes on.
    if (!song || frames < 0 || (frames > 0 && !pcm) || recordCapacity < 0 || (recordCapacity > 0 && !records))
        return -1;
    if (!beginRender(player, song)) {
        stopSong(player);
        return -1;
    }
    int32_t blocks = 0;
    const int32_t blockFrames = player.blockFrames;
    for (int64_t written = 0; written < frames; written += blockFrames) {
        int32_t block = player.fillBlock;
        renderBlock(player);
        // The last block may be cut: 1000 frames at 884 frames a block (44100 Hz) copy 884 frames,
        // then 116.
        int32_t count = static_cast<int32_t>(std::min<int64_t>(blockFrames, frames - written));
        std::memcpy(pcm + static_cast<size_t>(written) * 2,
                    player.ringBuffer + static_cast<size_t>(block) * blockFrames * 2,
                    static_cast<size_t>(count) * BYTES_PER_FRAME);
        // Blocks beyond recordCapacity are rendered and counted but get no record.
        if (blocks < recordCapacity) records[blocks] = player.positionRecords[block];
        ++blocks;
    }
    // Releases the buffers; the count returned may exceed recordCapacity.
    stopSong(player);
    return blocks;
}

}  // namespace xmplayer
