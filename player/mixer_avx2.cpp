// The AVX2 run loops: four frames per pass, with the same double-precision products and
// sums, rounded to single precision at the same points, as the scalar reference loops. Built with -mavx2
// (and never with FMA, so no product is fused into a sum); called only when the processor has AVX2.
#include "player/mixer_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>
#include <cstring>

namespace xmplayer {

namespace {

constexpr double TWO_POW_MINUS_32 = 1.0 / 4294967296.0;
constexpr double TWO_POW_52 = 4503599627370496.0;
constexpr int64_t TWO_POW_52_BITS = 0x4330000000000000;  // the bits of 2^52
constexpr int32_t FRAMES_PER_PASS = 4;

// The cleared 32.32 positions of four consecutive frames, k * d apart (see positionAfterFrames).
__m256i firstPositions(uint64_t cleared, uint64_t clearedDelta) {
    return _mm256_setr_epi64x(static_cast<int64_t>(cleared), static_cast<int64_t>(cleared + clearedDelta),
                              static_cast<int64_t>(cleared + 2 * clearedDelta),
                              static_cast<int64_t>(cleared + 3 * clearedDelta));
}

// Where four consecutive frames read: their cleared 32.32 positions, k * d apart, kept twice: in general
// registers for the loads (the whole frames) and in a vector for the weights (the fractions).
struct FourPositions {
    uint64_t first;
    uint64_t delta;  // cleared step
    __m256i vector;
};

int32_t wholeFrame(uint64_t position) { return static_cast<int32_t>(static_cast<uint32_t>(position >> 32)); }

int32_t readPair(const int16_t* data, uint64_t position) {
    int32_t pair;
    std::memcpy(&pair, data + wholeFrame(position), sizeof pair);
    return pair;
}

// The weights t = (fraction >> 1) * 2^-31 of four positions, exactly: the fraction without its lowest bit,
// placed in the mantissa of 2^52, gives 2^52 + (fraction & ~1) exactly; less 2^52 and times 2^-32 that is
// (fraction >> 1) * 2^-31, bit for bit, with no conversion.
__m256d fractionWeights(__m256i positions) {
    const __m256i fractionBits = _mm256_or_si256(_mm256_and_si256(positions, _mm256_set1_epi64x(0xFFFFFFFEll)),
                                                 _mm256_set1_epi64x(TWO_POW_52_BITS));
    return _mm256_mul_pd(_mm256_sub_pd(_mm256_castsi256_pd(fractionBits), _mm256_set1_pd(TWO_POW_52)),
                         _mm256_set1_pd(TWO_POW_MINUS_32));
}

// Interpolated values at four positions: s0 + t * (s1 - s0) in double, t the fraction without its lowest
// bit times 2^-31. One 32-bit load per frame reads s0 (low half) and s1 (high half) together; four plain
// loads beat the gather instruction, which is slow on some processors.
__m256d interpolateFour(const int16_t* data, const FourPositions& at) {
    const __m256d weight = fractionWeights(at.vector);
    const __m128i pairs = _mm_setr_epi32(readPair(data, at.first), readPair(data, at.first + at.delta),
                                         readPair(data, at.first + 2 * at.delta),
                                         readPair(data, at.first + 3 * at.delta));
    const __m256d s0 = _mm256_cvtepi32_pd(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
    const __m256d s1 = _mm256_cvtepi32_pd(_mm_srai_epi32(pairs, 16));
    return _mm256_add_pd(s0, _mm256_mul_pd(weight, _mm256_sub_pd(s1, s0)));
}

void advanceFour(FourPositions& at, __m256i passStep) {
    at.first += FRAMES_PER_PASS * at.delta;
    at.vector = _mm256_add_epi64(at.vector, passStep);
}

// Adds four frames: sum = (double)out + value * gain, stored in single precision, left and right.
// gainsFirst holds (left, right, left, right) for frames 0 and 1, gainsSecond for frames 2 and 3.
void addFour(float* out, __m256d values, __m256d gainsFirst, __m256d gainsSecond) {
    const __m256 sums = _mm256_loadu_ps(out);
    const __m256d first = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(sums)),
                                        _mm256_mul_pd(_mm256_permute4x64_pd(values, 0x50), gainsFirst));
    const __m256d second = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(sums, 1)),
                                         _mm256_mul_pd(_mm256_permute4x64_pd(values, 0xFA), gainsSecond));
    _mm256_storeu_ps(out, _mm256_set_m128(_mm256_cvtpd_ps(second), _mm256_cvtpd_ps(first)));
}

