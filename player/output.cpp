// Plays a song on the audio device through a looping ring of 16-bit blocks that a time-critical thread
// keeps refilled behind the device's play position, renders it offline or in frames of any count, and
// tells where the audible music is. Everything here acts on one player.
#include "player/output.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/audio.h"
#include "platform/thread.h"
#include "player/channel_levels.h"
#include "player/checkpoints.h"
#include "player/mixer.h"
#include "player/sequencer.h"
#include "player/stream.h"

namespace xmplayer {

namespace {

constexpr int32_t BYTES_PER_FRAME = 4;  // 16-bit stereo
constexpr int32_t MIX_BUFFER_SLACK_BYTES = 256;
constexpr int32_t STOP_WAIT_MS = 10;
constexpr float FLOAT_OUTPUT_SCALE = 1.0f / 32768.0f;
constexpr int32_t PULL_ROW_STARTS = 4096;  // row starts a pull render keeps at least

// Puts the song back to its start at (order, row), as loaded when a snapshot of the load is kept, with the
// voices and the playback state fresh.
void restartSongAt(Player& player, int32_t order, int32_t row) {
    if (player.songAtStart) copyPlaybackFields(*player.song, *player.songAtStart);
    resetVoicePool(player.voices);
    resetPlaybackState(player);
    startSongAt(player.song, order, row);
    player.startOrder = order;
    player.startRow = row;
    player.renderedFrames = 0;
}

// Each allocation is zero-filled and null on failure.
bool allocateRecords(Player& player) {
    const auto count = static_cast<size_t>(player.blockCount);
    player.positionRecords = static_cast<PositionRecord*>(std::calloc(count, sizeof(PositionRecord)));
    player.levelRecords = static_cast<ChannelLevelRecord*>(std::calloc(count, sizeof(ChannelLevelRecord)));
    player.blockEndFrames = static_cast<int64_t*>(std::calloc(count, sizeof(int64_t)));
    return player.positionRecords != nullptr && player.levelRecords != nullptr && player.blockEndFrames != nullptr;
}

bool allocateRing(Player& player) {
    player.ringBuffer = static_cast<int16_t*>(std::calloc(static_cast<size_t>(player.ringFrames), BYTES_PER_FRAME));
    return player.ringBuffer != nullptr;
}

// The engine's state at the start of each block of the ring.
bool allocateBlockStates(Player& player) {
    const auto blocks = static_cast<size_t>(player.blockCount);
    player.blockStates = static_cast<EngineCheckpoint*>(std::calloc(blocks, sizeof(EngineCheckpoint)));
    player.blockRingFrames = static_cast<int64_t*>(std::calloc(blocks, sizeof(int64_t)));
    return player.blockStates != nullptr && player.blockRingFrames != nullptr;
}

// Two floats per frame of one block (every block is mixed there), starting at the first 16-byte boundary
// of an allocation with room to spare.
bool allocateMixBuffer(Player& player) {
    size_t bytes = static_cast<size_t>(player.blockFrames) * 2 * sizeof(float) + MIX_BUFFER_SLACK_BYTES;
    player.mixAllocation = std::calloc(1, bytes);
    if (!player.mixAllocation) return false;
    player.mixBuffer =
        reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(player.mixAllocation) + 15) & ~uintptr_t{15});
    return true;
}

// Steps 4 to 8 of starting playback, shared by every way of rendering: sizes, voices, the song's playback
// state and channels, and the song to render. False when the settings give no blocks.
bool resetForPlayback(Player& player, Song* song) {
    computeDerivedSizes(player);
    if (player.blockFrames <= 0 || player.ringFrames <= 0 || player.blockCount <= 0) return false;
    resetVoicePool(player.voices);
    player.song = song;
    if (player.songAtStart) copyPlaybackFields(*song, *player.songAtStart);
    resetPlaybackState(player);
    startSongAt(song, player.startOrder, player.startRow);
    player.renderedFrames = 0;
    player.shownFrames = 0;
    return true;
}

