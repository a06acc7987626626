// The output ring: derived sizes, block rendering and its time accounting, playSong and stopSong on the
// null device with a clock the tests move, the refill thread, the queries and the offline renderer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio.h"
#include "platform/thread.h"
#include "player/block_renderer.h"
#include "player/device_playback.h"
#include "player/mixer.h"
#include "player/offline_render.h"
#include "player/player.h"
#include "player/player_record.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xm_builder.h"

using namespace xmplayer;

namespace {

// --- The null device's clock, moved by the tests. Every poll of the refill thread reads it, so counting
// the reads tells when the thread has finished the work a clock change gave it. ---
std::atomic<uint64_t> fakeNowNs{0};
std::atomic<uint64_t> clockReads{0};

uint64_t fakeClock() {
    clockReads.fetch_add(1);
    return fakeNowNs.load();
}

constexpr uint64_t CLOCK_START_NS = 1000000;

// Puts the null device's byte clock at `frames` frames played since playSong started it.
void setPlayedFrames(uint64_t frames) { fakeNowNs = CLOCK_START_NS + (frames * 1000000000ULL + 44099) / 44100; }

// Waits until the refill thread has polled twice after a clock change: the first poll saw the new time,
// and everything it rendered happened before the second.
void waitForRefill() {
    uint64_t seen = clockReads.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clockReads.load() < seen + 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the refill thread stopped polling";
        sleepMs(1);
    }
}

Song anySong{};  // stopSong ends whatever plays, whichever song it is given

void* openNothing(const char*) { return nullptr; }
void closeNothing(void*) {}
int32_t readNothing(void*, int32_t, void*) { return 0; }
void seekNothing(void*, int32_t, uint8_t) {}
int32_t tellNothing(void*) { return 0; }
void installSomeStreamCallbacks() {
    setStreamCallbacks(openNothing, closeNothing, readNothing, seekNothing, tellNothing);
}

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        fakeNowNs = CLOCK_START_NS;
        setNullAudioClock(fakeClock);
        ASSERT_TRUE(selectAudioDevice(AUDIO_DEVICE_NULL));
        installSomeStreamCallbacks();
    }
    void TearDown() override {
        stopSong(&anySong);
        setNullAudioClock(nullptr);
        selectAudioDevice(AUDIO_DEVICE_DEFAULT);
    }
};

void expectIdle() {
    EXPECT_EQ(defaultPlayer().song, nullptr);
    EXPECT_EQ(defaultPlayer().ringBuffer, nullptr);
    EXPECT_EQ(defaultPlayer().mixBuffer, nullptr);
    EXPECT_EQ(defaultPlayer().positionRecords, nullptr);
    EXPECT_EQ(defaultPlayer().fillBlock, 0);
    EXPECT_EQ(defaultPlayer().shownBlock.load(), 0);
    EXPECT_TRUE(defaultPlayer().threadDone.load());
    EXPECT_FALSE(defaultPlayer().mixing.load());
}

// --- A song built by hand: its tick handler sets the tick length and counts its calls. ---
struct CountingSong {
    Song song{};
    int32_t framesPerTick = 882;
    std::atomic<int32_t> ticks{0};

    CountingSong() {
        song.defaultBpm = 125;
        song.defaultSpeed = 6;
        song.tickHandler = tick;
    }
    static void tick(Player& player) {
        Song* song = player.song;
        auto* self = reinterpret_cast<CountingSong*>(song);  // song is the first member
        self->ticks.fetch_add(1);
        song->framesPerTick = self->framesPerTick;
    }
};

// A hand-built song whose first tick starts a looping square wave on voice 0 at a step of 1.25, so that
// the mixer has something to mix without the reader or the engine.
struct ToneSong {
    Song song{};
    Sample sample{};
    int16_t data[64 + SAMPLE_SPARE_VALUES]{};

