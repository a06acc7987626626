// The WebAssembly SIMD (simd128) run loops of every interpolation and the conversion: four frames per pass
// in two-lane double registers (four-lane single for the cubic's and the sinc's products), with the same
// products and sums, rounded at the same points, as the scalar reference loops. WebAssembly has no fused
// multiply-add, so no product can be fused into a sum. Built only into the wasm library compiled with -msimd128, which then needs an engine with
// simd128 to load at all: there is no run-time choice to make.
#include "player/mixer_kernels.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include <cstring>

namespace xmplayer {

namespace {

constexpr double TWO_POW_MINUS_32 = 1.0 / 4294967296.0;
constexpr int32_t FRAMES_PER_PASS = 4;

// Where four consecutive frames read: their cleared 32.32 positions, k * d apart (see positionAfterFrames),
// kept twice: the first one and the step in general registers for the loads (the whole frames), and the
// four fractions in one vector for the weights. The fraction of a position is its low 32 bits, so adding
// the low 32 bits of the step to each lane keeps the vector right, carries and all.
struct FourPositions {
    uint64_t first;
    uint64_t delta;  // cleared step
    v128_t fractions;
};

// The first four frames of a run.
FourPositions firstPositions(const RunSource& source) {
    const uint64_t cleared = source.position & ~uint64_t{1};
    const uint64_t clearedDelta = source.delta & ~uint64_t{1};
    const auto fractionOf = [](uint64_t position) { return static_cast<int32_t>(static_cast<uint32_t>(position)); };
    return {cleared, clearedDelta,
            wasm_i32x4_make(fractionOf(cleared), fractionOf(cleared + clearedDelta),
                            fractionOf(cleared + 2 * clearedDelta), fractionOf(cleared + 3 * clearedDelta))};
}

void advanceFour(FourPositions& at) {
    at.first += FRAMES_PER_PASS * at.delta;
    at.fractions = wasm_i32x4_add(at.fractions, wasm_i32x4_splat(static_cast<int32_t>(FRAMES_PER_PASS * at.delta)));
}

int32_t wholeFrame(uint64_t position) { return static_cast<int32_t>(static_cast<uint32_t>(position >> 32)); }

int32_t readPair(const int16_t* data, uint64_t position) {
    int32_t pair;
    std::memcpy(&pair, data + wholeFrame(position), sizeof pair);
    return pair;
}

// Four frames' values, two per vector, in double precision.
struct FourValues {
    v128_t first;   // frames 0 and 1
    v128_t second;  // frames 2 and 3
};

// The weights t of two frames (lanes 0 and 1 of `fractions`): the fraction times 2^-32. The positions are
// cleared, so the fraction has no lowest bit, and t is the reference's (fraction >> 1) * 2^-31 (both exact).
v128_t weightsOfTwo(v128_t fractions) {
    return wasm_f64x2_mul(wasm_f64x2_convert_low_u32x4(fractions), wasm_f64x2_splat(TWO_POW_MINUS_32));
}

// s0 + t * (s1 - s0) in double for two frames. s1 - s0 is taken in 32-bit integers, which gives the same
// double as the reference's subtraction of the two converted values (exact too).
v128_t interpolateTwo(v128_t s0, v128_t difference, v128_t fractions) {
    return wasm_f64x2_add(wasm_f64x2_convert_low_i32x4(s0),
                          wasm_f64x2_mul(weightsOfTwo(fractions), wasm_f64x2_convert_low_i32x4(difference)));
}

// Lanes 2 and 3 of a vector of four 32-bit lanes moved to lanes 0 and 1, for the conversions that read the
// low two lanes.
v128_t highTwo(v128_t lanes) { return wasm_i32x4_shuffle(lanes, lanes, 2, 3, 2, 3); }

// Four 32-bit integers as two pairs of doubles (exact).
FourValues toDoubles(v128_t integers) {
    return {wasm_f64x2_convert_low_i32x4(integers), wasm_f64x2_convert_low_i32x4(highTwo(integers))};
}

// Each interpolation's values of four frames, with the arithmetic of its scalar reference
// (mixer_interpolation.cpp); made for a run, since the sinc table depends on its step.
struct LinearFour {
    static constexpr Interpolation INTERPOLATION = INTERPOLATION_LINEAR;
    explicit LinearFour(uint64_t) {}
    // One 32-bit load per frame reads s0 (low half) and s1 (high half) together.
    FourValues values(const int16_t* data, const FourPositions& at) const {
        const v128_t pairs = wasm_i32x4_make(readPair(data, at.first), readPair(data, at.first + at.delta),
                                             readPair(data, at.first + 2 * at.delta),
                                             readPair(data, at.first + 3 * at.delta));
        const v128_t s0 = wasm_i32x4_shr(wasm_i32x4_shl(pairs, 16), 16);
        const v128_t difference = wasm_i32x4_sub(wasm_i32x4_shr(pairs, 16), s0);
        return {interpolateTwo(s0, difference, at.fractions),
                interpolateTwo(highTwo(s0), highTwo(difference), highTwo(at.fractions))};
    }
};

struct NearestFour {
    static constexpr Interpolation INTERPOLATION = INTERPOLATION_NEAREST;
    explicit NearestFour(uint64_t) {}
    FourValues values(const int16_t* data, const FourPositions& at) const {
        return toDoubles(wasm_i32x4_make(data[wholeFrame(at.first)], data[wholeFrame(at.first + at.delta)],
                                         data[wholeFrame(at.first + 2 * at.delta)],
                                         data[wholeFrame(at.first + 3 * at.delta)]));
    }
};

// Frames i-1 .. i+2 of a position: one 64-bit load.
int64_t readFourTaps(const int16_t* data, uint64_t position) {
    int64_t taps;
    std::memcpy(&taps, data + wholeFrame(position) - CUBIC_REACH.before, sizeof taps);
    return taps;
}

constexpr int16_t TWO_POW_23_HIGH_BITS = 0x4B00;  // the high 16 bits of the float 2^23 (the low ones are 0)
constexpr float TWO_POW_23_PLUS_15 = 8421376.0f;   // 2^23 + 2^15
constexpr int16_t SIGN_BIT_16 = INT16_MIN;

struct EightFloats {
    v128_t low;   // values 0..3
    v128_t high;  // values 4..7
};

// Eight 16-bit values as floats, exactly: each value plus 2^15 (0..65535) interleaved with the high half of
// 2^23 makes the bits of 2^23 + 2^15 + value, less 2^23 + 2^15. The plain widening conversion is what the
// compiler turns into one lane at a time (extract, convert, replace: 24 instructions more per frame).
EightFloats floatsOf(v128_t values) {
    const v128_t offset = wasm_v128_xor(values, wasm_i16x8_splat(SIGN_BIT_16));
    const v128_t exponent = wasm_i16x8_splat(TWO_POW_23_HIGH_BITS);
    const v128_t bias = wasm_f32x4_splat(TWO_POW_23_PLUS_15);
    return {wasm_f32x4_sub(wasm_i16x8_shuffle(offset, exponent, 0, 8, 1, 9, 2, 10, 3, 11), bias),
            wasm_f32x4_sub(wasm_i16x8_shuffle(offset, exponent, 4, 12, 5, 13, 6, 14, 7, 15), bias)};
}

// Adds the neighbours of two vectors of four floats: (x0 + x1, x2 + x3, y0 + y1, y2 + y3).
v128_t addNeighbours(v128_t x, v128_t y) {
    return wasm_f32x4_add(wasm_i32x4_shuffle(x, y, 0, 2, 4, 6), wasm_i32x4_shuffle(x, y, 1, 3, 5, 7));
}

struct CubicFour {
    static constexpr Interpolation INTERPOLATION = INTERPOLATION_CUBIC;
    explicit CubicFour(uint64_t) : table(cubicTable()) {}
    // Two frames' 4 taps times their rows' weights, in single precision: the first frame's products in
    // `low`, the second's in `high`.
    EightFloats products(const int16_t* data, uint64_t position, uint64_t delta) const {
        const uint64_t second = position + delta;
        EightFloats taps = floatsOf(wasm_i64x2_make(readFourTaps(data, position), readFourTaps(data, second)));
        taps.low = wasm_f32x4_mul(taps.low, wasm_v128_load(cubicRow(table, position)));
        taps.high = wasm_f32x4_mul(taps.high, wasm_v128_load(cubicRow(table, second)));
        return taps;
    }
    // The sums (p0 + p1) + (p2 + p3) of four frames: the pairs, then the pairs' sums.
    FourValues values(const int16_t* data, const FourPositions& at) const {
        const EightFloats first = products(data, at.first, at.delta);
        const EightFloats second = products(data, at.first + 2 * at.delta, at.delta);
        const v128_t sums = addNeighbours(addNeighbours(first.low, first.high), addNeighbours(second.low, second.high));
        return {wasm_f64x2_promote_low_f32x4(sums), wasm_f64x2_promote_low_f32x4(highTwo(sums))};
    }
    const CubicTable& table;
};

struct SincFour {
    static constexpr Interpolation INTERPOLATION = INTERPOLATION_SINC;
    explicit SincFour(uint64_t delta) : table(sincTableFor(delta)) {}
    // One frame's 8 taps times its row's coefficients, in single precision: products 0..3 and 4..7.
    struct Products {
        v128_t low;
        v128_t high;
    };
    Products products(const int16_t* data, uint64_t position) const {
        const EightFloats taps = floatsOf(wasm_v128_load(data + wholeFrame(position) - SINC_REACH.before));
        const float* row = sincRow(table, position);
        return {wasm_f32x4_mul(taps.low, wasm_v128_load(row)), wasm_f32x4_mul(taps.high, wasm_v128_load(row + 4))};
    }
    // The sums ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)) of four frames: the pairs of each half,
    // then the halves' two pairs, then the halves, each step four additions at once.
    FourValues values(const int16_t* data, const FourPositions& at) const {
        const Products p0 = products(data, at.first);
        const Products p1 = products(data, at.first + at.delta);
        const Products p2 = products(data, at.first + 2 * at.delta);
        const Products p3 = products(data, at.first + 3 * at.delta);
        const v128_t lows = addNeighbours(addNeighbours(p0.low, p1.low), addNeighbours(p2.low, p3.low));
        const v128_t highs = addNeighbours(addNeighbours(p0.high, p1.high), addNeighbours(p2.high, p3.high));
        const v128_t sums = wasm_f32x4_add(lows, highs);
        return {wasm_f64x2_promote_low_f32x4(sums), wasm_f64x2_promote_low_f32x4(highTwo(sums))};
    }
    const float* table;
};

// Adds two frames: sum = (double)out + value * gain, stored in single precision, left and right. `values`
// holds the two frames' values, gainsFirst (left, right) for the first frame, gainsSecond for the second.
void addTwo(float* out, v128_t values, v128_t gainsFirst, v128_t gainsSecond) {
    const v128_t sums = wasm_v128_load(out);
    const v128_t first = wasm_f64x2_add(wasm_f64x2_promote_low_f32x4(sums),
                                        wasm_f64x2_mul(wasm_i64x2_shuffle(values, values, 0, 0), gainsFirst));
    const v128_t second = wasm_f64x2_add(wasm_f64x2_promote_low_f32x4(wasm_i64x2_shuffle(sums, sums, 1, 1)),
                                         wasm_f64x2_mul(wasm_i64x2_shuffle(values, values, 1, 1), gainsSecond));
    wasm_v128_store(out, wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(first),
                                            wasm_f32x4_demote_f64x2_zero(second), 0, 2));
}

// The scalar loops that finish a run's last frames (fewer than a pass) for an interpolation.
template <class Interpolator>
ConstantRunKernel scalarConstantRun() {
    return Interpolator::INTERPOLATION == INTERPOLATION_LINEAR ? mixConstantRunScalar
                                                               : SCALAR_CONSTANT_RUNS[Interpolator::INTERPOLATION];
}

template <class Interpolator>
RampRunKernel scalarRampRun() {
    return Interpolator::INTERPOLATION == INTERPOLATION_LINEAR ? mixRampRunScalar
                                                               : SCALAR_RAMP_RUNS[Interpolator::INTERPOLATION];
}

// The run loops of every interpolation. Whole passes of four frames first, all of them pair frames (an odd
// last frame is never in a whole pass); the rest, with the odd frame, goes to the interpolation's scalar
// loop from the position reached.
template <class Interpolator>
uint64_t mixConstantRunFour(float* out, int32_t frames, RunSource source, const float pairGains[2],
                            const float oddGains[2]) {
    const Interpolator interpolator(source.delta);
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const v128_t gains = wasm_f64x2_make(pairGains[0], pairGains[1]);
    FourPositions at = firstPositions(source);
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        const FourValues values = interpolator.values(source.data, at);
        addTwo(out + 2 * k, values.first, gains, gains);
        addTwo(out + 2 * k + 4, values.second, gains, gains);
        advanceFour(at);
    }
    if (passFrames == frames) return positionAfterFrames(source.position, source.delta, frames);
    const RunSource rest{source.data, at.first, source.delta};
    return scalarConstantRun<Interpolator>()(out + 2 * passFrames, frames - passFrames, rest, pairGains, oddGains);
}