int32_t activeVoices(const Player& player) {
    int32_t count = 0;
    for (int32_t i = 0; i < MIXED_VOICES; ++i) count += player.voices[i].sample != nullptr;
    return count;
}

// Milliseconds a run of n frames adds to the song's time: single-precision 1/mixRate and 1000, double
// products, truncated. Truncating every run on its own makes the clock run about 5 % slow at bpm 125;
// the display shows this time, so it stays as it is.
int32_t runMilliseconds(const Player& player, int32_t frames) {
    return static_cast<int32_t>(static_cast<double>(frames) * player.invMixRate * 1000.0f);
}

void storeRecord(PositionRecord& record, const Song& song) {
    record.timeMs = song.timeMs;
    record.row = static_cast<uint8_t>(song.row);
    record.order = static_cast<uint8_t>(song.order);
}

// Makes `block` the one the queries report, with the frames up to its end.
void showBlock(Player& player, int32_t block, int64_t framesAtEnd) {
    player.shownBlock.store(block, std::memory_order_relaxed);
    player.shownFrames = framesAtEnd;
    const PositionRecord& record = player.positionRecords[block];
    const ChannelLevelRecord& levels = player.levelRecords[block];
    ShownPosition& shown = player.shown;
    shown.order.store(record.order, std::memory_order_relaxed);
    shown.row.store(record.row, std::memory_order_relaxed);
    shown.timeMs.store(record.timeMs, std::memory_order_relaxed);
    shown.frame.store(framesAtEnd, std::memory_order_relaxed);
    for (int32_t channel = 0; channel < levels.channels; ++channel)
        shown.levels[channel].store(levels.levels[channel], std::memory_order_relaxed);
    shown.channels.store(levels.channels, std::memory_order_relaxed);
}

void clearShown(Player& player) {
    player.shownBlock.store(0, std::memory_order_relaxed);
    ShownPosition& shown = player.shown;
    shown.order.store(0, std::memory_order_relaxed);
    shown.row.store(0, std::memory_order_relaxed);
    shown.timeMs.store(0, std::memory_order_relaxed);
    shown.frame.store(0, std::memory_order_relaxed);
    shown.channels.store(0, std::memory_order_relaxed);
}

int32_t nextBlock(const Player& player, int32_t block) { return block + 1 == player.blockCount ? 0 : block + 1; }

void swapLeftAndRight(int16_t* frames, int32_t count) {
    for (int32_t i = 0; i < count; ++i) std::swap(frames[2 * i], frames[2 * i + 1]);
}

}  // namespace

void computeDerivedSizes(Player& player) {
    player.invMixRate = static_cast<float>(1.0 / player.mixRate);
    player.blockFrames = blockFramesAt(player.mixRate);
    player.ringFrames = (player.bufferLengthMs / 20) * player.blockFrames * 2;
    player.blockCount = player.blockFrames > 0 ? player.ringFrames / player.blockFrames : 0;
    player.mixer.rampLength = player.mixRate * 128 / 44100;
    player.mixer.invRampLength = static_cast<float>(1.0 / static_cast<uint32_t>(player.mixer.rampLength));
}

int32_t blockFramesAt(int32_t mixRate) { return (mixRate * 20 / 1000 + 3) & ~3; }

