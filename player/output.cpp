// Plays a song on the audio device through a looping ring of 16-bit blocks that a time-critical thread
// keeps refilled behind the device's play position, and tells where the audible music is.
#include "player/output.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/audio.h"
#include "platform/thread.h"
#include "player/channel_levels.h"
#include "player/mixer.h"
#include "player/sequencer.h"
#include "player/stream.h"

int32_t mixRate = 44100;
int32_t bufferLengthMs = 1000;
float invMixRate = static_cast<float>(1.0 / 44100);
int32_t blockFrames = 884;
int32_t ringFrames = 88400;
int32_t blockCount = 100;
int32_t rampLength = 128;
float invRampLength = 0.0078125f;

std::atomic<bool> stopRequested{false};
std::atomic<bool> mixing{false};
std::atomic<bool> threadDone{true};

Song* currentSong = nullptr;
int16_t* ringBuffer = nullptr;
float* mixBuffer = nullptr;
PositionRecord* positionRecords = nullptr;
int32_t fillBlock = 0;
std::atomic<int32_t> shownBlock{0};

bool countMixedVoiceFrames = false;
uint64_t mixedVoiceFrames = 0;

namespace {

constexpr int32_t BYTES_PER_FRAME = 4;  // 16-bit stereo
constexpr int32_t MIX_BUFFER_SLACK_BYTES = 256;
constexpr int32_t STOP_WAIT_MS = 10;

void* mixAllocation = nullptr;  // the allocation mixBuffer lies in, kept for its release
AudioDevice* audioDevice = nullptr;
AudioBuffer ringHeader{};
PlatformThread* refillThreadHandle = nullptr;
bool renderingOffline = false;  // beginRender's buffers are in place and no device or thread runs
int32_t selectedAudioDevice = AUDIO_DEVICE_DEFAULT;

// Each allocation is zero-filled and null on failure.
bool allocatePositionRecords() {
    positionRecords = static_cast<PositionRecord*>(std::calloc(static_cast<size_t>(blockCount), sizeof(PositionRecord)));
    return positionRecords != nullptr;
}

bool allocateRing() {
    ringBuffer = static_cast<int16_t*>(std::calloc(static_cast<size_t>(ringFrames), BYTES_PER_FRAME));
    return ringBuffer != nullptr;
}

// Two floats per frame, starting at the first 16-byte boundary of an allocation with room to spare.
bool allocateMixBuffer() {
    size_t bytes = static_cast<size_t>(ringFrames) * 2 * sizeof(float) + MIX_BUFFER_SLACK_BYTES;
    mixAllocation = std::calloc(1, bytes);
    if (!mixAllocation) return false;
    mixBuffer = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(mixAllocation) + 15) & ~uintptr_t{15});
    return true;
}

// Steps 4 to 8 of starting playback, shared by playSong and beginRender: sizes, voices, the song's playback
// state and channels, and the song to render. False when the settings give no blocks.
bool resetForPlayback(Song* song) {
    computeDerivedSizes();
    if (blockFrames <= 0 || ringFrames <= 0 || blockCount <= 0) return false;
    resetVoicePool();
    resetPlaybackState(song);
    currentSong = song;
    return true;
}

int32_t activeVoices() {
    int32_t count = 0;
    for (int32_t i = 0; i < MIXED_VOICES; ++i) count += voicePool[i].sample != nullptr;
    return count;
}

// Milliseconds a run of n frames adds to the song's time: single-precision 1/mixRate and 1000, double
// products, truncated. Truncating every run on its own makes the clock run about 5 % slow at bpm 125;
// the display shows this time, so it stays as it is.
int32_t runMilliseconds(int32_t frames) {
    return static_cast<int32_t>(static_cast<double>(frames) * invMixRate * 1000.0f);
}

