// The WebAssembly SIMD (simd128) run loops and conversion: four frames per pass in two-lane double
// registers, with the same double-precision products and sums, rounded to single precision at the same
// points, as the scalar reference loops. WebAssembly has no fused multiply-add, so no product can be fused
// into a sum. Built only into the wasm library compiled with -msimd128, which then needs an engine with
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

int32_t readPair(const int16_t* data, uint64_t position) {
    int32_t pair;
    std::memcpy(&pair, data + static_cast<int32_t>(static_cast<uint32_t>(position >> 32)), sizeof pair);
    return pair;
}

// Two frames' values, one per lane, in double precision.
struct FourValues {
    v128_t first;   // frames 0 and 1
    v128_t second;  // frames 2 and 3
};

// s0 + t * (s1 - s0) in double for two frames, t the fraction times 2^-32. The positions are cleared, so
// the fraction has no lowest bit, and t is the reference's (fraction >> 1) * 2^-31 (both exact). s1 - s0 is taken in 32-bit integers,
// which gives the same double as the reference's subtraction of the two converted values (exact too).
v128_t interpolateTwo(v128_t s0, v128_t difference, v128_t fractions) {
    const v128_t weight = wasm_f64x2_mul(wasm_f64x2_convert_low_u32x4(fractions), wasm_f64x2_splat(TWO_POW_MINUS_32));
    return wasm_f64x2_add(wasm_f64x2_convert_low_i32x4(s0),
                          wasm_f64x2_mul(weight, wasm_f64x2_convert_low_i32x4(difference)));
}

// Interpolated values at four positions. One 32-bit load per frame reads s0 (low half) and s1 (high half)
// together.
FourValues interpolateFour(const int16_t* data, const FourPositions& at) {
    const v128_t pairs = wasm_i32x4_make(readPair(data, at.first), readPair(data, at.first + at.delta),
                                         readPair(data, at.first + 2 * at.delta),
                                         readPair(data, at.first + 3 * at.delta));
    const v128_t s0 = wasm_i32x4_shr(wasm_i32x4_shl(pairs, 16), 16);
    const v128_t difference = wasm_i32x4_sub(wasm_i32x4_shr(pairs, 16), s0);
    return {interpolateTwo(s0, difference, at.fractions),
            interpolateTwo(wasm_i32x4_shuffle(s0, s0, 2, 3, 2, 3), wasm_i32x4_shuffle(difference, difference, 2, 3, 2, 3),
                           wasm_i32x4_shuffle(at.fractions, at.fractions, 2, 3, 2, 3))};
}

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

// Whole passes of four frames first, all of them pair frames (an odd last frame is never in a whole pass);
// the rest, with the odd frame, goes to the scalar loop from the position reached.
uint64_t mixConstantRunWasmSimd(float* out, int32_t frames, RunSource source, const float pairGains[2],
                                const float oddGains[2]) {
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const v128_t gains = wasm_f64x2_make(pairGains[0], pairGains[1]);
    FourPositions at = firstPositions(source);
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        const FourValues values = interpolateFour(source.data, at);
        addTwo(out + 2 * k, values.first, gains, gains);
        addTwo(out + 2 * k + 4, values.second, gains, gains);
        advanceFour(at);
    }
    if (passFrames == frames) return positionAfterFrames(source.position, source.delta, frames);
    const RunSource rest{source.data, at.first, source.delta};
    return mixConstantRunScalar(out + 2 * passFrames, frames - passFrames, rest, pairGains, oddGains);
}

// The gains grow serially, one double addition per frame as in the scalar loop; the left and right gains
// share one register.
uint64_t mixRampRunWasmSimd(float* out, int32_t frames, RunSource source, double gains[2], const double steps[2]) {
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const v128_t step = wasm_v128_load(steps);
    v128_t gain = wasm_v128_load(gains);
    FourPositions at = firstPositions(source);
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        const FourValues values = interpolateFour(source.data, at);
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
    return mixRampRunScalar(out + 2 * passFrames, frames - passFrames, rest, gains, steps);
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

// Linear interpolation and the conversion in SIMD; the other interpolations take the scalar loops.
const MixerKernels* wasmSimdMixerKernels() {
    static const MixerKernels kernels = [] {
        MixerKernels set{mixConstantRunWasmSimd, mixRampRunWasmSimd, convertToPcm16WasmSimd, true, {}, {}};
        for (int32_t interpolation = 0; interpolation < INTERPOLATION_COUNT; ++interpolation) {
            if (interpolation == INTERPOLATION_LINEAR) continue;
            set.interpolatedConstantRun[interpolation] = SCALAR_CONSTANT_RUNS[interpolation];
            set.interpolatedRampRun[interpolation] = SCALAR_RAMP_RUNS[interpolation];
        }
        return set;
    }();
    return &kernels;
}

}  // namespace xmplayer
#endif
