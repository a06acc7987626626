// Long runs on the null device, whose clock the tests move: playback across the wrap of the device's
// 32-bit byte count (after 6 h 45 min 48 s, and again twice as late) goes on without a jump in the music
// or in the status; and a thousand starts and stops end every time, leaving no thread and no memory behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "player/player.h"
#include "player/player_record.h"
#include "tests/player/heap_meter.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xm_builder.h"

using namespace xmplayer;

namespace {

constexpr int32_t BLOCK_FRAMES = 884;
constexpr int32_t RING_BLOCKS = 100;
constexpr uint64_t RING_FRAMES = 88400;
constexpr uint64_t WRAP_FRAMES = uint64_t{1} << 30;  // 2^32 bytes of 4-byte frames

// --- The null device's clock. Every poll of the refill thread reads it, so counting the reads tells
// when the thread has done the work a clock change gave it. ---
constexpr uint64_t CLOCK_START_NS = 1000000;
std::atomic<uint64_t> fakeNowNs{CLOCK_START_NS};
std::atomic<uint64_t> clockReads{0};

uint64_t fakeClock() {
    clockReads.fetch_add(1);
    return fakeNowNs.load();
}

// Puts the byte clock at `frames` frames played since the device started.
void setPlayedFrames(uint64_t frames) { fakeNowNs = CLOCK_START_NS + (frames * 1000000000ULL + 44099) / 44100; }

// Waits until the thread has polled twice after a clock change: the first poll saw the new time, and all
// it rendered for it happened before the second.
void waitForRefill() {
    const uint64_t seen = clockReads.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (clockReads.load() < seen + 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the refill thread stopped polling";
        sleepMs(1);
    }
}

class NullDevice : public ::testing::Test {
protected:
    void SetUp() override {
        fakeNowNs = CLOCK_START_NS;
        setNullAudioClock(fakeClock);
        ASSERT_TRUE(selectAudioDevice(AUDIO_DEVICE_NULL));
    }
    void TearDown() override {
        setNullAudioClock(nullptr);
        selectAudioDevice(AUDIO_DEVICE_DEFAULT);
    }
};

// Four patterns of 16 rows at speed 2, a new note on every row, so that every block of music and most
// position records differ from their neighbours.
XmModule changingModule() {
    XmModule module;
    module.channels = 2;
    module.speed = 2;
    module.orders = {0, 1, 2, 3};
    for (int p = 0; p < 4; ++p) {
        XmPattern pattern;
        pattern.rows = 16;
        for (int row = 0; row < 16; ++row)
            setCell(pattern, 2, row, row % 2, cell(static_cast<uint8_t>(30 + (p * 16 + row) % 50), 1));
        module.patterns.push_back(pattern);
    }
    XmSample wave = squareSample(200, 100, 20);
    wave.loopType = 1;
    wave.loopLength = 200;
    module.instruments.push_back(simpleInstrument(wave));
    return module;
}

struct LoadedSong {
    Song* song;
    explicit LoadedSong(const XmModule& module) : song(loadSongFromBytes(buildXm(module))) {}
    ~LoadedSong() { freeSong(song); }
};

// The offline render: block k of the song's music and its position record.
struct Reference {
    std::vector<int16_t> pcm;
    std::vector<PositionRecord> records;
    const int16_t* block(int64_t k) const { return pcm.data() + k * BLOCK_FRAMES * 2; }
};

Reference renderReference(Song* song, int32_t blocks) {
    Reference reference;
    reference.pcm.resize(static_cast<size_t>(blocks) * BLOCK_FRAMES * 2);
    reference.records.resize(static_cast<size_t>(blocks));
    EXPECT_EQ(renderSong(song, reference.pcm.data(), blocks * BLOCK_FRAMES, reference.records.data(), blocks), blocks);
    return reference;
}

// What the ring must hold: the thread renders, in song order, every block the device has left behind,
// so each ring block holds the song block numbered by how many blocks were rendered before it.
struct RingModel {
    int64_t songBlockIn[RING_BLOCKS];
    int32_t fill = 0;
    int64_t rendered = 0;

    RingModel() {
        for (int32_t b = 0; b < RING_BLOCKS; ++b) songBlockIn[b] = rendered++;  // priming
    }
    static int32_t playBlock(uint64_t frames) { return static_cast<int32_t>(frames % RING_FRAMES / BLOCK_FRAMES); }
    void deviceAt(uint64_t frames) {
        for (const int32_t play = playBlock(frames); fill != play; fill = (fill + 1) % RING_BLOCKS)
            songBlockIn[fill] = rendered++;
    }
};

// The device at `frames`: it hears the block the model names, the status shows that block's record, and
// the whole ring from there on holds the song's next blocks in order.
void expectUnbroken(Song* song, const Reference& reference, const RingModel& model, uint64_t frames) {
    const int32_t play = RingModel::playBlock(frames);
    ASSERT_EQ(defaultPlayer().fillBlock, play) << "at frame " << frames;
    ASSERT_EQ(defaultPlayer().shownBlock.load(), play) << "at frame " << frames;
    const int64_t heard = model.songBlockIn[play];
    ASSERT_EQ(getTime(song), reference.records[heard].timeMs) << "at frame " << frames;
    ASSERT_EQ(getOrder(song), reference.records[heard].order) << "at frame " << frames;
    ASSERT_EQ(getRow(song), reference.records[heard].row) << "at frame " << frames;
    for (int32_t i = 0; i < RING_BLOCKS; ++i) {
        const int32_t b = (play + i) % RING_BLOCKS;
        ASSERT_EQ(model.songBlockIn[b], heard + i) << "ring block " << b << " at frame " << frames;
        ASSERT_EQ(std::memcmp(defaultPlayer().ringBuffer + static_cast<size_t>(b) * BLOCK_FRAMES * 2, reference.block(heard + i),
                              BLOCK_FRAMES * 4),
                  0)
            << "ring block " << b << " at frame " << frames;
    }
}

}  // namespace

