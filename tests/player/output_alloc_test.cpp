// Heap use of the output ring: nothing is allocated while blocks render, on the refill thread or offline,
// and a failed allocation in playSong or beginRender is reported and cleared without a crash.
//
// The executable replaces the C allocation functions with counting ones that can also fail on request.
// Sanitizer builds keep their own allocator, and these tests are skipped there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/thread.h"
#include "player/player.h"
#include "player/player_record.h"

using namespace xmplayer;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNTING_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define COUNTING_ALLOCATOR 0
#endif
#endif
#ifndef COUNTING_ALLOCATOR
#define COUNTING_ALLOCATOR 1
#endif

namespace {

std::atomic<uint64_t> allocationsOffMainThread{0};
std::atomic<uint64_t> allocationsOnMainThread{0};
std::atomic<size_t> failingSize{0};  // the next allocation of exactly this many bytes fails
// Every allocation on the main thread fails once allocationsOnMainThread has reached this count.
std::atomic<uint64_t> failFromMainAllocation{UINT64_MAX};
// Sizes of the main thread's allocations while logging, kept without allocating.
constexpr int SIZE_LOG_LENGTH = 256;
size_t sizeLog[SIZE_LOG_LENGTH];
int sizesLogged = -1;  // -1: not logging
thread_local bool onMainThread = false;

[[maybe_unused]] bool countAndDecide(size_t bytes) {
    if (!onMainThread) {
        allocationsOffMainThread.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    uint64_t index = allocationsOnMainThread.fetch_add(1, std::memory_order_relaxed);
    if (sizesLogged >= 0 && sizesLogged < SIZE_LOG_LENGTH) sizeLog[sizesLogged++] = bytes;
    if (index >= failFromMainAllocation.load(std::memory_order_relaxed)) return false;
    size_t failing = failingSize.load(std::memory_order_relaxed);
    return !(failing != 0 && bytes == failing && failingSize.compare_exchange_strong(failing, 0));
}

}  // namespace

#if COUNTING_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* pointer, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void __libc_free(void* pointer);

void* malloc(size_t bytes) { return countAndDecide(bytes) ? __libc_malloc(bytes) : nullptr; }
void* calloc(size_t count, size_t bytes) {
    return countAndDecide(count * bytes) ? __libc_calloc(count, bytes) : nullptr;
}
void* realloc(void* pointer, size_t bytes) { return countAndDecide(bytes) ? __libc_realloc(pointer, bytes) : nullptr; }
void* memalign(size_t alignment, size_t bytes) {
    return countAndDecide(bytes) ? __libc_memalign(alignment, bytes) : nullptr;
}
void* aligned_alloc(size_t alignment, size_t bytes) { return memalign(alignment, bytes); }
int posix_memalign(void** result, size_t alignment, size_t bytes) {
    void* pointer = memalign(alignment, bytes);
    if (!pointer) return 12;  // ENOMEM
    *result = pointer;
    return 0;
}
void free(void* pointer) { __libc_free(pointer); }
}
#endif

namespace {

std::atomic<uint64_t> fakeNowNs{1000000};
std::atomic<uint64_t> clockReads{0};
uint64_t fakeClock() {
    clockReads.fetch_add(1);
    return fakeNowNs.load();
}

void waitForRefill() {
    uint64_t seen = clockReads.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clockReads.load() < seen + 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        sleepMs(1);
    }
}

void* openNothing(const char*) { return nullptr; }
void closeNothing(void*) {}
int32_t readNothing(void*, int32_t, void*) { return 0; }
void seekNothing(void*, int32_t, uint8_t) {}
int32_t tellNothing(void*) { return 0; }

// A song whose ticks keep a voice-free engine busy: the tick length changes every tick.
void tick(Player& player) {
    Song* song = player.song;
    song->row = (song->row + 1) & 63;
    song->framesPerTick = 300 + (song->row * 37) % 700;
}

class OutputHeap : public ::testing::Test {
protected:
    Song song{};
    void SetUp() override {
        if (!COUNTING_ALLOCATOR) GTEST_SKIP() << "sanitizer builds keep their own allocator";
        onMainThread = true;
        song.defaultBpm = 125;
        song.defaultSpeed = 6;
        song.tickHandler = tick;
        setStreamCallbacks(openNothing, closeNothing, readNothing, seekNothing, tellNothing);
        setNullAudioClock(fakeClock);
        selectAudioDevice(AUDIO_DEVICE_NULL);
    }
    void TearDown() override {
        failingSize = 0;
        failFromMainAllocation = UINT64_MAX;
        sizesLogged = -1;
        stopSong(&song);
        setNullAudioClock(nullptr);
        selectAudioDevice(AUDIO_DEVICE_DEFAULT);
    }
};

}  // namespace