    ToneSong() {
        for (int i = 0; i < 64; ++i) data[i] = i < 32 ? 9000 : -9000;
        data[64] = data[0];  // the forward loop's guard value
        sample.data = data;
        sample.length = 64;
        sample.loopStart = 0;
        sample.loopLength = 64;
        sample.loopMode = LOOP_FORWARD;
        song.defaultBpm = 125;
        song.defaultSpeed = 6;
        song.tickHandler = tick;
    }
    static void tick(Player& player) {
        Song* song = player.song;
        auto* self = reinterpret_cast<ToneSong*>(song);
        if (song->tick++ == 0) {
            Voice& voice = defaultPlayer().voices[0];
            voice.sample = &self->sample;
            voice.volumeLeft = 200;
            voice.volumeRight = 90;
            voice.stepInteger = 1;
            voice.stepFraction = 0x40000000;
            voice.direction = VOICE_FORWARD;
        }
    }
};

// --- Small modules through the real reader and engine. ---
struct LoadedSong {
    Song* song = nullptr;
    explicit LoadedSong(const XmModule& module) { song = loadSongFromBytes(buildXm(module)); }
    ~LoadedSong() { freeSong(song); }
};

// `orders` patterns of `rows` rows, order i playing pattern i, 4 channels, speed 1 at bpm 125 unless told
// otherwise, and one instrument with a looping square wave that channel 0 starts on the first row.
XmModule flowModule(int orders, int rows = 4) {
    XmModule module;
    module.channels = 4;
    module.speed = 1;
    module.bpm = 125;
    module.orders.clear();
    for (int i = 0; i < orders; ++i) {
        module.orders.push_back(static_cast<uint8_t>(i));
        XmPattern pattern;
        pattern.rows = static_cast<uint16_t>(rows);
        module.patterns.push_back(pattern);
    }
    XmSample wave = squareSample(256, 100, 32);
    wave.loopType = 1;
    wave.loopStart = 0;
    wave.loopLength = 256;
    module.instruments.push_back(simpleInstrument(wave));
    setCell(module.patterns[0], 4, 0, 0, cell(49, 1));
    return module;
}

XmCell effect(uint8_t number, uint8_t param) { return cell(0, 0, 0, number, param); }

std::vector<PositionRecord> offlineRecords(Song* song, int32_t blocks) {
    std::vector<int16_t> pcm(static_cast<size_t>(blocks) * 884 * 2);
    std::vector<PositionRecord> records(static_cast<size_t>(blocks));
    EXPECT_EQ(renderSong(song, pcm.data(), blocks * 884, records.data(), blocks), blocks);
    return records;
}

}  // namespace

TEST(DerivedSizes, FollowTheSettings) {
    struct Case {
        int32_t rate, lengthMs, blockFrames, ringFrames, blockCount, rampLength;
        float invRampLength;
    };
    const Case cases[] = {
        {44100, 1000, 884, 88400, 100, 128, 0.0078125f},
        {48000, 1000, 960, 96000, 100, 139, static_cast<float>(1.0 / 139)},
        {22050, 1000, 444, 44400, 100, 64, 0.015625f},
        {44100, 250, 884, 21216, 24, 128, 0.0078125f},  // 250 / 20 = 12 blocks per half ring
    };
    for (const Case& c : cases) {
        defaultPlayer().mixRate = c.rate;
        defaultPlayer().bufferLengthMs = c.lengthMs;
        computeDerivedSizes(defaultPlayer());
        EXPECT_EQ(defaultPlayer().blockFrames, c.blockFrames) << c.rate;
        EXPECT_EQ(defaultPlayer().ringFrames, c.ringFrames) << c.rate;
        EXPECT_EQ(defaultPlayer().blockCount, c.blockCount) << c.rate;
        EXPECT_EQ(defaultPlayer().mixer.rampLength, c.rampLength) << c.rate;
        EXPECT_EQ(defaultPlayer().mixer.invRampLength, c.invRampLength) << c.rate;
        EXPECT_EQ(defaultPlayer().invMixRate, static_cast<float>(1.0 / c.rate)) << c.rate;
    }
    defaultPlayer().mixRate = 44100;
    defaultPlayer().bufferLengthMs = 1000;
    computeDerivedSizes(defaultPlayer());
    EXPECT_EQ(defaultPlayer().invMixRate, 2.2675736545352265e-05f);
    EXPECT_EQ(renderBlockFrames(), 884);
}

