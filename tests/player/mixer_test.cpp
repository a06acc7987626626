// The float mixer: interpolation at the 32.32 position, the gain ramps, loop and sample ends, the frame
// before the data, voice order, hostile voice contents, and the 16-bit conversion. Expected values are
// worked out here with the plain double/float formulas; sample data lives in heap blocks of exactly
// length + 8 values so that ASan flags any read outside them.
#include "player/player_record.h"
#include "player/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace xmplayer;

namespace {

constexpr uint32_t FRACTION_HALF = 0x80000000u;

// A sample as the loader leaves it: frames, then 8 spare values of 0 with the loop guard at the loop end.
struct TestSample {
    std::vector<int16_t> values;
    Sample sample{};

    TestSample(const std::vector<int16_t>& frames, uint8_t loopMode, uint32_t loopStart, uint32_t loopLength)
        : values(frames.size() + SAMPLE_SPARE_VALUES, 0) {
        std::copy(frames.begin(), frames.end(), values.begin());
        const uint32_t loopEnd = loopStart + loopLength;
        if (loopMode == LOOP_FORWARD) values[loopEnd] = values[loopStart];
        if (loopMode == LOOP_PINGPONG) values[loopEnd] = values[loopEnd - 1];
        if (loopMode == LOOP_NONE) values[loopEnd] = 0;
        sample.data = values.data();
        sample.length = static_cast<uint32_t>(frames.size());
        sample.loopStart = loopStart;
        sample.loopLength = loopLength;
        sample.loopMode = loopMode;
        sample.bits = 16;
    }
};

std::vector<int16_t> constantFrames(size_t count, int16_t value) { return std::vector<int16_t>(count, value); }

std::vector<int16_t> rampFrames(size_t count, int16_t first, int16_t increment) {
    std::vector<int16_t> frames(count);
    for (size_t i = 0; i < count; ++i) frames[i] = static_cast<int16_t>(first + static_cast<int>(i) * increment);
    return frames;
}

// Gain factor of a target volume and of a ramp volume, as single-precision values.
float volumeGain(int32_t volume) { return static_cast<float>(volume * static_cast<double>(1.0f / 255.0f)); }
float rampVolumeGain(int32_t rampVolume) {
    return static_cast<float>(rampVolume / 256.0 * static_cast<double>(1.0f / 255.0f));
}
// Per-frame ramp step from a ramp volume towards a target.
double rampStep(int32_t target, int32_t rampVolume) {
    return static_cast<float>((target - (rampVolume >> 8)) * static_cast<double>(1.0f / 255.0f) * 0.0078125);
}
float contribution(double value, double gain) { return static_cast<float>(value * gain); }

// Linear interpolation at position whole + fraction / 2^32 with the lowest fraction bit dropped.
double interpolated(const std::vector<int16_t>& values, int32_t whole, uint32_t fraction) {
    const double t = (fraction >> 1) / 2147483648.0;
    return values[whole] + t * (values[whole + 1] - values[whole]);
}

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override { resetVoicePool(defaultPlayer().voices); }
    void TearDown() override { selectInterpolation(INTERPOLATION_LINEAR); }

    // A voice playing at a steady gain (no ramp pending), forward at step 1.0 from frame 0.
    static Voice& play(int32_t index, TestSample& source, int32_t volumeLeft, int32_t volumeRight) {
        Voice& voice = defaultPlayer().voices[index];
        voice.sample = &source.sample;
        voice.direction = VOICE_FORWARD;
        voice.volumeLeft = voice.rampTargetLeft = volumeLeft;
        voice.volumeRight = voice.rampTargetRight = volumeRight;
        voice.rampVolumeLeft = static_cast<int32_t>(int64_t{volumeLeft} * 256);
        voice.rampVolumeRight = static_cast<int32_t>(int64_t{volumeRight} * 256);
        return voice;
    }
    // A freshly triggered voice: gains 0, no ramp yet, targets as given.
    static Voice& trigger(int32_t index, TestSample& source, int32_t volumeLeft, int32_t volumeRight) {
        Voice& voice = play(index, source, volumeLeft, volumeRight);
        voice.rampVolumeLeft = voice.rampVolumeRight = 0;
        voice.rampTargetLeft = voice.rampTargetRight = 0;
        return voice;
    }