namespace {

// Notes a row that starts at `frame`, for the pull render's row queries: in the block's rows, and in the
// call's while there is room.
void noteRowStart(Player& player, int64_t frame) {
    if (!player.rowStarts || !player.blockRowStarts) return;
    const Song& song = *player.song;
    const RowStart row{song.order, song.row, frame};
    if (player.blockRowStartCount < player.blockFrames) player.blockRowStarts[player.blockRowStartCount++] = row;
    if (player.rowStartCount == player.rowStartCapacity) {
        player.rowStartsDropped = true;
        return;
    }
    player.rowStarts[player.rowStartCount++] = row;
}

// The ticks and voices of one block: mixed into `mix`, or with a null mix only moved on, exactly as mixing
// would move them, with the song clock.
void runBlock(Player& player, float* mix) {
    Song* song = player.song;
    const int32_t blockFrames = player.blockFrames;
    int32_t done = 0;
    int32_t left = song->framesToTick;
    player.blockRowStartCount = 0;
    // Read once per block: a channel muted or unmuted meanwhile is so from the next block on, as a whole.
    player.mixer.mutedChannels = player.mutedChannels.load(std::memory_order_relaxed);
    while (done < blockFrames) {
        // A tick starts when its first frame is about to be mixed, and the tempo it sets times that tick.
        if (left <= 0) {
            const bool rowStarts = song->tick == 0;
            if (song->tickHandler) song->tickHandler(player);
            if (rowStarts) noteRowStart(player, player.renderedFrames + done);
            left = song->framesPerTick;
            // A tick without length would never let the block finish: let it fill the block instead.
            if (left <= 0) left = blockFrames - done;
        }
        int32_t frames = std::min(left, blockFrames - done);
        if (!mix) {
            advanceVoices(player.mixer, player.voices, frames);
        } else {
            if (player.countMixedVoiceFrames)
                player.mixedVoiceFrames += static_cast<uint64_t>(activeVoices(player)) * frames;
            mixVoices(player.mixer, player.voices, mix + static_cast<size_t>(done) * 2, frames);
        }
        done += frames;
        left -= frames;
        // Added in unsigned arithmetic: the clock wraps after 24.8 days instead of overflowing.
        song->timeMs = static_cast<int32_t>(static_cast<uint32_t>(song->timeMs) +
                                            static_cast<uint32_t>(runMilliseconds(player, frames)));
    }
    song->framesToTick = left;
}

// The master gain and a fade-out on the mixed block, which starts at frame `first`. At gain 1 outside a
// fade nothing is touched, so the output stays as it is to the bit.
void applyGain(const Player& player, float* mix, int64_t first) {
    const int32_t frames = player.blockFrames;
    const float gain = player.gain.load(std::memory_order_relaxed);
    const int64_t fadeStart = player.fadeStartFrame.load(std::memory_order_relaxed);
    const int64_t fadeEnd = player.fadeEndFrame.load(std::memory_order_relaxed);
    const int64_t end = player.endFrame.load(std::memory_order_relaxed);
    const bool fading = fadeEnd >= 0 && first + frames > fadeStart;
    const bool ending = end >= 0 && first + frames > end;
    if (gain == 1.0f && !fading && !ending) return;
    for (int32_t i = 0; i < frames; ++i) {
        float factor = gain;
        const int64_t frame = first + i;
        if (ending && frame >= end) {
            factor = 0.0f;  // the song has ended: what the device plays on is silence
        } else if (fading && frame >= fadeStart) {
            const int64_t left = fadeEnd - frame;
            const double length = static_cast<double>(fadeEnd - fadeStart);
            factor = left <= 0 ? 0.0f : static_cast<float>(gain * (static_cast<double>(left) / length));
        }
        mix[2 * i] *= factor;
        mix[2 * i + 1] *= factor;
    }
}

}  // namespace