// Each run between two tick starts or block ends adds its own truncated length in milliseconds; a tick
// starts when its first frame is about to be mixed.
TEST(RenderBlock, CountsTimePerRunAndStartsTicksAtTheirFirstFrame) {
    struct Case {
        int32_t framesPerTick;
        int32_t timeMs[3];  // at the end of blocks 0, 1, 2
        int32_t ticks[3];   // tick starts within blocks 0, 1, 2
    };
    const Case cases[] = {
        {882, {19, 38, 57}, {2, 1, 1}},   // runs of 882 add 19 and the 2 left in block 0 add 0
        {884, {20, 40, 60}, {1, 1, 1}},   // a tick ending with the block opens the next block
        {8840, {20, 40, 60}, {1, 0, 0}},  // a whole block in one run adds 20
        {432, {18, 36, 54}, {3, 2, 2}},   // 432 + 432 + 20 frames: 9 + 9 + 0
    };
    for (const Case& c : cases) {
        CountingSong counting;
        counting.framesPerTick = c.framesPerTick;
        ASSERT_TRUE(beginRender(&counting.song));
        for (int block = 0; block < 3; ++block) {
            int32_t before = counting.ticks.load();
            PositionRecord record{};
            ASSERT_TRUE(renderNextBlock(nullptr, &record));
            EXPECT_EQ(record.timeMs, c.timeMs[block]) << c.framesPerTick << " frames per tick, block " << block;
            EXPECT_EQ(counting.ticks.load() - before, c.ticks[block]) << c.framesPerTick << ", block " << block;
        }
        stopSong(&counting.song);
    }
}

// At bpm 125 the reported clock runs about 5 % slow: 57.1 s for 60.1 s of music.
TEST(RenderBlock, ClockLagsTheMusicAtBpm125) {
    CountingSong counting;
    std::vector<PositionRecord> records(3000);
    std::vector<int16_t> pcm(3000 * 884 * 2);
    ASSERT_EQ(renderSong(&counting.song, pcm.data(), 3000 * 884, records.data(), 3000), 3000);
    EXPECT_NEAR(records.back().timeMs, 57100, 100);  // 3000 blocks are 60.14 s of music
}

TEST(RenderBlock, TickWithoutLengthCannotStallTheBlock) {
    CountingSong counting;
    counting.framesPerTick = 0;
    PositionRecord records[2]{};
    std::vector<int16_t> pcm(2 * 884 * 2);
    EXPECT_EQ(renderSong(&counting.song, pcm.data(), 2 * 884, records, 2), 2);
    EXPECT_EQ(records[1].timeMs, 40);
}

TEST_F(Output, NullSongAndIdleCalls) {
    EXPECT_FALSE(playSong(nullptr));
    EXPECT_FALSE(stopSong(nullptr));
    EXPECT_FALSE(beginRender(nullptr));
    EXPECT_EQ(renderSong(nullptr, nullptr, 0, nullptr, 0), -1);
    EXPECT_FALSE(renderNextBlock(nullptr, nullptr));  // no render begun
    EXPECT_EQ(getOrder(nullptr), 0);
    EXPECT_EQ(getRow(nullptr), 0);
    EXPECT_EQ(getTime(nullptr), 0);
    EXPECT_EQ(getTime(&anySong), 0);  // nothing was started
    EXPECT_TRUE(stopSong(&anySong));
    expectIdle();
    EXPECT_TRUE(stopSong(&anySong));
    expectIdle();
    EXPECT_FALSE(selectAudioDevice(7));
}