    std::vector<float> mix(int32_t frames) {
        std::vector<float> out(2 * static_cast<size_t>(frames), 0.0f);
        mixVoices(defaultPlayer().mixer, defaultPlayer().voices, out.data(), frames);
        return out;
    }
};

TEST_F(MixerTest, ResetGivesEveryVoiceItsIndexAndStepOne) {
    defaultPlayer().voices[7].volume = 99;
    defaultPlayer().voices[255].sample = &dummySample;
    resetVoicePool(defaultPlayer().voices);
    for (int32_t i = 0; i < VOICE_POOL_SIZE; ++i) {
        Voice expected{};
        expected.index = i;
        expected.stepInteger = 1;
        EXPECT_EQ(std::memcmp(&defaultPlayer().voices[i], &expected, sizeof(Voice)), 0) << "voice " << i;
    }
}

// Steady gains: step 1.0 copies the values times the gain. Pairs use volume / 255; a last odd frame uses
// the ramp volume / 256 / 255, which differs only when the ramp volume keeps fractional bits.
TEST_F(MixerTest, SteadyGainsScaleTheSampleValues) {
    struct Case {
        const char* name;
        int32_t volumeLeft, volumeRight;
        int32_t rampVolumeLeft, rampVolumeRight;
        int32_t frames;
    };
    const Case cases[] = {
        {"full left, half right, odd count", 255, 128, 255 * 256, 128 * 256, 7},
        {"even count", 100, 27, 100 * 256, 27 * 256, 6},
        {"odd frame with fractional ramp volumes", 100, 50, 100 * 256 + 100, 50 * 256 + 255, 3},
    };
    TestSample source({0, 1000, -2000, 32767, -32768, 5, -7, 12}, LOOP_FORWARD, 0, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetVoicePool(defaultPlayer().voices);
        Voice& voice = play(0, source, c.volumeLeft, c.volumeRight);
        voice.rampVolumeLeft = c.rampVolumeLeft;
        voice.rampVolumeRight = c.rampVolumeRight;
        const std::vector<float> out = mix(c.frames);
        for (int32_t k = 0; k < c.frames; ++k) {
            const bool odd = (c.frames % 2 == 1) && k == c.frames - 1;
            const float left = odd ? rampVolumeGain(c.rampVolumeLeft) : volumeGain(c.volumeLeft);
            const float right = odd ? rampVolumeGain(c.rampVolumeRight) : volumeGain(c.volumeRight);
            EXPECT_EQ(out[2 * k], contribution(source.values[k], left)) << "frame " << k;
            EXPECT_EQ(out[2 * k + 1], contribution(source.values[k], right)) << "frame " << k;
        }
        EXPECT_EQ(voice.position, c.frames % 8);
        EXPECT_EQ(voice.positionFraction, 0u);
        EXPECT_EQ(voice.rampFramesLeft, 0);
    }
}

TEST_F(MixerTest, ZeroGainSideGetsNothing) {
    TestSample source(rampFrames(64, -3000, 97), LOOP_FORWARD, 0, 64);
    for (const bool leftSilent : {true, false}) {
        SCOPED_TRACE(leftSilent ? "left 0" : "right 0");
        resetVoicePool(defaultPlayer().voices);
        // A fresh trigger ramps the loud side from 0 while the silent side stays 0 throughout.
        trigger(0, source, leftSilent ? 0 : 200, leftSilent ? 200 : 0);
        const std::vector<float> out = mix(300);
        const int silent = leftSilent ? 0 : 1;
        for (int32_t k = 0; k < 300; ++k) EXPECT_EQ(out[2 * k + silent], 0.0f) << "frame " << k;
        EXPECT_NE(out[2 * 299 + 1 - silent], 0.0f);
    }
}

