// Every faster mixer path against the scalar reference, byte for byte: on voices set up to hit loop ends,
// ping-pong turns, ramps, silent runs and odd frame counts, and on whole renders of the real modules. Paths
// the processor or the build cannot run are left out (and said so).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/mixer.h"
#include "player/mixer_kernels.h"
#include "player/player.h"
#include "player/player_record.h"
#include "tests/support/memory_stream.h"

using namespace xmplayer;

namespace {

namespace fs = std::filesystem;

const char* pathName(MixerPath path) {
    switch (path) {
        case MIXER_PATH_REFERENCE:
            return "reference";
        case MIXER_PATH_BASELINE:
            return "baseline";
        case MIXER_PATH_AVX2:
            return "avx2";
        case MIXER_PATH_AVX512:
            return "avx512";
        case MIXER_PATH_WASM_SIMD:
            return "wasm-simd";
    }
    return "?";
}

std::vector<MixerPath> fasterPaths() {
    std::vector<MixerPath> paths;
    for (MixerPath path : {MIXER_PATH_BASELINE, MIXER_PATH_AVX2, MIXER_PATH_AVX512, MIXER_PATH_WASM_SIMD}) {
        if (mixerPathAvailable(path))
            paths.push_back(path);
        else
            std::printf("mixer path %s cannot run here: not compared\n", pathName(path));
    }
    return paths;
}

const char* interpolationName(Interpolation interpolation) {
    switch (interpolation) {
        case INTERPOLATION_LINEAR:
            return "linear";
        case INTERPOLATION_NEAREST:
            return "nearest";
        case INTERPOLATION_CUBIC:
            return "cubic";
        case INTERPOLATION_SINC:
            return "sinc";
    }
    return "?";
}

constexpr Interpolation INTERPOLATIONS[] = {INTERPOLATION_LINEAR, INTERPOLATION_NEAREST, INTERPOLATION_CUBIC,
                                            INTERPOLATION_SINC};

// Puts back the path selected at start-up, linear interpolation and no muted channels whatever a test chose.
class MixerPaths : public ::testing::Test {
protected:
    void TearDown() override {
        selectMixerPath(startupPath_);
        selectInterpolation(INTERPOLATION_LINEAR);
        defaultPlayer().mixer.mutedChannels = 0;
    }

private:
    MixerPath startupPath_ = selectedMixerPath();
};

// A sample as the loader leaves it: `length` frames of a rough waveform, then the guard value at the loop
// end and spare zeros.
struct LoadedSample {
    std::vector<int16_t> values;
    Sample sample{};

