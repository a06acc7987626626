// Plays a song on the audio device through a looping ring of 16-bit blocks that a time-critical thread
// keeps refilled behind the device's play position, carries out what the steering thread asks of it, and
// ends every way of rendering. Everything here acts on one player.
#include "player/device_playback.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/audio.h"
#include "platform/thread.h"
#include "player/block_renderer.h"
#include "player/checkpoints.h"

namespace xmplayer {

namespace {

constexpr int32_t STOP_WAIT_MS = 10;

// Longest sleep of the refill thread of a player that renders again on a change of the controls: the
// change waits for the thread's next poll.
constexpr uint32_t CONTROL_POLL_MS = 5;

// The engine's state at the start of each block of the ring.
bool allocateBlockStates(Player& player) {
    const auto blocks = static_cast<size_t>(player.blockCount);
    player.blockStates = static_cast<EngineCheckpoint*>(std::calloc(blocks, sizeof(EngineCheckpoint)));
    player.blockRingFrames = static_cast<int64_t*>(std::calloc(blocks, sizeof(int64_t)));
    return player.blockStates != nullptr && player.blockRingFrames != nullptr;
}

// Renders the ring's next block. A player that renders again on a change of the controls first keeps the
// engine's state at the block's start, and the ring frame the block starts at, for rewindRing.
void renderRingBlock(Player& player) {
    if (player.blockStates) {
        const int32_t block = player.fillBlock;
        saveEngineState(player, player.blockStates[block]);
        player.blockRingFrames[block] = player.ringFramesWritten;
    }
    renderBlock(player);
}

// How long the refill thread sleeps after a poll: until the device is due to enter the next block, in
// whole milliseconds rounded up, at least 1. Only a block change gives the thread work, and a wake-up
// costs tens of microseconds of CPU (as much as rendering a block of a 10-channel song), so it wakes once
// per block, about 50 times a second, rather than at a fixed short interval. Waking just after the change
// also keeps the queries within about a millisecond of the device; a device whose clock moves in steps
// may take a poll or two more.
uint32_t msUntilNextBlock(const Player& player, uint64_t playedFrames) {
    const int64_t intoBlock = static_cast<int64_t>(playedFrames % static_cast<uint64_t>(player.blockFrames));
    const int64_t ms = ((player.blockFrames - intoBlock) * 1000 + player.mixRate - 1) / player.mixRate;
    return static_cast<uint32_t>(std::max<int64_t>(ms, 1));
}

// Makes the refill loop render the ring again from the first block beyond what the device may already have
// taken. With `restore` the song and the voices go back to their state at that block (a control changed);
// without, they stay where they are (they were moved). Nothing when every block rendered may have been
// taken.
// The first block of the ring the device may not have taken yet and the ring frame it starts at; -1 when
// every block rendered may have been taken.
int32_t firstUntakenBlock(const Player& player, int64_t* first) {
    const int64_t blockFrames = player.blockFrames;
    // Half a block more than the device has taken: it goes on taking while the first block is rendered,
    // and must not reach it before it is written.
    const int64_t safe = static_cast<int64_t>(audioTakenFrames(player.audioDevice)) + blockFrames / 2;
    *first = (safe + blockFrames - 1) / blockFrames * blockFrames;
    if (*first >= player.ringFramesWritten) return -1;
    const int32_t block = static_cast<int32_t>((*first / blockFrames) % player.blockCount);
    return player.blockRingFrames[block] == *first ? block : -1;
}

void rewindRing(Player& player, bool restore) {
    int64_t first = 0;
    const int32_t block = firstUntakenBlock(player, &first);
    if (block < 0) return;
    if (restore) restoreEngineState(player, player.blockStates[block]);
    player.fillBlock = block;
    player.ringFramesWritten = first;
}

// Moves the song to the frame a seek asked for, of the pass from the order and row it gave: on from where
// it is when that lies ahead, else from that start; whole blocks before the frame are moved over without
// mixing, and the block that holds it is the next one rendered.
void moveSongToRequest(Player& player) {
    const int64_t frame = player.pendingSeekFrame.exchange(-1, std::memory_order_acquire);
    const int32_t order = player.pendingSeekOrder.load(std::memory_order_relaxed);
    const int32_t row = player.pendingSeekRow.load(std::memory_order_relaxed);
    // Checkpoints that pull seeks or the preparation for seeking left over this pass serve here too, when
    // they were made at the factors the host set.
    adoptOfferedCheckpoints(player);
    takeRenderSettings(player);
    const CheckpointList* list = player.checkpoints;
    const EngineCheckpoint* near =
        checkpointsMatch(list, order, row, player.timing) ? checkpointAtOrBefore(list, frame) : nullptr;
    const bool sameStart = order == player.startOrder && row == player.startRow;
    if (!sameStart || frame < player.renderedFrames || player.timing.mixedFactors ||
        (near && near->frame > player.renderedFrames)) {
        if (near) {
            restoreEngineState(player, *near);
            player.startOrder = order;
            player.startRow = row;
        } else {
            restartSongAt(player, order, row);
        }
    }
    cancelJump(player.jump);  // a seek forgets a queued jump
    while (player.renderedFrames + player.blockFrames <= frame) skipBlock(player);
}

// The device's audible position in frames since it started. Its byte count wraps at 2^32 (after 6 h 45 min
// at 44100 Hz), which is not a whole number of rings: taken as it is, the play block would jump there,
// skipping music and leaving the queries that far from the sound for the rest of the run. The count is
// followed in 64 bits instead; it never goes backward, and the thread reads it far more often than once
// per wrap.
struct DevicePosition {
    uint64_t playedBytes = 0;
    uint32_t lastBytes = 0;