// A fresh trigger to targets 100 / 50: frame k of the ramp is mixed with k steps of gain (the first frame
// silent); from frame 128 on the gains are the targets'.
TEST_F(MixerTest, TriggerRampsFromSilenceToTheTargets) {
    TestSample source(constantFrames(256, 1000), LOOP_FORWARD, 0, 256);
    Voice& voice = trigger(0, source, 100, 50);
    const std::vector<float> out = mix(200);
    const double stepLeft = rampStep(100, 0);
    const double stepRight = rampStep(50, 0);
    for (int32_t k = 0; k < 128; ++k) {
        EXPECT_EQ(out[2 * k], contribution(1000, k * stepLeft)) << "frame " << k;
        EXPECT_EQ(out[2 * k + 1], contribution(1000, k * stepRight)) << "frame " << k;
    }
    EXPECT_EQ(out[0], 0.0f);
    for (int32_t k = 128; k < 200; ++k) {
        EXPECT_EQ(out[2 * k], contribution(1000, volumeGain(100))) << "frame " << k;
        EXPECT_EQ(out[2 * k + 1], contribution(1000, volumeGain(50))) << "frame " << k;
    }
    EXPECT_EQ(voice.rampFramesLeft, 0);
    EXPECT_EQ(voice.rampVolumeLeft, 100 * 256);
    EXPECT_EQ(voice.rampVolumeRight, 50 * 256);
    EXPECT_EQ(voice.rampStepLeft, 0.0f);
    EXPECT_EQ(voice.rampTargetLeft, 100);
    EXPECT_EQ(voice.position, 200);
}

// A ramp cut by the end of a call keeps its gains with 8 fractional bits and its steps, and goes on from
// there; it ends 128 frames after it started.
TEST_F(MixerTest, RampSplitOverTwoCallsContinuesFromTheStoredGains) {
    TestSample source(constantFrames(256, 1000), LOOP_FORWARD, 0, 256);
    Voice& voice = trigger(0, source, 100, 50);
    const double steps[2] = {rampStep(100, 0), rampStep(50, 0)};
    const std::vector<float> first = mix(50);

    int32_t stored[2];
    for (int side = 0; side < 2; ++side) {
        const double reached = 50 * steps[side];
        stored[side] = static_cast<int32_t>(std::nearbyint(reached * 255 * 256));
        EXPECT_EQ(first[2 * 49 + side], contribution(1000, 49 * steps[side]));
    }
    EXPECT_EQ(voice.rampVolumeLeft, stored[0]);
    EXPECT_EQ(voice.rampVolumeRight, stored[1]);
    EXPECT_EQ(voice.rampFramesLeft, 78);

    const std::vector<float> second = mix(100);
    for (int side = 0; side < 2; ++side) {
        double gain = rampVolumeGain(stored[side]);
        for (int32_t k = 0; k < 78; ++k, gain += steps[side])
            EXPECT_EQ(second[2 * k + side], contribution(1000, gain)) << "side " << side << " frame " << k;
        const float target = volumeGain(side == 0 ? 100 : 50);
        for (int32_t k = 78; k < 100; ++k) EXPECT_EQ(second[2 * k + side], contribution(1000, target));
    }
    EXPECT_EQ(voice.rampFramesLeft, 0);
    EXPECT_EQ(voice.rampVolumeLeft, 100 * 256);
}