// Right after playSong the queries report block 0: the end of the first 884 frames, row 0 of order 0.
// With the clock held, the thread renders nothing; moving it on to block 10 makes the thread render
// blocks 0 to 9 again and the queries follow to block 10, whose record the priming pass wrote.
TEST_F(Output, QueriesFollowTheDevice) {
    XmModule module = flowModule(2, 64);
    module.speed = 6;
    LoadedSong loaded(module);
    ASSERT_NE(loaded.song, nullptr);
    std::vector<PositionRecord> expected = offlineRecords(loaded.song, 120);

    ASSERT_TRUE(playSong(loaded.song));
    EXPECT_FALSE(defaultPlayer().threadDone.load());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(defaultPlayer().mixBuffer) % 16, 0u);
    EXPECT_EQ(getOrder(loaded.song), 0);
    EXPECT_EQ(getRow(loaded.song), 0);
    EXPECT_EQ(getTime(loaded.song), 19);

    setPlayedFrames(10 * 884 + 5);
    waitForRefill();
    EXPECT_EQ(defaultPlayer().shownBlock.load(), 10);
    EXPECT_EQ(defaultPlayer().fillBlock, 10);
    EXPECT_EQ(getTime(loaded.song), expected[10].timeMs);
    EXPECT_EQ(getRow(loaded.song), expected[10].row);
    // The blocks rendered again hold the music one ring later.
    EXPECT_EQ(defaultPlayer().positionRecords[9].timeMs, expected[109].timeMs);
    EXPECT_TRUE(stopSong(loaded.song));
    expectIdle();
}

TEST_F(Output, PlayWhilePlayingStopsTheFirstSong) {
    CountingSong first, second;
    ASSERT_TRUE(playSong(&first.song));
    setPlayedFrames(3 * 884);
    waitForRefill();
    ASSERT_TRUE(playSong(&second.song));  // also restarts the clock's origin at its current value
    int32_t firstTicks = first.ticks.load();
    int32_t secondTicks = second.ticks.load();
    EXPECT_EQ(defaultPlayer().song, &second.song);
    setPlayedFrames(6 * 884);
    waitForRefill();
    EXPECT_EQ(first.ticks.load(), firstTicks);
    EXPECT_GT(second.ticks.load(), secondTicks);
}

TEST_F(Output, PlayWithoutStreamCallbacksStopsWhatPlaysAndFails) {
    CountingSong first, second;
    ASSERT_TRUE(playSong(&first.song));
    setStreamCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(playSong(&second.song));
    expectIdle();
    EXPECT_EQ(getTime(&second.song), 0);
    EXPECT_EQ(second.ticks.load(), 0);
}

// A device that does not open leaves the song set and zero records, with no ring, buffer or thread; the
// queries answer 0 and the next stopSong clears the rest.
TEST_F(Output, DeviceThatFailsToOpenLeavesAStateStopClears) {
    audioSetSystemDevice("xmplayer-no-such-device");
    ASSERT_TRUE(selectAudioDevice(AUDIO_DEVICE_SYSTEM));
    CountingSong counting;
    EXPECT_FALSE(playSong(&counting.song));
    audioSetSystemDevice(nullptr);
    EXPECT_EQ(defaultPlayer().song, &counting.song);
    EXPECT_NE(defaultPlayer().positionRecords, nullptr);
    EXPECT_EQ(defaultPlayer().ringBuffer, nullptr);
    EXPECT_EQ(defaultPlayer().mixBuffer, nullptr);
    EXPECT_TRUE(defaultPlayer().threadDone.load());
    EXPECT_EQ(getOrder(&counting.song), 0);
    EXPECT_EQ(getTime(&counting.song), 0);
    EXPECT_EQ(counting.ticks.load(), 0);  // nothing was rendered
    EXPECT_TRUE(stopSong(&counting.song));
    expectIdle();
}