// The gains grow serially, one double addition per frame as in the scalar loop; the left and right gains
// share one register.
template <class Interpolator>
uint64_t mixRampRunFour(float* out, int32_t frames, RunSource source, double gains[2], const double steps[2]) {
    const Interpolator interpolator(source.delta);
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const v128_t step = wasm_v128_load(steps);
    v128_t gain = wasm_v128_load(gains);
    FourPositions at = firstPositions(source);
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        const FourValues values = interpolator.values(source.data, at);
        const v128_t gain1 = wasm_f64x2_add(gain, step);
        const v128_t gain2 = wasm_f64x2_add(gain1, step);
        const v128_t gain3 = wasm_f64x2_add(gain2, step);
        addTwo(out + 2 * k, values.first, gain, gain1);
        addTwo(out + 2 * k + 4, values.second, gain2, gain3);
        gain = wasm_f64x2_add(gain3, step);
        advanceFour(at);
    }
    wasm_v128_store(gains, gain);
    if (passFrames == frames) return positionAfterFrames(source.position, source.delta, frames);
    const RunSource rest{source.data, at.first, source.delta};
    return scalarRampRun<Interpolator>()(out + 2 * passFrames, frames - passFrames, rest, gains, steps);
}

// Rounded to nearest with ties to even, then limited (the limits are whole numbers, so the order does not
// matter). pmax and pmin keep their first operand when the comparison fails, so a NaN becomes -32768 as
// in the scalar loop; the conversion to integers is then exact.
v128_t roundedAndLimited(v128_t values) {
    const v128_t limited = wasm_f32x4_pmin(wasm_f32x4_splat(32767.0f),
                                           wasm_f32x4_pmax(wasm_f32x4_splat(-32768.0f), wasm_f32x4_nearest(values)));
    return wasm_i32x4_trunc_sat_f32x4(limited);
}

void convertToPcm16WasmSimd(int16_t* dst, const float* src, int64_t values) {
    int64_t i = 0;
    for (; i + 8 <= values; i += 8) {
        const v128_t first = roundedAndLimited(wasm_v128_load(src + i));
        const v128_t second = roundedAndLimited(wasm_v128_load(src + i + 4));
        wasm_v128_store(dst + i, wasm_i16x8_narrow_i32x4(first, second));
    }
    convertToPcm16Scalar(dst + i, src + i, values - i);
}

}  // namespace

const MixerKernels* wasmSimdMixerKernels() {
    static const MixerKernels kernels{
        mixConstantRunFour<LinearFour>,
        mixRampRunFour<LinearFour>,
        convertToPcm16WasmSimd,
        true,
        {nullptr, mixConstantRunFour<NearestFour>, mixConstantRunFour<CubicFour>, mixConstantRunFour<SincFour>},
        {nullptr, mixRampRunFour<NearestFour>, mixRampRunFour<CubicFour>, mixRampRunFour<SincFour>}};
    return &kernels;
}

}  // namespace xmplayer
#endif