// Targets of 0 fade the voice out over 128 frames; it then runs on silently, looping.
TEST_F(MixerTest, FadeToZeroThenAdvancesSilently) {
    TestSample source(constantFrames(256, 1000), LOOP_FORWARD, 0, 256);
    Voice& voice = play(0, source, 100, 50);
    voice.volumeLeft = 0;
    voice.volumeRight = 0;
    const std::vector<float> out = mix(300);
    const double stepLeft = rampStep(0, 100 * 256);
    for (int32_t k = 0; k < 128; ++k)
        EXPECT_EQ(out[2 * k], contribution(1000, volumeGain(100) + k * stepLeft)) << "frame " << k;
    EXPECT_GT(out[2 * 127], 0.0f);
    for (int32_t k = 128; k < 300; ++k) {
        EXPECT_EQ(out[2 * k], 0.0f);
        EXPECT_EQ(out[2 * k + 1], 0.0f);
    }
    EXPECT_EQ(voice.sample, &source.sample);
    EXPECT_EQ(voice.position, 300 - 256);
    EXPECT_EQ(voice.rampVolumeLeft, 0);
    EXPECT_EQ(voice.rampVolumeRight, 0);
}

// End handling: where a voice is after reaching the end of its loop, and what it mixed on the way.
TEST_F(MixerTest, LoopEndsWrapAndReflect) {
    struct Case {
        const char* name;
        uint8_t loopMode;
        uint32_t loopStart, loopLength;
        int32_t position;
        uint32_t fraction;
        int32_t direction;
        int32_t frames;
        int32_t endPosition;
        uint32_t endFraction;
        int32_t endDirection;
    };
    const Case cases[] = {
        {"forward 99.5 + 1.0 -> 10.5", LOOP_FORWARD, 10, 90, 99, FRACTION_HALF, VOICE_FORWARD, 1, 10, FRACTION_HALF,
         VOICE_FORWARD},
        {"forward, past the loop: plays to the sample end, wraps into the loop", LOOP_FORWARD, 10, 10, 50, 0,
         VOICE_FORWARD, 50, 10, 0, VOICE_FORWARD},
        {"ping-pong 50.25 -> 49.75 minus one unit", LOOP_PINGPONG, 0, 50, 49, 0x40000000u, VOICE_FORWARD, 1, 49,
         0xBFFFFFFFu, VOICE_BACKWARD},
        {"ping-pong backward 10.75 -> 9.75 turns to 10.25 minus one unit", LOOP_PINGPONG, 10, 20, 10, 0xC0000000u,
         VOICE_BACKWARD, 1, 10, 0x3FFFFFFFu, VOICE_FORWARD},
        {"forward, half a frame past the loop end: the distance's floor is -1, no limit, no wrap", LOOP_FORWARD,
         10, 10, 20, FRACTION_HALF, VOICE_FORWARD, 3, 23, FRACTION_HALF, VOICE_FORWARD},
        {"ping-pong, past the loop: many reflections", LOOP_PINGPONG, 10, 10, 50, 0, VOICE_FORWARD, 50, 19,
         0xFFFFFFFFu, VOICE_BACKWARD},
    };
    std::vector<int16_t> frames = rampFrames(100, -5000, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetVoicePool(defaultPlayer().voices);
        TestSample source(frames, c.loopMode, c.loopStart, c.loopLength);
        Voice& voice = play(0, source, 255, 255);
        voice.position = c.position;
        voice.positionFraction = c.fraction;
        voice.direction = c.direction;
        const std::vector<float> out = mix(c.frames);
        EXPECT_EQ(out[0], contribution(interpolated(source.values, c.position, c.fraction), volumeGain(255)));
        EXPECT_EQ(voice.position, c.endPosition);
        EXPECT_EQ(voice.positionFraction, c.endFraction);
        EXPECT_EQ(voice.direction, c.endDirection);
        EXPECT_EQ(voice.sample, &source.sample);
    }
}