// A stop while the thread renders a backlog (the clock jumped 1.5 s) waits for the backlog, then frees
// everything. Meant to run under ThreadSanitizer too.
TEST_F(Output, StopWhileTheThreadRendersABacklog) {
    LoadedSong loaded(flowModule(4, 64));
    ASSERT_NE(loaded.song, nullptr);
    for (int round = 0; round < 3; ++round) {
        fakeNowNs = CLOCK_START_NS;
        ASSERT_TRUE(playSong(loaded.song));
        setPlayedFrames(75 * 884 + round * 300);
        sleepMs(static_cast<uint32_t>(round * 3));
        EXPECT_TRUE(stopSong(loaded.song));
        expectIdle();
    }
}

// The device's byte count wraps at 2^32, which is not a whole number of rings (2^30 frames is ring frame
// 35424, in block 40). The thread follows the count across the wrap: the play block moves on from 39 to 40,
// one block is rendered, and the queries show block 40's record from the primed ring, as without a wrap.
// long_run_test follows whole rings across two wraps.
TEST_F(Output, ByteCountWrapsAt2To32) {
    LoadedSong loaded(flowModule(4, 64));
    ASSERT_NE(loaded.song, nullptr);
    std::vector<PositionRecord> expected = offlineRecords(loaded.song, 101);
    ASSERT_TRUE(playSong(loaded.song));

    const uint64_t wrapFrames = 1ULL << 30;  // 2^32 bytes of 4-byte frames
    setPlayedFrames(wrapFrames - 441);       // 10 ms before the wrap: frame 34983 of the ring
    waitForRefill();
    EXPECT_EQ(defaultPlayer().shownBlock.load(), 39);
    EXPECT_EQ(getTime(loaded.song), expected[39].timeMs);

    setPlayedFrames(wrapFrames + 441);
    waitForRefill();
    EXPECT_EQ(defaultPlayer().shownBlock.load(), 40);
    EXPECT_EQ(defaultPlayer().fillBlock, 40);
    EXPECT_EQ(getTime(loaded.song), expected[40].timeMs);
    EXPECT_EQ(getOrder(loaded.song), expected[40].order);
    EXPECT_EQ(getRow(loaded.song), expected[40].row);

    setPlayedFrames(wrapFrames + 441 + 884);  // and it plays on from there
    waitForRefill();
    EXPECT_EQ(defaultPlayer().shownBlock.load(), 41);
    EXPECT_TRUE(stopSong(loaded.song));
}

// The offline renderer gives the bytes the device is fed: the primed ring, and after it the blocks the
// thread renders into the ring as the device moves on.
TEST_F(Output, OfflineRenderEqualsTheRing) {
    ToneSong tone;
    const int32_t blocks = 103;
    std::vector<int16_t> offline(static_cast<size_t>(blocks) * 884 * 2);
    ASSERT_EQ(renderSong(&tone.song, offline.data(), blocks * 884, nullptr, 0), blocks);
    size_t nonZero = 0;
    for (int16_t value : offline) nonZero += value != 0;
    EXPECT_GT(nonZero, offline.size() / 2);  // the tone is there to compare

    ASSERT_TRUE(playSong(&tone.song));
    EXPECT_EQ(std::memcmp(defaultPlayer().ringBuffer, offline.data(), 88400 * 4), 0);
    setPlayedFrames(3 * 884);
    waitForRefill();
    EXPECT_EQ(std::memcmp(defaultPlayer().ringBuffer, offline.data() + 88400 * 2, 3 * 884 * 4), 0);
}

TEST_F(Output, RenderSongCutsTheLastBlockAndRefusesBadArguments) {
    ToneSong tone;
    std::vector<int16_t> whole(3 * 884 * 2), cut(2 * 884 * 2 + 2 * 100 + 2, 0x5555);
    PositionRecord records[3]{};
    ASSERT_EQ(renderSong(&tone.song, whole.data(), 3 * 884, records, 3), 3);
    EXPECT_EQ(renderSong(&tone.song, cut.data(), 2 * 884 + 100, records, 1), 3);
    EXPECT_EQ(std::memcmp(cut.data(), whole.data(), (2 * 884 + 100) * 4), 0);
    EXPECT_EQ(cut.back(), 0x5555);  // nothing written past the frames asked for
    EXPECT_EQ(renderSong(&tone.song, whole.data(), -1, nullptr, 0), -1);
    EXPECT_EQ(renderSong(&tone.song, nullptr, 10, nullptr, 0), -1);
    EXPECT_EQ(renderSong(&tone.song, whole.data(), 10, nullptr, 1), -1);
    expectIdle();
}