void renderBlock(Player& player) {
    Song* song = player.song;
    // Only ever called with the buffers in place; the test keeps a stray call from touching memory that
    // is not there.
    if (!song || !player.ringBuffer || !player.mixBuffer || !player.positionRecords || !player.levelRecords ||
        !player.blockEndFrames)
        return;
    const int32_t blockFrames = player.blockFrames;
    int32_t block = player.fillBlock;
    if (player.blockStates) {
        saveEngineState(player, player.blockStates[block]);
        player.blockRingFrames[block] = player.ringFramesWritten;
    }
    int16_t* pcm = player.ringBuffer + static_cast<size_t>(block) * blockFrames * 2;
    if (player.renderingSilence) {
        // Paused: silence, and the song stays where it is.
        std::memset(pcm, 0, static_cast<size_t>(blockFrames) * BYTES_PER_FRAME);
        storeRecord(player.positionRecords[block], *song);
        storeChannelLevels(player, player.levelRecords[block]);
        std::fill(std::begin(player.levelRecords[block].levels), std::end(player.levelRecords[block].levels), 0);
    } else {
        // Every block is mixed in the same buffer: it stays in the first-level cache.
        float* mix = player.mixBuffer;
        std::fill(mix, mix + static_cast<size_t>(blockFrames) * 2, 0.0f);
        runBlock(player, mix);
        applyGain(player, mix, player.renderedFrames);
        storeRecord(player.positionRecords[block], *song);
        storeChannelLevels(player, player.levelRecords[block]);
        floatToPcm16(player.mixer, pcm, mix, blockFrames);
        if (player.swapStereo) swapLeftAndRight(pcm, blockFrames);
        player.renderedFrames += blockFrames;
    }
    player.blockEndFrames[block] = player.renderedFrames;
    player.ringFramesWritten += blockFrames;
    player.fillBlock = nextBlock(player, block);
    player.pullBlockCurrent = true;
}

void skipBlock(Player& player) {
    if (!player.song) return;
    runBlock(player, nullptr);
    player.renderedFrames += player.blockFrames;
    player.pullBlockCurrent = false;
}

namespace {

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

}  // namespace

namespace {

// Longest sleep of the refill thread of a player that renders again on a change of the controls: the
// change waits for the thread's next poll.
constexpr uint32_t CONTROL_POLL_MS = 5;

// Makes the refill loop render the ring again from the first block beyond what the device may already have
// taken. With `restore` the song and the voices go back to their state at that block (a control changed);
// without, they stay where they are (they were moved). Nothing when every block rendered may have been
// taken.
void rewindRing(Player& player, bool restore) {
    const int64_t blockFrames = player.blockFrames;
    // Half a block more than the device has taken: it goes on taking while the first block is rendered,
    // and must not reach it before it is written.
    const int64_t safe = static_cast<int64_t>(audioTakenFrames(player.audioDevice)) + blockFrames / 2;
    const int64_t first = (safe + blockFrames - 1) / blockFrames * blockFrames;
    if (first >= player.ringFramesWritten) return;
    const int32_t block = static_cast<int32_t>((first / blockFrames) % player.blockCount);
    if (player.blockRingFrames[block] != first) return;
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
    // Checkpoints that pull seeks or the preparation for seeking left over this pass serve here too.
    adoptOfferedCheckpoints(player);
    const CheckpointList* list = player.checkpoints;
    const EngineCheckpoint* near =
        list && list->order == order && list->row == row ? checkpointAtOrBefore(list, frame) : nullptr;
    const bool sameStart = order == player.startOrder && row == player.startRow;
    if (!sameStart || frame < player.renderedFrames || (near && near->frame > player.renderedFrames)) {
        if (near) {
            restoreEngineState(player, *near);
            player.startOrder = order;
            player.startRow = row;
        } else {
            restartSongAt(player, order, row);
        }
    }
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

// Carries out what the steering thread asked of a player that renders again on a change: a seek, a pause
// or resume, a control that changed.
void applyRequests(Player& player) {
    const bool paused = player.devicePaused.load(std::memory_order_acquire);
    const bool seek = player.pendingSeekFrame.load(std::memory_order_acquire) >= 0;
    const bool changed = player.rerenderRequested.exchange(false, std::memory_order_acq_rel);
    if (!seek && !changed && paused == player.renderingSilence) return;
    if (seek) {
        moveSongToRequest(player);
        rewindRing(player, false);  // after the move, which takes a while: the device took more meanwhile
    } else {
        rewindRing(player, true);
    }
    player.renderingSilence = paused;
}

}  // namespace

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
            renderBlock(player);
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
    do renderBlock(player);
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
    player.stopRequested = true;
    while (player.mixing) {
    }
    if (player.refillThreadHandle) {
        while (!player.threadDone) sleepMs(STOP_WAIT_MS);
        // The thread has left its loop; joining it also releases its handle.
        threadClose(player.refillThreadHandle);
        player.refillThreadHandle = nullptr;
        // The lists the thread took up or put aside are this thread's again.
        adoptOfferedCheckpoints(player);
        freeRetiredCheckpoints(player);
    }
    if (player.mixAllocation) {
        std::free(player.mixAllocation);
        player.mixAllocation = nullptr;
        player.mixBuffer = nullptr;
    }
    // The device calls are skipped when no device is open (it failed to open, or nothing played).
    if (player.audioDevice) audioReset(player.audioDevice);
    if (player.ringBuffer) {
        if (player.audioDevice) audioUnprepare(player.audioDevice, &player.ringHeader);
        player.ringHeader.flags &= ~AUDIO_BUFFER_PREPARED;
        std::free(player.ringBuffer);
        player.ringBuffer = nullptr;
        player.ringHeader.data = nullptr;
    }
    player.song = nullptr;
    std::free(player.positionRecords);
    player.positionRecords = nullptr;
    std::free(player.blockEndFrames);
    player.blockEndFrames = nullptr;
    std::free(player.blockStates);
    player.blockStates = nullptr;
    std::free(player.blockRingFrames);
    player.blockRingFrames = nullptr;
    player.pendingSeekFrame = -1;
    player.renderingSilence = false;
    player.rerenderRequested = false;
    std::free(player.levelRecords);
    player.levelRecords = nullptr;
    std::free(player.rowStarts);
    player.rowStarts = nullptr;
    player.rowStartCapacity = 0;
    player.rowStartCount = 0;
    std::free(player.blockRowStarts);
    player.blockRowStarts = nullptr;
    player.blockRowStartCount = 0;
    if (player.audioDevice) {
        audioClose(player.audioDevice);
        player.audioDevice = nullptr;
    }
    player.fillBlock = 0;
    clearShown(player);
    player.renderingOffline = false;
    player.pullMode = false;
    player.pullOffset = 0;
    return true;
}