TEST_F(MixerTest, PingPongPlaysBackwardAfterTheTurn) {
    TestSample source(rampFrames(50, 0, 10), LOOP_PINGPONG, 0, 50);
    Voice& voice = play(0, source, 255, 0);
    voice.position = 48;
    voice.positionFraction = FRACTION_HALF;
    voice.stepInteger = 1;
    const std::vector<float> out = mix(4);
    // 48.5, 49.5 (reads the guard, equal to frame 49), then the turn: 50.5 -> 49.5 - unit, 48.5 - 2 units.
    const int32_t wholes[4] = {48, 49, 49, 48};
    const uint32_t fractions[4] = {FRACTION_HALF, FRACTION_HALF, FRACTION_HALF - 1, FRACTION_HALF - 2};
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(out[2 * k], contribution(interpolated(source.values, wholes[k], fractions[k]), volumeGain(255)))
            << "frame " << k;
    EXPECT_EQ(voice.direction, VOICE_BACKWARD);
    EXPECT_EQ(voice.position, 47);
    EXPECT_EQ(voice.positionFraction, FRACTION_HALF - 2);  // the lowest bit is cleared before each move
}

// A step of 0 never moves, but its runs are sized as if the step were 256 / 44100 (8.24: 0x17c6f), so
// the loop end is 'reached' after ceil(2^24 / 0x17c6f) = 173 frames from one frame before it.
TEST_F(MixerTest, StepZeroIsSizedWithTheDefaultStep) {
    TestSample source(rampFrames(20, 100, 100), LOOP_FORWARD, 10, 2);
    Voice& voice = play(0, source, 255, 255);
    voice.position = 11;
    voice.stepInteger = 0;
    const std::vector<float> out = mix(175);
    EXPECT_EQ(out[2 * 172], contribution(source.values[11], volumeGain(255)));
    EXPECT_EQ(out[2 * 173], contribution(source.values[9], volumeGain(255)));
    EXPECT_EQ(voice.position, 9);
}

// Without a loop the voice stops after its last frame (interpolating towards the guard value 0), adds
// nothing more, and is idle afterwards.
TEST_F(MixerTest, SampleWithoutLoopStopsAtItsEnd) {
    TestSample source({1000, 2000, 3000, 4000}, LOOP_NONE, 0, 4);
    Voice& voice = play(0, source, 255, 255);
    voice.stepFraction = 0xC0000000u;  // step 0.75: frames at 0, 0.75, 1.5, 2.25, 3.0, 3.75
    voice.stepInteger = 0;
    const std::vector<float> out = mix(10);
    const double expected[6] = {1000, 1750, 2500, 3250, 4000, 1000};
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(out[2 * k], contribution(expected[k], volumeGain(255)));
    for (int32_t k = 6; k < 10; ++k) EXPECT_EQ(out[2 * k], 0.0f);
    EXPECT_EQ(voice.sample, nullptr);
    EXPECT_EQ(voice.position, 0);
    EXPECT_EQ(voice.positionFraction, 0u);
    for (float value : mix(10)) EXPECT_EQ(value, 0.0f);
}

TEST_F(MixerTest, DummySampleIsStoppedUnread) {
    Voice& voice = defaultPlayer().voices[5];
    voice.sample = &dummySample;
    voice.direction = VOICE_FORWARD;
    voice.volumeLeft = voice.volumeRight = 100;
    const std::vector<float> out = mix(16);
    for (float value : out) EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(voice.sample, nullptr);
    EXPECT_EQ(voice.position, 0);
}

