// The AVX-512 run loops for constant gains, of every interpolation: eight frames per pass, the same
// products and sums, rounded at the same points, as the scalar reference loops. Ramps and the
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

// The weights t = (fraction >> 1) * 2^-31 of eight positions, exactly, as in the AVX2 loops.
__m512d fractionWeights(__m512i positions) {
    const __m512i fractionBits = _mm512_or_si512(_mm512_and_si512(positions, _mm512_set1_epi64(0xFFFFFFFEll)),
                                                 _mm512_set1_epi64(TWO_POW_52_BITS));
    return _mm512_mul_pd(_mm512_sub_pd(_mm512_castsi512_pd(fractionBits), _mm512_set1_pd(TWO_POW_52)),
                         _mm512_set1_pd(TWO_POW_MINUS_32));
}

// Interpolated values of eight frames from the cleared position of the first, k * delta apart: the loads
// from general registers, the weights (fraction >> 1) * 2^-31 from the position bits placed in the
// mantissa of 2^52 (exact, as in the AVX2 loop), then s0 + t * (s1 - s0) in double.
__m512d interpolateEight(const int16_t* data, uint64_t first, uint64_t delta, __m512i positions) {
    const __m512d weight = fractionWeights(positions);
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

// The cleared 32.32 positions of eight consecutive frames, k * delta apart (see positionAfterFrames).
__m512i eightPositions(uint64_t cleared, uint64_t clearedDelta) {
    const __m512i positions = _mm512_set1_epi64(static_cast<int64_t>(cleared));
    return _mm512_add_epi64(positions, _mm512_setr_epi64(0, static_cast<int64_t>(clearedDelta),
                                                         static_cast<int64_t>(2 * clearedDelta),
                                                         static_cast<int64_t>(3 * clearedDelta),
                                                         static_cast<int64_t>(4 * clearedDelta),
                                                         static_cast<int64_t>(5 * clearedDelta),
                                                         static_cast<int64_t>(6 * clearedDelta),
                                                         static_cast<int64_t>(7 * clearedDelta)));
}

// --- The other interpolations, each with the arithmetic of its scalar reference (mixer_interpolation.cpp) ---

int32_t wholeFrame(uint64_t position) { return static_cast<int32_t>(static_cast<uint32_t>(position >> 32)); }

struct NearestEight {
    explicit NearestEight(uint64_t) {}
    __m512d values(const int16_t* data, uint64_t first, uint64_t delta, __m512i) const {
        const auto frame = [&](uint64_t k) { return data[wholeFrame(first + k * delta)]; };
        return _mm512_cvtepi32_pd(
            _mm256_setr_epi32(frame(0), frame(1), frame(2), frame(3), frame(4), frame(5), frame(6), frame(7)));
    }
};

// Frames i-1 .. i+2 of a position: one 64-bit load.
int64_t readFourTaps(const int16_t* data, uint64_t position) {
    int64_t taps;
    std::memcpy(&taps, data + wholeFrame(position) - CUBIC_REACH.before, sizeof taps);
    return taps;
}

// Neighbours added within each 128-bit lane, as the AVX2 horizontal addition does.
__m512 addNeighbours(__m512 a, __m512 b) {
    return _mm512_add_ps(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                         _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

struct CubicEight {
    explicit CubicEight(uint64_t) : table(cubicTable()) {}
    // Four frames: their 4 taps times their rows' weights, in single precision, one frame per 128-bit lane.
    __m512 products(const int16_t* data, uint64_t position, uint64_t delta) const {
        const __m256i taps = _mm256_setr_epi64x(readFourTaps(data, position), readFourTaps(data, position + delta),
                                                readFourTaps(data, position + 2 * delta),
                                                readFourTaps(data, position + 3 * delta));
        const __m512 values = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(taps));
        __m512 rows = _mm512_castps128_ps512(_mm_load_ps(cubicRow(table, position)));
        rows = _mm512_insertf32x4(rows, _mm_load_ps(cubicRow(table, position + delta)), 1);
        rows = _mm512_insertf32x4(rows, _mm_load_ps(cubicRow(table, position + 2 * delta)), 2);
        rows = _mm512_insertf32x4(rows, _mm_load_ps(cubicRow(table, position + 3 * delta)), 3);
        return _mm512_mul_ps(values, rows);
    }
    // The sums (p0 + p1) + (p2 + p3) of eight frames: two rounds of neighbour additions leave frame i's sum
    // first in lane i and frame i + 4's second; a permutation puts them in order.
    __m512d values(const int16_t* data, uint64_t first, uint64_t delta, __m512i) const {
        const __m512 pairs = addNeighbours(products(data, first, delta), products(data, first + 4 * delta, delta));
        const __m512 sums = addNeighbours(pairs, pairs);
        const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 0, 0, 0, 0, 0, 0, 0, 0);
        return _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutexvar_ps(order, sums)));
    }
    const CubicTable& table;
};