uint64_t refillThreadCpuTimeNs(const Player& player) { return threadCpuTimeNs(player.refillThreadHandle); }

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
        int32_t count = static_cast<int32_t>(std::min<int64_t>(blockFrames, frames - written));
        std::memcpy(pcm + static_cast<size_t>(written) * 2,
                    player.ringBuffer + static_cast<size_t>(block) * blockFrames * 2,
                    static_cast<size_t>(count) * BYTES_PER_FRAME);
        if (blocks < recordCapacity) records[blocks] = player.positionRecords[block];
        ++blocks;
    }
    stopSong(player);
    return blocks;
}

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

namespace {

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

PositionRecord shownPosition(const Player& player) {
    PositionRecord record{};
    record.order = static_cast<uint8_t>(player.shown.order.load(std::memory_order_relaxed));
    record.row = static_cast<uint8_t>(player.shown.row.load(std::memory_order_relaxed));
    record.timeMs = player.shown.timeMs.load(std::memory_order_relaxed);
    return record;
}

int64_t shownFrame(const Player& player) { return player.shown.frame.load(std::memory_order_relaxed); }

int32_t shownChannelLevels(const Player& player, uint16_t* levels, int32_t capacity) {
    if (capacity < 0 || (capacity > 0 && !levels)) return 0;
    const int32_t channels = player.shown.channels.load(std::memory_order_relaxed);
    for (int32_t channel = 0; channel < channels && channel < capacity; ++channel)
        levels[channel] = player.shown.levels[channel].load(std::memory_order_relaxed);
    return channels;
}

}  // namespace xmplayer
