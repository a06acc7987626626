// The interpolations besides linear, in scalar code: the reference loops that read every tap straight
// from the data, and the values the taps of frames near a loop's or the sample's edges stand for (the
// mixer lays them out in a small buffer and runs the same loops over it). The arithmetic is fixed to the rounding, so that every vector
// set can match it:
// - nearest: the value of the frame the position is in;
// - cubic: the Catmull-Rom curve through frames i-1 .. i+2: 4 products tap x weight in single precision,
//   summed as (p0 + p1) + (p2 + p3), the weights the row of the fraction's top bits (mixer_cubic.h);
// - sinc: 8 products tap x coefficient in single precision, summed as
//   ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)), the row chosen by the fraction's top bits from the
//   run's table (mixer_sinc.h).
#include <algorithm>

#include "player/mixer_kernels.h"

namespace xmplayer {

namespace {

int64_t wholeFrame(uint64_t position) { return static_cast<int32_t>(static_cast<uint32_t>(position >> 32)); }

double nearestValue(const int16_t* taps, uint64_t) { return taps[0]; }

double cubicValue(const int16_t* taps, const float* row) {
    float products[CUBIC_TAPS];
    for (int32_t k = 0; k < CUBIC_TAPS; ++k) products[k] = static_cast<float>(taps[k]) * row[k];
    return (products[0] + products[1]) + (products[2] + products[3]);
}

double sincValue(const int16_t* taps, const float* row) {
    float products[SINC_TAPS];
    for (int32_t k = 0; k < SINC_TAPS; ++k) products[k] = static_cast<float>(taps[k]) * row[k];
    const float low = (products[0] + products[1]) + (products[2] + products[3]);
    const float high = (products[4] + products[5]) + (products[6] + products[7]);
    return low + high;
}

// Each interpolation as the loops use it: made for a run (the sinc table depends on its step), then asked
// for the value of a frame from its first tap.
struct Nearest {
    static constexpr TapReach REACH = NEAREST_REACH;
    explicit Nearest(uint64_t) {}
    double value(const int16_t* taps, uint64_t position) const { return nearestValue(taps, position); }
};

struct Cubic {
    static constexpr TapReach REACH = CUBIC_REACH;
    explicit Cubic(uint64_t) : table(cubicTable()) {}
    double value(const int16_t* taps, uint64_t position) const { return cubicValue(taps, cubicRow(table, position)); }
    const CubicTable& table;
};

struct Sinc {
    static constexpr TapReach REACH = SINC_REACH;
    explicit Sinc(uint64_t delta) : table(sincTableFor(delta)) {}
    double value(const int16_t* taps, uint64_t position) const { return sincValue(taps, sincRow(table, position)); }
    const float* table;
};

template <class Interpolator>
double plainValue(const Interpolator& interpolator, const int16_t* data, uint64_t position) {
    return interpolator.value(data + wholeFrame(position) - Interpolator::REACH.before, position);
}

void addFrame(float* out, double value, double gainLeft, double gainRight) {
    out[0] = static_cast<float>(out[0] + value * gainLeft);
    out[1] = static_cast<float>(out[1] + value * gainRight);
}

uint64_t advance(uint64_t position, uint64_t delta) { return (position & ~uint64_t{1}) + delta; }

// As the linear loops: pairs of frames at the pair gains, a last odd frame at the odd gains.
template <class Interpolator>
uint64_t mixConstantPlain(float* out, int32_t frames, RunSource source, const float pairGains[2],
                          const float oddGains[2]) {
    const Interpolator interpolator(source.delta);
    uint64_t position = source.position;
    for (int32_t pairs = frames >> 1; pairs != 0; --pairs) {
        addFrame(out, plainValue(interpolator, source.data, position), pairGains[0], pairGains[1]);
        position = advance(position, source.delta);
        addFrame(out + 2, plainValue(interpolator, source.data, position), pairGains[0], pairGains[1]);
        position = advance(position, source.delta);
        out += 4;
    }
    if ((frames & 1) != 0) {
        addFrame(out, plainValue(interpolator, source.data, position), oddGains[0], oddGains[1]);
        position = advance(position, source.delta);
    }
    return position;
}

template <class Interpolator>
uint64_t mixRampPlain(float* out, int32_t frames, RunSource source, double gains[2], const double steps[2]) {
    const Interpolator interpolator(source.delta);
    uint64_t position = source.position;
    for (; frames != 0; --frames) {
        addFrame(out, plainValue(interpolator, source.data, position), gains[0], gains[1]);
        gains[0] += steps[0];
        gains[1] += steps[1];
        position = advance(position, source.delta);
        out += 2;
    }
    return position;
}

int64_t floorModulo(int64_t value, int64_t divisor) {
    const int64_t remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}

// An offset into a period of `period` frames: one addition or subtraction for offsets within a period of
// it, a division only for those farther away (loops shorter than the taps reach).
int64_t intoPeriod(int64_t offset, int64_t period) {
    if (offset >= period && offset < 2 * period) return offset - period;
    if (offset < 0 && offset >= -period) return offset + period;
    return offset >= 0 && offset < period ? offset : floorModulo(offset, period);
}

// A tap outside a loop, brought into it: by whole loop lengths, or mirrored at the ends for ping-pong.
int64_t indexInLoop(const TapSource& source, int64_t tap) {
    const int64_t loopLength = source.loopEnd - source.loopStart;
    if (source.forwardLoop) return source.loopStart + intoPeriod(tap - source.loopStart, loopLength);
    const int64_t mirrored = intoPeriod(tap - source.loopStart, 2 * loopLength);
    return source.loopStart + (mirrored < loopLength ? mirrored : 2 * loopLength - 1 - mirrored);
}

bool looped(const TapSource& source) { return source.forwardLoop || source.pingPongLoop; }

// Inside the loop: from its start to its end, and the frame before frame 0 that a loop starting there
// leaves a position in after a wrap or a reflection.
bool insideLoop(const TapSource& source, int64_t whole) {
    return looped(source) && whole < source.loopEnd && (whole >= source.loopStart || whole < 0);
}

// The value tap `tap` stands for, read from the frame `whole`'s point of view. The loop end holds the
// loader's guard value, which is the frame after the end in playback for both kinds of loop.
int16_t tapValue(const TapSource& source, int64_t whole, int64_t tap) {
    if (insideLoop(source, whole)) {
        const bool inData = tap >= source.loopStart && tap <= source.loopEnd;
        return source.data[inData ? tap : indexInLoop(source, tap)];
    }
    if (tap < 0) return source.data[0];
    if (looped(source) && whole < source.loopStart && tap > source.loopEnd)
        return source.data[indexInLoop(source, tap)];
    return tap < source.length + SAMPLE_SPARE_VALUES ? source.data[tap] : 0;
}

}  // namespace

FrameRange plainFrames(const TapSource& source, TapReach reach, int64_t whole) {
    if (insideLoop(source, whole))
        return FrameRange{source.loopStart + reach.before, std::min(source.loopEnd - 1, source.loopEnd - reach.after)};
    if (looped(source) && whole < source.loopStart)  // the first pass, before the loop
        return FrameRange{reach.before, std::min(source.loopStart - 1, source.loopEnd - reach.after)};
    const int64_t first = looped(source) ? std::max<int64_t>(source.loopEnd, reach.before) : reach.before;
    return FrameRange{first, source.length + SAMPLE_SPARE_VALUES - 1 - reach.after};
}

TapReach reachOf(Interpolation interpolation) {
    switch (interpolation) {
        case INTERPOLATION_NEAREST:
            return NEAREST_REACH;
        case INTERPOLATION_CUBIC:
            return CUBIC_REACH;
        case INTERPOLATION_SINC:
            return SINC_REACH;
        default:
            return TapReach{0, 1};
    }
}

FrameRange tapStretch(const TapSource& source, int64_t whole) {
    constexpr int64_t FAR = int64_t{1} << 40;  // beyond any frame a run reaches
    if (insideLoop(source, whole))
        return whole < 0 ? FrameRange{whole, whole} : FrameRange{source.loopStart, source.loopEnd - 1};
    if (looped(source) && whole < source.loopStart) return FrameRange{0, source.loopStart - 1};
    return FrameRange{looped(source) ? source.loopEnd : -FAR, FAR};
}

void fillTaps(const TapSource& source, int64_t whole, int64_t firstTap, int32_t count, int16_t* taps) {
    for (int32_t k = 0; k < count; ++k) taps[k] = tapValue(source, whole, firstTap + k);
}

const ConstantRunKernel SCALAR_CONSTANT_RUNS[INTERPOLATION_COUNT] = {
    mixConstantRunScalar, mixConstantPlain<Nearest>, mixConstantPlain<Cubic>, mixConstantPlain<Sinc>};
const RampRunKernel SCALAR_RAMP_RUNS[INTERPOLATION_COUNT] = {mixRampRunScalar, mixRampPlain<Nearest>,
                                                             mixRampPlain<Cubic>, mixRampPlain<Sinc>};

void prepareInterpolation(int32_t interpolation) {
    if (interpolation == INTERPOLATION_CUBIC) prepareCubicTable();
    if (interpolation == INTERPOLATION_SINC) prepareSincTables();
}

}  // namespace xmplayer
