#include "player/effects.h"

#include "player/channel_steps.h"
#include "player/mixer.h"
#include "player/modulators.h"
#include "player/player_record.h"
#include "player/song_position.h"
#include "player/voice_update.h"

namespace xmplayer {

// Each effect's first-tick handler (...Row) and its handler for the row's later ticks (...Tick) stand
// together; the two dispatch switches at the end of the file map effect numbers onto them. A parameter of 0
// (or a nibble of 0) reuses the effect's memory.

namespace {

constexpr int32_t PORTA_FLOOR_PERIOD = 56;  // portamento up stops at this period
constexpr uint32_t SAMPLE_OFFSET_UNIT = 256;  // frames per step of the sample offset

uint8_t highNibble(uint8_t value) { return value >> 4; }
uint8_t lowNibble(uint8_t value) { return value & 0x0F; }

void remember(uint8_t* memory, uint8_t value) {
    if (value != 0) *memory = value;
}

// The slides of A, H and P: up by the high nibble to the top, or else down by the low nibble to 0; with
// both nibbles set only the high one acts.
int32_t slideByMemory(int32_t value, uint8_t memory, int32_t top) {
    if (highNibble(memory) != 0) return raiseUpTo(value, highNibble(memory), top);
    return lowerDownTo(value, lowNibble(memory), 0);
}

void raise(Channel* channel, uint8_t flags) { channel->updateFlags |= flags; }
void clear(Channel* channel, uint8_t flags) { channel->updateFlags &= static_cast<uint8_t>(~flags); }

// --- 0, arpeggio: every third tick the note itself, then +x, then +y semitones. ---

void arpeggioTick(EffectContext* c) {
    Channel* channel = c->channel;
    const uint8_t param = c->cell->param;
    if (param == 0) return;
    const int32_t phase = c->song->tick % 3;
    if (phase != 0) {
        const int32_t steps = phase == 1 ? highNibble(param) : lowNibble(param);
        if (c->song->flags & SONG_FLAG_LINEAR_TABLE) {
            channel->periodOffset = 64 * steps;
        } else {
            const int32_t finetune = sampleFinetune(*c->song, *c->sample);
            channel->periodOffset =
                notePeriod(channel->realNote + steps, finetune) - notePeriod(channel->realNote, finetune);
        }
    }
    raise(channel, UPDATE_FREQUENCY);
}

// --- 1 and 2, portamento up and down: 4 period units per step of the memory, from the second tick on. ---

void portaUpRow(EffectContext* c) { remember(&c->channel->portaUpMemory, c->cell->param); }
void portaUpTick(EffectContext* c) {
    Channel* channel = c->channel;
    channel->period = lowerDownTo(channel->period, 4 * channel->portaUpMemory, PORTA_FLOOR_PERIOD);
    channel->periodOffset = 0;
    raise(channel, UPDATE_FREQUENCY);
}

void portaDownRow(EffectContext* c) { remember(&c->channel->portaDownMemory, c->cell->param); }
void portaDownTick(EffectContext* c) {
    Channel* channel = c->channel;
    channel->period = slideUnlimited(channel->period, 4 * channel->portaDownMemory);
    channel->periodOffset = 0;
    raise(channel, UPDATE_FREQUENCY);
}

// --- 3, tone portamento; 5, tone portamento with volume slide. The sample keeps playing. ---

void tonePortaRow(EffectContext* c) {
    remember(&c->channel->portaSpeed, c->cell->param);
    c->channel->portaTarget = c->channel->notePeriod;
    clear(c->channel, UPDATE_FREQUENCY | UPDATE_TRIGGER);
}
void tonePortaTick(EffectContext* c) {
    c->channel->periodOffset = 0;
    tonePortaStep(c->channel);
}

void volumeSlideTick(EffectContext* c);

// The parameter is the volume slide's; the portamento goes on at the speed it had.
void tonePortaVolumeSlideRow(EffectContext* c) {
    c->channel->portaTarget = c->channel->notePeriod;
    remember(&c->channel->volumeSlideMemory, c->cell->param);
    clear(c->channel, UPDATE_FREQUENCY | UPDATE_TRIGGER);
}
void tonePortaVolumeSlideTick(EffectContext* c) {
    tonePortaTick(c);
    volumeSlideTick(c);
}

// --- 4, vibrato; 6, vibrato with volume slide. The position moves on the later ticks only. ---

void vibratoRow(EffectContext* c) {
    remember(&c->channel->vibratoSpeed, highNibble(c->cell->param));
    remember(&c->channel->vibratoDepth, lowNibble(c->cell->param));
    vibratoStep(c->channel);
}
void vibratoTick(EffectContext* c) {
    vibratoStep(c->channel);
    vibratoAdvance(c->channel);
}

void vibratoVolumeSlideRow(EffectContext* c) {
    remember(&c->channel->volumeSlideMemory, c->cell->param);
    vibratoStep(c->channel);
}
void vibratoVolumeSlideTick(EffectContext* c) {
    vibratoTick(c);
    volumeSlideTick(c);
}

// --- 7, tremolo. ---

void tremoloRow(EffectContext* c) {
    remember(&c->channel->tremoloSpeed, highNibble(c->cell->param));
    remember(&c->channel->tremoloDepth, lowNibble(c->cell->param));
}
void tremoloTick(EffectContext* c) { tremoloStep(c->channel); }

// --- 8, set panning; C, set volume; G, set global volume. ---

void setPanRow(EffectContext* c) {
    c->channel->pan = c->cell->param;
    raise(c->channel, UPDATE_PAN);
}

// Not limited to 64: songs written for this replay use the louder levels up to 255.
void setVolumeRow(EffectContext* c) {
    c->channel->volume = c->cell->param;
    raise(c->channel, UPDATE_VOLUME);
}

// The tempo's tick length at the player's rate and tempo factor.
void speedTempoRow(EffectContext* c) {
    setSpeedOrTempo(c->song, c->player->mixRate, c->cell->param, c->player->timing.tempoFactor);
}

void setGlobalVolumeRow(EffectContext* c) {
    c->song->globalVolume = c->cell->param > MAX_GLOBAL_VOLUME ? MAX_GLOBAL_VOLUME : c->cell->param;
    raise(c->channel, UPDATE_VOLUME);
}

// --- 9, sample offset: stored in the voice, used at its next trigger. ---

// An offset at or past the loop end cannot start the note; the voice's current sample starts over instead.
void sampleOffsetRow(EffectContext* c) {
    Channel* channel = c->channel;
    if (c->cell->param != 0) channel->sampleOffsetMemory = c->cell->param;
    if (channel->voice == nullptr) return;
    const uint32_t offset = SAMPLE_OFFSET_UNIT * static_cast<uint32_t>(channel->sampleOffsetMemory);
    const uint64_t loopEnd = static_cast<uint64_t>(c->sample->loopStart) + c->sample->loopLength;
    if (offset < loopEnd) {
        channel->voice->startOffset = offset;
    } else {
        clear(channel, UPDATE_TRIGGER);
        raise(channel, UPDATE_REWIND);
    }
}

// --- A, volume slide (also the slide of 5 and 6). ---

void volumeSlideRow(EffectContext* c) { remember(&c->channel->volumeSlideMemory, c->cell->param); }
void volumeSlideTick(EffectContext* c) {
    c->channel->volume = slideByMemory(c->channel->volume, c->channel->volumeSlideMemory, MAX_VOLUME);
    raise(c->channel, UPDATE_VOLUME);
}

// --- H, global volume slide. ---

void globalVolumeSlideRow(EffectContext* c) { remember(&c->song->globalVolumeSlideMemory, c->cell->param); }
// Applied once per channel that holds it, so two such channels slide twice per tick; no flag is raised,
// voices hear the new level at their next volume update. Songs written for this replay rely on both.
void globalVolumeSlideTick(EffectContext* c) {
    Song* song = c->song;
    song->globalVolume = slideByMemory(song->globalVolume, song->globalVolumeSlideMemory, MAX_GLOBAL_VOLUME);
}

// --- L, envelope position: sets the volume envelope as if it had run to tick t. ---

// 16.16 envelope values live in 32-bit registers and wrap like them, whatever values a file holds.
int32_t wrapToInt32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
int32_t envelopeFixed(uint16_t value) { return wrapToInt32(static_cast<int64_t>(value) << 16); }

// The search looks at the tick of the point after the last one; past the record's 20 points that tick
// reads as 0, as the unused points of the record do.
int32_t pointTick(const EnvelopePoint* points, int32_t index) {
    return index < ENVELOPE_POINTS ? points[index].tick : 0;
}

void envelopePositionRow(EffectContext* c) {
    const EnvelopeShape shape = volumeEnvelopeShape(*c->instrument);
    if (!(shape.type & ENVELOPE_ON) || shape.pointCount == 0) return;
    EnvelopeState* envelope = &c->channel->volumeEnvelopeState;
    const EnvelopePoint* points = shape.points;
    const int32_t count = shape.pointCount < ENVELOPE_POINTS ? shape.pointCount : ENVELOPE_POINTS;
    const int32_t t = c->cell->param;
    int32_t j = 0;
    while (j < count && t > pointTick(points, j + 1)) ++j;
    envelope->point = j;
    if (j >= count - 1) {
        envelope->out = points[count - 1].value;
        envelope->stopped = 1;
        return;
    }
    const int32_t span = points[j + 1].tick - points[j].tick;
    const int32_t rise = wrapToInt32(static_cast<int64_t>(envelopeFixed(points[j + 1].value)) -
                                     envelopeFixed(points[j].value));
    envelope->stopped = 0;
    envelope->tick = t;
    envelope->delta = span == 0 ? 0 : wrapToInt32(static_cast<int64_t>(rise) / span);
    const int64_t reached = static_cast<int64_t>(t - points[j].tick) * envelope->delta;
    envelope->value = wrapToInt32(envelopeFixed(points[j].value) + reached);
    envelope->point = j + 1;
    envelope->out = envelope->value >> 16;
}

// --- P, panning slide. ---

void panSlideRow(EffectContext* c) {
    if (c->cell->param == 0) return;
    c->channel->panSlideMemory = c->cell->param;
    raise(c->channel, UPDATE_PAN);
}
void panSlideTick(EffectContext* c) {
    c->channel->pan = slideByMemory(c->channel->pan, c->channel->panSlideMemory, MAX_PAN);
    raise(c->channel, UPDATE_PAN);
}

// --- R, multi-retrigger: every y ticks, with the volume changed by mode x. ---

int32_t retrigVolume(int32_t mode, int32_t v) {
    switch (mode) {
        case 1: return v - 1;
        case 2: return v - 2;
        case 3: return v - 4;
        case 4: return v - 8;
        case 5: return v - 16;
        case 6: return 2 * v / 3;
        case 7: return v >> 1;
        case 9: return v + 1;
        case 10: return v + 2;
        case 11: return v + 4;
        case 12: return v + 8;
        case 13: return v + 16;
        case 14: return 3 * v / 2;
        case 15: return v << 1;
        default: return v;  // 8: unchanged, but limited
    }
}

void multiRetrigRow(EffectContext* c) {
    if (c->cell->param == 0) return;
    c->channel->retrigVolumeMode = highNibble(c->cell->param);
    c->channel->retrigInterval = lowNibble(c->cell->param);
}
// Mode 0 triggers without touching the volume, not even to limit it.
void multiRetrigTick(EffectContext* c) {
    Channel* channel = c->channel;
    const int32_t interval = channel->retrigInterval;
    if (interval == 0 || c->song->tick % interval != 0) return;
    if (channel->retrigVolumeMode != 0) {
        const int32_t volume = retrigVolume(channel->retrigVolumeMode, channel->volume);
        channel->volume = volume > MAX_VOLUME ? MAX_VOLUME : (volume < 0 ? 0 : volume);
        raise(channel, UPDATE_VOLUME);
    }
    raise(channel, UPDATE_TRIGGER);
}

// --- T, tremor: x + 1 audible ticks, y + 1 silent ones; the counter also steps on the first tick. ---

void tremorRow(EffectContext* c) {
    if (c->cell->param != 0) {
        c->channel->tremorOn = static_cast<uint8_t>(highNibble(c->cell->param) + 1);
        c->channel->tremorOff = static_cast<uint8_t>(lowNibble(c->cell->param) + 1);
    }
    tremorStep(c->channel);
}
void tremorTick(EffectContext* c) { tremorStep(c->channel); }

// --- X, extra fine portamento: 1 period unit per step, first tick only, no limit. ---

void extraFinePortaRow(EffectContext* c) {
    Channel* channel = c->channel;
    const uint8_t x = lowNibble(c->cell->param);
    switch (highNibble(c->cell->param)) {
        case EXTRA_FINE_PORTA_UP:
            remember(&channel->xfinePortaUpMemory, x);
            channel->period = slideUnlimited(channel->period, -channel->xfinePortaUpMemory);
            break;
        case EXTRA_FINE_PORTA_DOWN:
            remember(&channel->xfinePortaDownMemory, x);
            channel->period = slideUnlimited(channel->period, channel->xfinePortaDownMemory);
            break;
        default: break;
    }
}

// --- E sub-effects, x being the low nibble. ---

// E1x, E2x: 4 period units per step, first tick only, no limit.
void finePortaUpRow(Channel* channel, uint8_t x) {
    remember(&channel->finePortaUpMemory, x);
    channel->period = slideUnlimited(channel->period, -4 * channel->finePortaUpMemory);
}
void finePortaDownRow(Channel* channel, uint8_t x) {
    remember(&channel->finePortaDownMemory, x);
    channel->period = slideUnlimited(channel->period, 4 * channel->finePortaDownMemory);
}

// E8x: panning in steps of 16.
void setCoarsePanRow(Channel* channel, uint8_t x) {
    channel->pan = 16 * x;
    raise(channel, UPDATE_PAN);
}

// E5x: x itself, not scaled, and kept for every later note of the sample on any channel (by the song, so
// the module stays as loaded); this row's note keeps the period it already has. The shared empty sample
// has no slot and stays all zero.
void setFinetuneRow(Song* song, const Sample* sample, uint8_t x) {
    setSampleFinetune(*song, *sample, static_cast<int8_t>(x));
}

// EAx, EBx share one memory.
void fineVolumeUpRow(Channel* channel, uint8_t x) {
    remember(&channel->fineVolumeSlideMemory, x);
    channel->volume = raiseUpTo(channel->volume, channel->fineVolumeSlideMemory, MAX_VOLUME);
    raise(channel, UPDATE_VOLUME);
}
void fineVolumeDownRow(Channel* channel, uint8_t x) {
    remember(&channel->fineVolumeSlideMemory, x);
    channel->volume = lowerDownTo(channel->volume, channel->fineVolumeSlideMemory, 0);
    raise(channel, UPDATE_VOLUME);
}

// E9x: retriggers every x ticks; envelopes, fadeout and modulators run on.
void retriggerTick(EffectContext* c, uint8_t x) {
    if (x != 0 && c->song->tick % x == 0) raise(c->channel, UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_TRIGGER);
}

// ECx: never on the first tick, so EC0 does not cut.
void noteCutTick(EffectContext* c, uint8_t x) {
    if (c->song->tick != x) return;
    c->channel->volume = 0;
    raise(c->channel, UPDATE_VOLUME);
}

// EDx: the channel takes the cell at once but the voice hears nothing of it until tick x. ED0, or a delay
// as long as the row, never comes: the note is suppressed, as songs written for this replay expect.
void noteDelayRow(EffectContext* c) {
    Channel* channel = c->channel;
    clear(channel, UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PAN | UPDATE_TRIGGER);
    channel->volume = c->savedVolume;
    channel->period = c->savedPeriod;
    channel->pan = c->savedPan;
}
void noteDelayTick(EffectContext* c, uint8_t x) {
    Channel* channel = c->channel;
    if (c->song->tick != x) {
        // Envelopes and slides run on in the channel while the voice plays on as it was.
        clear(channel, UPDATE_FREQUENCY | UPDATE_VOLUME | UPDATE_PAN | UPDATE_TRIGGER);
        return;
    }
    resetChannelToSample(channel, c->sample);
    channel->period = channel->notePeriod;
    raise(channel, UPDATE_FREQUENCY);
    if (c->cell->volume != 0) volumeColumnRow(channel, c->cell->volume);
    raise(channel, UPDATE_TRIGGER);
}

void extendedRow(EffectContext* c) {
    Channel* channel = c->channel;
    const uint8_t x = lowNibble(c->cell->param);
    switch (highNibble(c->cell->param)) {
        case EXTENDED_FINE_PORTA_UP: finePortaUpRow(channel, x); break;
        case EXTENDED_FINE_PORTA_DOWN: finePortaDownRow(channel, x); break;
        case EXTENDED_VIBRATO_CONTROL: channel->waveControl = (channel->waveControl & 0xF0) | x; break;
        case EXTENDED_SET_FINETUNE: setFinetuneRow(c->song, c->sample, x); break;
        case EXTENDED_PATTERN_LOOP: loopPattern(c->song, channel, x); break;
        case EXTENDED_TREMOLO_CONTROL: channel->waveControl = (channel->waveControl & 0x0F) | (x << 4); break;
        case EXTENDED_SET_PAN: setCoarsePanRow(channel, x); break;
        case EXTENDED_FINE_VOLUME_UP: fineVolumeUpRow(channel, x); break;
        case EXTENDED_FINE_VOLUME_DOWN: fineVolumeDownRow(channel, x); break;
        case EXTENDED_NOTE_DELAY: noteDelayRow(c); break;
        case EXTENDED_PATTERN_DELAY: delayPattern(c->song, x); break;
        default: break;  // E0x, E3x, EFx; E9x and ECx act on later ticks
    }
}

void extendedTick(EffectContext* c) {
    const uint8_t x = lowNibble(c->cell->param);
    switch (highNibble(c->cell->param)) {
        case EXTENDED_RETRIGGER: retriggerTick(c, x); break;
        case EXTENDED_NOTE_CUT: noteCutTick(c, x); break;
        case EXTENDED_NOTE_DELAY: noteDelayTick(c, x); break;
        default: break;
    }
}

void applyTickEffect(EffectContext* c) {
    switch (c->cell->effect) {
        case EFFECT_ARPEGGIO: arpeggioTick(c); break;
        case EFFECT_PORTA_UP: portaUpTick(c); break;
        case EFFECT_PORTA_DOWN: portaDownTick(c); break;
        case EFFECT_TONE_PORTA: tonePortaTick(c); break;
        case EFFECT_VIBRATO: vibratoTick(c); break;
        case EFFECT_TONE_PORTA_VOLUME_SLIDE: tonePortaVolumeSlideTick(c); break;
        case EFFECT_VIBRATO_VOLUME_SLIDE: vibratoVolumeSlideTick(c); break;
        case EFFECT_TREMOLO: tremoloTick(c); break;
        case EFFECT_VOLUME_SLIDE: volumeSlideTick(c); break;
        case EFFECT_EXTENDED: extendedTick(c); break;
        case EFFECT_GLOBAL_VOLUME_SLIDE: globalVolumeSlideTick(c); break;
        case EFFECT_PAN_SLIDE: panSlideTick(c); break;
        case EFFECT_MULTI_RETRIG: multiRetrigTick(c); break;
        case EFFECT_TREMOR: tremorTick(c); break;
        default: break;
    }
}

}  // namespace

// One channel on a later tick: envelopes and fadeout, volume column, effect,
// auto-vibrato, voice. No note or instrument is taken up here.
void updateChannelTick(Player& player, Channel* channel, const NoteCell* cell) {
    Song* song = player.song;
    const Instrument* instrument = channelInstrument(song, channel);
    const Sample* sample = channelSample(instrument, channel);
    channel->volumeOffset = 0;
    channel->periodOffset = 0;
    channel->updateFlags = 0;
    stepVolumeEnvelope(channel, instrument);
    stepPanEnvelope(channel, instrument);
    stepFadeout(channel, instrument);
    volumeColumnTick(channel, cell->volume);
    EffectContext context{&player, song, channel, cell, instrument, sample, 0, 0, 0, nullptr};
    applyTickEffect(&context);
    autoVibratoStep(channel, instrument);
    updateVoice(player, channel, sample);
}

void applyRowEffect(EffectContext* c) {
    switch (c->cell->effect) {
        case EFFECT_PORTA_UP: portaUpRow(c); break;
        case EFFECT_PORTA_DOWN: portaDownRow(c); break;
        case EFFECT_TONE_PORTA: tonePortaRow(c); break;
        case EFFECT_VIBRATO: vibratoRow(c); break;
        case EFFECT_TONE_PORTA_VOLUME_SLIDE: tonePortaVolumeSlideRow(c); break;
        case EFFECT_VIBRATO_VOLUME_SLIDE: vibratoVolumeSlideRow(c); break;
        case EFFECT_TREMOLO: tremoloRow(c); break;
        case EFFECT_SET_PAN: setPanRow(c); break;
        case EFFECT_SAMPLE_OFFSET: sampleOffsetRow(c); break;
        case EFFECT_VOLUME_SLIDE: volumeSlideRow(c); break;
        case EFFECT_POSITION_JUMP: jumpToOrder(c->song, c->cell->param, c->positionJumpMark); break;
        case EFFECT_SET_VOLUME: setVolumeRow(c); break;
        case EFFECT_PATTERN_BREAK: breakPattern(c->song, c->cell->param, *c->positionJumpMark); break;
        case EFFECT_EXTENDED: extendedRow(c); break;
        case EFFECT_SPEED_TEMPO: speedTempoRow(c); break;
        case EFFECT_GLOBAL_VOLUME: setGlobalVolumeRow(c); break;
        case EFFECT_GLOBAL_VOLUME_SLIDE: globalVolumeSlideRow(c); break;
        case EFFECT_ENVELOPE_POSITION: envelopePositionRow(c); break;
        case EFFECT_PAN_SLIDE: panSlideRow(c); break;
        case EFFECT_MULTI_RETRIG: multiRetrigRow(c); break;
        case EFFECT_TREMOR: tremorRow(c); break;
        case EFFECT_EXTRA_FINE_PORTA: extraFinePortaRow(c); break;
        default: break;  // 0 (arpeggio) and K act elsewhere or later; the rest do nothing
    }
}

void updateEffects(Player& player) {
    Song* song = player.song;
    if (song == nullptr) return;
    const NoteCell* cells = currentRowCells(song);
    if (cells == nullptr) return;
    const int32_t channels = activeChannelCount(song);
    for (int32_t i = 0; i < channels; ++i) updateChannelTick(player, &player.channels[i], &cells[i]);
}

}  // namespace xmplayer