TEST_F(OutputHeap, RenderingAllocatesNothing) {
    void* (*volatile allocate)(size_t) = malloc;  // through a pointer the compiler cannot see through
    uint64_t counted = allocationsOnMainThread.load();
    free(allocate(16));
    ASSERT_EQ(allocationsOnMainThread.load(), counted + 1) << "the counting allocator is not in use";

    ASSERT_TRUE(beginRender(&song));
    std::vector<int16_t> pcm(884 * 2);
    PositionRecord record{};
    uint64_t before = allocationsOnMainThread.load();
    for (int block = 0; block < 300; ++block) ASSERT_TRUE(renderNextBlock(pcm.data(), &record));
    EXPECT_EQ(allocationsOnMainThread.load(), before);
    stopSong(&song);

    fakeNowNs = 1000000;
    ASSERT_TRUE(playSong(&song));
    fakeNowNs = 1000000 + 20000000;  // 20 ms: the thread renders its first block
    waitForRefill();
    uint64_t threadBefore = allocationsOffMainThread.load();
    fakeNowNs = 1000000 + 1900000000ULL;  // 1.9 s: 95 blocks more
    waitForRefill();
    EXPECT_GE(defaultPlayer().shownBlock.load(), 90);
    EXPECT_EQ(allocationsOffMainThread.load(), threadBefore);
}

// Each of the four playback buffers failing in turn: false, the queries answer 0, nothing is rendered
// into a buffer that is not there, stopSong clears the rest and the next playSong works.
TEST_F(OutputHeap, FailedAllocationIsReportedAndCleared) {
    const size_t records = 100 * sizeof(PositionRecord), states = 100 * sizeof(BlockStateRecord),
                 ring = 88400 * 4, mix = 884 * 8 + 256;
    for (size_t bytes : {records, states, ring, mix}) {
        failingSize = bytes;
        EXPECT_FALSE(playSong(&song)) << bytes;
        EXPECT_EQ(failingSize.load(), 0u) << "no allocation of " << bytes << " bytes";
        EXPECT_EQ(getTime(&song), 0);
        EXPECT_TRUE(defaultPlayer().threadDone.load());
        EXPECT_TRUE(stopSong(&song));
        EXPECT_EQ(defaultPlayer().song, nullptr);
        EXPECT_EQ(defaultPlayer().positionRecords, nullptr);
        EXPECT_EQ(defaultPlayer().stateRecords, nullptr);
        EXPECT_EQ(defaultPlayer().ringBuffer, nullptr);
        EXPECT_EQ(defaultPlayer().mixBuffer, nullptr);

        failingSize = bytes;
        EXPECT_FALSE(beginRender(&song)) << bytes;
        EXPECT_FALSE(renderNextBlock(nullptr, nullptr));
        failingSize = bytes;
        int16_t pcm[884 * 2];
        EXPECT_EQ(renderSong(&song, pcm, 884, nullptr, 0), -1);
    }
    PositionRecord first{};
    int16_t pcm[884 * 2];
    ASSERT_EQ(renderSong(&song, pcm, 884, &first, 1), 1);
    EXPECT_TRUE(playSong(&song));
    EXPECT_EQ(getTime(&song), first.timeMs);
    EXPECT_GT(first.timeMs, 0);
}

// When the refill thread cannot be started (every allocation after the buffers fails), playSong stops the
// device and reports false instead of letting the ring repeat its first two seconds for ever.
TEST_F(OutputHeap, ThreadThatCannotStartIsReportedAndCleared) {
    const size_t mix = 884 * 8 + 256;
    // A first start makes the one-time allocations of the thread library; the logged start is then the
    // same as the ones made to fail.
    ASSERT_TRUE(playSong(&song));
    ASSERT_TRUE(stopSong(&song));
    sizesLogged = 0;
    ASSERT_TRUE(playSong(&song));
    int logged = sizesLogged;
    sizesLogged = -1;
    EXPECT_TRUE(stopSong(&song));
    int mixIndex = -1;
    for (int i = 0; i < logged; ++i)
        if (sizeLog[i] == mix) mixIndex = i;
    ASSERT_GE(mixIndex, 0);
    ASSERT_LT(mixIndex + 1, logged) << "starting the thread allocated nothing: nothing to make fail";

    for (int failing = mixIndex + 1; failing < logged; ++failing) {
        failFromMainAllocation = allocationsOnMainThread.load() + static_cast<uint64_t>(failing);
        bool played = playSong(&song);
        failFromMainAllocation = UINT64_MAX;
        EXPECT_FALSE(played) << "allocation " << failing;
        EXPECT_TRUE(defaultPlayer().threadDone.load());
        EXPECT_TRUE(stopSong(&song));
        EXPECT_EQ(defaultPlayer().song, nullptr);
    }
    EXPECT_TRUE(playSong(&song));
}