// A loop starting at frame 0 can put the position just before it (whole -1): after a forward wrap that the
// 2^-24 run sizing leaves a hair short of the end, or after a ping-pong voice lands exactly on the start.
// That frame takes frame 0's value for the missing one, which is frame 0's value exactly; nothing before
// the data is read (ASan watches).
TEST_F(MixerTest, FrameBeforeTheDataReadsFrameZero) {
    struct Case {
        const char* name;
        uint8_t loopMode;
        int32_t position;
        uint32_t fraction;
        int32_t direction;
        int32_t wholeBefore;  // where the second frame is mixed
        uint32_t fractionBefore;
    };
    const Case cases[] = {
        {"forward wrap", LOOP_FORWARD, 15, 0xFFFFFF80u, VOICE_FORWARD, -1, 0xFFFFFF80u},
        {"ping-pong reflection at the start", LOOP_PINGPONG, 1, 0, VOICE_BACKWARD, -1, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetVoicePool(defaultPlayer().voices);
        TestSample source(rampFrames(16, 3000, -250), c.loopMode, 0, 16);
        Voice& voice = play(0, source, 255, 255);
        voice.position = c.position;
        voice.positionFraction = c.fraction;
        voice.direction = c.direction;
        const std::vector<float> out = mix(3);
        // The forward case wraps in a run of 0 frames, so its first frame already stands before the data.
        const int32_t frameBefore = c.loopMode == LOOP_FORWARD ? 0 : 1;
        EXPECT_EQ(out[2 * frameBefore], contribution(source.values[0], volumeGain(255)));
        const uint32_t nextFraction = (c.fractionBefore & ~1u);
        EXPECT_EQ(out[2 * (frameBefore + 1)],
                  contribution(interpolated(source.values, 0, nextFraction), volumeGain(255)));
        EXPECT_EQ(voice.direction, VOICE_FORWARD);
        EXPECT_GE(voice.position, 0);
    }
}

// Voices add in increasing order, rounding to single precision after each; voices from 64 on are not mixed.
TEST_F(MixerTest, VoicesAddInVoiceOrder) {
    TestSample loud(constantFrames(8, 16384), LOOP_FORWARD, 0, 8);
    TestSample quiet(constantFrames(8, 1), LOOP_FORWARD, 0, 8);
    TestSample negative(constantFrames(8, -16384), LOOP_FORWARD, 0, 8);
    play(0, loud, 255, 255);
    play(1, quiet, 1, 1);
    play(40, negative, 255, 255);
    Voice& unmixed = play(64, loud, 255, 255);
    const std::vector<float> out = mix(2);
    const float afterLoud = contribution(16384, volumeGain(255));
    const float afterQuiet = static_cast<float>(afterLoud + 1 * static_cast<double>(volumeGain(1)));
    const float expected = static_cast<float>(afterQuiet + -16384 * static_cast<double>(volumeGain(255)));
    EXPECT_NE(expected, contribution(1, volumeGain(1)));  // the order shows in the result
    EXPECT_EQ(out[0], expected);
    EXPECT_EQ(out[3], expected);
    EXPECT_EQ(unmixed.position, 0);
}

// Whatever a voice holds, the mixer reads only inside the sample (ASan and UBSan watch) and returns, with
// every interpolation.
TEST_F(MixerTest, HostileVoicesNeverReadOutsideTheSample) {
    struct Case {
        const char* name;
        uint8_t loopMode;
        uint32_t loopStart, loopLength;
        int32_t position;
        uint32_t stepInteger, stepFraction;
        int32_t direction;
        int32_t volume;
        int32_t rampFramesLeft;
        bool stops;
    };
    const int32_t big = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        {"position far past the sample", LOOP_FORWARD, 10, 90, 1000000000, 1, 0, VOICE_FORWARD, 100, 0, true},
        {"position before the data", LOOP_FORWARD, 10, 90, -50, 1, 0, VOICE_FORWARD, 100, 0, true},
        {"backward below a loop start", LOOP_PINGPONG, 10, 90, 0, 1, 0, VOICE_BACKWARD, 100, 0, true},
        {"backward far past the sample", LOOP_PINGPONG, 10, 90, 500, 1, 0, VOICE_BACKWARD, 100, 0, true},
        {"huge step, forward loop", LOOP_FORWARD, 10, 90, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, VOICE_FORWARD, 100, 0, false},
        {"huge step, one-frame ping-pong", LOOP_PINGPONG, 50, 1, 0, 0x7FFFFFFFu, 0, VOICE_FORWARD, 100, 0, false},
        {"huge step, no loop", LOOP_NONE, 0, 100, 0, 1000, 0, VOICE_FORWARD, 100, 0, true},
        {"step below 2^-24", LOOP_FORWARD, 10, 90, 0, 0, 200, VOICE_FORWARD, 100, 0, false},
        {"step 0", LOOP_PINGPONG, 10, 90, 20, 0, 0, VOICE_FORWARD, 100, 0, false},
        {"unknown direction", LOOP_FORWARD, 10, 90, 20, 3, 0, 0, 100, 0, false},
        {"negative ramp count", LOOP_FORWARD, 10, 90, 20, 1, 0, VOICE_FORWARD, 100, -5, false},
        {"extreme volume", LOOP_FORWARD, 10, 90, 20, 1, 0, VOICE_FORWARD, big, 0, false},
    };
    TestSample sources[] = {
        {rampFrames(100, -5000, 100), LOOP_FORWARD, 10, 90},
        {rampFrames(100, -5000, 100), LOOP_PINGPONG, 10, 90},
        {rampFrames(100, -5000, 100), LOOP_PINGPONG, 50, 1},
        {rampFrames(100, -5000, 100), LOOP_NONE, 0, 100},
    };
    for (Interpolation interpolation :
         {INTERPOLATION_LINEAR, INTERPOLATION_NEAREST, INTERPOLATION_CUBIC, INTERPOLATION_SINC})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE("interpolation " + std::to_string(interpolation));
        selectInterpolation(interpolation);
        resetVoicePool(defaultPlayer().voices);
        TestSample* source = nullptr;
        for (TestSample& s : sources)
            if (s.sample.loopMode == c.loopMode && s.sample.loopStart == c.loopStart) source = &s;
        ASSERT_NE(source, nullptr);
        Voice& voice = play(0, *source, c.volume, c.volume);
        voice.position = c.position;
        voice.stepInteger = c.stepInteger;
        voice.stepFraction = c.stepFraction;
        voice.direction = c.direction;
        voice.rampFramesLeft = c.rampFramesLeft;
        for (int call = 0; call < 3; ++call) {
            for (float value : mix(884)) ASSERT_TRUE(std::isfinite(value));
        }
        EXPECT_EQ(voice.sample == nullptr, c.stops);
        if (voice.sample != nullptr) {
            EXPECT_GE(voice.position, -1);
            EXPECT_LE(voice.position, 100);
        }
    }
}