// --- The flow effects, seen end to end in the records of the offline renderer. At speed 1 and bpm 125 a
// row lasts one tick of 882 frames, so the end of block k (frame 884 k + 883) lies in row k + 1 for the
// first few hundred blocks: the records list the rows the song visits. ---

namespace {

struct RowSpan {
    int order, row;
    int ticks = 1;
    int framesPerTick = 882;
};

// The order and row at the end of each block, from the rows the song plays in turn.
std::vector<std::pair<int, int>> positionsAtBlockEnds(const std::vector<RowSpan>& rows, int blocks) {
    std::vector<std::pair<int, int>> positions;
    int64_t rowStart = 0;
    size_t index = 0;
    for (int block = 0; block < blocks; ++block) {
        int64_t lastFrame = int64_t{884} * (block + 1) - 1;
        while (index + 1 < rows.size() &&
               rowStart + int64_t{rows[index].ticks} * rows[index].framesPerTick <= lastFrame) {
            rowStart += int64_t{rows[index].ticks} * rows[index].framesPerTick;
            ++index;
        }
        positions.emplace_back(rows[index].order, rows[index].row);
    }
    return positions;
}

std::vector<RowSpan> repeatRows(const std::vector<RowSpan>& prefix, const std::vector<RowSpan>& cycle, int count) {
    std::vector<RowSpan> rows = prefix;
    while (static_cast<int>(rows.size()) < count)
        for (const RowSpan& row : cycle) rows.push_back(row);
    return rows;
}

struct FlowCase {
    const char* name;
    int orders;
    int restart;
    std::vector<std::pair<std::pair<int, int>, XmCell>> cells;  // ((order, channel) at row 1) -> cell
    std::vector<RowSpan> prefix, cycle;
};

}  // namespace

