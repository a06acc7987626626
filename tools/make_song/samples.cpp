/*
 * Synthesises each drum and tone sample from the synth primitives. Drums fill a buffer one frame
 * at a time from decaying levels, noise and sines. Tones build a harmonic series into a single
 * cycle, or into a long wave for the pad. Each generator then fades or loops its result, scales it
 * to a peak with synth::normalise, and wraps it through makeSample, which gives every sample the
 * same relative note. Peaks near 127 go with 8-bit samples and peaks in the tens of thousands with
 * 16-bit ones.
 */
#include "tools/make_song/samples.h"

#include <algorithm>

#include "tools/make_song/synth.h"

namespace song {

namespace {

using synth::kOne;

// With relative note +24 and 128-frame cycles, C-4 plays at 33452 / 128, about 261.3 Hz.
constexpr uint32_t kSampleRate = 33452;  // the rate at which a sample with relative note +24 plays C-4
constexpr int kCycleFrames = 128;        // one cycle of a tone sample: C-4 at kSampleRate
constexpr int8_t kRelativeNote = 24;

// Converts a duration to frames at kSampleRate; the product stays within 32 bits up to about 128
// seconds.
uint32_t milliseconds(uint32_t ms) { return kSampleRate * ms / 1000; }

// Fixed-point multiply in which a gain of kOne passes the value unchanged (a shift of 30 bits).
int64_t times(int64_t value, int64_t gain) { return (value * gain) >> 30; }

// Gentle saturation, y = x - x^3 / 3 on a doubled input, which thickens the kick without hard edges.
int64_t softClip(int64_t value) {
    const int64_t x = std::clamp<int64_t>(2 * value, -kOne, kOne);
    // At a doubled input of full scale the curve reaches two thirds of full scale with zero slope,
    // so louder input flattens out instead of clipping.
    return x - times(times(x, x), x) / 3;
}

// High-passed noise: white noise minus its low-passed self.
struct BrightNoise {
    synth::Noise noise;
    synth::LowPass low;
    int64_t next() {
        const int64_t white = noise.next();
        // Subtracting the low-passed copy leaves the part above the filter's corner.
        return white - low.next(white);
    }
};

XmSample makeSample(const char* name, std::vector<int16_t> pcm, bool sixteenBit, uint8_t volume, uint8_t pan) {
    XmSample sample;
    sample.name = name;
    sample.pcm = std::move(pcm);
    sample.sixteenBit = sixteenBit;
    sample.volume = volume;
    sample.pan = pan;
    // Every sample carries the same relative note, so all of them share one tuning.
    sample.relativeNote = kRelativeNote;
    return sample;
}

void loopAll(XmSample& sample, uint8_t loopType) {
    sample.loopStart = 0;
    // The loop covers the whole sample, so each tone wave must hold whole cycles for the seam to
    // match.
    sample.loopLength = static_cast<uint32_t>(sample.pcm.size());
    sample.loopType = loopType;
}

constexpr uint8_t kForwardLoop = 1;
constexpr uint8_t kPingPongLoop = 2;

}  // namespace

XmSample kickSample() {
    synth::Decay pitch = synth::decay(milliseconds(32));
    synth::Decay body = synth::decay(milliseconds(170));
    synth::Decay click = synth::decay(milliseconds(3));
    synth::Noise noise;
    std::vector<int64_t> wave(milliseconds(420));
    uint32_t phase = 0;
    for (size_t n = 0; n < wave.size(); ++n) {
        // The frequency in millihertz falls from 44000 + 146000 = 190000 (190 Hz) toward 44 Hz as
        // the pitch decay runs down. The phase is accumulated because the step changes every
        // frame.
        phase += synth::phaseStep(44000 + static_cast<uint64_t>(times(146000, pitch.next())), kSampleRate);
        const int64_t tone = times(synth::sine(phase), body.next());
        // A noise click decaying in 3 ms, at a sixth of its level, marks the attack.
        wave[n] = softClip(tone) + times(noise.next(), click.next()) / 6;
    }
    // The last 600 frames ramp to silence so the one-shot does not end on a step.
    synth::fadeTail(wave, 600);
    return makeSample("kick", synth::normalise(wave, 28800), true, 46, 128);
}

XmSample snareSample() {
    synth::Decay toneLevel = synth::decay(milliseconds(45));
    synth::Decay noiseLevel = synth::decay(milliseconds(80));
    // A fixed seed makes the noise, and so the written file, the same on every run.
    BrightNoise noise{{0x1234567}, {12000, 0}};
    const uint32_t lowStep = synth::phaseStep(185000, kSampleRate);
    const uint32_t highStep = synth::phaseStep(330000, kSampleRate);
    std::vector<int64_t> wave(milliseconds(280));
    for (size_t n = 0; n < wave.size(); ++n) {
        const uint32_t frame = static_cast<uint32_t>(n);
        // The 330 Hz partial is at half level, and the factor 2/3 keeps the sum of the two sines
        // within full scale.
        const int64_t tone = (int64_t{synth::sine(lowStep * frame)} + synth::sine(highStep * frame) / 2) * 2 / 3;
        wave[n] = times(tone, toneLevel.next()) * 3 / 5 + times(noise.next(), noiseLevel.next());
    }
    synth::fadeTail(wave, 300);
    return makeSample("snare", synth::normalise(wave, 120), false, 46, 116);
}

XmSample hatSample() {
    synth::Decay level = synth::decay(milliseconds(65));
    BrightNoise first{{0x5EED1}, {30000, 0}};
    // A second high-pass on top of BrightNoise removes more of the low end than the snare's noise
    // loses.
    synth::LowPass second{26000, 0};
    std::vector<int64_t> wave(milliseconds(300));
    for (size_t n = 0; n < wave.size(); ++n) {
        const int64_t bright = first.next();
        wave[n] = times(bright - second.next(bright), level.next());
    }
    synth::fadeTail(wave, 200);
    return makeSample("hi-hat", synth::normalise(wave, 112), false, 26, 164);
}

XmSample crashSample() {
    BrightNoise bright{{0xC4A5E}, {20000, 0}};
    synth::LowPass soften{50000, 0};
    // 8192 frames of noise looped forward. With no decay of its own, the instrument's volume
    // envelope has to end it.
    std::vector<int64_t> wave(8192);
    for (int64_t& value : wave) value = soften.next(bright.next());
    XmSample sample = makeSample("crash", synth::normalise(wave, 96), false, 30, 100);
    loopAll(sample, kForwardLoop);
    return sample;
}

XmSample bassSample() {
    std::vector<synth::Harmonic> harmonics = synth::sawHarmonics(20);
    // Adds half of unity to the first harmonic, whose tapered weight is 20/21, so the fundamental
    // dominates the saw.
    harmonics[0].amplitude += kOne / 2;  // a round fundamental under the saw
    XmSample sample = makeSample("bass", synth::normalise(synth::harmonicCycle(kCycleFrames, harmonics), 21000),
                                 true, 44, 128);
    loopAll(sample, kForwardLoop);
    return sample;
}

XmSample leadSample() {
    const auto cycle = synth::harmonicCycle(kCycleFrames, synth::pulseHarmonics(18, 28));
    XmSample sample = makeSample("lead", synth::normalise(cycle, 100), false, 46, 140);
    loopAll(sample, kForwardLoop);
    return sample;
}

XmSample padSample() {
    // Three saws a few cents apart: the beating between them is the chorus of the pad. The loop plays
    // forth and back, so it needs no seam where the three phases meet again.
    const uint32_t centre = uint32_t{1} << 25;  // one cycle per kCycleFrames frames
    // centre / 170 is about 0.59 % of the step, about 10 cents. 16384 frames hold exactly 128
    // cycles at the centre step.
    const uint32_t detune = centre / 170;       // about 10 cents
    const auto harmonics = synth::sawHarmonics(10);
    std::vector<int64_t> wave(16384, 0);
    for (uint32_t step : {centre, centre + detune, centre - detune}) {
        const auto voice = synth::harmonicWave(static_cast<int>(wave.size()), step, harmonics);
        for (size_t n = 0; n < wave.size(); ++n) wave[n] += voice[n];
    }
    XmSample sample = makeSample("pad", synth::normalise(wave, 22000), true, 22, 128);
    loopAll(sample, kPingPongLoop);
    return sample;
}

XmSample chipSample() {
    const auto cycle = synth::harmonicCycle(kCycleFrames, synth::squareHarmonics(24));
    XmSample sample = makeSample("chip", synth::normalise(cycle, 60), false, 24, 92);
    loopAll(sample, kForwardLoop);
    return sample;
}

XmSample bellSample(bool bright) {
    // Carrier to modulator ratio 3, with a modulation index of 2.1 or 1.2.
    const auto cycle = synth::fmCycle(kCycleFrames, 3, bright ? 210 : 120);
    XmSample sample = makeSample(bright ? "bell low" : "bell high", synth::normalise(cycle, 20000), true, 30, 172);
    loopAll(sample, kForwardLoop);
    return sample;
}

}  // namespace song
