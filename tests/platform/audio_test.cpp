#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/audio.h"
#include "platform/thread.h"
#include "tests/support/null_clock.h"

using namespace xmplayer;

namespace {

constexpr AudioFormat STEREO_16{44100, 2, 16};
constexpr uint64_t NS_PER_SECOND = 1000000000ULL;

struct LoopingBuffer {
    explicit LoopingBuffer(size_t frames = 88400) : bytes(frames * 4) {}
    std::vector<uint8_t> bytes;
    AudioBuffer header{bytes.data(), static_cast<uint32_t>(bytes.size()), AUDIO_BUFFER_BEGIN_LOOP | AUDIO_BUFFER_END_LOOP,
                       0xFFFFFFFFu};
};

// The clock time at which the null device has played `frames` frames of 44100 Hz.
uint64_t nsForFrames(uint64_t start, uint64_t frames) {
    return start + (frames * NS_PER_SECOND + 44099) / 44100;
}

}  // namespace

TEST(NullAudio, RefusesFormatsThePlayerNeverAsksFor) {
    EXPECT_EQ(audioOpen(AUDIO_BACKEND_NULL, AudioFormat{44100, 2, 8}), nullptr);
    EXPECT_EQ(audioOpen(AUDIO_BACKEND_NULL, AudioFormat{44100, 0, 16}), nullptr);
    EXPECT_EQ(audioOpen(AUDIO_BACKEND_NULL, AudioFormat{0, 2, 16}), nullptr);
}

// Backend numbers that no backend answers to open nothing, and every call on the missing device is refused.
TEST(AudioBackend, UnknownBackendsDoNotOpen) {
    for (int32_t backend : {-1, AUDIO_BACKEND_SDL + 1, 99, INT32_MAX}) {
        EXPECT_EQ(audioOpen(backend, STEREO_16), nullptr) << backend;
    }
    LoopingBuffer buffer;
    EXPECT_FALSE(audioPrepare(nullptr, &buffer.header));
    EXPECT_FALSE(audioWrite(nullptr, &buffer.header));
    EXPECT_EQ(audioGetPosition(nullptr), 0u);
    EXPECT_EQ(audioTakenFrames(nullptr), 0u);
    audioPublishWrites(nullptr);
    audioReset(nullptr);
    EXPECT_FALSE(audioUnprepare(nullptr, &buffer.header));
    audioClose(nullptr);
}

TEST(NullAudio, PlaysOnlyAPreparedLoopingBuffer) {
    AudioDevice* device = audioOpen(AUDIO_BACKEND_NULL, STEREO_16);
    ASSERT_NE(device, nullptr);
    LoopingBuffer buffer;
    EXPECT_FALSE(audioWrite(device, &buffer.header));  // not prepared
    ASSERT_TRUE(audioPrepare(device, &buffer.header));
    EXPECT_TRUE(buffer.header.flags & AUDIO_BUFFER_PREPARED);
    buffer.header.flags &= ~AUDIO_BUFFER_END_LOOP;
    EXPECT_FALSE(audioWrite(device, &buffer.header));  // one pass only: not what the ring needs
    buffer.header.flags |= AUDIO_BUFFER_END_LOOP;
    EXPECT_TRUE(audioWrite(device, &buffer.header));
    EXPECT_FALSE(audioWrite(device, &buffer.header));  // already playing
    EXPECT_FALSE(audioUnprepare(device, &buffer.header));
    audioReset(device);
    EXPECT_TRUE(audioUnprepare(device, &buffer.header));
    EXPECT_FALSE(buffer.header.flags & AUDIO_BUFFER_PREPARED);
    audioClose(device);
}

// The device holds one buffer at a time, and plays and gives back only that one; closing a device gives
// back the buffer it still holds.
TEST(NullAudio, HoldsOneBufferAtATime) {
    AudioDevice* device = audioOpen(AUDIO_BACKEND_NULL, STEREO_16);
    ASSERT_NE(device, nullptr);
    LoopingBuffer first, second;
    ASSERT_TRUE(audioPrepare(device, &first.header));
    EXPECT_FALSE(audioPrepare(device, &second.header));
    EXPECT_FALSE(second.header.flags & AUDIO_BUFFER_PREPARED);
    second.header.flags |= AUDIO_BUFFER_PREPARED;  // marked by hand, but not the device's
    EXPECT_FALSE(audioWrite(device, &second.header));
    EXPECT_FALSE(audioUnprepare(device, &second.header));
    ASSERT_TRUE(audioWrite(device, &first.header));
    audioClose(device);
    EXPECT_FALSE(first.header.flags & AUDIO_BUFFER_PREPARED);
}

