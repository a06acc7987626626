#include "player/modulators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "player/channel_steps.h"

using namespace xmplayer;

namespace {

// ---------------------------------------------------------------------------------------------------------
// Envelopes

struct EnvelopeCase {
    const char* name;
    std::vector<std::array<uint16_t, 2>> points;  // (tick, value)
    uint8_t pointCount;
    uint8_t type;
    uint8_t sustain;
    uint8_t loopStart;
    uint8_t loopEnd;
    int32_t startPoint;
    int32_t startValue;  // 16.16, left from before
    std::vector<int32_t> outputs;  // one per step
    bool stoppedAtEnd;
};

// Runs one envelope from the state a new note leaves. The points live in a heap block of exactly the
// record's 20 points, so that a read past them trips ASan.
struct EnvelopeRunner {
    EnvelopeState state{};
    std::vector<EnvelopePoint> points = std::vector<EnvelopePoint>(ENVELOPE_POINTS);
    EnvelopeShape shape{};
    bool keyOff = false;

    explicit EnvelopeRunner(const EnvelopeCase& c) {
        for (size_t i = 0; i < c.points.size(); ++i) points[i] = {c.points[i][0], c.points[i][1]};
        shape = {points.data(), c.pointCount, c.sustain, c.loopStart, c.loopEnd, c.type};
        state.out = 64;
        state.point = c.startPoint;
        state.value = c.startValue;
    }