    LoadedSample(uint32_t length, uint8_t loopMode, uint32_t loopStart, uint32_t seed)
        : values(length + SAMPLE_SPARE_VALUES, 0) {
        uint32_t state = seed;
        for (uint32_t i = 0; i < length; ++i) {
            state = state * 1664525u + 1013904223u;
            values[i] = static_cast<int16_t>(state >> 16);
        }
        const uint32_t loopLength = loopMode == LOOP_NONE ? length : length - loopStart;
        const uint32_t loopEnd = (loopMode == LOOP_NONE ? 0 : loopStart) + loopLength;
        if (loopMode == LOOP_FORWARD) values[loopEnd] = values[loopStart];
        if (loopMode == LOOP_PINGPONG) values[loopEnd] = values[loopEnd - 1];
        sample.data = values.data();
        sample.length = length;
        sample.loopStart = loopMode == LOOP_NONE ? 0 : loopStart;
        sample.loopLength = loopLength;
        sample.loopMode = loopMode;
        sample.bits = 16;
    }
};

enum GainState { STEADY, RAMPING, SILENT, SILENT_WITH_FRACTIONAL_RAMP_VOLUME };

struct VoiceSetup {
    uint8_t loopMode;
    uint32_t length;  // frames
    uint32_t loopStart;
    uint64_t step;  // 32.32
    int32_t direction;
    GainState gains;
};

void setUpVoice(Voice& voice, Sample& sample, const VoiceSetup& setup, uint32_t startFrame) {
    voice.sample = &sample;
    voice.stepInteger = static_cast<uint32_t>(setup.step >> 32);
    voice.stepFraction = static_cast<uint32_t>(setup.step);
    voice.direction = setup.direction;
    voice.position = static_cast<int32_t>(startFrame);
    voice.positionFraction = 0x9E3779B9u;  // odd: the lowest bit is dropped before the first move
    const int32_t left = setup.gains == STEADY || setup.gains == RAMPING ? 173 : 0;
    const int32_t right = setup.gains == STEADY || setup.gains == RAMPING ? 61 : 0;
    voice.volumeLeft = voice.rampTargetLeft = left;
    voice.volumeRight = voice.rampTargetRight = right;
    voice.rampVolumeLeft = left * 256;
    voice.rampVolumeRight = right * 256;
    if (setup.gains == RAMPING) voice.rampVolumeLeft = voice.rampVolumeRight = 0;  // a fresh trigger
    if (setup.gains == SILENT_WITH_FRACTIONAL_RAMP_VOLUME) voice.rampVolumeLeft = 200;  // odd frames hear it
}

struct MixResult {
    std::vector<float> floats;
    std::vector<int16_t> pcm;
    std::vector<Voice> voices;
};

// Mixes the voices through calls of awkward lengths into a block that already holds sound, changing the
// targets between calls so that ramps start, break off and restart, and muting channel 1 (the second and
// third voices) for some calls. After every call the block and the voices are kept, and at the end the
// block's 16-bit conversion.
MixResult mixSequence(const std::vector<VoiceSetup>& setups, std::vector<LoadedSample>& samples) {
    const int32_t calls[] = {1, 2, 3, 4, 5, 7, 13, 127, 128, 129, 441, 884, 0, 6};
    int32_t total = 0;
    for (int32_t frames : calls) total += frames;
    MixResult result;
    result.floats.resize(2 * static_cast<size_t>(total));
    for (size_t i = 0; i < result.floats.size(); ++i) result.floats[i] = static_cast<float>(i % 7) * 0.25f - 0.75f;
    resetVoicePool(defaultPlayer().voices);
    for (size_t i = 0; i < setups.size(); ++i) {
        // Voices 0, 1, 33, 34, ...: mixed in voice order, partners included.
        const size_t index = i % 2 == 0 ? i / 2 : 32 + i / 2;
        setUpVoice(defaultPlayer().voices[index], samples[i].sample, setups[i], static_cast<uint32_t>(7 * i + 3));
    }
    int32_t done = 0;
    int32_t callIndex = 0;
    for (int32_t frames : calls) {
        defaultPlayer().mixer.mutedChannels = callIndex % 4 == 2 ? 0x2u : 0u;
        mixVoices(defaultPlayer().mixer, defaultPlayer().voices, result.floats.data() + 2 * done, frames);
        done += frames;
        for (int32_t v = 0; v < MIXED_VOICES; ++v) result.voices.push_back(defaultPlayer().voices[v]);
        if (++callIndex % 3 == 0)
            for (Voice& voice : defaultPlayer().voices) voice.volumeLeft = (voice.volumeLeft * 3 + 40) % 256;
    }
    defaultPlayer().mixer.mutedChannels = 0;
    result.pcm.resize(result.floats.size());
    floatToPcm16(defaultPlayer().mixer, result.pcm.data(), result.floats.data(), total);
    return result;
}

std::vector<std::vector<VoiceSetup>> voiceSets() {
    const uint64_t steps[] = {
        uint64_t{1} << 32,                    // 1.0: a frame per frame
        0xC0000001ull,                        // 0.75 with the lowest bit set: cleared every move
        (uint64_t{2} << 32) | 0x4CCCCCCDull,  // 2.3
        (uint64_t{255} << 32) | 0xFFFFFFFFull,  // the largest step the mixer plays
        0x00001000ull,                        // far below a frame: long runs between ends
    };
    constexpr size_t STEP_COUNT = std::size(steps);
    std::vector<std::vector<VoiceSetup>> sets;
    // Long samples, and short ones whose loops (7 and 2 frames) are shorter than the widest interpolation.
    for (uint32_t length : {300u, 7u})
        for (uint8_t loopMode : {LOOP_FORWARD, LOOP_PINGPONG, LOOP_NONE})
            for (uint32_t loopStart : {0u, length == 7 ? 5u : 37u})
                for (size_t stepIndex = 0; stepIndex < STEP_COUNT; ++stepIndex)
                    for (GainState gains : {STEADY, RAMPING, SILENT, SILENT_WITH_FRACTIONAL_RAMP_VOLUME}) {
                        const uint64_t step = steps[stepIndex];
                        const uint64_t otherStep = steps[(stepIndex + 1) % STEP_COUNT] | 1;
                        const int32_t direction =
                            loopMode == LOOP_PINGPONG && gains != STEADY ? VOICE_BACKWARD : VOICE_FORWARD;
                        // A second voice with other settings mixes on top of the first, in the other direction.
                        const GainState otherGains = gains == STEADY ? RAMPING : STEADY;
                        sets.push_back({{loopMode, length, loopStart, step, direction, gains},
                                        {LOOP_PINGPONG, 300, 11, otherStep, VOICE_FORWARD, otherGains},
                                        {LOOP_FORWARD, 300, 0, step + 0x12345, VOICE_FORWARD, SILENT}});
                    }
    return sets;
}

// Floats are compared as bits, except that a skipped silent run may leave -0.0 where the reference has
// +0.0 (see the next test); the 16-bit output and the voices must match exactly. That holds for every
// interpolation, and the voices (positions, loops, ramps) are the same whatever the interpolation.
TEST_F(MixerPaths, FixturesMatchTheReferenceByteForByte) {
    const std::vector<MixerPath> paths = fasterPaths();
    int setIndex = 0;
    for (const std::vector<VoiceSetup>& setups : voiceSets()) {
        SCOPED_TRACE("voice set " + std::to_string(setIndex++));
        std::vector<LoadedSample> samples;
        for (size_t i = 0; i < setups.size(); ++i)
            samples.emplace_back(setups[i].length, setups[i].loopMode, setups[i].loopStart,
                                 static_cast<uint32_t>(i + 1));
        std::vector<Voice> linearVoices;
        for (Interpolation interpolation : INTERPOLATIONS) {
            SCOPED_TRACE(interpolationName(interpolation));
            selectInterpolation(interpolation);
            ASSERT_TRUE(selectMixerPath(MIXER_PATH_REFERENCE));
            const MixResult reference = mixSequence(setups, samples);
            if (interpolation == INTERPOLATION_LINEAR) linearVoices = reference.voices;
            for (size_t i = 0; i < reference.voices.size(); ++i)
                ASSERT_EQ(std::memcmp(&reference.voices[i], &linearVoices[i], sizeof(Voice)), 0)
                    << "voice record " << i % MIXED_VOICES << " after call " << i / MIXED_VOICES;
            for (MixerPath path : paths) {
                SCOPED_TRACE(pathName(path));
                ASSERT_TRUE(selectMixerPath(path));
                const MixResult fast = mixSequence(setups, samples);
                for (size_t i = 0; i < reference.floats.size(); ++i) {
                    const bool sameBits = std::memcmp(&reference.floats[i], &fast.floats[i], sizeof(float)) == 0;
                    ASSERT_TRUE(sameBits || (reference.floats[i] == 0.0f && fast.floats[i] == 0.0f))
                        << "float " << i << ": " << reference.floats[i] << " vs " << fast.floats[i];
                }
                ASSERT_EQ(reference.pcm, fast.pcm);
                for (size_t i = 0; i < reference.voices.size(); ++i)
                    ASSERT_EQ(std::memcmp(&reference.voices[i], &fast.voices[i], sizeof(Voice)), 0)
                        << "voice record " << i % MIXED_VOICES << " after call " << i / MIXED_VOICES;
            }
        }
    }
}

// Matching bytes cannot tell a vector set that falls back to the scalar loops from one that runs its own:
// every vector path must have its own loops for every interpolation, ramps included.
TEST_F(MixerPaths, VectorPathsRunTheirOwnLoopsForEveryInterpolation) {
    for (MixerPath path : fasterPaths()) {
        if (path == MIXER_PATH_BASELINE) continue;  // the scalar loops by design
        SCOPED_TRACE(pathName(path));
        ASSERT_TRUE(selectMixerPath(path));
        const MixerKernels& kernels = *defaultPlayer().mixer.kernels;
        EXPECT_NE(kernels.constantRun, SCALAR_CONSTANT_RUNS[INTERPOLATION_LINEAR]);
        EXPECT_NE(kernels.rampRun, SCALAR_RAMP_RUNS[INTERPOLATION_LINEAR]);
        for (Interpolation interpolation : {INTERPOLATION_NEAREST, INTERPOLATION_CUBIC, INTERPOLATION_SINC}) {
            SCOPED_TRACE(interpolationName(interpolation));
            EXPECT_NE(kernels.interpolatedConstantRun[interpolation], SCALAR_CONSTANT_RUNS[interpolation]);
            EXPECT_NE(kernels.interpolatedRampRun[interpolation], SCALAR_RAMP_RUNS[interpolation]);
        }
    }
}

// The one difference a skipped silent run can make: the reference adds v * 0.0, and -0.0 + +0.0 is +0.0,
// so it turns a -0.0 in the block into +0.0 wherever v > 0; the skipping paths leave -0.0. Both convert to
// the same 0. (A block the renderer cleared to +0.0 never holds -0.0, so there the floats match exactly.)
TEST_F(MixerPaths, SkippedSilentRunDiffersOnlyInTheSignOfZero) {
    LoadedSample source(64, LOOP_FORWARD, 0, 5);
    for (int16_t& value : source.values) value = static_cast<int16_t>(std::abs(value) | 1);  // all positive
    const VoiceSetup silent{LOOP_FORWARD, 64, 0, uint64_t{1} << 32, VOICE_FORWARD, SILENT};
    for (MixerPath path : {MIXER_PATH_REFERENCE, MIXER_PATH_BASELINE}) {
        SCOPED_TRACE(pathName(path));
        ASSERT_TRUE(selectMixerPath(path));
        resetVoicePool(defaultPlayer().voices);
        setUpVoice(defaultPlayer().voices[0], source.sample, silent, 0);
        std::vector<float> block(2 * 100, -0.0f);
        mixVoices(defaultPlayer().mixer, defaultPlayer().voices, block.data(), 100);
        for (float value : block) {
            ASSERT_EQ(value, 0.0f);
            EXPECT_EQ(std::signbit(value), path != MIXER_PATH_REFERENCE);
        }
        std::vector<int16_t> pcm(block.size(), 99);
        floatToPcm16(defaultPlayer().mixer, pcm.data(), block.data(), 100);
        EXPECT_EQ(pcm, std::vector<int16_t>(block.size(), 0));
        // The skipped voice still moved and wrapped: 100 frames of a 64-frame loop.
        EXPECT_EQ(defaultPlayer().voices[0].position, 36);
    }
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int16_t> render(const std::vector<uint8_t>& bytes, int32_t seconds) {
    Song* song = loadSongFromBytes(bytes);
    if (song == nullptr) return {};
    std::vector<int16_t> pcm(static_cast<size_t>(seconds) * renderFrameRate() * 2);
    renderSong(song, pcm.data(), seconds * renderFrameRate(), nullptr, 0);
    freeSong(song);
    return pcm;
}

TEST_F(MixerPaths, ModuleRendersMatchTheReference) {
    std::vector<fs::path> modules{fs::path(std::getenv("XMPLAYER_SOURCE_DIR")) / "assets/song.xm"};
    const char* corpus = std::getenv("XMPLAYER_CORPUS_DIR");
    if (corpus != nullptr && fs::is_directory(corpus))
        for (const auto& entry : fs::directory_iterator(corpus))
            if (entry.path().extension() == ".xm") modules.push_back(entry.path());
    if (modules.size() == 1) std::printf("no corpus modules: only the embedded song is compared\n");

    // Linear as it always was; the other interpolations over a shorter stretch of each module.
    for (Interpolation interpolation : INTERPOLATIONS) {
        const int32_t seconds = interpolation == INTERPOLATION_LINEAR ? 20 : 8;
        selectInterpolation(interpolation);
        for (const fs::path& module : modules) {
            SCOPED_TRACE(module.filename().string() + ", " + interpolationName(interpolation));
            const std::vector<uint8_t> bytes = readFile(module);
            ASSERT_TRUE(selectMixerPath(MIXER_PATH_REFERENCE));
            const std::vector<int16_t> reference = render(bytes, seconds);
            ASSERT_FALSE(reference.empty());
            for (MixerPath path : fasterPaths()) {
                ASSERT_TRUE(selectMixerPath(path));
                const std::vector<int16_t> fast = render(bytes, seconds);
                ASSERT_EQ(fast.size(), reference.size());
                const auto mismatch = std::mismatch(reference.begin(), reference.end(), fast.begin());
                EXPECT_TRUE(mismatch.first == reference.end())
                    << pathName(path) << " differs first at value " << (mismatch.first - reference.begin());
            }
        }
    }
}

}  // namespace