// The byte count wraps at 2^32, which is not a whole number of rings (the ring is then in block 40). The
// playback goes on as if nothing happened: across the first wrap and the second, 13.5 hours in, the thread
// renders one block for each block the device plays, the ring ahead of the device holds the music in
// order, and the status shows the block being heard.
TEST_F(NullDevice, PlaybackCrossesTheByteCountWrapUnbroken) {
    LoadedSong loaded(changingModule());
    ASSERT_NE(loaded.song, nullptr);
    const Reference reference = renderReference(loaded.song, 800);
    ASSERT_TRUE(playSong(loaded.song));
    RingModel model;
    expectUnbroken(loaded.song, reference, model, 0);

    // Step sizes below a block, of a block and of several, so that polls fall at every phase of a block.
    const uint64_t steps[] = {300, 884, 1700, 2652, 97};
    for (const uint64_t wrap : {WRAP_FRAMES, 2 * WRAP_FRAMES}) {
        uint64_t frames = wrap - 30 * BLOCK_FRAMES - 123;  // jump to just before the wrap
        setPlayedFrames(frames);
        waitForRefill();
        model.deviceAt(frames);
        ASSERT_NO_FATAL_FAILURE(expectUnbroken(loaded.song, reference, model, frames));
        for (int i = 0; frames < wrap + RING_FRAMES + 5 * BLOCK_FRAMES; ++i) {
            frames += steps[i % 5];
            setPlayedFrames(frames);
            waitForRefill();
            model.deviceAt(frames);
            ASSERT_NO_FATAL_FAILURE(expectUnbroken(loaded.song, reference, model, frames));
        }
    }
    ASSERT_LT(model.rendered, 800);
    EXPECT_TRUE(stopSong(loaded.song));
}

namespace {

// Ends the process when the guarded work makes no progress for `limit`: a hang fails the test at once
// instead of blocking the run. The work calls progress() after every step.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : thread_([this, limit] { watch(limit); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void progress() { steps_.fetch_add(1, std::memory_order_relaxed); }

private:
    void watch(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t seen = steps_.load();
        while (!wake_.wait_for(lock, limit, [this] { return finished_; })) {
            const uint64_t now = steps_.load();
            if (now == seen) {
                std::fprintf(stderr, "watchdog: no progress for %lld s after %llu steps, giving up\n",
                             static_cast<long long>(limit.count()), static_cast<unsigned long long>(now));
                std::_Exit(1);
            }
            seen = now;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::atomic<uint64_t> steps_{0};
    std::thread thread_;
};

// A clock that moves 3 ms on every read, so that the refill thread always has a block or so to render
// and a stop meets it at every point of its loop.
uint64_t runningClock() { return CLOCK_START_NS + clockReads.fetch_add(1) * 3000000ULL; }

}  // namespace

// A thousand starts and stops, with the stop at different moments: before the thread has run, while it
// renders, while it sleeps. Every stop returns, and afterwards the heap holds what it held before the
// first start (each cycle allocates and frees the ring, the mix buffer, the records and the thread). The
// song is silent, so that priming the ring a thousand times costs little under the sanitizers; songs with
// sound follow in the second part.
TEST_F(NullDevice, ThousandStartsAndStopsEndAndLeakNothing) {
    XmModule silent;
    silent.patterns.resize(1);
    LoadedSong loaded(silent);
    ASSERT_NE(loaded.song, nullptr);
    setNullAudioClock(runningClock);
    Watchdog watchdog(std::chrono::seconds(30));

    ASSERT_TRUE(playSong(loaded.song));  // the first cycle may set up lasting state of the runtime
    ASSERT_TRUE(stopSong(loaded.song));
    const int64_t heapBefore = heapLiveBytes();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_TRUE(playSong(loaded.song)) << "cycle " << cycle;
        if (cycle % 3 == 1) std::this_thread::yield();
        if (cycle % 3 == 2) sleepMs(1 + cycle % 4);
        ASSERT_TRUE(stopSong(loaded.song)) << "cycle " << cycle;
        ASSERT_TRUE(defaultPlayer().threadDone.load()) << "cycle " << cycle;
        ASSERT_EQ(defaultPlayer().ringBuffer, nullptr) << "cycle " << cycle;
        watchdog.progress();
    }
    EXPECT_EQ(heapLiveBytes(), heapBefore);

    // freeSong stops a playing song too; each song loaded is released in full.
    const std::vector<uint8_t> changing = buildXm(changingModule());
    const int64_t heapWithModule = heapLiveBytes();
    int64_t heapAfterFirst = 0;
    for (int cycle = 0; cycle < 50; ++cycle) {
        Song* song = loadSongFromBytes(changing);
        ASSERT_NE(song, nullptr);
        ASSERT_TRUE(playSong(song));
        if (cycle % 2) sleepMs(2);
        ASSERT_TRUE(freeSong(song));
        ASSERT_EQ(defaultPlayer().song, nullptr);
        if (cycle == 0) heapAfterFirst = heapLiveBytes();  // the stream's copy of the module now lasts
        watchdog.progress();
    }
    EXPECT_EQ(heapLiveBytes(), heapAfterFirst);
    EXPECT_GT(heapWithModule, heapBefore);  // the meter sees allocations at all
}
