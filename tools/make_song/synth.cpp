/*
 * Fixed-point DSP building blocks for the sample generators. Levels and gains are Q30, with kOne
 * as unity, and phases are 32-bit fractions of a full turn that wrap naturally. sine() is the core
 * that the harmonic sums, the pulse weights and the FM tone all call. The harmonic tables give
 * per-harmonic amplitude and start phase, harmonicWave sums them, and normalise scales any int64
 * wave into int16 at a chosen peak.
 */
#include "tools/make_song/synth.h"

#include <algorithm>

namespace synth {

namespace {

constexpr int64_t kHalfPi = 1686629713;  // pi / 2 in Q30
constexpr uint32_t kQuarterTurn = 1u << 30;

// Taylor series of sin(a) for 0 <= a <= pi/2, a in Q30; seven terms leave an error below one Q30 unit.
int64_t sineSeries(int64_t angle) {
    // The angle is at most pi/2 (about 1.57 in Q30), so its square fits easily in 64 bits.
    const int64_t angleSquared = (angle * angle) >> 30;
    int64_t term = angle;
    int64_t sum = angle;
    for (int n = 1; n <= 7; ++n) {
        // Each term is the previous one times -a^2 / ((2n)(2n + 1)), giving the terms for a^3, a^5
        // and so on up to a^15.
        term = -((term * angleSquared) >> 30) / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    // Clamping keeps rounding from pushing the result below 0 or above unity.
    return std::clamp<int64_t>(sum, 0, kOne);
}

// The harmonic taper: 1 for the first harmonic falling toward 0 past the last.
int64_t taper(int harmonic, int count) { return kOne * (count + 1 - harmonic) / (count + 1); }

}  // namespace

int32_t sine(uint32_t phase) {
    // Fold into the first quarter turn, where the series converges fast, and restore the sign.
    const uint32_t quadrant = phase >> 30;
    uint32_t offset = phase & (kQuarterTurn - 1);
    // In odd quadrants the angle is mirrored, so offset 0 there becomes a quarter turn and gives
    // sin = 1.
    if (quadrant & 1) offset = kQuarterTurn - offset;
    const int64_t value = sineSeries((int64_t{offset} * kHalfPi) >> 30);
    return static_cast<int32_t>(quadrant & 2 ? -value : value);
}

uint32_t phaseStep(uint64_t milliHertz, uint32_t sampleRate) {
    // The step per frame, as a fraction of 2^32 per turn. Worked: 261344 mHz at 33452 Hz gives
    // about 2^25, one cycle per 128 frames.
    return static_cast<uint32_t>((milliHertz << 32) / (uint64_t{1000} * sampleRate));
}

int32_t Noise::next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // An xorshift step with shifts 13, 17 and 5; a state of zero stays zero forever. The
    // arithmetic shift by one halves the signed value.
    return static_cast<int32_t>(state) >> 1;
}

int64_t Decay::next() {
    // The level is returned before it is multiplied, so the first call gives the starting level.
    const int64_t current = level;
    level = (level * factor) >> 30;
    return current;
}

Decay decay(uint32_t tauFrames) {
    Decay result;
    // With factor 1 - 1/tau the level falls to about 1/e after tau frames. A tau of 0 is raised to
    // 1, which makes the factor 0 and silences every call after the first.
    result.factor = kOne - kOne / std::max<uint32_t>(tauFrames, 1);
    return result;
}

int64_t LowPass::next(int64_t input) {
    // The coefficient is Q16: 65536 passes the input straight through, and 12000 moves about 18 %
    // of the way toward the input each frame.
    state += ((input - state) * coefficient) >> 16;
    return state;
}

std::vector<Harmonic> sawHarmonics(int count) {
    std::vector<Harmonic> harmonics;
    for (int k = 1; k <= count; ++k) harmonics.push_back({taper(k, count) / k, 0});
    return harmonics;
}

std::vector<Harmonic> squareHarmonics(int count) {
    std::vector<Harmonic> harmonics;
    // Even harmonics keep their entries with amplitude 0, so harmonic k stays at index k - 1.
    for (int k = 1; k <= count; ++k) harmonics.push_back({k % 2 ? taper(k, count) / k : 0, 0});
    return harmonics;
}

std::vector<Harmonic> pulseHarmonics(int count, int dutyPercent) {
    // Fourier series of a pulse: sin(pi k d) / k, each harmonic a cosine.
    const uint32_t halfTurnTimesDuty = static_cast<uint32_t>((uint64_t{1} << 31) * dutyPercent / 100);
    std::vector<Harmonic> harmonics;
    for (int k = 1; k <= count; ++k) {
        const int64_t weight = sine(halfTurnTimesDuty * static_cast<uint32_t>(k));
        // The quarter-turn start phase turns each sine into a cosine, as the pulse series needs.
        harmonics.push_back({((weight * taper(k, count)) >> 30) / k, kQuarterTurn});
    }
    return harmonics;
}

std::vector<int64_t> harmonicCycle(int frames, const std::vector<Harmonic>& harmonics) {
    // For 128 frames the base step is exactly 2^25, so each harmonic completes whole cycles and
    // the loop seam matches.
    return harmonicWave(frames, static_cast<uint32_t>((uint64_t{1} << 32) / static_cast<uint64_t>(frames)),
                        harmonics);
}

std::vector<int64_t> harmonicWave(int frames, uint32_t baseStep, const std::vector<Harmonic>& harmonics) {
    std::vector<int64_t> wave(static_cast<size_t>(frames), 0);
    for (size_t k = 0; k < harmonics.size(); ++k) {
        // Harmonic index k plays at k + 1 times the base step; the uint32 product wraps, as the
        // phase does.
        const uint32_t step = baseStep * static_cast<uint32_t>(k + 1);
        uint32_t phase = harmonics[k].phase;
        for (int64_t& value : wave) {
            value += (harmonics[k].amplitude * sine(phase)) >> 30;
            phase += step;
        }
    }
    return wave;
}

std::vector<int64_t> fmCycle(int frames, int ratio, int indexHundredths) {
    // An index of 1 radian pushes the phase by 2^32 / (2 pi) = 683565276 units.
    const int64_t push = int64_t{683565276} * indexHundredths / 100;
    const uint32_t step = static_cast<uint32_t>((uint64_t{1} << 32) / static_cast<uint64_t>(frames));
    std::vector<int64_t> wave(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        const uint32_t carrier = step * static_cast<uint32_t>(n);
        const int64_t modulator = sine(carrier * static_cast<uint32_t>(ratio));
        // The product of modulator and push is a signed phase offset; its conversion to uint32
        // wraps, so a negative offset moves the carrier phase backward.
        wave[static_cast<size_t>(n)] = sine(carrier + static_cast<uint32_t>((modulator * push) >> 30));
    }
    return wave;
}

std::vector<int16_t> normalise(const std::vector<int64_t>& wave, int16_t peak) {
    // Starts at 1 so an all-zero wave divides by 1 and stays zero.
    int64_t largest = 1;
    for (int64_t value : wave) largest = std::max(largest, value < 0 ? -value : value);
    std::vector<int16_t> result;
    result.reserve(wave.size());
    for (int64_t value : wave) {
        const int64_t scaled = value * peak;
        // Rounds half away from zero, so the largest magnitude maps exactly onto ±peak.
        const int64_t rounded = (scaled + (scaled < 0 ? -largest / 2 : largest / 2)) / largest;
        result.push_back(static_cast<int16_t>(rounded));
    }
    return result;
}

void fadeTail(std::vector<int64_t>& wave, int frames) {
    const int length = static_cast<int>(wave.size());
    const int start = std::max(0, length - frames);
    // A linear ramp: with 600 tail frames the first one is scaled by 600/601 and the last by
    // 1/601. A wave shorter than `frames` is faded over its whole length.
    for (int n = start; n < length; ++n) wave[static_cast<size_t>(n)] =
        wave[static_cast<size_t>(n)] * (length - n) / (length - start + 1);
}

}  // namespace synth
