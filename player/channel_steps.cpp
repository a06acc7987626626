#include "player/channel_steps.h"

#include <cmath>

#include "player/modulators.h"

namespace xmplayer {

namespace {

// Amiga table: P(m) = 13.375 * 2^(m / 12), the twelfth rounded to single precision.
constexpr double AMIGA_PERIOD_SCALE = 13.375;
constexpr float TWELFTH = 1.0f / 12.0f;
constexpr int32_t AMIGA_TOP_STEP = 132;  // note n sits at P(132 - n)
constexpr int32_t FINETUNE_STEPS = 128;  // a finetune of +-128 moves a whole semitone

constexpr int32_t VOLUME_ENVELOPE_START = 64;
constexpr int32_t PAN_ENVELOPE_CENTRE = 32;

int32_t amigaPeriod(int32_t step) {
    return static_cast<int32_t>(AMIGA_PERIOD_SCALE * std::pow(2.0, step * static_cast<double>(TWELFTH)));
}

// Back to the first point with the given out. The 16.16 value is kept (see resetChannelToSample).
void restartEnvelope(EnvelopeState* envelope, int32_t out) {
    envelope->out = out;
    envelope->point = 0;
    envelope->tick = 0;
    envelope->delta = 0;
    envelope->stopped = 0;
}

}  // namespace

// The finetune moves the period by |f| / 128 of the gap to the neighbouring semitone. For note 0 a negative
// finetune takes the gap above instead and so raises the period: deliberate, songs tuned on this table
// rely on it.
int32_t notePeriod(int32_t note, int32_t finetune) {
    const int32_t p0 = amigaPeriod(AMIGA_TOP_STEP - note);
    if (finetune < 0 && note != 0) {
        const int32_t p1 = amigaPeriod(AMIGA_TOP_STEP + 1 - note);
        return p0 + ((p0 - p1) * -finetune) / -FINETUNE_STEPS;
    }
    const int32_t p1 = amigaPeriod(AMIGA_TOP_STEP - 1 - note);
    return p0 + ((p0 - p1) * finetune) / -FINETUNE_STEPS;
}

// The envelope values are not reset: a first point above tick 0 shows what the value held before.
void resetChannelToSample(Channel* channel, const Sample* sample) {
    channel->volume = sample->volume;
    channel->pan = sample->pan;
    restartEnvelope(&channel->volumeEnvelopeState, VOLUME_ENVELOPE_START);
    restartEnvelope(&channel->panEnvelopeState, PAN_ENVELOPE_CENTRE);
    channel->keyOff = 0;
    channel->fadeoutVolume = FRESH_FADEOUT;
    channel->autoVibratoPos = 0;
    channel->autoVibratoSweep = 0;
    // Wave control 4 or more keeps the waveform running across notes.
    if ((channel->waveControl & 0x0F) < 4) channel->vibratoPos = 0;
    if ((channel->waveControl >> 4) < 4) channel->tremoloPos = 0;
    channel->tremorCount = 0;
    channel->updateFlags |= UPDATE_VOLUME | UPDATE_PAN;
}

namespace {

// Actions of the volume column that the first tick and the later ticks share.
void columnVolumeDown(Channel* channel, int32_t x) {
    channel->volume = lowerDownTo(channel->volume, x, 0);
    channel->updateFlags |= UPDATE_VOLUME;
}
void columnVolumeUp(Channel* channel, int32_t x) {
    channel->volume = raiseUpTo(channel->volume, x, MAX_VOLUME);
    channel->updateFlags |= UPDATE_VOLUME;
}
// Panning slides of the volume column have no limits; the voice update limits what it hears.
void columnPanSlide(Channel* channel, int32_t amount) {
    channel->pan = slideUnlimited(channel->pan, amount);
    channel->updateFlags |= UPDATE_PAN;
}
void columnSetVolume(Channel* channel, int32_t volume) {
    channel->volume = volume;
    channel->updateFlags |= UPDATE_VOLUME;
}
void columnSetPan(Channel* channel, int32_t pan) {
    channel->pan = pan;
    channel->updateFlags |= UPDATE_PAN;
}
// With a note in the cell the target is the period just set: the pitch changes at once on the sample that
// keeps playing.
void columnTonePorta(Channel* channel, int32_t x) {
    if (x != 0) channel->portaSpeed = static_cast<uint8_t>(16 * x);
    channel->portaTarget = channel->notePeriod;
    channel->updateFlags &= static_cast<uint8_t>(~UPDATE_TRIGGER);
}

}  // namespace

// On the first tick the slides 0x60-0x7F act once, exactly like the fine slides 0x80-0x9F.
void volumeColumnRow(Channel* channel, uint8_t volume) {
    const int32_t x = volume & 0x0F;
    switch (volume >> 4) {
        case 0x1: case 0x2: case 0x3: case 0x4: columnSetVolume(channel, volume - 0x10); break;
        case 0x5: if (volume == 0x50) columnSetVolume(channel, MAX_VOLUME); break;
        case 0x6: case 0x8: columnVolumeDown(channel, x); break;
        case 0x7: case 0x9: columnVolumeUp(channel, x); break;
        case 0xA: channel->vibratoSpeed = static_cast<uint8_t>(x); break;
        case 0xB: channel->vibratoDepth = static_cast<uint8_t>(x); break;  // no vibrato step on this tick
        case 0xC: columnSetPan(channel, 16 * x); break;
        case 0xD: columnPanSlide(channel, -x); break;
        case 0xE: columnPanSlide(channel, x); break;
        case 0xF: columnTonePorta(channel, x); break;
        default: break;
    }
}

void volumeColumnTick(Channel* channel, uint8_t volume) {
    const int32_t x = volume & 0x0F;
    switch (volume >> 4) {
        case 0x6: columnVolumeDown(channel, x); break;
        case 0x7: columnVolumeUp(channel, x); break;
        case 0xB:
            channel->vibratoDepth = static_cast<uint8_t>(x);
            vibratoStep(channel);
            vibratoAdvance(channel);
            break;
        case 0xD: columnPanSlide(channel, -x); break;
        case 0xE: columnPanSlide(channel, x); break;
        case 0xF: tonePortaStep(channel); break;
        default: break;
    }
}

void tonePortaStep(Channel* channel) {
    const int64_t step = 4 * static_cast<int64_t>(channel->portaSpeed);
    const int64_t period = channel->period;
    const int64_t target = channel->portaTarget;
    if (period < target) {
        channel->period = static_cast<int32_t>(period + step > target ? target : period + step);
    } else if (period > target) {
        channel->period = static_cast<int32_t>(period - step < target ? target : period - step);
    }
    channel->updateFlags |= UPDATE_FREQUENCY;
}

const Instrument* channelInstrument(const Song* song, const Channel* channel) {
    if (channel->instrument >= song->instrumentCount || song->instruments == nullptr) return &dummyInstrument;
    return &song->instruments[channel->instrument];
}

const Sample* channelSample(const Instrument* instrument, const Channel* channel) {
    if (channel->note >= NOTE_MAP_ENTRIES) return &dummySample;
    const uint8_t slot = instrument->noteSampleMap[channel->note];
    if (slot >= MAX_INSTRUMENT_SAMPLES || instrument->samples[slot] == nullptr) return &dummySample;
    return instrument->samples[slot];
}

void stepVolumeEnvelope(Channel* channel, const Instrument* instrument) {
    EnvelopeState* envelope = &channel->volumeEnvelopeState;
    if (!(instrument->volumeType & ENVELOPE_ON) || envelope->stopped) return;
    envelopeStep(envelope, volumeEnvelopeShape(*instrument), channel->keyOff != 0);
    channel->updateFlags |= UPDATE_VOLUME;
}

void stepPanEnvelope(Channel* channel, const Instrument* instrument) {
    EnvelopeState* envelope = &channel->panEnvelopeState;
    if (!(instrument->panType & ENVELOPE_ON) || envelope->stopped) return;
    envelopeStep(envelope, panEnvelopeShape(*instrument), channel->keyOff != 0);
    channel->updateFlags |= UPDATE_PAN;
}

// The first subtraction falls on the key-off tick itself; the flag stays raised once the fadeout is at 0.
void stepFadeout(Channel* channel, const Instrument* instrument) {
    if (!channel->keyOff) return;
    channel->fadeoutVolume = lowerDownTo(channel->fadeoutVolume, instrument->fadeout, 0);
    channel->updateFlags |= UPDATE_VOLUME;
}

}  // namespace xmplayer
