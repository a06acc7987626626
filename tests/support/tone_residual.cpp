/*
 * Builds the pure-tone test module and measures how much of a render is not that tone. toneModule
 * writes a looped 16-bit sine as the only sample and triggers it once. toneStep and
 * toneCyclesPerFrame predict from the linear table the frequency the render should hold. fitTone
 * searches near that frequency for the sine plus constant that leaves the least energy by least
 * squares, and reports that leftover relative to the sine's energy in dB.
 */
#include "tests/support/tone_residual.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tests/support/xm_builder.h"

namespace xmplayer {

namespace {

constexpr double TONE_AMPLITUDE = 16000.0;
constexpr double LINEAR_TABLE_BASE_RATE = 8363.0;  // frames a second of C-4 at relative note 0
// Note 49 at relative note 0 plays at 8363 frames a second, and each semitone away scales that by
// 2^(1/12).
constexpr int32_t LINEAR_TABLE_BASE_NOTE = 49;     // C-4
constexpr int32_t GRID_POINTS_PER_BIN = 4;         // frequency search: a grid this fine, then a refinement
// Golden-section steps; each keeps about 0.618 of the bracket, so 40 of them leave about 4e-9 of
// its width.
constexpr int32_t REFINEMENTS = 40;

// The least-squares fit of a cos + b sin + c at one frequency: the energy it leaves and the sine's energy.
struct Fit {
    double residual;
    double tone;
};

// Sums the 3x3 normal equations over every frame, solves them for the cos, sin and constant
// weights, then adds up the squared leftover and the squared fitted sine; the constant is taken
// out of the leftover but counted in neither sum.
Fit fitAt(const std::vector<double>& signal, double cyclesPerFrame) {
    const double omega = 2.0 * std::numbers::pi * cyclesPerFrame;
    // Normal equations of the basis (cos, sin, 1).
    double m[3][3] = {};
    double v[3] = {};
    for (size_t n = 0; n < signal.size(); ++n) {
        const double phase = omega * static_cast<double>(n);
        const double basis[3] = {std::cos(phase), std::sin(phase), 1.0};
        for (int i = 0; i < 3; ++i) {
            v[i] += basis[i] * signal[n];
            for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
        }
    }
    // Gaussian elimination without pivoting: the matrix is well conditioned for a record of many cycles.
    for (int i = 0; i < 3; ++i)
        for (int k = i + 1; k < 3; ++k) {
            // Forward elimination: zeroes the entries below the diagonal, one column at a time.
            const double factor = m[k][i] / m[i][i];
            for (int j = i; j < 3; ++j) m[k][j] -= factor * m[i][j];
            v[k] -= factor * v[i];
        }
    double x[3] = {};
    // Back substitution from the last unknown upward gives x = (cos weight, sin weight, constant).
    for (int i = 2; i >= 0; --i) {
        double sum = v[i];
        for (int j = i + 1; j < 3; ++j) sum -= m[i][j] * x[j];
        x[i] = sum / m[i][i];
    }
    Fit fit{0.0, 0.0};
    for (size_t n = 0; n < signal.size(); ++n) {
        const double phase = omega * static_cast<double>(n);
        const double tone = x[0] * std::cos(phase) + x[1] * std::sin(phase);
        const double left = signal[n] - tone - x[2];
        fit.residual += left * left;
        fit.tone += tone * tone;
    }
    return fit;
}

}  // namespace

std::vector<uint8_t> toneModule(uint8_t note) {
    XmSample sine;
    sine.name = "sine";
    sine.sixteenBit = true;
    sine.pcm.resize(TONE_LOOP_FRAMES);
    constexpr double TWO_PI = 2.0 * std::numbers::pi;
    // The 1024 frames hold exactly 64 whole cycles, so the loop joins with no step. The note goes
    // on row 0 of channel 0 with instrument 1 and is never released, and the order list plays
    // pattern 0 four times.
    for (uint32_t i = 0; i < TONE_LOOP_FRAMES; ++i)
        sine.pcm[i] = static_cast<int16_t>(
            std::lround(TONE_AMPLITUDE * std::sin(TWO_PI * TONE_LOOP_CYCLES * i / TONE_LOOP_FRAMES)));
    sine.loopStart = 0;
    sine.loopLength = TONE_LOOP_FRAMES;
    sine.loopType = 1;
    sine.relativeNote = TONE_RELATIVE_NOTE;
    XmModule module;
    module.name = "tone";
    module.channels = 1;
    module.orders = {0, 0, 0, 0};
    XmPattern pattern;
    pattern.rows = 64;
    setCell(pattern, 1, 0, 0, cell(note, 1));
    module.patterns = {pattern};
    module.instruments = {simpleInstrument(sine)};
    return buildXm(module);
}

double toneStep(uint8_t note, int32_t rate) {
    // Example: note 49 gives 49 + 12 - 49 = 12 semitones, so at 44100 the step is 8363 * 2 /
    // 44100, about 0.3793.
    const double semitones = static_cast<double>(note + TONE_RELATIVE_NOTE - LINEAR_TABLE_BASE_NOTE);
    return LINEAR_TABLE_BASE_RATE * std::pow(2.0, semitones / 12.0) / rate;
}

double toneCyclesPerFrame(uint8_t note, int32_t rate) {
    // Continuing the example: 0.3793 * 64 / 1024 is about 0.0237 cycles per output frame.
    return toneStep(note, rate) * TONE_LOOP_CYCLES / TONE_LOOP_FRAMES;
}

// A grid search over +-0.2 % finds the best bin; a golden-section search then refines the frequency.
ToneFit fitTone(const std::vector<double>& signal, double cyclesPerFrame) {
    // An empty signal or a frequency that is not positive returns the guess with 0 dB, and no fit
    // is made.
    if (signal.empty() || cyclesPerFrame <= 0.0) return {cyclesPerFrame, 0.0};
    // One DFT bin is 1/N cycles per frame. The grid steps a quarter bin across +-0.2 % of the
    // guess: with 44100 frames at 0.0237 the step is about 5.7e-6 over a span of 9.5e-5, which is
    // about 17 fits. The guess is scored first, so it stays the best when no grid point beats it.
    const double bin = 1.0 / static_cast<double>(signal.size());
    const double spread = 0.002 * cyclesPerFrame;
    const double gridStep = bin / GRID_POINTS_PER_BIN;
    double best = cyclesPerFrame;
    double bestResidual = fitAt(signal, best).residual;
    for (double f = cyclesPerFrame - spread; f <= cyclesPerFrame + spread; f += gridStep) {
        const double residual = fitAt(signal, f).residual;
        if (residual < bestResidual) {
            bestResidual = residual;
            best = f;
        }
    }
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    // The refinement searches one grid step either side of the best grid point and keeps the half
    // with the smaller residual each round, which assumes a single minimum in that bracket.
    double low = best - gridStep;
    double high = best + gridStep;
    for (int i = 0; i < REFINEMENTS; ++i) {
        const double a = high - ratio * (high - low);
        const double b = low + ratio * (high - low);
        if (fitAt(signal, a).residual < fitAt(signal, b).residual)
            high = b;
        else
            low = a;
    }
    const double found = (low + high) / 2;
    const Fit fit = fitAt(signal, found);
    // A zero fitted sine leaves the ratio undefined, so 0 dB is returned. Otherwise the residual
    // is floored at 1e-300, so a perfect fit gives a large negative but finite value.
    if (fit.tone <= 0.0) return {found, 0.0};
    return {found, 10.0 * std::log10(std::max(fit.residual, 1e-300) / fit.tone)};
}

double toneResidualDb(const std::vector<double>& signal, double cyclesPerFrame) {
    return fitTone(signal, cyclesPerFrame).residualDb;
}

}  // namespace xmplayer