    uint64_t update(AudioDevice* device) {
        const uint32_t bytes = audioGetPosition(device);
        playedBytes += static_cast<uint32_t>(bytes - lastBytes);
        lastBytes = bytes;
        return playedBytes / BYTES_PER_FRAME;
    }
};

// Queues or cancels the jump the steering thread asked for on the engine as it stands.
void changeJump(Player& player, int32_t request, int32_t rowStarts) {
    if (request == JUMP_REQUEST_CANCEL) {
        cancelJump(player.jump);
        return;
    }
    queueJump(player.jump, *player.song, player.pendingJumpOrder.load(std::memory_order_relaxed),
              player.pendingJumpRow.load(std::memory_order_relaxed),
              player.pendingJumpWhen.load(std::memory_order_relaxed), rowStarts);
}

// A jump queued or cancelled during playback, counted from the row being heard: the engine goes back to
// the start of the block being heard, takes the change there, and moves on without mixing to the first
// block the device has not taken, which is rendered again from there. A jump due in the blocks already
// taken is heard from that block on. When the blocks between were not rendered in one run (a seek came
// between) the change is made at that block instead.
void applyJumpRequest(Player& player, int32_t request, bool moved) {
    int64_t first = 0;
    const int32_t block = moved ? -1 : firstUntakenBlock(player, &first);
    if (block < 0) {
        changeJump(player, request, rowStartsNext(*player.song) ? 1 : 0);
        return;
    }
    const EngineCheckpoint& heard = player.blockStates[player.shownBlock.load(std::memory_order_relaxed)];
    const EngineCheckpoint& untaken = player.blockStates[block];
    const int64_t between = untaken.frame - heard.frame;
    const bool oneRun = between >= 0 && between % player.blockFrames == 0 &&
                        between / player.blockFrames < player.blockCount;
    restoreEngineState(player, oneRun ? heard : untaken);
    changeJump(player, request, rowStartsNext(*player.song) ? 1 : 0);
    while (player.renderedFrames < untaken.frame) skipBlock(player);
    player.fillBlock = block;
    player.ringFramesWritten = first;
}

// Carries out what the steering thread asked of a player that renders again on a change: a seek, a queued
// jump, a pause or resume, a control that changed.
void applyRequests(Player& player) {
    const bool paused = player.devicePaused.load(std::memory_order_acquire);
    const bool seek = player.pendingSeekFrame.load(std::memory_order_acquire) >= 0;
    const bool changed = player.rerenderRequested.exchange(false, std::memory_order_acq_rel);
    const int32_t jump = player.jumpRequest.exchange(JUMP_REQUEST_NONE, std::memory_order_acq_rel);
    if (!seek && !changed && jump == JUMP_REQUEST_NONE && paused == player.renderingSilence) return;
    if (seek) {
        moveSongToRequest(player);
        rewindRing(player, false);  // after the move, which takes a while: the device took more meanwhile
    } else if (jump == JUMP_REQUEST_NONE) {
        rewindRing(player, true);
    }
    if (jump != JUMP_REQUEST_NONE) applyJumpRequest(player, jump, seek);
    player.renderingSilence = paused;
}

// The refill thread's entry (the parameter is the Player): keeps the ring filled behind the device's play
// position until stopRequested.
uint32_t refillThread(void* parameter) {
    Player& player = *static_cast<Player*>(parameter);
    player.threadDone = false;
    DevicePosition position;
    while (!player.stopRequested) {
        const uint64_t playedFrames = position.update(player.audioDevice);
        int32_t playBlock = static_cast<int32_t>(playedFrames % static_cast<uint64_t>(player.ringFrames)) /
                            player.blockFrames;
        if (player.blockStates) applyRequests(player);
        player.mixing = true;
        while (player.fillBlock != playBlock) {
            renderRingBlock(player);
            // Blocks rendered again lie ahead of the position: each is handed over as soon as it is written.
            if (player.blockStates) audioPublishWrites(player.audioDevice);
        }
        // The queries follow the device block by block (rendering again after a control renders more
        // blocks than the device has moved on).
        for (int32_t shown = player.shownBlock.load(std::memory_order_relaxed); shown != playBlock;) {
            shown = nextBlock(player, shown);
            showBlock(player, shown, player.blockEndFrames[shown]);
        }
        player.mixing = false;
        const uint32_t sleep = msUntilNextBlock(player, playedFrames);
        sleepMs(player.blockStates ? std::min(sleep, CONTROL_POLL_MS) : sleep);
    }
    player.threadDone = true;
    return 0;
}

// Ends the refill thread, if one runs, once it has left the block it renders.
void endRefillThread(Player& player) {
    player.stopRequested = true;
    while (player.mixing) {
    }
    if (!player.refillThreadHandle) return;
    while (!player.threadDone) sleepMs(STOP_WAIT_MS);
    // The thread has left its loop; joining it also releases its handle.
    threadClose(player.refillThreadHandle);
    player.refillThreadHandle = nullptr;
    // The lists the thread took up or put aside are this thread's again.
    adoptOfferedCheckpoints(player);
    freeRetiredCheckpoints(player);
}

// Hands the ring back from the device and closes it. The device calls are skipped when no device is open
// (it failed to open, or nothing played).
void closeDevice(Player& player) {
    if (player.audioDevice) audioReset(player.audioDevice);
    if (player.ringBuffer) {
        if (player.audioDevice) audioUnprepare(player.audioDevice, &player.ringHeader);
        player.ringHeader.flags &= ~AUDIO_BUFFER_PREPARED;
        player.ringHeader.data = nullptr;
    }
    if (player.audioDevice) {
        audioClose(player.audioDevice);
        player.audioDevice = nullptr;
    }
}

}  // namespace

// A failure at any step returns false and leaves what was set up so far (the song, buffers, an open
// device) for the next stopSong, which playSong, beginRender and freeSong all call first. Nothing is
// rendered into or handed to the device before every buffer exists.
bool playSong(Player& player, Song* song, int64_t startFrame) {
    if (!song) return false;
    stopSong(player);
    if (!resetForPlayback(player, song)) return false;
    if (!allocateRecords(player)) return false;

    if (player.rerenderOnControl && !allocateBlockStates(player)) return false;

    AudioFormat format{static_cast<uint32_t>(player.mixRate), 2, 16, static_cast<uint32_t>(player.deviceLatencyMs)};
    player.audioDevice = audioOpen(player.audioBackend, format);
    if (!player.audioDevice) return false;
    if (!allocateRing(player)) return false;
    player.ringHeader = AudioBuffer{reinterpret_cast<uint8_t*>(player.ringBuffer),
                                    static_cast<uint32_t>(player.ringFrames) * BYTES_PER_FRAME,
                                    AUDIO_BUFFER_BEGIN_LOOP | AUDIO_BUFFER_END_LOOP, 0xFFFFFFFFu};
    audioPrepare(player.audioDevice, &player.ringHeader);
    if (!allocateMixBuffer(player)) return false;

    // From a later point: the blocks before it move the song and the voices on without mixing.
    while (player.renderedFrames + player.blockFrames <= startFrame) skipBlock(player);
    player.ringFramesWritten = 0;
    player.renderingSilence = player.blockStates && player.devicePaused.load(std::memory_order_acquire);
    // Priming: the whole ring, about two seconds of music, before the device starts.
    do renderRingBlock(player);
    while (player.fillBlock != 0);
    showBlock(player, 0, player.blockEndFrames[0]);

    // Without a running device or refill thread the ring would loop its first two seconds for ever: the
    // device is stopped and the failure reported.
    if (!audioWrite(player.audioDevice, &player.ringHeader)) return false;
    player.stopRequested = false;
    player.threadDone = false;
    player.refillThreadHandle = threadCreate(refillThread, &player);
    if (!player.refillThreadHandle) {
        player.threadDone = true;
        audioReset(player.audioDevice);
        return false;
    }
    return true;
}

bool stopSong(Player& player) {
    endRefillThread(player);
    closeDevice(player);
    player.pendingSeekFrame = -1;
    player.renderingSilence = false;
    player.rerenderRequested = false;
    releaseRenderBuffers(player);
    return true;
}

uint64_t refillThreadCpuTimeNs(const Player& player) { return threadCpuTimeNs(player.refillThreadHandle); }

}  // namespace xmplayer