// --- The other interpolations, each with the arithmetic of its scalar reference (mixer_interpolation.cpp) ---

int16_t readFrame(const int16_t* data, uint64_t position) { return data[wholeFrame(position)]; }

struct NearestFour {
    explicit NearestFour(uint64_t) {}
    __m256d values(const int16_t* data, const FourPositions& at) const {
        return _mm256_cvtepi32_pd(_mm_setr_epi32(readFrame(data, at.first), readFrame(data, at.first + at.delta),
                                                 readFrame(data, at.first + 2 * at.delta),
                                                 readFrame(data, at.first + 3 * at.delta)));
    }
    static constexpr Interpolation INTERPOLATION = INTERPOLATION_NEAREST;
};

// Frames i-1 .. i+2 of a position: one 64-bit load.
int64_t readFourTaps(const int16_t* data, uint64_t position) {
    int64_t taps;
    std::memcpy(&taps, data + wholeFrame(position) - CUBIC_REACH.before, sizeof taps);
    return taps;
}

struct CubicFour {
    explicit CubicFour(uint64_t) : table(cubicTable()) {}
    // Two frames: their 4 taps times their rows' weights, in single precision, one frame per 128-bit lane.
    __m256 products(const int16_t* data, uint64_t position, uint64_t delta) const {
        const uint64_t second = position + delta;
        const __m128i taps = _mm_set_epi64x(readFourTaps(data, second), readFourTaps(data, position));
        const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(taps));
        const __m256 rows = _mm256_set_m128(_mm_load_ps(cubicRow(table, second)), _mm_load_ps(cubicRow(table, position)));
        return _mm256_mul_ps(values, rows);
    }
    // The sums (p0 + p1) + (p2 + p3) of four frames: the first horizontal addition adds neighbours (frames 0
    // and 2 in the low lane, 1 and 3 in the high), the second the pairs; the frames are then put in order.
    __m256d values(const int16_t* data, const FourPositions& at) const {
        const __m256 pairs = _mm256_hadd_ps(products(data, at.first, at.delta),
                                            products(data, at.first + 2 * at.delta, at.delta));
        const __m256 sums = _mm256_hadd_ps(pairs, pairs);
        return _mm256_cvtps_pd(_mm_unpacklo_ps(_mm256_castps256_ps128(sums), _mm256_extractf128_ps(sums, 1)));
    }
    static constexpr Interpolation INTERPOLATION = INTERPOLATION_CUBIC;
    const CubicTable& table;
};

struct SincFour {
    explicit SincFour(uint64_t delta) : table(sincTableFor(delta)) {}
    // One frame: its 8 taps times its row's coefficients, in single precision.
    __m256 products(const int16_t* data, uint64_t position) const {
        const __m128i taps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + wholeFrame(position) -
                                                                              SINC_REACH.before));
        const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(taps));
        return _mm256_mul_ps(values, _mm256_load_ps(sincRow(table, position)));
    }
    // The sums ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)) of four frames: each horizontal addition
    // adds neighbours, and the last adds the halves.
    __m256d values(const int16_t* data, const FourPositions& at) const {
        const __m256 pairs01 = _mm256_hadd_ps(products(data, at.first), products(data, at.first + at.delta));
        const __m256 pairs23 =
            _mm256_hadd_ps(products(data, at.first + 2 * at.delta), products(data, at.first + 3 * at.delta));
        const __m256 quads = _mm256_hadd_ps(pairs01, pairs23);
        const __m128 sums = _mm_add_ps(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1));
        return _mm256_cvtps_pd(sums);
    }
    static constexpr Interpolation INTERPOLATION = INTERPOLATION_SINC;
    const float* table;
};

struct LinearFour {
    explicit LinearFour(uint64_t) {}
    __m256d values(const int16_t* data, const FourPositions& at) const { return interpolateFour(data, at); }
    static constexpr Interpolation INTERPOLATION = INTERPOLATION_LINEAR;
};

