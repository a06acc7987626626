// Computes the windowed-sinc tables. Only + - * / on doubles, each rounded to nearest as IEEE 754 requires
// of every compiler's constant folding and of every processor, so the tables do not depend on a libm: sin
// and the window's Bessel function are plain series here, summed in a fixed order.
//
// Row p of table j holds, for the fraction t = (p + 0.5) / SINC_PHASES and the taps k = -3 .. 4, the
// kernel h(k - t) = c * sinc(c * (k - t)) * kaiser((k - t) / 4), divided by the row's sum (so that a
// constant plays at its own level at every fraction) and rounded to single precision. The cutoff c is
// SINC_PASSBAND / (the largest step the table serves), at most SINC_PASSBAND: a table for faster steps
// passes a narrower band, the part of the sample the output rate can still hold.
#include "player/mixer_sinc.h"

namespace xmplayer {

namespace {

constexpr double PI = 3.141592653589793;
// The window's shape: larger, fewer images, a wider transition. 10 rather than 8 takes a pure tone's
// residual from -75 to -79 dB at steps up to 1.5 and from -71 to -78 dB above 4, for 0.2 dB less at half
// the sample's band.
constexpr double KAISER_BETA = 10.0;
constexpr double SINC_PASSBAND = 0.85;    // the cutoff at steps up to 1.0, a share of the sample's band
constexpr double HALF_WIDTH = 4.0;        // the window reaches zero 4 frames either side
constexpr int32_t SINE_TERMS = 16;        // Taylor terms of sin(x) and cos(x) for |x| <= pi
constexpr int32_t BESSEL_TERMS = 28;      // series terms of the window's I0 for arguments up to beta = 10
// The largest step each table serves, as a double; the last table takes 6.0.
constexpr double TABLE_STEPS[SINC_TABLE_COUNT] = {1.0, 1.5, 2.0, 3.0, 4.0, 6.0};

// sin(x) and cos(x) for |x| <= pi: Taylor series, summed from the first term.
struct SineCosine {
    double sine;
    double cosine;
};

constexpr SineCosine sineCosine(double x) {
    const double square = x * x;
    double sineTerm = x;
    double cosineTerm = 1.0;
    SineCosine result{x, 1.0};
    for (int32_t n = 1; n < SINE_TERMS; ++n) {
        sineTerm = -sineTerm * square / static_cast<double>((2 * n) * (2 * n + 1));
        cosineTerm = -cosineTerm * square / static_cast<double>((2 * n - 1) * (2 * n));
        result.sine += sineTerm;
        result.cosine += cosineTerm;
    }
    return result;
}

// sin(k x) and cos(k x) from sin(x) and cos(x): the rotation by x applied |k| times.
constexpr SineCosine angleTimes(SineCosine unit, int32_t times) {
    SineCosine result{0.0, 1.0};
    for (int32_t i = 0; i < (times < 0 ? -times : times); ++i)
        result = SineCosine{result.sine * unit.cosine + result.cosine * unit.sine,
                            result.cosine * unit.cosine - result.sine * unit.sine};
    if (times < 0) result.sine = -result.sine;
    return result;
}

// I0(x) from q = x * x / 4: the sum of q^m / (m!)^2.
constexpr double besselI0(double q) {
    double term = 1.0;
    double sum = 1.0;
    for (int32_t m = 1; m < BESSEL_TERMS; ++m) {
        term = term * q / static_cast<double>(m * m);
        sum += term;
    }
    return sum;
}

// The Kaiser window at u in [-1, 1]: I0(beta * sqrt(1 - u^2)) / I0(beta), with no square root needed.
constexpr double kaiser(double u) {
    if (u <= -1.0 || u >= 1.0) return 0.0;
    const double betaSquare = KAISER_BETA * KAISER_BETA;
    return besselI0(betaSquare * (1.0 - u * u) / 4.0) / besselI0(betaSquare / 4.0);
}

constexpr double phaseFraction(int32_t phase) {
    return (static_cast<double>(phase) + 0.5) / static_cast<double>(SINC_PHASES);
}

constexpr double tapOffset(int32_t tap) { return static_cast<double>(tap - SINC_TAPS_BEFORE); }

// The window of every tap and phase. The distances k - t of row p are those of row SINC_PHASES - 1 - p
// negated and in reverse order, so half the rows are mirrors.
struct Windows {
    double values[SINC_PHASES][SINC_TAPS];
};

constexpr Windows makeWindows() {
    Windows windows{};
    for (int32_t phase = 0; phase < SINC_PHASES / 2; ++phase)
        for (int32_t tap = 0; tap < SINC_TAPS; ++tap) {
            const double value = kaiser((tapOffset(tap) - phaseFraction(phase)) / HALF_WIDTH);
            windows.values[phase][tap] = value;
            windows.values[SINC_PHASES - 1 - phase][SINC_TAPS - 1 - tap] = value;
        }
    return windows;
}

// One table: sin(pi c (k - t)) = sin(pi c k) cos(pi c t) - cos(pi c k) sin(pi c t), so one series per tap
// and per phase, and sinc(c (k - t)) = that / (pi c (k - t)).
constexpr void fillTable(float (&rows)[SINC_PHASES][SINC_TAPS], double cutoff, const Windows& windows) {
    SineCosine taps[SINC_TAPS] = {};
    const SineCosine unit = sineCosine(PI * cutoff);
    for (int32_t tap = 0; tap < SINC_TAPS; ++tap) taps[tap] = angleTimes(unit, tap - SINC_TAPS_BEFORE);
    for (int32_t phase = 0; phase < SINC_PHASES; ++phase) {
        const double fraction = phaseFraction(phase);
        const SineCosine shift = sineCosine(PI * cutoff * fraction);
        double row[SINC_TAPS] = {};
        double sum = 0.0;
        for (int32_t tap = 0; tap < SINC_TAPS; ++tap) {
            const double angle = PI * cutoff * (tapOffset(tap) - fraction);  // never 0: t is not whole
            const double sine = taps[tap].sine * shift.cosine - taps[tap].cosine * shift.sine;
            row[tap] = cutoff * (sine / angle) * windows.values[phase][tap];
            sum += row[tap];
        }
        for (int32_t tap = 0; tap < SINC_TAPS; ++tap) rows[phase][tap] = static_cast<float>(row[tap] / sum);
    }
}

constexpr SincTables makeSincTables() {
    const Windows windows = makeWindows();
    SincTables tables{};
    for (int32_t table = 0; table < SINC_TABLE_COUNT; ++table) {
        const double step = TABLE_STEPS[table];
        fillTable(tables.coefficients[table], step > 1.0 ? SINC_PASSBAND / step : SINC_PASSBAND, windows);
    }
    return tables;
}

}  // namespace

// GCC folds this at compile time; compilers whose constant evaluation stops short of the work (clang's
// default step limit) run the same arithmetic once at start-up, with the same result.
const SincTables SINC_TABLES = makeSincTables();

}  // namespace xmplayer
