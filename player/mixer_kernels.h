// The inner loops of the mixer, behind a table so that the rendering thread can use a vectorised set where
// the processor has one. Every set computes the same float sums, rounding for rounding, as the scalar
// reference set: the arithmetic is fixed, only the way it is scheduled differs.
#pragma once

#include <cstdint>

namespace xmplayer {

// Where a run reads: the sample values and the 32.32 position of its first frame. `delta` is the step, or
// its two's complement when the voice moves backward.
struct RunSource {
    const int16_t* data;
    uint64_t position;
    uint64_t delta;
};

// Mixes `frames` frames at constant gains (pairs with pairGains, a last odd frame with oddGains) into out
// and returns the position after them.
using ConstantRunKernel = uint64_t (*)(float* out, int32_t frames, RunSource source, const float pairGains[2],
                                       const float oddGains[2]);
// Mixes `frames` frames of a ramp: gains start at `gains` and grow by `steps` after every frame, in double
// precision; the gains reached are left in `gains`. Returns the position after the frames.
using RampRunKernel = uint64_t (*)(float* out, int32_t frames, RunSource source, double gains[2],
                                   const double steps[2]);
// Converts 2 * values floats to 16-bit values: nearest, ties to even, limited to -32768..32767.
using ConversionKernel = void (*)(int16_t* dst, const float* src, int64_t values);

struct MixerKernels {
    ConstantRunKernel constantRun;
    RampRunKernel rampRun;
    ConversionKernel conversion;
    // Whether runs at gain 0 are only advanced, not mixed (see mixRun for why that changes no output).
    bool skipSilentRuns;
};

// The scalar reference loops (mixer.cpp). Positions below frame 0 are not theirs to handle: runs that may
// read before the data always take the mixer's own clamping loops, whatever set is selected.
uint64_t mixConstantRunScalar(float* out, int32_t frames, RunSource source, const float pairGains[2],
                              const float oddGains[2]);
uint64_t mixRampRunScalar(float* out, int32_t frames, RunSource source, double gains[2], const double steps[2]);
void convertToPcm16Scalar(int16_t* dst, const float* src, int64_t values);

// The AVX2 set (mixer_avx2.cpp); null where the build has none. Only to be used when the processor has AVX2.
const MixerKernels* avx2MixerKernels();
// Its constant-gain loop, for the AVX-512 loop's last frames; defined only in builds with the AVX2 set.
uint64_t mixConstantRunAvx2(float* out, int32_t frames, RunSource source, const float pairGains[2],
                            const float oddGains[2]);
// The AVX-512 set (mixer_avx512.cpp): its own constant-gain loop, the rest from the AVX2 set; null where the
// build has none. Only to be used when the processor has AVX-512F (and so AVX2).
const MixerKernels* avx512MixerKernels();
// The SSE2 conversion (mixer_sse2.cpp), baseline on x86-64; null elsewhere.
ConversionKernel sse2Conversion();
#if defined(__wasm_simd128__)
// The WebAssembly SIMD set (mixer_wasm_simd.cpp), in the wasm library built with -msimd128.
const MixerKernels* wasmSimdMixerKernels();
#endif

// The position after `frames` frames of a run, without mixing them. Each move clears the lowest fraction
// bit and then adds the delta, so with q = position & ~1 and d = delta & ~1 the cleared position before
// frame k is q + k * d (both low bits are dropped, and the carry out of bit 0 is 0), and the position after
// frame k is that plus the delta. Arithmetic is modulo 2^64, like the frame-by-frame moves. Internal to
// each file that uses it, since files built for different processors include it.
static inline uint64_t positionAfterFrames(uint64_t position, uint64_t delta, int64_t frames) {
    if (frames <= 0) return position;
    return (position & ~uint64_t{1}) + static_cast<uint64_t>(frames - 1) * (delta & ~uint64_t{1}) + delta;
}

}  // namespace xmplayer