    // Steps as the callers do: never once the envelope has stopped.
    std::vector<int32_t> run(size_t steps) {
        std::vector<int32_t> outputs;
        for (size_t i = 0; i < steps; ++i) {
            if (!state.stopped) envelopeStep(&state, shape, keyOff);
            outputs.push_back(state.out);
        }
        return outputs;
    }
};

constexpr uint8_t ON = ENVELOPE_ON;
constexpr uint8_t SUSTAIN = ENVELOPE_SUSTAIN;
constexpr uint8_t LOOP = ENVELOPE_LOOP;

std::vector<int32_t> twentyRisingPoints() {
    std::vector<int32_t> outputs;
    for (int32_t i = 0; i < ENVELOPE_POINTS; ++i) outputs.push_back(i);
    return outputs;
}

std::vector<std::array<uint16_t, 2>> twentyRisingPointsData() {
    std::vector<std::array<uint16_t, 2>> points;
    for (uint16_t i = 0; i < ENVELOPE_POINTS; ++i) points.push_back({i, i});
    return points;
}

const EnvelopeCase envelopeCases[] = {
    {"FallFrom64To0InTenTicks", {{0, 64}, {10, 0}}, 2, ON, 0, 0, 0, 0, 0,
     {64, 57, 51, 44, 38, 32, 25, 19, 12, 6, 0, 0}, true},
    {"SustainOnLastPointStopsWithKeyDown", {{0, 0}, {2, 64}}, 2, ON | SUSTAIN, 1, 0, 0, 0, 0, {0, 32, 64, 64}, true},
    {"LoopToLastPointRunsForEver", {{0, 0}, {2, 64}, {4, 0}}, 3, ON | LOOP, 0, 0, 2, 0, 0,
     {0, 32, 64, 32, 0, 32, 64, 32, 0, 32, 64, 32}, false},
    {"LoopStartEqualToLoopEndRunsPastIt", {{0, 0}, {2, 64}, {4, 0}}, 3, ON | LOOP, 0, 1, 1, 0, 0,
     {0, 32, 64, 32, 0, 0}, true},
    // The loop jump comes before the sustain test, so the sustain point is never held at its tick.
    {"SustainOnLoopEndNeverHolds", {{0, 0}, {2, 64}, {4, 32}, {6, 0}}, 4, ON | SUSTAIN | LOOP, 2, 0, 2, 0, 0,
     {0, 32, 64, 48, 0, 32, 64, 48, 0}, false},
    // The tick counter is already past the second point's tick: the first point's value stays.
    {"PointsOnTheSameTickKeepTheFirstValue", {{0, 32}, {0, 64}, {10, 0}}, 3, ON, 0, 0, 0, 0, 0,
     {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32}, false},
    {"FirstPointLateKeepsTheOldValue", {{3, 64}, {5, 0}}, 2, ON, 0, 0, 0, 0, 20 << 16, {20, 20, 20, 64, 32, 0}, true},
    // Bounds for bytes no sane file holds; the points block is exactly 20 points long.
    {"PointCountAboveTwentyStopsOnPointNineteen", twentyRisingPointsData(), 255, ON, 0, 0, 0, 0, 0,
     twentyRisingPoints(), true},
    {"LoopStartPastThePointsIsNotTaken", {{0, 0}, {2, 64}, {4, 0}}, 3, ON | LOOP, 0, 25, 1, 0, 0,
     {0, 32, 64, 32, 0}, true},
    {"SustainPastThePointsNeverHolds", {{0, 0}, {2, 64}}, 2, ON | SUSTAIN, 200, 0, 0, 0, 0, {0, 32, 64}, true},
    {"PointIndexPastThePointsKeepsTheValue", {{0, 0}, {2, 64}}, 2, ON, 0, 0, 0, 7, 40 << 16, {40, 40, 40}, false},
    {"NegativePointIndexKeepsTheValue", {{0, 0}, {2, 64}}, 2, ON, 0, 0, 0, -1, 12 << 16, {12, 12}, false},
    {"NoPointsKeepsTheValue", {}, 0, ON, 0, 0, 0, 0, 5 << 16, {5, 5}, false},
};

class EnvelopeTable : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTable, OutputsPerStep) {
    const EnvelopeCase& c = GetParam();
    EnvelopeRunner runner(c);
    EXPECT_EQ(runner.run(c.outputs.size()), c.outputs);
    EXPECT_EQ(runner.state.stopped != 0, c.stoppedAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Envelope, EnvelopeTable, testing::ValuesIn(envelopeCases),
                         [](const testing::TestParamInfo<EnvelopeCase>& info) { return info.param.name; });

TEST(Envelope, SustainHoldsUntilKeyOffThenContinuesFromThePoint) {
    EnvelopeRunner runner({"", {{0, 0}, {4, 64}, {8, 32}}, 3, ON | SUSTAIN, 1, 0, 0, 0, 0, {}, false});
    EXPECT_EQ(runner.run(10), (std::vector<int32_t>{0, 16, 32, 48, 64, 64, 64, 64, 64, 64}));
    EXPECT_EQ(runner.state.tick, 4) << "the tick counter is frozen while held";

    runner.keyOff = true;
    EXPECT_EQ(runner.run(5), (std::vector<int32_t>{64, 56, 48, 40, 32}));
    EXPECT_TRUE(runner.state.stopped);
}

// The channel's two envelope steps each take their own shape from the instrument and run their own state.
// The two shapes differ in every field that matters here, so a field taken from the other envelope changes
// the outputs: the volume envelope (no flags) stops on its second point although a third is stored; the
// panning envelope holds on its sustain point until the key-off and then loops between points 1 and 2.
TEST(EnvelopeSteps, EachEnvelopeFollowsItsOwnShapeAndRaisesItsOwnFlag) {
    Instrument instrument{};
    const EnvelopePoint volumePoints[] = {{0, 64}, {4, 0}, {8, 64}};
    const EnvelopePoint panPoints[] = {{0, 0}, {2, 32}, {4, 64}, {6, 0}};
    std::copy(std::begin(volumePoints), std::end(volumePoints), instrument.volumeEnvelope);
    std::copy(std::begin(panPoints), std::end(panPoints), instrument.panEnvelope);
    instrument.volumeType = ON;
    instrument.volumePointCount = 2;
    instrument.panType = ON | SUSTAIN | LOOP;
    instrument.panPointCount = 3;
    instrument.panSustain = 1;
    instrument.panLoopStart = 1;
    instrument.panLoopEnd = 2;

    Channel channel{};
    std::vector<int32_t> volume, pan;
    std::vector<uint8_t> flags;
    for (int step = 0; step < 10; ++step) {
        channel.keyOff = step >= 6;
        channel.updateFlags = 0;
        stepVolumeEnvelope(&channel, &instrument);
        stepPanEnvelope(&channel, &instrument);
        volume.push_back(channel.volumeEnvelopeState.out);
        pan.push_back(channel.panEnvelopeState.out);
        flags.push_back(channel.updateFlags);
    }
    EXPECT_EQ(volume, (std::vector<int32_t>{64, 48, 32, 16, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pan, (std::vector<int32_t>{0, 16, 32, 32, 32, 32, 32, 48, 32, 48}));
    const uint8_t both = UPDATE_VOLUME | UPDATE_PAN;
    EXPECT_EQ(flags, (std::vector<uint8_t>{both, both, both, both, both, UPDATE_PAN, UPDATE_PAN, UPDATE_PAN,
                                           UPDATE_PAN, UPDATE_PAN}))
        << "a stopped envelope raises nothing";
}

// Values far above 64 (a file may hold any 16-bit value) wrap like 32-bit registers instead of overflowing.
TEST(Envelope, HugePointValuesStayDefined) {
    EnvelopeRunner runner({"", {{0, 0}, {1, 65535}, {2, 0}}, 3, ON, 0, 0, 0, 0, 0, {}, false});
    EXPECT_EQ(runner.run(3), (std::vector<int32_t>{0, -1, 0}));
}

// ---------------------------------------------------------------------------------------------------------
// Vibrato and tremolo waveforms

TEST(VibratoWave, SineComesFromTheFormulaAsTabulated) {
    const int32_t quarter[17] = {0, 25, 49, 74, 97, 120, 142, 162, 181, 197, 212, 225, 236, 244, 251, 254, 255};
    for (int32_t pos = -32; pos <= 31; ++pos) {
        const int32_t index = pos < 0 ? pos + 32 : pos;
        const int32_t expected = index <= 16 ? quarter[index] : quarter[32 - index];
        EXPECT_EQ(vibratoWaveValue(0, pos), expected) << "pos " << pos;
    }
}

TEST(VibratoWave, RampAndSquare) {
    const struct {
        int32_t waveform, pos, value;
    } cases[] = {
        {1, 0, 0}, {1, 1, 8}, {1, 31, 248}, {1, -32, 255}, {1, -31, 247}, {1, -1, 7},
        {2, 0, 255}, {2, -32, 255}, {3, 31, 255}, {3, -1, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(vibratoWaveValue(c.waveform, c.pos), c.value) << c.waveform << "/" << c.pos;
}

TEST(Vibrato, OffsetForTheCurrentPosition) {
    const struct {
        uint8_t waveControl, depth;
        int8_t pos;
        int32_t offset;
    } cases[] = {
        {0, 0, 16, 0},      // depth 0: offset 0, flag still raised
        {2, 15, 0, -116},   // square: (255 x 15) >> 5 = 119, two low bits cleared
        {2, 15, 31, -116},
        {2, 15, -32, 116},
        {3, 15, -1, 116},
        {0, 15, 16, -116},  // sine peak 255
        {0, 15, -16, 116},
        {0, 8, 8, -44},     // (181 x 8) >> 5 = 45 -> 44
        {1, 15, -1, 0},     // ramp 7: (7 x 15) >> 5 = 3 -> 0
        {0x46, 15, 0, -116},  // only bits 0-1 choose the waveform
    };
    for (const auto& c : cases) {
        Channel channel{};
        channel.waveControl = c.waveControl;
        channel.vibratoDepth = c.depth;
        channel.vibratoSpeed = 5;
        channel.vibratoPos = c.pos;
        channel.periodOffset = 1000;
        vibratoStep(&channel);
        EXPECT_EQ(channel.periodOffset, c.offset) << int(c.waveControl) << "/" << int(c.depth) << "/" << int(c.pos);
        EXPECT_EQ(channel.updateFlags, UPDATE_FREQUENCY);
        EXPECT_EQ(channel.vibratoPos, c.pos) << "the step does not move the position";
    }
}

TEST(Vibrato, AdvanceWrapsIntoMinus32To31) {
    const struct {
        int8_t pos;
        uint8_t speed;
        int8_t next;
    } cases[] = {{31, 15, -18}, {0, 15, 15}, {16, 15, 31}, {17, 15, -32}, {-32, 15, -17}, {-1, 0, -1}};
    for (const auto& c : cases) {
        Channel channel{};
        channel.vibratoPos = c.pos;
        channel.vibratoSpeed = c.speed;
        vibratoAdvance(&channel);
        EXPECT_EQ(channel.vibratoPos, c.next) << int(c.pos) << "+" << int(c.speed);
        EXPECT_EQ(channel.updateFlags, 0);
    }
}

TEST(Tremolo, OffsetKeepsTheVolumeInsideZeroTo64) {
    const struct {
        uint8_t waveControl, depth;
        int32_t volume;
        int8_t pos;
        int32_t offset;
        int8_t nextPos;  // speed 15
    } cases[] = {
        {0x20, 15, 64, 0, 0, 15},    // square 59 up from 64: limited to 0
        {0x20, 15, 0, -1, 0, 14},    // square 59 down from 0: limited to 0
        {0x20, 15, 32, 5, 32, 20},   // 32 + 59 limited to 64
        {0x20, 15, 32, -5, -32, 10},
        {0x20, 15, 10, 5, 54, 20},   // (255 x 15) >> 6 = 59, limited to 54
        {0x00, 8, 32, 8, 22, 23},    // sine 181: (181 x 8) >> 6 = 22
        {0x30, 8, 32, 8, 22, 23},    // tremolo waveform 3 is a sine, not a square
        {0x10, 15, 0, 31, 58, -18},  // ramp 248: (248 x 15) >> 6 = 58
        {0xC3, 15, 32, -16, -32, -1},  // only bits 4-5 choose the waveform: sine peak, (255 x 15) >> 6 = 59
    };
    for (const auto& c : cases) {
        Channel channel{};
        channel.waveControl = c.waveControl;
        channel.tremoloDepth = c.depth;
        channel.tremoloSpeed = 15;
        channel.volume = c.volume;
        channel.tremoloPos = c.pos;
        tremoloStep(&channel);
        EXPECT_EQ(channel.volumeOffset, c.offset) << int(c.waveControl) << "/" << c.volume << "/" << int(c.pos);
        EXPECT_EQ(channel.tremoloPos, c.nextPos);
        EXPECT_EQ(channel.updateFlags, UPDATE_VOLUME);
    }
}

// Returns, tick by tick, whether the tremor left the channel audible.
std::vector<bool> tremorPattern(uint8_t on, uint8_t off, int ticks) {
    Channel channel{};
    channel.volume = 40;
    channel.tremorOn = on;
    channel.tremorOff = off;
    std::vector<bool> audible;
    for (int i = 0; i < ticks; ++i) {
        channel.volumeOffset = 0;
        channel.updateFlags = 0;
        tremorStep(&channel);
        EXPECT_EQ(channel.updateFlags, UPDATE_VOLUME);
        audible.push_back(channel.volume + channel.volumeOffset != 0);
    }
    return audible;
}

TEST(Tremor, OnTicksThenOffTicks) {
    EXPECT_EQ(tremorPattern(2, 1, 7), (std::vector<bool>{true, true, false, true, true, false, true}));
    EXPECT_EQ(tremorPattern(1, 3, 6), (std::vector<bool>{true, false, false, false, true, false}));
    EXPECT_EQ(tremorPattern(0, 2, 5), (std::vector<bool>(5, false))) << "no on-ticks: silent on every tick";
    EXPECT_EQ(tremorPattern(0, 0, 3), (std::vector<bool>(3, false)));
}

TEST(Tremor, AudiblePhaseLeavesTheOffsetAlone) {
    Channel channel{};
    channel.volume = 40;
    channel.volumeOffset = 7;
    channel.tremorOn = 1;
    channel.tremorOff = 1;
    tremorStep(&channel);
    EXPECT_EQ(channel.volumeOffset, 7);
    tremorStep(&channel);
    EXPECT_EQ(channel.volumeOffset, -40);
}

// ---------------------------------------------------------------------------------------------------------
// Auto-vibrato

TEST(AutoVibratoWave, ValuesByType) {
    const struct {
        uint8_t type;
        int32_t pos, value;
    } cases[] = {
        {0, 0, 0}, {0, 1, 1}, {0, 32, 45}, {0, 64, 63}, {0, 128, 0}, {0, 192, -63}, {0, 255, -1},
        {1, 0, 64}, {1, 127, 64}, {1, 128, -64}, {1, 255, -64},
        {2, 0, 0}, {2, 1, -1}, {2, 127, -64}, {2, 128, 64}, {2, 255, 0},
        {3, 0, 0}, {3, 1, 0}, {3, 128, 64}, {3, 129, -64}, {3, 255, -1},
        // Unknown types leave the pitch alone.
        {4, 64, 0}, {5, 200, 0}, {255, 128, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(autoVibratoWaveValue(c.type, c.pos), c.value) << int(c.type) << "/" << c.pos;
}

struct AutoVibratoRun {
    Channel channel{};
    Instrument instrument{};

    int32_t step(int32_t startOffset = 0) {
        channel.periodOffset = startOffset;
        channel.updateFlags = 0;
        autoVibratoStep(&channel, &instrument);
        EXPECT_EQ(channel.updateFlags, UPDATE_FREQUENCY);
        return channel.periodOffset;
    }
};

TEST(AutoVibrato, DepthScalesTheWaveAndAddsWithItsOwnSign) {
    AutoVibratoRun run;
    run.instrument.vibratoDepth = 64;  // (value x 64) >> 6 is the waveform value itself
    run.channel.autoVibratoPos = 64;
    EXPECT_EQ(run.step(10), 10 + 63) << "adds to the offset already there";

    run.instrument.vibratoType = 2;
    run.instrument.vibratoDepth = 1;
    run.channel.autoVibratoPos = 1;
    EXPECT_EQ(run.step(), -1) << "-1 >> 6 rounds toward minus infinity";
}

TEST(AutoVibrato, SweepReachesFullDepthInSweepSteps) {
    AutoVibratoRun run;
    run.instrument.vibratoType = 1;  // square 64 at pos 0
    run.instrument.vibratoDepth = 64;
    run.instrument.vibratoSweep = 4;
    std::vector<int32_t> offsets;
    for (int i = 0; i < 6; ++i) offsets.push_back(run.step());
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 16, 32, 48, 64, 64}));
    EXPECT_EQ(run.channel.autoVibratoSweep, 4);
}

TEST(AutoVibrato, SweepDivisionTruncatesTowardZero) {
    AutoVibratoRun run;
    run.instrument.vibratoType = 1;
    run.instrument.vibratoDepth = 65;
    run.instrument.vibratoSweep = 129;
    run.channel.autoVibratoPos = 200;  // square -64
    run.channel.autoVibratoSweep = 2;  // -4160 x 2 / 129 = -64 (not -65), then -64 >> 6 = -1
    EXPECT_EQ(run.step(), -1);
}

TEST(AutoVibrato, PositionWrapsAt256) {
    const struct {
        int32_t pos;
        uint8_t rate;
        int32_t next;
    } cases[] = {{250, 10, 4}, {245, 10, 255}, {0, 255, 255}, {255, 255, 254}};
    for (const auto& c : cases) {
        AutoVibratoRun run;
        run.instrument.vibratoRate = c.rate;
        run.channel.autoVibratoPos = c.pos;
        run.step();
        EXPECT_EQ(run.channel.autoVibratoPos, c.next) << c.pos << "+" << int(c.rate);
    }
}

TEST(AutoVibrato, DummyInstrumentAddsNothing) {
    AutoVibratoRun run;
    run.channel.autoVibratoPos = 64;
    run.instrument = dummyInstrument;
    EXPECT_EQ(run.step(5), 5);
    EXPECT_EQ(run.channel.autoVibratoSweep, 0);

    autoVibratoStep(&run.channel, nullptr);  // no instrument at all: taken as the dummy
    EXPECT_EQ(run.channel.periodOffset, 5);
}

}  // namespace
