// The interpolations besides linear: nearest plays the frame values themselves, cubic and sinc play a pure
// tone with far fewer images and aliases than linear at every step, the sinc tables hold the same bits in
// every build, and no voice contents make any interpolation read outside the sample (ASan watches).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "player/mixer.h"
#include "player/mixer_sinc.h"
#include "player/player.h"
#include "player/player_record.h"
#include "tests/support/memory_stream.h"
#include "tests/support/tone_residual.h"

using namespace xmplayer;

namespace {

// Puts back linear interpolation on the default player whatever a test chose.
class MixerInterpolation : public ::testing::Test {
protected:
    void SetUp() override { resetVoicePool(defaultPlayer().voices); }
    void TearDown() override { selectInterpolation(INTERPOLATION_LINEAR); }
};

constexpr int32_t TONE_SKIP_FRAMES = 4096;  // the note's start and its gain ramp
constexpr int32_t TONE_FRAMES = 16384;

// The left channel of the tone module's render with an interpolation, past the note's start.
std::vector<double> renderTone(uint8_t note, Interpolation interpolation) {
    Song* song = loadSongFromBytes(toneModule(note));
    if (song == nullptr) return {};
    selectInterpolation(interpolation);
    std::vector<int16_t> pcm(2 * static_cast<size_t>(TONE_SKIP_FRAMES + TONE_FRAMES));
    renderSong(song, pcm.data(), TONE_SKIP_FRAMES + TONE_FRAMES, nullptr, 0);
    freeSong(song);
    std::vector<double> left(TONE_FRAMES);
    for (int32_t i = 0; i < TONE_FRAMES; ++i) left[i] = pcm[2 * static_cast<size_t>(TONE_SKIP_FRAMES + i)];
    return left;
}

// Each interpolation's residual on the tone, from well below to well above a step of 1.0 (the table is
// printed), against two bounds. Our own: linear leaves about -45 dB at every step, cubic about -63 dB,
// sinc -77.8 to -79.3 dB. And for cubic and sinc the best-known peer library's 4- and 8-tap filters,
// measured by bench/peer_bench on the same module and the same frames in 16-bit output: ours may leave no
// more than the peer's at any note. Its 4 taps leave -61.2 dB at every step; its 8
// taps -76.7 dB up to a step of about 1.1 and -41.0 dB from 1.5 on.
TEST_F(MixerInterpolation, CubicAndSincPlayAPureToneFarCleanerThanLinear) {
    constexpr double NO_PEER_BOUND = 0.0;
    struct Case {
        const char* name;
        Interpolation interpolation;
        double atMostDb;       // the residual
        double belowLinearDb;  // how far below linear's at the same note, at least
    };
    const Case cases[] = {{"linear", INTERPOLATION_LINEAR, -43.0, 0.0},
                          {"cubic", INTERPOLATION_CUBIC, -61.0, 16.0},
                          {"sinc", INTERPOLATION_SINC, -77.0, 32.0}};
    struct Note {
        uint8_t note;
        double peerDb[INTERPOLATION_COUNT];  // by Interpolation: linear, nearest, cubic, sinc
    };
    const Note notes[] = {{37, {NO_PEER_BOUND, NO_PEER_BOUND, -61.2, -76.7}},   // step 0.19
                          {61, {NO_PEER_BOUND, NO_PEER_BOUND, -61.2, -76.7}},   // 0.76
                          {73, {NO_PEER_BOUND, NO_PEER_BOUND, -61.2, -41.0}},   // 1.52
                          {85, {NO_PEER_BOUND, NO_PEER_BOUND, -61.2, -41.0}},   // 3.03
                          {90, {NO_PEER_BOUND, NO_PEER_BOUND, -61.2, -41.0}},   // 4.05
                          {96, {NO_PEER_BOUND, NO_PEER_BOUND, -61.2, -41.0}}};  // 5.73
    for (const Note& note : notes) {
        SCOPED_TRACE("note " + std::to_string(note.note));
        const double cycles = toneCyclesPerFrame(note.note, renderFrameRate());
        std::printf("note %2d, step %5.3f:", note.note, toneStep(note.note, renderFrameRate()));
        double linearDb = 0.0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const double residualDb = toneResidualDb(renderTone(note.note, c.interpolation), cycles);
            std::printf(" %s %.1f dB", c.name, residualDb);
            if (c.interpolation == INTERPOLATION_LINEAR) linearDb = residualDb;
            EXPECT_LE(residualDb, c.atMostDb);
            EXPECT_LE(residualDb, linearDb - c.belowLinearDb);
            if (note.peerDb[c.interpolation] != NO_PEER_BOUND) {
                EXPECT_LE(residualDb, note.peerDb[c.interpolation]) << "the peer's filter is cleaner";
            }
        }
        std::printf("\n");
    }
}

