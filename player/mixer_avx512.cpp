// The AVX-512 run loop for constant gains: eight frames per pass, the same double-precision products and
// sums, rounded to single precision at the same points, as the scalar reference loop. Ramps and the
// conversion are the AVX2 set's (a ramp's gains grow one frame after the other, which no width speeds up).
// Built with -mavx512f (never with FMA); called only when the processor has AVX-512F.
#include "player/mixer_kernels.h"

#if defined(__AVX512F__)
// GCC 12's AVX-512 header starts the unmasked intrinsics from an undefined vector and then warns that it
// may be used uninitialised (fixed in GCC 13); nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstring>

namespace xmplayer {

namespace {

constexpr double TWO_POW_MINUS_32 = 1.0 / 4294967296.0;
constexpr double TWO_POW_52 = 4503599627370496.0;
constexpr int64_t TWO_POW_52_BITS = 0x4330000000000000;  // the bits of 2^52
constexpr int32_t FRAMES_PER_PASS = 8;

// s0 in the low and s1 in the high half of one 32-bit load, at the position's whole frame.
int32_t readPair(const int16_t* data, uint64_t position) {
    int32_t pair;
    std::memcpy(&pair, data + static_cast<int32_t>(static_cast<uint32_t>(position >> 32)), sizeof pair);
    return pair;
}

// Interpolated values of eight frames from the cleared position of the first, k * delta apart: the loads
// from general registers, the weights (fraction >> 1) * 2^-31 from the position bits placed in the
// mantissa of 2^52 (exact, as in the AVX2 loop), then s0 + t * (s1 - s0) in double.
__m512d interpolateEight(const int16_t* data, uint64_t first, uint64_t delta, __m512i positions) {
    const __m512i fractionBits = _mm512_or_si512(_mm512_and_si512(positions, _mm512_set1_epi64(0xFFFFFFFEll)),
                                                 _mm512_set1_epi64(TWO_POW_52_BITS));
    const __m512d weight = _mm512_mul_pd(_mm512_sub_pd(_mm512_castsi512_pd(fractionBits), _mm512_set1_pd(TWO_POW_52)),
                                         _mm512_set1_pd(TWO_POW_MINUS_32));
    const __m256i pairs = _mm256_setr_epi32(
        readPair(data, first), readPair(data, first + delta), readPair(data, first + 2 * delta),
        readPair(data, first + 3 * delta), readPair(data, first + 4 * delta), readPair(data, first + 5 * delta),
        readPair(data, first + 6 * delta), readPair(data, first + 7 * delta));
    const __m512d s0 = _mm512_cvtepi32_pd(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
    const __m512d s1 = _mm512_cvtepi32_pd(_mm256_srai_epi32(pairs, 16));
    return _mm512_add_pd(s0, _mm512_mul_pd(weight, _mm512_sub_pd(s1, s0)));
}

// Adds eight frames at the same gains (left, right repeated): sum = (double)out + value * gain, stored in
// single precision.
void addEight(float* out, __m512d values, __m512d gains) {
    const __m512 sums = _mm512_loadu_ps(out);
    const __m512d firstValues = _mm512_permutexvar_pd(_mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3), values);
    const __m512d secondValues = _mm512_permutexvar_pd(_mm512_setr_epi64(4, 4, 5, 5, 6, 6, 7, 7), values);
    const __m512d first =
        _mm512_add_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(sums)), _mm512_mul_pd(firstValues, gains));
    const __m256 secondSums = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(sums), 1));
    const __m512d second = _mm512_add_pd(_mm512_cvtps_pd(secondSums), _mm512_mul_pd(secondValues, gains));
    const __m256d firstRounded = _mm256_castps_pd(_mm512_cvtpd_ps(first));
    const __m256d secondRounded = _mm256_castps_pd(_mm512_cvtpd_ps(second));
    _mm512_storeu_ps(out, _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(firstRounded), secondRounded, 1)));
}

// Whole passes of eight pair frames, then the rest, with any odd frame, in the AVX2 loop.
uint64_t mixConstantRunAvx512(float* out, int32_t frames, RunSource source, const float pairGains[2],
                              const float oddGains[2]) {
    const uint64_t cleared = source.position & ~uint64_t{1};
    const uint64_t clearedDelta = source.delta & ~uint64_t{1};
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const __m512d gains = _mm512_setr_pd(pairGains[0], pairGains[1], pairGains[0], pairGains[1], pairGains[0],
                                         pairGains[1], pairGains[0], pairGains[1]);
    __m512i positions = _mm512_set1_epi64(static_cast<int64_t>(cleared));
    positions = _mm512_add_epi64(positions, _mm512_setr_epi64(0, static_cast<int64_t>(clearedDelta),
                                                              static_cast<int64_t>(2 * clearedDelta),
                                                              static_cast<int64_t>(3 * clearedDelta),
                                                              static_cast<int64_t>(4 * clearedDelta),
                                                              static_cast<int64_t>(5 * clearedDelta),
                                                              static_cast<int64_t>(6 * clearedDelta),
                                                              static_cast<int64_t>(7 * clearedDelta)));
    const __m512i passStep = _mm512_set1_epi64(static_cast<int64_t>(FRAMES_PER_PASS * clearedDelta));
    uint64_t first = cleared;
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        addEight(out + 2 * k, interpolateEight(source.data, first, clearedDelta, positions), gains);
        positions = _mm512_add_epi64(positions, passStep);
        first += FRAMES_PER_PASS * clearedDelta;
    }
    if (passFrames == frames) return positionAfterFrames(source.position, source.delta, frames);
    const RunSource rest{source.data, first, source.delta};
    return mixConstantRunAvx2(out + 2 * passFrames, frames - passFrames, rest, pairGains, oddGains);
}

}  // namespace

const MixerKernels* avx512MixerKernels() {
    const MixerKernels* avx2 = avx2MixerKernels();
    if (!avx2) return nullptr;
    static const MixerKernels kernels = [avx2] {
        MixerKernels set = *avx2;
        set.constantRun = mixConstantRunAvx512;
        return set;
    }();
    return &kernels;
}

}  // namespace xmplayer
#else

namespace xmplayer {

const MixerKernels* avx512MixerKernels() { return nullptr; }

}  // namespace xmplayer
#endif