struct SincEight {
    explicit SincEight(uint64_t delta) : table(sincTableFor(delta)) {}
    // Two frames: their 8 taps times their rows' coefficients, in single precision, one frame per half.
    __m512 products(const int16_t* data, uint64_t position, uint64_t delta) const {
        const uint64_t second = position + delta;
        const __m256i taps = _mm256_set_m128i(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + wholeFrame(second) - SINC_REACH.before)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + wholeFrame(position) - SINC_REACH.before)));
        const __m512 values = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(taps));
        const __m256d firstRow = _mm256_load_pd(reinterpret_cast<const double*>(sincRow(table, position)));
        const __m256d secondRow = _mm256_load_pd(reinterpret_cast<const double*>(sincRow(table, second)));
        const __m512d rows = _mm512_insertf64x4(_mm512_castpd256_pd512(firstRow), secondRow, 1);
        return _mm512_mul_ps(values, _mm512_castpd_ps(rows));
    }
    // The sums ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)) of eight frames: three rounds of
    // neighbour additions leave each frame's two halves in lanes of 128-bit blocks side by side, the last
    // addition joins them, and the frames are put back in order.
    __m512d values(const int16_t* data, uint64_t first, uint64_t delta, __m512i) const {
        const __m512 pairs0123 = addNeighbours(products(data, first, delta), products(data, first + 2 * delta, delta));
        const __m512 pairs4567 =
            addNeighbours(products(data, first + 4 * delta, delta), products(data, first + 6 * delta, delta));
        const __m512 quads = addNeighbours(pairs0123, pairs4567);
        const __m512 sums = _mm512_add_ps(quads, _mm512_shuffle_f32x4(quads, quads, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 even = _mm512_castps512_ps128(sums);         // frames 0, 2, 4, 6
        const __m128 odd = _mm512_extractf32x4_ps(sums, 2);       // frames 1, 3, 5, 7
        const __m256 ordered = _mm256_set_m128(_mm_unpackhi_ps(even, odd), _mm_unpacklo_ps(even, odd));
        return _mm512_cvtps_pd(ordered);
    }
    const float* table;
};

struct LinearEight {
    explicit LinearEight(uint64_t) {}
    __m512d values(const int16_t* data, uint64_t first, uint64_t delta, __m512i positions) const {
        return interpolateEight(data, first, delta, positions);
    }
};

// The AVX2 loop of an interpolation, for the last frames of a run.
ConstantRunKernel avx2ConstantRun(Interpolation interpolation) {
    return interpolation == INTERPOLATION_LINEAR ? mixConstantRunAvx2
                                                 : avx2MixerKernels()->interpolatedConstantRun[interpolation];
}

// The constant-gain loop of every interpolation: whole passes of eight pair frames, then the rest, with any
// odd frame, in the interpolation's AVX2 loop.
template <class Interpolator, Interpolation INTERPOLATION>
uint64_t mixConstantRunEight(float* out, int32_t frames, RunSource source, const float pairGains[2],
                                          const float oddGains[2]) {
    const Interpolator interpolator(source.delta);
    const uint64_t cleared = source.position & ~uint64_t{1};
    const uint64_t clearedDelta = source.delta & ~uint64_t{1};
    const int32_t passFrames = frames & ~(FRAMES_PER_PASS - 1);
    const __m512d gains = _mm512_setr_pd(pairGains[0], pairGains[1], pairGains[0], pairGains[1], pairGains[0],
                                         pairGains[1], pairGains[0], pairGains[1]);
    __m512i positions = eightPositions(cleared, clearedDelta);
    const __m512i passStep = _mm512_set1_epi64(static_cast<int64_t>(FRAMES_PER_PASS * clearedDelta));
    uint64_t first = cleared;
    for (int32_t k = 0; k < passFrames; k += FRAMES_PER_PASS) {
        addEight(out + 2 * k, interpolator.values(source.data, first, clearedDelta, positions), gains);
        positions = _mm512_add_epi64(positions, passStep);
        first += FRAMES_PER_PASS * clearedDelta;
    }
    if (passFrames == frames) return positionAfterFrames(source.position, source.delta, frames);
    const RunSource rest{source.data, first, source.delta};
    return avx2ConstantRun(INTERPOLATION)(out + 2 * passFrames, frames - passFrames, rest, pairGains, oddGains);
}

}  // namespace

const MixerKernels* avx512MixerKernels() {
    const MixerKernels* avx2 = avx2MixerKernels();
    if (!avx2) return nullptr;
    static const MixerKernels kernels = [avx2] {
        MixerKernels set = *avx2;
        set.constantRun = mixConstantRunEight<LinearEight, INTERPOLATION_LINEAR>;
        set.interpolatedConstantRun[INTERPOLATION_NEAREST] = mixConstantRunEight<NearestEight, INTERPOLATION_NEAREST>;
        set.interpolatedConstantRun[INTERPOLATION_CUBIC] = mixConstantRunEight<CubicEight, INTERPOLATION_CUBIC>;
        set.interpolatedConstantRun[INTERPOLATION_SINC] = mixConstantRunEight<SincEight, INTERPOLATION_SINC>;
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