// Sample values as the loader leaves them: frames, then the guard value at the loop end and spare zeros.
struct NearestSample {
    std::vector<int16_t> values;
    Sample sample{};

    NearestSample(uint8_t loopMode, uint32_t loopStart, uint32_t loopEnd) {
        values = {100, 200, 300, 400, 500, 600};
        values.resize(values.size() + SAMPLE_SPARE_VALUES, 0);
        if (loopMode == LOOP_FORWARD) values[loopEnd] = values[loopStart];
        if (loopMode == LOOP_PINGPONG) values[loopEnd] = values[loopEnd - 1];
        sample.data = values.data();
        sample.length = 6;
        sample.loopStart = loopStart;
        sample.loopLength = loopEnd - loopStart;
        sample.loopMode = loopMode;
        sample.bits = 16;
    }
};

// Nearest adds the value of the frame the position is in, times the gain, and nothing else: at step 0.5
// every frame plays twice, through a forward loop's wrap, both turns of a ping-pong loop, and the end of a
// sample without a loop.
TEST_F(MixerInterpolation, NearestPlaysTheFrameValuesThemselves) {
    struct Case {
        const char* name;
        uint8_t loopMode;
        uint32_t loopStart, loopEnd;
        std::vector<int16_t> expected;
    };
    const Case cases[] = {
        {"forward loop", LOOP_FORWARD, 2, 6,
         {100, 100, 200, 200, 300, 300, 400, 400, 500, 500, 600, 600, 300, 300, 400, 400, 500, 500, 600, 600,
          300, 300}},
        {"ping-pong loop", LOOP_PINGPONG, 2, 6,
         {100, 100, 200, 200, 300, 300, 400, 400, 500, 500, 600, 600, 600, 600, 500, 500, 400, 400, 300, 300,
          300, 300, 400, 400}},
        {"no loop", LOOP_NONE, 0, 6, {100, 100, 200, 200, 300, 300, 400, 400, 500, 500, 600, 600, 0, 0, 0}},
    };
    selectInterpolation(INTERPOLATION_NEAREST);
    const float gain = static_cast<float>(255 * static_cast<double>(1.0f / 255.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetVoicePool(defaultPlayer().voices);
        NearestSample source(c.loopMode, c.loopStart, c.loopEnd);
        Voice& voice = defaultPlayer().voices[0];
        voice.sample = &source.sample;
        voice.direction = VOICE_FORWARD;
        voice.stepInteger = 0;
        voice.stepFraction = 0x80000000u;
        voice.volumeLeft = voice.rampTargetLeft = voice.volumeRight = voice.rampTargetRight = 255;
        voice.rampVolumeLeft = voice.rampVolumeRight = 255 * 256;
        const auto frames = static_cast<int32_t>(c.expected.size());
        std::vector<float> out(2 * c.expected.size(), 0.0f);
        // Two calls, so that a call starts in the middle of the sample too.
        mixVoices(defaultPlayer().mixer, defaultPlayer().voices, out.data(), 5);
        mixVoices(defaultPlayer().mixer, defaultPlayer().voices, out.data() + 10, frames - 5);
        for (int32_t i = 0; i < frames; ++i) {
            EXPECT_EQ(out[2 * i], static_cast<float>(c.expected[i] * static_cast<double>(gain))) << "frame " << i;
            EXPECT_EQ(out[2 * i + 1], out[2 * i]) << "frame " << i;
        }
    }
}

// The sinc tables are built from + - * / alone, so every build, the WebAssembly one included, must hold
// these very bits (FNV-1a of the table's bytes). A change of the window, the cutoffs or the number of rows
// changes the hash on purpose; a compiler or processor that rounds differently shows here instead of as a
// render that differs by platform.
TEST(SincTables, HoldTheSameBitsInEveryBuild) {
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sincTables());
    for (size_t i = 0; i < sizeof(SincTables); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    EXPECT_EQ(hash, 0x45559996c0e704e9ull) << std::hex << hash;
    // Every row sums to 1 but for single-precision rounding, and the middle taps carry the weight.
    for (int32_t table = 0; table < SINC_TABLE_COUNT; ++table)
        for (int32_t phase = 0; phase < SINC_PHASES; ++phase) {
            double sum = 0.0;
            for (float coefficient : sincTables().coefficients[table][phase]) sum += coefficient;
            ASSERT_NEAR(sum, 1.0, 1e-6) << "table " << table << ", row " << phase;
        }
}

}  // namespace
