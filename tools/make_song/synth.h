// Sound synthesis in integer arithmetic only, so that the song's samples come out the same byte for byte on
// every compiler, processor and C library. Values are Q30 fixed point (1 << 30 is unity) and a phase is a
// 32-bit fraction of a full turn.
#pragma once

#include <cstdint>
#include <vector>

namespace synth {

constexpr int64_t kOne = int64_t{1} << 30;  // unity in Q30

// Sine of a phase (2^32 is a full turn), in Q30.
int32_t sine(uint32_t phase);

// Phase advance per frame for a frequency in millihertz at a sample rate in hertz.
uint32_t phaseStep(uint64_t milliHertz, uint32_t sampleRate);

// Fixed-seed xorshift generator: white noise in Q30, -1 up to just below 1.
struct Noise {
    uint32_t state = 0x2545F491;
    int32_t next();
};

// Exponential fall with a time constant in frames: level starts at 1 and is multiplied by 1 - 1/tau each frame.
struct Decay {
    int64_t level = kOne;
    int64_t factor = kOne;
    int64_t next();  // the current level, then one frame of fall
};
Decay decay(uint32_t tauFrames);

// One-pole low-pass: each frame moves the output toward the input by coefficient / 65536.
struct LowPass {
    int64_t coefficient = 65536;
    int64_t state = 0;
    int64_t next(int64_t input);
};

// One harmonic of a periodic wave: amplitude (Q30) and starting phase.
struct Harmonic {
    int64_t amplitude = 0;
    uint32_t phase = 0;
};

// Amplitudes of band-limited classic waves with `count` harmonics, tapered linearly toward the last one
// so the wave rings less at its edges.
std::vector<Harmonic> sawHarmonics(int count);
std::vector<Harmonic> squareHarmonics(int count);
// A pulse whose high part lasts dutyPercent of the cycle.
std::vector<Harmonic> pulseHarmonics(int count, int dutyPercent);

// One cycle of `frames` frames (a power of two) summed from harmonics; Q30 values.
std::vector<int64_t> harmonicCycle(int frames, const std::vector<Harmonic>& harmonics);
// Wave of `frames` frames summing harmonics of a base frequency given as a phase step per frame, so the
// cycle need not divide the length.
std::vector<int64_t> harmonicWave(int frames, uint32_t baseStep, const std::vector<Harmonic>& harmonics);
// Two-operator frequency modulation over one cycle: a carrier at the cycle's frequency whose phase is
// pushed by a modulator at `ratio` times that frequency, with the modulation index in hundredths.
std::vector<int64_t> fmCycle(int frames, int ratio, int indexHundredths);

// Scales a wave so its largest magnitude becomes `peak`, rounding to nearest.
std::vector<int16_t> normalise(const std::vector<int64_t>& wave, int16_t peak);
// Fades the last `frames` frames linearly to silence, so a sample without a loop ends without a click.
void fadeTail(std::vector<int64_t>& wave, int frames);

}  // namespace synth