// The run loops of every interpolation. Whole passes of four frames first, all of them pair frames (an odd
// last frame is never in a whole pass); the rest, with the odd frame, goes to the interpolation's scalar
// loop from the position reached.
template <class Interpolator>
uint64_t mixConstantRunFour(float* out, int32_t frames, RunSource source, const float pairGains[2],
                                        const float oddGains[2]) {
    const Interpolator interpolator(source.delta);
    const uint64_t cleared = source.position & ~uint64_t{1};
    const uint64_t clearedDelta = source.delta & ~uint64_t{1};
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const __m256d gains = _mm256_setr_pd(pairGains[0], pairGains[1], pairGains[0], pairGains[1]);
    const __m256i passStep = _mm256_set1_epi64x(static_cast<int64_t>(FRAMES_PER_PASS * clearedDelta));
    FourPositions at{cleared, clearedDelta, firstPositions(cleared, clearedDelta)};
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        addFour(out + 2 * k, interpolator.values(source.data, at), gains, gains);
        advanceFour(at, passStep);
    }
    if (passFrames == frames) return positionAfterFrames(source.position, source.delta, frames);
    const RunSource rest{source.data, cleared + static_cast<uint64_t>(passFrames) * clearedDelta, source.delta};
    const ConstantRunKernel scalar = Interpolator::INTERPOLATION == INTERPOLATION_LINEAR
                                         ? mixConstantRunScalar
                                         : SCALAR_CONSTANT_RUNS[Interpolator::INTERPOLATION];
    return scalar(out + 2 * passFrames, frames - passFrames, rest, pairGains, oddGains);
}

// The gains grow serially, one double addition per frame as in the scalar loop; the left and right gains
// share one register.
template <class Interpolator>
uint64_t mixRampRunFour(float* out, int32_t frames, RunSource source, double gains[2],
                                    const double steps[2]) {
    const Interpolator interpolator(source.delta);
    const uint64_t cleared = source.position & ~uint64_t{1};
    const uint64_t clearedDelta = source.delta & ~uint64_t{1};
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const __m128d step = _mm_loadu_pd(steps);
    __m128d gain = _mm_loadu_pd(gains);
    const __m256i passStep = _mm256_set1_epi64x(static_cast<int64_t>(FRAMES_PER_PASS * clearedDelta));
    FourPositions at{cleared, clearedDelta, firstPositions(cleared, clearedDelta)};
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        const __m128d gain1 = _mm_add_pd(gain, step);
        const __m128d gain2 = _mm_add_pd(gain1, step);
        const __m128d gain3 = _mm_add_pd(gain2, step);
        addFour(out + 2 * k, interpolator.values(source.data, at), _mm256_set_m128d(gain1, gain),
                _mm256_set_m128d(gain3, gain2));
        gain = _mm_add_pd(gain3, step);
        advanceFour(at, passStep);
    }
    _mm_storeu_pd(gains, gain);
    if (passFrames == frames) return positionAfterFrames(source.position, source.delta, frames);
    const RunSource rest{source.data, cleared + static_cast<uint64_t>(passFrames) * clearedDelta, source.delta};
    const RampRunKernel scalar = Interpolator::INTERPOLATION == INTERPOLATION_LINEAR
                                     ? mixRampRunScalar
                                     : SCALAR_RAMP_RUNS[Interpolator::INTERPOLATION];
    return scalar(out + 2 * passFrames, frames - passFrames, rest, gains, steps);
}

}  // namespace

uint64_t mixConstantRunAvx2(float* out, int32_t frames, RunSource source, const float pairGains[2],
                            const float oddGains[2]) {
    return mixConstantRunFour<LinearFour>(out, frames, source, pairGains, oddGains);
}

// The conversion is the SSE2 one: wider registers gain nothing measurable there.
const MixerKernels* avx2MixerKernels() {
    static const MixerKernels kernels{
        mixConstantRunAvx2,
        mixRampRunFour<LinearFour>,
        sse2Conversion() ? sse2Conversion() : convertToPcm16Scalar,
        true,
        {nullptr, mixConstantRunFour<NearestFour>, mixConstantRunFour<CubicFour>, mixConstantRunFour<SincFour>},
        {nullptr, mixRampRunFour<NearestFour>, mixRampRunFour<CubicFour>, mixRampRunFour<SincFour>}};
    return &kernels;
}

}  // namespace xmplayer
#else

namespace xmplayer {

const MixerKernels* avx2MixerKernels() { return nullptr; }

}  // namespace xmplayer
#endif
