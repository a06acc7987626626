// Builds the windowed-sinc tables. Only + - * / on doubles, each rounded to nearest as IEEE 754 requires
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
// residual (in float output) from -75 to -78 dB to -79 dB at steps up to 3, and from -71.5 to -78.5 dB
// above 4, for 0.2 dB less response at half the sample's band.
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

SineCosine sineCosine(double x) {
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
SineCosine angleTimes(SineCosine unit, int32_t times) {
    SineCosine result{0.0, 1.0};
    for (int32_t i = 0; i < (times < 0 ? -times : times); ++i)
        result = SineCosine{result.sine * unit.cosine + result.cosine * unit.sine,
                            result.cosine * unit.cosine - result.sine * unit.sine};
    if (times < 0) result.sine = -result.sine;
    return result;
}

// I0(x) from q = x * x / 4: the sum of q^m / (m!)^2.
double besselI0(double q) {
    double term = 1.0;
    double sum = 1.0;
    for (int32_t m = 1; m < BESSEL_TERMS; ++m) {
        term = term * q / static_cast<double>(m * m);
        sum += term;
    }
    return sum;
}

// The Kaiser window at u in [-1, 1]: I0(beta * sqrt(1 - u^2)) / I0(beta), with no square root needed;
// `scale` is I0(beta).
double kaiser(double u, double scale) {
    if (u <= -1.0 || u >= 1.0) return 0.0;
    const double betaSquare = KAISER_BETA * KAISER_BETA;
    return besselI0(betaSquare * (1.0 - u * u) / 4.0) / scale;
}

double phaseFraction(int32_t phase) {
    return (static_cast<double>(phase) + 0.5) / static_cast<double>(SINC_PHASES);
}

double tapOffset(int32_t tap) { return static_cast<double>(tap - SINC_TAPS_BEFORE); }

// The windows of row `phase`'s taps, for a row of the lower half. The distances k - t of row p are those of
// row SINC_PHASES - 1 - p negated and in reverse order, so that row's windows are these reversed.
void windowRow(double (&windows)[SINC_TAPS], int32_t phase, double scale) {
    for (int32_t tap = 0; tap < SINC_TAPS; ++tap)
        windows[tap] = kaiser((tapOffset(tap) - phaseFraction(phase)) / HALF_WIDTH, scale);
}

// One table's constants: its cutoff c, and sin(pi c k) and cos(pi c k) for every tap offset k.
struct TableSetting {
    double cutoff;
    SineCosine taps[SINC_TAPS];
};

TableSetting tableSetting(double cutoff) {
    TableSetting setting{cutoff, {}};
    const SineCosine unit = sineCosine(PI * cutoff);
    for (int32_t tap = 0; tap < SINC_TAPS; ++tap) setting.taps[tap] = angleTimes(unit, tap - SINC_TAPS_BEFORE);
    return setting;
}

// One row of one table: sin(pi c (k - t)) = sin(pi c k) cos(pi c t) - cos(pi c k) sin(pi c t), so one series
// per row, and sinc(c (k - t)) = that / (pi c (k - t)).
void fillRow(float (&row)[SINC_TAPS], const TableSetting& setting, int32_t phase,
             const double (&windows)[SINC_TAPS]) {
    const double cutoff = setting.cutoff;
    const double fraction = phaseFraction(phase);
    const SineCosine shift = sineCosine(PI * cutoff * fraction);
    double values[SINC_TAPS] = {};
    double sum = 0.0;
    for (int32_t tap = 0; tap < SINC_TAPS; ++tap) {
        const double angle = PI * cutoff * (tapOffset(tap) - fraction);  // never 0: t is not whole
        const double sine = setting.taps[tap].sine * shift.cosine - setting.taps[tap].cosine * shift.sine;
        values[tap] = cutoff * (sine / angle) * windows[tap];
        sum += values[tap];
    }
    for (int32_t tap = 0; tap < SINC_TAPS; ++tap) row[tap] = static_cast<float>(values[tap] / sum);
}

// The tables in static storage, filled in place by the constructor (768 KiB: too much for a stack). The
// windows do not depend on the cutoff: each row's are computed once for all the tables.
struct BuiltSincTables {
    SincTables tables;

    BuiltSincTables() {
        TableSetting settings[SINC_TABLE_COUNT] = {};
        for (int32_t table = 0; table < SINC_TABLE_COUNT; ++table) {
            const double step = TABLE_STEPS[table];
            settings[table] = tableSetting(step > 1.0 ? SINC_PASSBAND / step : SINC_PASSBAND);
        }
        const double scale = besselI0(KAISER_BETA * KAISER_BETA / 4.0);
        for (int32_t phase = 0; phase < SINC_PHASES / 2; ++phase) {
            const int32_t mirror = SINC_PHASES - 1 - phase;
            double windows[SINC_TAPS] = {};
            double mirrored[SINC_TAPS] = {};
            windowRow(windows, phase, scale);
            for (int32_t tap = 0; tap < SINC_TAPS; ++tap) mirrored[tap] = windows[SINC_TAPS - 1 - tap];
            for (int32_t table = 0; table < SINC_TABLE_COUNT; ++table) {
                fillRow(tables.coefficients[table][phase], settings[table], phase, windows);
                fillRow(tables.coefficients[table][mirror], settings[table], mirror, mirrored);
            }
        }
    }
};

}  // namespace

const SincTables& sincTables() {
    static const BuiltSincTables built;
    return built.tables;
}

void prepareSincTables() { (void)sincTables(); }

}  // namespace xmplayer
