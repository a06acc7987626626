// The SSE2 conversion of the float block to 16-bit values, part of every x86-64 processor.
#include "player/mixer_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace xmplayer {

namespace {

// Limiting before rounding gives the same values as rounding first: the limits are whole numbers. maxps
// returns its second operand when either is a NaN, so a NaN becomes -32768 as in the scalar loop. The
// conversion rounds in the current mode, nearest with ties to even, as the rendering thread keeps it.
__m128i roundedAndLimited(__m128 values) {
    const __m128 lowest = _mm_set1_ps(-32768.0f);
    const __m128 highest = _mm_set1_ps(32767.0f);
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(values, lowest), highest));
}

void convertToPcm16Sse2(int16_t* dst, const float* src, int64_t values) {
    int64_t i = 0;
    for (; i + 8 <= values; i += 8) {
        const __m128i first = roundedAndLimited(_mm_loadu_ps(src + i));
        const __m128i second = roundedAndLimited(_mm_loadu_ps(src + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(first, second));
    }
    convertToPcm16Scalar(dst + i, src + i, values - i);
}

}  // namespace

ConversionKernel sse2Conversion() { return convertToPcm16Sse2; }

}  // namespace xmplayer
#else

namespace xmplayer {

ConversionKernel sse2Conversion() { return nullptr; }

}  // namespace xmplayer
#endif
