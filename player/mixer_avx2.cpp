// The AVX2 run loops: four frames per pass, with the same double-precision products and
// sums, rounded to single precision at the same points, as the scalar reference loops. Built with -mavx2
// (and never with FMA, so no product is fused into a sum); called only when the processor has AVX2.
#include "player/mixer_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>
#include <cstring>

namespace {

constexpr double TWO_POW_MINUS_31 = 1.0 / 2147483648.0;  // interpolation weight of a 31-bit fraction
constexpr int32_t FRAMES_PER_PASS = 4;

// The cleared 32.32 positions of four consecutive frames, k * d apart (see positionAfterFrames).
__m256i firstPositions(uint64_t cleared, uint64_t clearedDelta) {
    return _mm256_setr_epi64x(static_cast<int64_t>(cleared), static_cast<int64_t>(cleared + clearedDelta),
                              static_cast<int64_t>(cleared + 2 * clearedDelta),
                              static_cast<int64_t>(cleared + 3 * clearedDelta));
}

// Interpolated values at four positions: s0 + t * (s1 - s0) in double, t the fraction without its lowest
// bit times 2^-31. One 32-bit load per frame reads s0 (low half) and s1 (high half) together; four plain
// loads beat the gather instruction, which is slow on some processors.
__m256d interpolateFour(const int16_t* data, __m256i positions) {
    const __m256i halves = _mm256_permutevar8x32_epi32(positions, _mm256_setr_epi32(1, 3, 5, 7, 0, 2, 4, 6));
    const __m128i index = _mm256_castsi256_si128(halves);
    const __m128i fraction = _mm_srli_epi32(_mm256_extracti128_si256(halves, 1), 1);
    const __m256d weight = _mm256_mul_pd(_mm256_cvtepi32_pd(fraction), _mm256_set1_pd(TWO_POW_MINUS_31));
    int32_t w0, w1, w2, w3;
    std::memcpy(&w0, data + _mm_cvtsi128_si32(index), 4);
    std::memcpy(&w1, data + _mm_extract_epi32(index, 1), 4);
    std::memcpy(&w2, data + _mm_extract_epi32(index, 2), 4);
    std::memcpy(&w3, data + _mm_extract_epi32(index, 3), 4);
    const __m128i pairs = _mm_setr_epi32(w0, w1, w2, w3);
    const __m256d s0 = _mm256_cvtepi32_pd(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
    const __m256d s1 = _mm256_cvtepi32_pd(_mm_srai_epi32(pairs, 16));
    return _mm256_add_pd(s0, _mm256_mul_pd(weight, _mm256_sub_pd(s1, s0)));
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

// Whole passes of four frames first, all of them pair frames (an odd last frame is never in a whole pass);
// the rest, with the odd frame, goes to the scalar loop from the position reached.
uint64_t mixConstantRunAvx2(float* out, int32_t frames, RunSource source, const float pairGains[2],
                            const float oddGains[2]) {
    const uint64_t cleared = source.position & ~uint64_t{1};
    const uint64_t clearedDelta = source.delta & ~uint64_t{1};
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const __m256d gains = _mm256_setr_pd(pairGains[0], pairGains[1], pairGains[0], pairGains[1]);
    const __m256i passStep = _mm256_set1_epi64x(static_cast<int64_t>(FRAMES_PER_PASS * clearedDelta));
    __m256i positions = firstPositions(cleared, clearedDelta);
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        addFour(out + 2 * k, interpolateFour(source.data, positions), gains, gains);
        positions = _mm256_add_epi64(positions, passStep);
    }
    if (passFrames == frames) return positionAfterFrames(source.position, source.delta, frames);
    const RunSource rest{source.data, cleared + static_cast<uint64_t>(passFrames) * clearedDelta, source.delta};
    return mixConstantRunScalar(out + 2 * passFrames, frames - passFrames, rest, pairGains, oddGains);
}

// The gains grow serially, one double addition per frame as in the scalar loop; the left and right gains
// share one register.
uint64_t mixRampRunAvx2(float* out, int32_t frames, RunSource source, double gains[2], const double steps[2]) {
    const uint64_t cleared = source.position & ~uint64_t{1};
    const uint64_t clearedDelta = source.delta & ~uint64_t{1};
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const __m128d step = _mm_loadu_pd(steps);
    __m128d gain = _mm_loadu_pd(gains);
    const __m256i passStep = _mm256_set1_epi64x(static_cast<int64_t>(FRAMES_PER_PASS * clearedDelta));
    __m256i positions = firstPositions(cleared, clearedDelta);
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        const __m128d gain1 = _mm_add_pd(gain, step);
        const __m128d gain2 = _mm_add_pd(gain1, step);
        const __m128d gain3 = _mm_add_pd(gain2, step);
        addFour(out + 2 * k, interpolateFour(source.data, positions), _mm256_set_m128d(gain1, gain),
                _mm256_set_m128d(gain3, gain2));
        gain = _mm_add_pd(gain3, step);
        positions = _mm256_add_epi64(positions, passStep);
    }
    _mm_storeu_pd(gains, gain);
    if (passFrames == frames) return positionAfterFrames(source.position, source.delta, frames);
    const RunSource rest{source.data, cleared + static_cast<uint64_t>(passFrames) * clearedDelta, source.delta};
    return mixRampRunScalar(out + 2 * passFrames, frames - passFrames, rest, gains, steps);
}

}  // namespace

// The conversion is the SSE2 one: wider registers gain nothing measurable there.
const MixerKernels* avx2MixerKernels() {
    static const MixerKernels kernels{mixConstantRunAvx2, mixRampRunAvx2,
                                      sse2Conversion() ? sse2Conversion() : convertToPcm16Scalar, true};
    return &kernels;
}

#else

const MixerKernels* avx2MixerKernels() { return nullptr; }

#endif