TEST(FlowEffects, RecordsFollowTheJumpsLoopsDelaysAndTempo) {
    const XmCell loopStart = effect(14, 0x60), loopTwice = effect(14, 0x62);
    const std::vector<FlowCase> cases = {
        {"no flow effect: restart position after the last order", 2, 1, {},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {"B02", 3, 0, {{{0, 0}, effect(11, 0x02)}},
         {}, {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {"B05 beyond the song goes to order 0", 3, 0, {{{0, 0}, effect(11, 0x05)}},
         {}, {{0, 0}, {0, 1}}},
        {"D02", 3, 0, {{{0, 0}, effect(13, 0x02)}},
         {}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {"D02 in the last order goes to order 0, not the restart position", 2, 1, {{{1, 0}, effect(13, 0x02)}},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},
        {"B02 below D01", 3, 0, {{{0, 1}, effect(11, 0x02)}, {{0, 3}, effect(13, 0x01)}},
         {{0, 0}, {0, 1}}, {{2, 1}, {2, 2}, {2, 3}, {0, 0}, {0, 1}}},
        {"D01 below B02", 3, 0, {{{0, 1}, effect(13, 0x01)}, {{0, 3}, effect(11, 0x02)}},
         {}, {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {"E60 then E62 plays the loop three times", 1, 0, {{{0, 0}, loopStart}},  // E62 added below
         {}, {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}}},
        {"EE2 at speed 1 makes the row three ticks", 2, 0, {{{0, 0}, effect(14, 0xE2)}},
         {}, {{0, 0}, {0, 1, 3}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {"F03 sets speed 3 from its own row", 2, 0, {{{0, 0}, effect(15, 0x03)}},
         {{0, 0}}, {{0, 1, 3}, {0, 2, 3}, {0, 3, 3}, {1, 0, 3}, {1, 1, 3}, {1, 2, 3}, {1, 3, 3}, {0, 0, 3}}},
        {"F20 sets bpm 32, which times its own tick", 2, 0, {{{0, 0}, effect(15, 0x20)}},
         {{0, 0}}, {{0, 1, 1, 3445}, {0, 2, 1, 3445}, {0, 3, 1, 3445}, {1, 0, 1, 3445}, {1, 1, 1, 3445}, {1, 2, 1, 3445},
          {1, 3, 1, 3445}, {0, 0, 1, 3445}}},
    };
    const int blocks = 24;
    for (const FlowCase& c : cases) {
        XmModule module = flowModule(c.orders);
        module.restartPosition = static_cast<int16_t>(c.restart);
        for (const auto& [where, value] : c.cells) setCell(module.patterns[where.first], 4, 1, where.second, value);
        if (std::string(c.name).rfind("E60", 0) == 0) setCell(module.patterns[0], 4, 2, 0, loopTwice);
        LoadedSong loaded(module);
        ASSERT_NE(loaded.song, nullptr) << c.name;
        std::vector<PositionRecord> records = offlineRecords(loaded.song, blocks);
        auto expected = positionsAtBlockEnds(repeatRows(c.prefix, c.cycle, blocks + 2), blocks);
        for (int block = 0; block < blocks; ++block) {
            EXPECT_EQ(std::make_pair(int{records[block].order}, int{records[block].row}), expected[block])
                << c.name << ", block " << block;
        }
    }
}

// A player that renders again on a change of the controls: the blocks the device has not taken get the new
// gain and mutes from the first of them on, exactly as an offline render that changed them there; the
// block being heard keeps what it had.
TEST_F(Output, ControlsRenderTheRingAgainFromTheFirstBlockNotTaken) {
    Song* song = loadSongFromBytes(embeddedSongBytes());
    Song* offlineSong = loadSongFromBytes(embeddedSongBytes());
    ASSERT_NE(song, nullptr);
    ASSERT_NE(offlineSong, nullptr);
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    player->audioBackend = AUDIO_BACKEND_NULL;
    player->rerenderOnControl = true;
    ASSERT_TRUE(playSong(*player, song));
    const int32_t blockFrames = player->blockFrames;
    const int32_t blockCount = player->blockCount;
    const int32_t playBlock = 30;
    setPlayedFrames(int64_t{playBlock} * blockFrames + 100);
    waitForRefill();
    player->gain = 0.5f;
    player->mutedChannels = 0b101;
    player->rerenderRequested = true;
    // Taken up, then two polls: the second comes after the blocks rendered again.
    while (player->rerenderRequested.load()) sleepMs(1);
    waitForRefill();

    // The null device takes nothing ahead: the first block not taken is the one after the block heard.
    const int32_t firstAgain = playBlock + 1;
    auto offline = std::make_unique<Player>();
    initPlayer(*offline);
    ASSERT_TRUE(beginRender(*offline, offlineSong));
    std::vector<int16_t> block(static_cast<size_t>(blockFrames) * 2);
    for (int32_t device = 0; device < playBlock + blockCount; ++device) {
        if (device == firstAgain) {
            offline->gain = 0.5f;
            offline->mutedChannels = 0b101;
        }
        ASSERT_TRUE(renderNextBlock(*offline, block.data(), nullptr));
        if (device < playBlock) continue;  // overwritten by the ring's next pass
        const int16_t* ring = player->ringBuffer + static_cast<size_t>(device % blockCount) * blockFrames * 2;
        ASSERT_EQ(std::memcmp(ring, block.data(), block.size() * sizeof(int16_t)), 0) << "device block " << device;
    }
    stopSong(*offline);
    stopSong(*player);
    freeSong(song);
    freeSong(offlineSong);
}