// A step of 256.0 or more plays exactly like the largest step below it.
TEST_F(MixerTest, StepsFrom256PlayAsTheLargestStepBelow) {
    TestSample source(rampFrames(100, -5000, 100), LOOP_PINGPONG, 10, 90);
    Voice& tooFast = play(0, source, 200, 100);
    tooFast.stepInteger = 300;
    const std::vector<float> first = mix(500);
    const Voice afterTooFast = tooFast;
    resetVoicePool(defaultPlayer().voices);
    Voice& limit = play(0, source, 200, 100);
    limit.stepInteger = 255;
    limit.stepFraction = 0xFFFFFFFFu;
    EXPECT_EQ(mix(500), first);
    EXPECT_EQ(limit.position, afterTooFast.position);
    EXPECT_EQ(limit.positionFraction, afterTooFast.positionFraction);
    EXPECT_EQ(limit.direction, afterTooFast.direction);
}

TEST(FloatToPcm16Test, RoundsToNearestEvenAndLimits) {
    const float in[] = {0.5f, 1.5f, -2.5f, 40000.0f, -40000.0f, 2.5f, -0.5f, 32767.4f, -32768.4f, -1.75f};
    const int16_t expected[] = {0, 2, -2, 32767, -32768, 2, 0, 32767, -32768, -2};
    int16_t out[10] = {};
    floatToPcm16(defaultPlayer().mixer, out, in, 5);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], expected[i]) << "value " << in[i];
}

TEST(FloatToPcm16Test, NothingForNoFramesOrNullPointers) {
    const float in[2] = {100.0f, 200.0f};
    int16_t out[2] = {7, 7};
    floatToPcm16(defaultPlayer().mixer, out, in, 0);
    floatToPcm16(defaultPlayer().mixer, out, in, -3);
    floatToPcm16(defaultPlayer().mixer, nullptr, in, 1);
    floatToPcm16(defaultPlayer().mixer, out, nullptr, 1);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 7);
}

}  // namespace
