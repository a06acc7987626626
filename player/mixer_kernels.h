// The inner loops of the mixer, behind a table so that the rendering thread can use a vectorised set where
// the processor has one. Every set computes the same float sums, rounding for rounding, as the scalar
// reference set: the arithmetic is fixed, only the way it is scheduled differs.
#pragma once

#include <cstdint>

#include "player/mixer.h"
#include "player/mixer_cubic.h"
#include "player/mixer_sinc.h"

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
    ConstantRunKernel constantRun;  // linear interpolation
    RampRunKernel rampRun;
    ConversionKernel conversion;
    // Whether runs at gain 0 are only advanced, not mixed (see mixRun for why that changes no output).
    bool skipSilentRuns;
    // The other interpolations' loops, by Interpolation (the linear entries are null). They read every tap
    // of a frame straight from `data`: the mixer gives them the sample's data for frames whose taps all
    // hold there what the music implies, and for frames near a loop's or the sample's edges a buffer of
    // their taps' values (see TapSource).
    ConstantRunKernel interpolatedConstantRun[INTERPOLATION_COUNT];
    RampRunKernel interpolatedRampRun[INTERPOLATION_COUNT];
};

// The frames an interpolation reads around the frame i that the position is in: i - before .. i + after.
struct TapReach {
    int32_t before;
    int32_t after;
};
constexpr TapReach NEAREST_REACH{0, 0};
constexpr TapReach CUBIC_REACH{1, 2};
constexpr TapReach SINC_REACH{SINC_TAPS_BEFORE, SINC_TAPS_AFTER};

// The scalar reference loops (mixer.cpp). Positions below frame 0 are not theirs to handle: runs that may
// read before the data always take the mixer's own clamping loops, whatever set is selected.
uint64_t mixConstantRunScalar(float* out, int32_t frames, RunSource source, const float pairGains[2],
                              const float oddGains[2]);
uint64_t mixRampRunScalar(float* out, int32_t frames, RunSource source, double gains[2], const double steps[2]);
void convertToPcm16Scalar(int16_t* dst, const float* src, int64_t values);
// The scalar loops of every interpolation by Interpolation, the reference for the others' loops: linear's
// above, the others' in mixer_interpolation.cpp.
extern const ConstantRunKernel SCALAR_CONSTANT_RUNS[INTERPOLATION_COUNT];
extern const RampRunKernel SCALAR_RAMP_RUNS[INTERPOLATION_COUNT];

// What the taps of a voice's sample read where the data alone does not say it (mixer_interpolation.cpp).
// Inside a loop the loop repeats: a forward loop's frames after its end are its start frames and those
// before its start its end frames; a ping-pong loop mirrors at both ends (each end frame twice, as it
// plays). Before the loop (its first pass) and after it, the data is read as it is; before frame 0 every
// tap reads frame 0, as linear interpolation does; after the sample's spare values, 0.
struct TapSource {
    const int16_t* data;
    int64_t length;
    int64_t loopStart;
    int64_t loopEnd;
    bool forwardLoop;
    bool pingPongLoop;
};
// Frames first .. last (inclusive).
struct FrameRange {
    int64_t first;
    int64_t last;
};
// The frames around `whole` whose taps the loops read right straight from the data (its stretch of the
// sample, less the taps' reach at both ends); empty (first > last) when there are none.
FrameRange plainFrames(const TapSource& source, TapReach reach, int64_t whole);
// The stretch of the sample `whole` is in (before the loop, inside it, after it), within which every frame
// reads its taps alike: taps by index mean the same values for all of them.
FrameRange tapStretch(const TapSource& source, int64_t whole);
// The values of taps firstTap .. firstTap + count - 1 as the frame `whole` reads them.
void fillTaps(const TapSource& source, int64_t whole, int64_t firstTap, int32_t count, int16_t* taps);
TapReach reachOf(Interpolation interpolation);

// The AVX2 set (mixer_avx2.cpp); null where the build has none. Only to be used when the processor has AVX2.
const MixerKernels* avx2MixerKernels();
// Its constant-gain loop, for the AVX-512 loop's last frames; defined only in builds with the AVX2 set.
uint64_t mixConstantRunAvx2(float* out, int32_t frames, RunSource source, const float pairGains[2],
                            const float oddGains[2]);
// The AVX-512 set (mixer_avx512.cpp): its own constant-gain loops, the rest from the AVX2 set; null where the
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