void storeRecord(PositionRecord& record, const Song& song) {
    std::atomic_ref<int32_t>(record.timeMs).store(song.timeMs, std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(record.row).store(static_cast<uint8_t>(song.row), std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(record.order).store(static_cast<uint8_t>(song.order), std::memory_order_relaxed);
}

PositionRecord loadRecord(PositionRecord& record) {
    PositionRecord copy{};
    copy.order = std::atomic_ref<uint8_t>(record.order).load(std::memory_order_relaxed);
    copy.row = std::atomic_ref<uint8_t>(record.row).load(std::memory_order_relaxed);
    copy.timeMs = std::atomic_ref<int32_t>(record.timeMs).load(std::memory_order_relaxed);
    return copy;
}

// The record of the block being heard; zero when nothing was started.
PositionRecord shownRecord(Song* song) {
    if (!song || !positionRecords) return PositionRecord{};
    return loadRecord(positionRecords[shownBlock.load(std::memory_order_relaxed)]);
}

int32_t nextBlock(int32_t block) { return block + 1 == blockCount ? 0 : block + 1; }

}  // namespace

void computeDerivedSizes() {
    invMixRate = static_cast<float>(1.0 / mixRate);
    blockFrames = (mixRate * 20 / 1000 + 3) & ~3;
    ringFrames = (bufferLengthMs / 20) * blockFrames * 2;
    blockCount = blockFrames > 0 ? ringFrames / blockFrames : 0;
    rampLength = mixRate * 128 / 44100;
    invRampLength = static_cast<float>(1.0 / static_cast<uint32_t>(rampLength));
}

void renderBlock() {
    Song* song = currentSong;
    // Only ever called with the buffers in place; the test keeps a stray call from touching memory that
    // is not there.
    if (!song || !ringBuffer || !mixBuffer || !positionRecords) return;
    int32_t block = fillBlock;
    // Every block is mixed in the buffer's first block: it stays in the first-level cache, and the rest of
    // the buffer is never touched (nothing reads a block's floats after its conversion).
    float* mix = mixBuffer;
    std::fill(mix, mix + static_cast<size_t>(blockFrames) * 2, 0.0f);

    int32_t done = 0;
    int32_t left = song->framesToTick;
    while (done < blockFrames) {
        // A tick starts when its first frame is about to be mixed, and the tempo it sets times that tick.
        if (left <= 0) {
            if (song->tickHandler) song->tickHandler(song);
            left = song->framesPerTick;
            // A tick without length would never let the block finish: let it fill the block instead.
            if (left <= 0) left = blockFrames - done;
        }
        int32_t frames = std::min(left, blockFrames - done);
        if (countMixedVoiceFrames) mixedVoiceFrames += static_cast<uint64_t>(activeVoices()) * frames;
        mixVoices(mix + static_cast<size_t>(done) * 2, frames);
        done += frames;
        left -= frames;
        // Added in unsigned arithmetic: the clock wraps after 24.8 days instead of overflowing.
        song->timeMs = static_cast<int32_t>(static_cast<uint32_t>(song->timeMs) +
                                            static_cast<uint32_t>(runMilliseconds(frames)));
    }
    storeRecord(positionRecords[block], *song);
    storeChannelLevels(block, *song);
    song->framesToTick = left;
    floatToPcm16(ringBuffer + static_cast<size_t>(block) * blockFrames * 2, mix, blockFrames);
    fillBlock = nextBlock(block);
}

namespace {

// How long the refill thread sleeps after a poll: until the device is due to enter the next block, in
// whole milliseconds rounded up, at least 1. Only a block change gives the thread work, and a wake-up
// costs tens of microseconds of CPU (as much as rendering a block of a 10-channel song), so it wakes once
// per block, about 50 times a second, rather than at a fixed short interval. Waking just after the change
// also keeps the queries within about a millisecond of the device; a device whose clock moves in steps
// may take a poll or two more.
uint32_t msUntilNextBlock(uint64_t playedBytes) {
    const int64_t intoBlock =
        static_cast<int64_t>((playedBytes / BYTES_PER_FRAME) % static_cast<uint64_t>(blockFrames));
    const int64_t ms = ((blockFrames - intoBlock) * 1000 + mixRate - 1) / mixRate;
    return static_cast<uint32_t>(std::max<int64_t>(ms, 1));
}

}  // namespace

uint32_t refillThread(void*) {
    threadDone = false;
    // The device's byte count wraps at 2^32 (after 6 h 45 min at 44100 Hz), which is not a whole number of
    // rings: taken as it is, the play block would jump there, skipping music and leaving the queries that
    // far from the sound for the rest of the run. The count is followed in 64 bits instead; it never goes
    // backward, and the thread reads it far more often than once per wrap.
    uint64_t playedBytes = 0;
    uint32_t lastBytes = 0;
    while (!stopRequested) {
        uint32_t bytes = audioGetPosition(audioDevice);
        playedBytes += static_cast<uint32_t>(bytes - lastBytes);
        lastBytes = bytes;
        int32_t playBlock =
            static_cast<int32_t>((playedBytes / BYTES_PER_FRAME) % static_cast<uint64_t>(ringFrames)) / blockFrames;
        while (fillBlock != playBlock) {
            mixing = true;
            renderBlock();
            shownBlock.store(nextBlock(shownBlock.load(std::memory_order_relaxed)), std::memory_order_relaxed);
            mixing = false;
        }
        sleepMs(msUntilNextBlock(playedBytes));
    }
    threadDone = true;
    return 0;
}

// A failure at any step returns false and leaves what was set up so far (the song, buffers, an open
// device) for the next stopSong, which playSong, beginRender and freeSong all call first. Nothing is
// rendered into or handed to the device before every buffer exists.
bool playSong(Song* song) {
    if (!song) return false;
    stopSong(song);
    if (!streamCallbacksInstalled()) return false;
    if (!resetForPlayback(song)) return false;
    if (!allocatePositionRecords()) return false;

    AudioFormat format{static_cast<uint32_t>(mixRate), 2, 16};
    audioDevice = audioOpen(selectedAudioDevice, format);
    if (!audioDevice) return false;
    if (!allocateRing()) return false;
    ringHeader = AudioBuffer{reinterpret_cast<uint8_t*>(ringBuffer),
                             static_cast<uint32_t>(ringFrames) * BYTES_PER_FRAME,
                             AUDIO_BUFFER_BEGIN_LOOP | AUDIO_BUFFER_END_LOOP, 0xFFFFFFFFu};
    audioPrepare(audioDevice, &ringHeader);
    if (!allocateMixBuffer()) return false;

    // Priming: the whole ring, about two seconds of music, before the device starts.
    do renderBlock();
    while (fillBlock != 0);

    // Without a running device or refill thread the ring would loop its first two seconds for ever: the
    // device is stopped and the failure reported.
    if (!audioWrite(audioDevice, &ringHeader)) return false;
    stopRequested = false;
    threadDone = false;
    refillThreadHandle = threadCreate(refillThread, nullptr);
    if (!refillThreadHandle) {
        threadDone = true;
        audioReset(audioDevice);
        return false;
    }
    return true;
}

bool stopSong(Song* song) {
    if (!song) return false;
    stopRequested = true;
    while (mixing) {
    }
    if (refillThreadHandle) {
        while (!threadDone) sleepMs(STOP_WAIT_MS);
        // The thread has left its loop; joining it also releases its handle.
        threadClose(refillThreadHandle);
        refillThreadHandle = nullptr;
    }
    if (mixAllocation) {
        std::free(mixAllocation);
        mixAllocation = nullptr;
        mixBuffer = nullptr;
    }
    // The device calls are skipped when no device is open (it failed to open, or nothing played).
    if (audioDevice) audioReset(audioDevice);
    if (ringBuffer) {
        if (audioDevice) audioUnprepare(audioDevice, &ringHeader);
        ringHeader.flags &= ~AUDIO_BUFFER_PREPARED;
        std::free(ringBuffer);
        ringBuffer = nullptr;
        ringHeader.data = nullptr;
    }
    currentSong = nullptr;
    if (positionRecords) {
        std::free(positionRecords);
        positionRecords = nullptr;
    }
    if (audioDevice) {
        audioClose(audioDevice);
        audioDevice = nullptr;
    }
    fillBlock = 0;
    shownBlock.store(0, std::memory_order_relaxed);
    renderingOffline = false;
    return true;
}

int32_t getOrder(Song* song) { return shownRecord(song).order; }
int32_t getRow(Song* song) { return shownRecord(song).row; }
int32_t getTime(Song* song) { return shownRecord(song).timeMs; }

bool selectAudioDevice(int32_t device) {
    if (device != AUDIO_DEVICE_DEFAULT && device != AUDIO_DEVICE_SYSTEM && device != AUDIO_DEVICE_NULL) return false;
    static_assert(AUDIO_DEVICE_DEFAULT == AUDIO_BACKEND_DEFAULT && AUDIO_DEVICE_SYSTEM == AUDIO_BACKEND_SYSTEM &&
                  AUDIO_DEVICE_NULL == AUDIO_BACKEND_NULL);
    selectedAudioDevice = device;
    return true;
}

void setNullAudioClock(NullAudioClockFunction nanoseconds) { audioSetNullClock(nanoseconds); }

uint64_t refillThreadCpuTimeNs() { return threadCpuTimeNs(refillThreadHandle); }

bool beginRender(Song* song) {
    if (!song) return false;
    stopSong(song);
    if (!resetForPlayback(song)) return false;
    if (!allocatePositionRecords() || !allocateRing() || !allocateMixBuffer()) return false;
    renderingOffline = true;
    return true;
}

int32_t renderFrameRate() { return mixRate; }

int32_t renderBlockFrames() {
    // From the settings, like computeDerivedSizes, without touching the sizes a running render uses.
    return (mixRate * 20 / 1000 + 3) & ~3;
}

bool renderNextBlock(int16_t* pcm, PositionRecord* record) {
    if (!renderingOffline) return false;
    int32_t block = fillBlock;
    renderBlock();
    // The queries follow the render, as they follow the device when playing.
    shownBlock.store(block, std::memory_order_relaxed);
    if (pcm)
        std::memcpy(pcm, ringBuffer + static_cast<size_t>(block) * blockFrames * 2,
                    static_cast<size_t>(blockFrames) * BYTES_PER_FRAME);
    if (record) *record = positionRecords[block];
    return true;
}

int32_t renderSong(Song* song, int16_t* pcm, int32_t frames, PositionRecord* records, int32_t recordCapacity) {
    if (!song || frames < 0 || (frames > 0 && !pcm) || recordCapacity < 0 || (recordCapacity > 0 && !records))
        return -1;
    if (!beginRender(song)) {
        stopSong(song);
        return -1;
    }
    int32_t blocks = 0;
    for (int64_t written = 0; written < frames; written += blockFrames) {
        int32_t block = fillBlock;
        renderBlock();
        int32_t count = static_cast<int32_t>(std::min<int64_t>(blockFrames, frames - written));
        std::memcpy(pcm + static_cast<size_t>(written) * 2, ringBuffer + static_cast<size_t>(block) * blockFrames * 2,
                    static_cast<size_t>(count) * BYTES_PER_FRAME);
        if (blocks < recordCapacity) records[blocks] = positionRecords[block];
        ++blocks;
    }
    stopSong(song);
    return blocks;
}