TEST(NullAudio, ByteClockFollowsTheClockAndWrapsAt2To32) {
    FakeNullClock clock;
    AudioDevice* device = audioOpen(AUDIO_BACKEND_NULL, STEREO_16);
    ASSERT_NE(device, nullptr);
    LoopingBuffer buffer;
    audioPrepare(device, &buffer.header);
    uint64_t start = fakeNowNs;
    EXPECT_EQ(audioGetPosition(device), 0u);  // nothing plays before the write
    ASSERT_TRUE(audioWrite(device, &buffer.header));
    EXPECT_EQ(audioGetPosition(device), 0u);

    struct Case {
        uint64_t frames;
        uint32_t bytes;
    };
    const Case cases[] = {
        {1, 4},
        {44100, 176400},
        {(1ULL << 30) - 1, 0xFFFFFFFCu},  // the last frame before the wrap
        {1ULL << 30, 0},                  // 2^32 bytes: the count starts again
        {(1ULL << 30) + 10, 40},
    };
    for (const Case& c : cases) {
        fakeNowNs = nsForFrames(start, c.frames);
        EXPECT_EQ(audioGetPosition(device), c.bytes) << c.frames << " frames";
    }
    audioReset(device);
    EXPECT_EQ(audioGetPosition(device), 0u);
    audioClose(device);
}

TEST(NullAudio, RealClockAdvancesInRealTime) {
    AudioDevice* device = audioOpen(AUDIO_BACKEND_NULL, STEREO_16);
    ASSERT_NE(device, nullptr);
    LoopingBuffer buffer;
    audioPrepare(device, &buffer.header);
    ASSERT_TRUE(audioWrite(device, &buffer.header));
    sleepMs(50);
    uint32_t bytes = audioGetPosition(device);
    EXPECT_GE(bytes, 50u * 176400 / 1000);  // at least the 50 ms slept
    EXPECT_EQ(bytes % 4, 0u);
    audioClose(device);  // closing a playing device stops it first
}

// The library reads no environment: the default is the system's output whatever XMPLAYER_AUDIO says (the
// console player reads that variable itself and asks for the null device).
TEST(AudioBackend, DefaultIsTheSystemOutputWhateverTheEnvironment) {
    const char* saved = std::getenv("XMPLAYER_AUDIO");
    std::string keep = saved ? saved : "";
    setenv("XMPLAYER_AUDIO", "null", 1);
    EXPECT_EQ(audioResolveBackend(AUDIO_BACKEND_DEFAULT), AUDIO_BACKEND_SYSTEM);
    EXPECT_EQ(audioResolveBackend(AUDIO_BACKEND_NULL), AUDIO_BACKEND_NULL);
    EXPECT_EQ(audioResolveBackend(AUDIO_BACKEND_SYSTEM), AUDIO_BACKEND_SYSTEM);
    if (saved)
        setenv("XMPLAYER_AUDIO", keep.c_str(), 1);
    else
        unsetenv("XMPLAYER_AUDIO");
}

// The system device plays the looping buffer while a writer keeps rewriting the part behind the audible
// position, as the refill thread does. Skipped where no sound device can be opened; under ThreadSanitizer
// it checks that the hand-over between the writer and the backend's feeder is ordered.
TEST(SystemAudio, PlaysTheLoopWhileTheWriterFollowsThePosition) {
    AudioDevice* device = audioOpen(AUDIO_BACKEND_SYSTEM, STEREO_16);
    if (!device) GTEST_SKIP() << "no system audio device here";
    LoopingBuffer buffer(20 * 884);  // 0.4 s, so that the feeder comes round to rewritten parts
    ASSERT_TRUE(audioPrepare(device, &buffer.header));
    ASSERT_TRUE(audioWrite(device, &buffer.header));
    const uint32_t blockBytes = 884 * 4;
    uint32_t written = 0;  // bytes of the loop rewritten so far, trailing the position
    uint32_t last = 0;
    for (int poll = 0; poll < 300; ++poll) {
        uint32_t position = audioGetPosition(device);
        EXPECT_GE(position, last);  // audible bytes never go backward
        last = position;
        for (; written + blockBytes <= position; written += blockBytes)
            for (uint32_t i = 0; i < blockBytes; ++i) buffer.bytes[(written + i) % buffer.bytes.size()] = uint8_t(i);
        sleepMs(5);
    }
    // About 1.5 s went by: the audible count moved, but not faster than real time.
    EXPECT_GT(last, 0u);
    EXPECT_LT(last, 3u * 176400);
    audioReset(device);
    EXPECT_EQ(audioGetPosition(device), 0u);
    EXPECT_TRUE(audioUnprepare(device, &buffer.header));
    audioClose(device);
}
