// The scalar float mixer. Each voice is mixed in runs: stretches of frames in which nothing happens but
// interpolation and, during a ramp, the linear change of the gains. Loop ends, sample ends, ramp ends and
// block ends are turned into run lengths before a run starts, so the inner loops test only a frame
// counter. The scalar loops here are the reference that any faster path must match byte for byte; the
// run loops and the conversion are taken from a table (mixer_kernels.h) chosen once at start-up.
#include "player/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "player/channel.h"
#include "player/mixer_kernels.h"

namespace xmplayer {

namespace {

constexpr float INV_255 = 1.0f / 255.0f;                 // gain factor of one volume step (single precision)
constexpr double INV_256 = 1.0 / 256.0;                   // drops the 8 fractional bits of a ramp volume
constexpr double TWO_POW_MINUS_31 = 1.0 / 2147483648.0;  // interpolation weight of a 31-bit fraction
constexpr uint64_t ONE_FRAME = uint64_t{1} << 32;        // one frame in 32.32 units

// Runs are sized only when the end is less than 2^24 frames away; farther ends put no limit on a run.
constexpr int64_t SIZED_DISTANCE_FRAMES = int64_t{1} << 24;
// 256 / 44100 in 32.32, truncated: sizes the runs of a voice whose step is too small to size them.
constexpr uint32_t DEFAULT_STEP_FRACTION = 0x17c6f8c;
// The run sizing keeps only 8 integer bits of the step, so the largest step played is just below 256.0.
constexpr uint64_t MAX_STEP = (uint64_t{256} << 32) - 1;
// Longest sample the mixer plays: its frames and spare values must be reachable with a signed 32-bit
// position, and loop ends times 2^32 must fit a signed 64-bit number.
constexpr uint32_t MAX_PLAYABLE_LENGTH = 0x7FFFFFF0;

int32_t wholeFrames(uint64_t position) { return static_cast<int32_t>(static_cast<uint32_t>(position >> 32)); }

uint64_t voicePosition(const Voice& voice) {
    return (uint64_t{static_cast<uint32_t>(voice.position)} << 32) | voice.positionFraction;
}

void storePosition(Voice& voice, uint64_t position) {
    voice.position = wholeFrames(position);
    voice.positionFraction = static_cast<uint32_t>(position);
}

void stopVoice(Voice& voice) {
    voice.sample = nullptr;
    voice.position = 0;
    voice.positionFraction = 0;
}

// A sample that breaks the loader's guarantees (dummySample above all: no data, length 0) is never read.
bool isPlayable(const Sample& sample) {
    return sample.data != nullptr && sample.length != 0 && sample.length <= MAX_PLAYABLE_LENGTH &&
           sample.loopLength != 0 && uint64_t{sample.loopStart} + sample.loopLength <= sample.length;
}

// A step of 256.0 or more is played as the largest step below it: the run sizing sees only the low
// 8 integer bits and would otherwise let a run read past the sample. The rate limit upstream keeps
// real songs below this.
uint64_t playedStep(const Voice& voice) {
    return std::min((uint64_t{voice.stepInteger} << 32) | voice.stepFraction, MAX_STEP);
}

// Signed distance from the position to the end the voice is moving towards, in units of 2^-32 frame.
int64_t distanceToEnd(const Sample& sample, uint64_t position, bool forward) {
    if (!forward) return static_cast<int64_t>(position - (uint64_t{sample.loopStart} << 32));
    int64_t end = int64_t{sample.loopStart} + sample.loopLength;
    if (wholeFrames(position) > end) end = sample.length;  // past the loop: play on to the sample's end
    return static_cast<int64_t>((static_cast<uint64_t>(end) << 32) - position);
}

// Frames until the end is reached (rounded up, 0 when already there), or -1 when the end is too far away
// to limit the run. Distance and step are cut to 2^-24 frame, so the quotient fits 64 bits easily.
int64_t framesToEnd(int64_t distance, uint64_t step) {
    const int64_t whole = distance >> 32;  // floor: a distance of -0.5 frame is whole -1, no limit
    if (whole < 0 || whole >= SIZED_DISTANCE_FRAMES) return -1;
    const uint64_t units = static_cast<uint64_t>(distance) >> 8;
    // 8.24 step. A step below 2^-24 frame (0 included) would divide by 0 and is sized as 256 / 44100.
    uint64_t runStep = step >> 8;
    if (runStep == 0) runStep = DEFAULT_STEP_FRACTION >> 8;
    return static_cast<int64_t>(units / runStep + (units % runStep != 0 ? 1 : 0));
}

// How many frames from `position` read only inside the sample's length + 8 values. Index -1 counts as
// inside: the run that touches it uses the loop that reads frame 0 there. Forward positions only grow;
// backward ones shrink by at most the step plus the cleared fraction bit per frame. In a song that obeys
// the loader's and the rate limit's guarantees this never cuts a run; it holds for any voice contents.
int64_t readableFrames(uint64_t position, uint64_t step, bool forward, uint32_t length) {
    const int64_t lowest = -static_cast<int64_t>(ONE_FRAME);
    const int64_t highest = ((int64_t{length} + SAMPLE_SPARE_VALUES - 1) << 32) - 1;  // s1 at index length + 7
    const int64_t at = static_cast<int64_t>(position);
    if (at < lowest || at > highest) return 0;
    if (!forward) return static_cast<int64_t>(static_cast<uint64_t>(at - lowest) / (step + 1) + 1);
    if (step == 0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(static_cast<uint64_t>(highest - at) / step + 1);
}

// Whether a run of `frames` frames may read at index -1 (a loop starting at frame 0, entered from just
// before its start after a wrap or a reflection, or a backward run that ends a hair past the start).
bool readsBeforeData(uint64_t position, uint64_t step, bool forward, int32_t frames) {
    const int64_t at = static_cast<int64_t>(position);
    if (at < 0) return true;
    if (forward || frames == 0) return false;
    return static_cast<uint64_t>(frames - 1) > static_cast<uint64_t>(at) / (step + 1);
}

// The interpolated value at a 32.32 position. With ClampBeforeData the value before frame 0 is taken to
// be frame 0's own value: there the weight of that value is below 2^-21, and frame 0 is what follows in
// playback, so the result is frame 0's value exactly instead of a read outside the data.
template <bool ClampBeforeData>
double interpolate(const int16_t* data, uint64_t position) {
    const int32_t index = wholeFrames(position);
    const double s0 = data[ClampBeforeData ? std::max(index, 0) : index];
    const double s1 = data[index + 1];
    const double t = static_cast<int32_t>(static_cast<uint32_t>(position) >> 1) * TWO_POW_MINUS_31;
    return s0 + t * (s1 - s0);
}

void addFrame(float* out, double value, double gainLeft, double gainRight) {
    out[0] = static_cast<float>(out[0] + value * gainLeft);
    out[1] = static_cast<float>(out[1] + value * gainRight);
}

// The lowest fraction bit is dropped before each move so that the weight fits a non-negative int32.
// `delta` is the step, or its two's complement when moving backward.
uint64_t advance(uint64_t position, uint64_t delta) { return (position & ~uint64_t{1}) + delta; }

// Frames at constant gains: two per pass with the pair gains, a last odd frame with the odd gains.
template <bool ClampBeforeData>
uint64_t mixConstant(float* out, int32_t frames, RunSource source, const float pairGains[2],
                     const float oddGains[2]) {
    uint64_t position = source.position;
    for (int32_t pairs = frames >> 1; pairs != 0; --pairs) {
        addFrame(out, interpolate<ClampBeforeData>(source.data, position), pairGains[0], pairGains[1]);
        position = advance(position, source.delta);
        addFrame(out + 2, interpolate<ClampBeforeData>(source.data, position), pairGains[0], pairGains[1]);
        position = advance(position, source.delta);
        out += 4;
    }
    if ((frames & 1) != 0) {
        addFrame(out, interpolate<ClampBeforeData>(source.data, position), oddGains[0], oddGains[1]);
        position = advance(position, source.delta);
    }
    return position;
}

// Frames during a ramp: one per pass, the gains growing in double precision after every frame.
template <bool ClampBeforeData>
uint64_t mixRamp(float* out, int32_t frames, RunSource source, double gains[2], const double steps[2]) {
    uint64_t position = source.position;
    for (; frames != 0; --frames) {
        addFrame(out, interpolate<ClampBeforeData>(source.data, position), gains[0], gains[1]);
        gains[0] += steps[0];
        gains[1] += steps[1];
        position = advance(position, source.delta);
        out += 2;
    }
    return position;
}

// Gain factor of a ramp volume (8 fractional bits), in single precision.
float rampVolumeGain(int32_t rampVolume) { return static_cast<float>(rampVolume * INV_256 * INV_255); }

// The ramp volume a gain factor has reached: gain x 255 x 256 rounded to nearest, ties to even (the
// rendering thread keeps the default rounding mode).
int32_t reachedRampVolume(double gain) {
    const double rounded = std::nearbyint(gain * 255.0 * 256.0);
    return static_cast<int32_t>(std::clamp(rounded, double{std::numeric_limits<int32_t>::min()},
                                           double{std::numeric_limits<int32_t>::max()}));
}

float rampStep(int64_t difference, float invRampLength) {
    if (difference == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(difference) * INV_255 * invRampLength);
}

// A running ramp goes on while its targets hold; a changed target (or no ramp) sets one up from the
// current gains. Only a positive frame count is a running ramp, so a stray negative count cannot
// shorten a run below zero.
void decideRamp(Voice& voice, const MixerSettings& settings) {
    if (voice.rampFramesLeft > 0 && voice.volumeLeft == voice.rampTargetLeft &&
        voice.volumeRight == voice.rampTargetRight)
        return;
    voice.rampTargetLeft = voice.volumeLeft;
    voice.rampTargetRight = voice.volumeRight;
    const int64_t differenceLeft = int64_t{voice.volumeLeft} - (voice.rampVolumeLeft >> 8);
    const int64_t differenceRight = int64_t{voice.volumeRight} - (voice.rampVolumeRight >> 8);
    voice.rampStepLeft = rampStep(differenceLeft, settings.invRampLength);
    voice.rampStepRight = rampStep(differenceRight, settings.invRampLength);
    voice.rampFramesLeft = (differenceLeft != 0 || differenceRight != 0) ? settings.rampLength : 0;
}

// Whether a run at constant gains adds nothing but zeros of either sign. Skipping such a run changes no
// output value: every contribution is v * 0.0 = +-0.0 (v is finite), and x + +-0.0 == x for any float x
// except that -0.0 + +0.0 gives +0.0. So with the run skipped, each float of the block either equals the
// one the full mix would hold or both are zeros of different sign; later voices keep that true (adding the
// same c to +0.0 and to -0.0 gives c for c != 0, and a zero for c == 0), and the conversion turns +0.0
// and -0.0 into the same 0. The position still moves, in closed form.
bool isSilentRun(int32_t frames, const float pairGains[2], const float oddGains[2]) {
    if (pairGains[0] != 0.0f || pairGains[1] != 0.0f) return false;
    return (frames & 1) == 0 || (oddGains[0] == 0.0f && oddGains[1] == 0.0f);
}

// Stores the gains a ramp run has reached; at the ramp's end they are the targets exactly.
void finishRampRun(Voice& voice, int32_t frames, const double gains[2]) {
    voice.rampVolumeLeft = reachedRampVolume(gains[0]);
    voice.rampVolumeRight = reachedRampVolume(gains[1]);
    voice.rampFramesLeft -= frames;
    if (voice.rampFramesLeft == 0) {
        voice.rampStepLeft = 0.0f;
        voice.rampStepRight = 0.0f;
        voice.rampVolumeLeft = static_cast<int32_t>(int64_t{voice.volumeLeft} * 256);
        voice.rampVolumeRight = static_cast<int32_t>(int64_t{voice.volumeRight} * 256);
    }
}

// A ramp's gains after `frames` frames, grown after every frame in double precision as the mixing loops
// grow them, without mixing.
void stepRampGains(int32_t frames, double gains[2], const double steps[2]) {
    for (; frames != 0; --frames) {
        gains[0] += steps[0];
        gains[1] += steps[1];
    }
}

// Frames from `position` on whose whole frame stays within the range (moving forward, up to its last
// frame; backward, down to its first), at most `frames`. The position is inside the range.
int32_t framesWithin(uint64_t position, uint64_t delta, FrameRange range, int32_t frames) {
    const int64_t cleared = static_cast<int64_t>(position & ~uint64_t{1});
    const uint64_t clearedDelta = delta & ~uint64_t{1};
    uint64_t count = 0;
    if ((clearedDelta >> 63) == 0) {
        if (clearedDelta == 0) return frames;
        const int64_t limit = static_cast<int64_t>(static_cast<uint64_t>(range.last + 1) << 32);
        count = (static_cast<uint64_t>(limit) - static_cast<uint64_t>(cleared) + clearedDelta - 1) / clearedDelta;
    } else {
        const int64_t lowest = static_cast<int64_t>(static_cast<uint64_t>(range.first) << 32);
        count = (static_cast<uint64_t>(cleared) - static_cast<uint64_t>(lowest)) / (0 - clearedDelta) + 1;
    }
    return static_cast<int32_t>(std::min<uint64_t>(count, static_cast<uint64_t>(frames)));
}

// Frames near an edge are mixed from a buffer of their taps' values, at most this many frames at a time.
constexpr int64_t EDGE_FRAMES = 32;
constexpr int32_t EDGE_TAPS = EDGE_FRAMES + SINC_TAPS - 1;

// The frames from `whole` on, in the direction of travel, that one buffer of taps serves: all in its
// stretch of the sample.
FrameRange edgeFrames(const TapSource& taps, int64_t whole, bool forward) {
    const FrameRange stretch = tapStretch(taps, whole);
    return forward ? FrameRange{whole, std::min(stretch.last, whole + EDGE_FRAMES - 1)}
                   : FrameRange{std::max(stretch.first, whole - EDGE_FRAMES + 1), whole};
}

// Frames of a run for the interpolations besides linear. Stretches whose taps all read right from the
// data go to the path's loops as they are; frames near an edge (a loop's ends, the sample's ends, frame 0)
// go to the same loops over a buffer that holds their taps' values, the position moved by whole frames to
// match (the fraction, and so the arithmetic, stays the same). `mixFrames(frames, data, position)` mixes
// and returns the position after the frames.
template <class MixFrames>
uint64_t mixInterpolatedFrames(int32_t frames, uint64_t position, uint64_t delta, const TapSource& taps,
                               Interpolation interpolation, MixFrames mixFrames) {
    const TapReach reach = reachOf(interpolation);
    const bool forward = (delta >> 63) == 0;
    while (frames > 0) {
        const int64_t whole = wholeFrames(position);
        const FrameRange plain = plainFrames(taps, reach, whole);
        if (whole >= plain.first && whole <= plain.last) {
            const int32_t done = framesWithin(position, delta, plain, frames);
            position = mixFrames(done, taps.data, position);
            frames -= done;
            continue;
        }
        const FrameRange edge = edgeFrames(taps, whole, forward);
        const int64_t firstTap = edge.first - reach.before;
        int16_t values[EDGE_TAPS];
        fillTaps(taps, whole, firstTap, static_cast<int32_t>(edge.last - edge.first) + reach.before + 1 + reach.after,
                 values);
        const uint64_t shift = static_cast<uint64_t>(firstTap) << 32;
        const int32_t done = framesWithin(position, delta, edge, frames);
        position = mixFrames(done, values, position - shift) + shift;
        frames -= done;
    }
    return position;
}

// A run at constant gains for the interpolations besides linear: every frame at the pair gains but the last
// of an odd run, which takes the odd gains, as the linear loops have it.
uint64_t mixInterpolatedConstant(float* out, int32_t frames, RunSource source, const float pairGains[2],
                                 const float oddGains[2], const TapSource& taps, Interpolation interpolation,
                                 const MixerKernels& kernels) {
    const ConstantRunKernel kernel = kernels.interpolatedConstantRun[interpolation];
    const int32_t pairFrames = frames & ~1;
    uint64_t position = source.position;
    for (int32_t part = 0; part < 2; ++part) {
        const float* gains = part == 0 ? pairGains : oddGains;
        position = mixInterpolatedFrames(part == 0 ? pairFrames : frames - pairFrames, position, source.delta, taps,
                                         interpolation, [&](int32_t done, const int16_t* data, uint64_t at) {
                                             const uint64_t after =
                                                 kernel(out, done, RunSource{data, at, source.delta}, gains, gains);
                                             out += 2 * static_cast<int64_t>(done);
                                             return after;
                                         });
    }
    return position;
}

uint64_t mixInterpolatedRamp(float* out, int32_t frames, RunSource source, double gains[2], const double steps[2],
                             const TapSource& taps, Interpolation interpolation, const MixerKernels& kernels) {
    const RampRunKernel kernel = kernels.interpolatedRampRun[interpolation];
    return mixInterpolatedFrames(frames, source.position, source.delta, taps, interpolation,
                                 [&](int32_t done, const int16_t* data, uint64_t at) {
                                     const uint64_t after = kernel(out, done, RunSource{data, at, source.delta}, gains,
                                                                   steps);
                                     out += 2 * static_cast<int64_t>(done);
                                     return after;
                                 });
}

// Mixes one run of a voice (or, with a null out, only moves it as mixing would) and returns the position
// after it; a ramp's gains are stored as reached. Linear runs that may read before the data keep to the
// clamping scalar loops; the other interpolations resolve every tap outside the played data.
uint64_t mixRun(Voice& voice, float* out, int32_t frames, RunSource source, bool clampBeforeData,
                const TapSource& taps, Interpolation interpolation, const MixerKernels& kernels) {
    if (!out) {
        if (voice.rampFramesLeft > 0) {
            double gains[2] = {rampVolumeGain(voice.rampVolumeLeft), rampVolumeGain(voice.rampVolumeRight)};
            const double steps[2] = {voice.rampStepLeft, voice.rampStepRight};
            // A run that finishes the ramp leaves the targets exactly, whatever the steps reached.
            if (frames < voice.rampFramesLeft) stepRampGains(frames, gains, steps);
            finishRampRun(voice, frames, gains);
        }
        return positionAfterFrames(source.position, source.delta, frames);
    }
    if (voice.rampFramesLeft <= 0) {
        const float pairGains[2] = {static_cast<float>(voice.volumeLeft * double{INV_255}),
                                    static_cast<float>(voice.volumeRight * double{INV_255})};
        const float oddGains[2] = {rampVolumeGain(voice.rampVolumeLeft), rampVolumeGain(voice.rampVolumeRight)};
        if (kernels.skipSilentRuns && isSilentRun(frames, pairGains, oddGains))
            return positionAfterFrames(source.position, source.delta, frames);
        if (interpolation != INTERPOLATION_LINEAR)
            return mixInterpolatedConstant(out, frames, source, pairGains, oddGains, taps, interpolation, kernels);
        return clampBeforeData ? mixConstant<true>(out, frames, source, pairGains, oddGains)
                               : kernels.constantRun(out, frames, source, pairGains, oddGains);
    }
    double gains[2] = {rampVolumeGain(voice.rampVolumeLeft), rampVolumeGain(voice.rampVolumeRight)};
    const double steps[2] = {voice.rampStepLeft, voice.rampStepRight};
    const uint64_t position =
        interpolation != INTERPOLATION_LINEAR
            ? mixInterpolatedRamp(out, frames, source, gains, steps, taps, interpolation, kernels)
            : (clampBeforeData ? mixRamp<true>(out, frames, source, gains, steps)
                               : kernels.rampRun(out, frames, source, gains, steps));
    finishRampRun(voice, frames, gains);
    return position;
}

// Forward loop: subtract the loop length once, and again while the position is still at or past the
// loop end. Done with one division so a far overshoot costs no more than a near one.
uint64_t wrapForward(uint64_t position, int64_t loopLength, int64_t loopEnd) {
    // The integer part is a signed 32-bit number and wraps like one.
    const uint32_t once = static_cast<uint32_t>(wholeFrames(position)) - static_cast<uint32_t>(loopLength);
    int64_t whole = static_cast<int32_t>(once);
    if (whole >= loopEnd) whole -= ((whole - loopEnd) / loopLength + 1) * loopLength;
    return (uint64_t{static_cast<uint32_t>(whole)} << 32) | static_cast<uint32_t>(position);
}

// Ping-pong loop: reflect the overshoot at the end (moving forward) or the start (moving backward), one
// unit of 2^-32 short of it, and repeat until the position lies inside. Two reflections in a row move a
// position by twice the loop length, so whole double reflections are taken off first in one step; the
// result is the same as reflecting one by one.
uint64_t reflectPingPong(uint64_t position, int32_t& direction, int64_t loopStart, int64_t loopEnd) {
    const uint64_t start = static_cast<uint64_t>(loopStart) << 32;
    const uint64_t end = static_cast<uint64_t>(loopEnd) << 32;
    const uint64_t twoLoops = 2 * (end - start);
    bool forward = direction != VOICE_BACKWARD;
    if (forward && static_cast<int64_t>(position) >= static_cast<int64_t>(end))
        position -= (position - end) / twoLoops * twoLoops;
    else if (!forward && static_cast<int64_t>(position) < static_cast<int64_t>(start))
        position += (start - position - 1) / twoLoops * twoLoops;
    for (;;) {
        if (forward) {
            position = 2 * end - position - 1;
            forward = false;
            if (wholeFrames(position) >= loopStart) break;
        } else {
            position = 2 * start - position - 1;
            forward = true;
            if (wholeFrames(position) < loopEnd) break;
        }
    }
    direction = forward ? VOICE_FORWARD : VOICE_BACKWARD;
    return position;
}

// The position has reached the end of the loop or sample. False when the voice has stopped.
bool handleEnd(Voice& voice, const Sample& sample, uint64_t& position) {
    const int64_t loopStart = sample.loopStart;
    const int64_t loopEnd = loopStart + sample.loopLength;
    switch (sample.loopMode) {
    case LOOP_FORWARD:
        position = wrapForward(position, sample.loopLength, loopEnd);
        return true;
    case LOOP_PINGPONG:
        position = reflectPingPong(position, voice.direction, loopStart, loopEnd);
        return true;
    default:  // no loop: the voice ends here; its last frames interpolated towards the guard value 0
        stopVoice(voice);
        return false;
    }
}

// The interpolation a mix uses: linear for any number the settings should not hold.
Interpolation playedInterpolation(const MixerSettings& settings) {
    const int32_t number = settings.interpolation;
    return number > 0 && number < INTERPOLATION_COUNT ? settings.interpolation : INTERPOLATION_LINEAR;
}

// Adds `frames` frames of one playing voice to out, run by run; with a null out the voice only moves on.
void mixVoice(Voice& voice, float* out, int32_t frames, const MixerSettings& settings) {
    const MixerKernels& kernels = *settings.kernels;
    if (!isPlayable(*voice.sample)) {
        // Stopped before anything is read. Its ramp fields are left as they are: a trigger resets them.
        stopVoice(voice);
        return;
    }
    const Sample& sample = *voice.sample;
    const uint64_t step = playedStep(voice);
    const Interpolation interpolation = playedInterpolation(settings);
    const TapSource taps{sample.data,
                         sample.length,
                         sample.loopStart,
                         int64_t{sample.loopStart} + sample.loopLength,
                         sample.loopMode == LOOP_FORWARD,
                         sample.loopMode == LOOP_PINGPONG};
    uint64_t position = voicePosition(voice);
    int32_t framesLeft = frames;
    for (;;) {
        // Any direction other than backward counts as forward.
        const bool forward = voice.direction != VOICE_BACKWARD;
        int32_t runFrames = framesLeft;
        bool reachesEnd = false;
        const int64_t toEnd = framesToEnd(distanceToEnd(sample, position, forward), step);
        if (toEnd >= 0 && toEnd <= framesLeft) {
            runFrames = static_cast<int32_t>(toEnd);
            reachesEnd = true;
        }
        decideRamp(voice, settings);
        if (voice.rampFramesLeft > 0 && voice.rampFramesLeft < runFrames) {
            runFrames = voice.rampFramesLeft;  // the ramp ends the run: no loop handling after it
            reachesEnd = false;
        }
        const int64_t readable = readableFrames(position, step, forward, sample.length);
        if (readable < runFrames) {
            if (readable == 0) {  // a position outside the sample: end the voice rather than read there
                stopVoice(voice);
                return;
            }
            runFrames = static_cast<int32_t>(readable);
            reachesEnd = false;
        }
        const RunSource source{sample.data, position, forward ? step : 0 - step};
        position = mixRun(voice, out, runFrames, source, readsBeforeData(position, step, forward, runFrames), taps,
                          interpolation, kernels);
        if (out) out += 2 * static_cast<int64_t>(runFrames);
        framesLeft -= runFrames;
        if (reachesEnd && !handleEnd(voice, sample, position)) return;
        if (framesLeft == 0) break;
    }
    storePosition(voice, position);
}

MixerKernels referenceKernels() {
    MixerKernels kernels{mixConstantRunScalar, mixRampRunScalar, convertToPcm16Scalar, false, {}, {}};
    for (int32_t interpolation = INTERPOLATION_NEAREST; interpolation < INTERPOLATION_COUNT; ++interpolation) {
        kernels.interpolatedConstantRun[interpolation] = SCALAR_CONSTANT_RUNS[interpolation];
        kernels.interpolatedRampRun[interpolation] = SCALAR_RAMP_RUNS[interpolation];
    }
    return kernels;
}
const MixerKernels REFERENCE_KERNELS = referenceKernels();

// The baseline set: the scalar loops, silent runs skipped, and the SSE2 conversion where there is one.
MixerKernels baselineKernels() {
    MixerKernels kernels = REFERENCE_KERNELS;
    const ConversionKernel sse2 = sse2Conversion();
    if (sse2) kernels.conversion = sse2;
    kernels.skipSilentRuns = true;
    return kernels;
}
const MixerKernels BASELINE_KERNELS = baselineKernels();

bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // may run before the constructor that would do it
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool processorHasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

const MixerKernels* kernelsOf(MixerPath path) {
    switch (path) {
        case MIXER_PATH_REFERENCE:
            return &REFERENCE_KERNELS;
        case MIXER_PATH_BASELINE:
            return &BASELINE_KERNELS;
        case MIXER_PATH_AVX2:
            return processorHasAvx2() ? avx2MixerKernels() : nullptr;
        case MIXER_PATH_AVX512:
            return processorHasAvx512() ? avx512MixerKernels() : nullptr;
        case MIXER_PATH_WASM_SIMD:
#if defined(__wasm_simd128__)
            return wasmSimdMixerKernels();
#else
            return nullptr;
#endif
    }
    return nullptr;
}

// The fastest set the processor runs: every new player starts with it.
const MixerKernels* fastestKernels() {
#if defined(__wasm_simd128__)
    return wasmSimdMixerKernels();
#endif
    const MixerKernels* best = kernelsOf(MIXER_PATH_AVX512);
    if (!best) best = kernelsOf(MIXER_PATH_AVX2);
    return best ? best : &BASELINE_KERNELS;
}

MixerPath pathOf(const MixerKernels* kernels) {
    if (kernels == &REFERENCE_KERNELS) return MIXER_PATH_REFERENCE;
    if (kernels == &BASELINE_KERNELS) return MIXER_PATH_BASELINE;
    if (kernels == avx2MixerKernels()) return MIXER_PATH_AVX2;
#if defined(__wasm_simd128__)
    if (kernels == wasmSimdMixerKernels()) return MIXER_PATH_WASM_SIMD;
#endif
    return MIXER_PATH_AVX512;
}

}  // namespace

uint64_t mixConstantRunScalar(float* out, int32_t frames, RunSource source, const float pairGains[2],
                              const float oddGains[2]) {
    return mixConstant<false>(out, frames, source, pairGains, oddGains);
}

uint64_t mixRampRunScalar(float* out, int32_t frames, RunSource source, double gains[2], const double steps[2]) {
    return mixRamp<false>(out, frames, source, gains, steps);
}

void convertToPcm16Scalar(int16_t* dst, const float* src, int64_t values) {
    for (int64_t i = 0; i < values; ++i) {
        // Round to nearest, ties to even; fmax/fmin also send a NaN (never mixed) to -32768, not to UB.
        const float rounded = std::nearbyint(src[i]);
        dst[i] = static_cast<int16_t>(std::fmin(std::fmax(rounded, -32768.0f), 32767.0f));
    }
}

bool mixerPathAvailable(MixerPath path) { return kernelsOf(path) != nullptr; }

bool selectMixerPath(MixerSettings& settings, MixerPath path) {
    const MixerKernels* kernels = kernelsOf(path);
    if (!kernels) return false;
    settings.kernels = kernels;
    return true;
}

MixerPath selectedMixerPath(const MixerSettings& settings) { return pathOf(settings.kernels); }

MixerPath fastestMixerPath() { return pathOf(fastestKernels()); }

void resetVoicePool(Voice* voices) {
    for (int32_t i = 0; i < VOICE_POOL_SIZE; ++i) {
        voices[i] = Voice{};
        voices[i].index = i;
        voices[i].stepInteger = 1;
    }
}

void mixVoices(MixerSettings& settings, Voice* voices, float* out, int32_t frames) {
    if (out == nullptr || frames <= 0) return;
    if (!settings.kernels) settings.kernels = fastestKernels();
    const uint32_t mutedChannels = settings.mutedChannels;
    for (int32_t i = 0; i < MIXED_VOICES; ++i) {
        if (voices[i].sample == nullptr) continue;
        // A muted channel's voices (i and i + 32) move on unheard, so that they sound right when unmuted.
        const bool muted = (mutedChannels >> (i % CHANNEL_COUNT)) & 1u;
        mixVoice(voices[i], muted ? nullptr : out, frames, settings);
    }
}

void advanceVoices(MixerSettings& settings, Voice* voices, int32_t frames) {
    if (frames <= 0) return;
    if (!settings.kernels) settings.kernels = fastestKernels();
    for (int32_t i = 0; i < MIXED_VOICES; ++i)
        if (voices[i].sample != nullptr) mixVoice(voices[i], nullptr, frames, settings);
}

void floatToPcm16(const MixerSettings& settings, int16_t* dst, const float* src, int32_t frames) {
    if (dst == nullptr || src == nullptr || frames <= 0) return;
    const MixerKernels* kernels = settings.kernels ? settings.kernels : fastestKernels();
    kernels->conversion(dst, src, 2 * static_cast<int64_t>(frames));
}

}  // namespace xmplayer
