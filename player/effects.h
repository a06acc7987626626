// The effect column: what each effect does on a row's first tick and on the row's other ticks, side by
// side. updateEffects is the whole pass of a tick after the first: slides, portamentos, vibrato, tremolo,
// arpeggio, retriggers, note cut and delay, tremor.
#pragma once

#include <cstdint>

#include "player/channel.h"
#include "player/song.h"

namespace xmplayer {

struct Player;

// Effect numbers of the format; 10 to 35 are written as the letters A to Z.
constexpr uint8_t EFFECT_ARPEGGIO = 0x00;
constexpr uint8_t EFFECT_PORTA_UP = 0x01;
constexpr uint8_t EFFECT_PORTA_DOWN = 0x02;
constexpr uint8_t EFFECT_TONE_PORTA = 0x03;
constexpr uint8_t EFFECT_VIBRATO = 0x04;
constexpr uint8_t EFFECT_TONE_PORTA_VOLUME_SLIDE = 0x05;
constexpr uint8_t EFFECT_VIBRATO_VOLUME_SLIDE = 0x06;
constexpr uint8_t EFFECT_TREMOLO = 0x07;
constexpr uint8_t EFFECT_SET_PAN = 0x08;
constexpr uint8_t EFFECT_SAMPLE_OFFSET = 0x09;
constexpr uint8_t EFFECT_VOLUME_SLIDE = 0x0A;       // A
constexpr uint8_t EFFECT_POSITION_JUMP = 0x0B;      // B
constexpr uint8_t EFFECT_SET_VOLUME = 0x0C;         // C
constexpr uint8_t EFFECT_PATTERN_BREAK = 0x0D;      // D
constexpr uint8_t EFFECT_EXTENDED = 0x0E;           // E, sub-effect in the high nibble
constexpr uint8_t EFFECT_SPEED_TEMPO = 0x0F;        // F
constexpr uint8_t EFFECT_GLOBAL_VOLUME = 0x10;      // G
constexpr uint8_t EFFECT_GLOBAL_VOLUME_SLIDE = 0x11;  // H
constexpr uint8_t EFFECT_KEY_OFF = 0x14;            // K
constexpr uint8_t EFFECT_ENVELOPE_POSITION = 0x15;  // L
constexpr uint8_t EFFECT_PAN_SLIDE = 0x19;          // P
constexpr uint8_t EFFECT_MULTI_RETRIG = 0x1B;       // R
constexpr uint8_t EFFECT_TREMOR = 0x1D;             // T
constexpr uint8_t EFFECT_EXTRA_FINE_PORTA = 0x21;   // X, direction in the high nibble

// Sub-effects of E, by the parameter's high nibble.
constexpr uint8_t EXTENDED_FINE_PORTA_UP = 0x1;
constexpr uint8_t EXTENDED_FINE_PORTA_DOWN = 0x2;
constexpr uint8_t EXTENDED_VIBRATO_CONTROL = 0x4;
constexpr uint8_t EXTENDED_SET_FINETUNE = 0x5;
constexpr uint8_t EXTENDED_PATTERN_LOOP = 0x6;
constexpr uint8_t EXTENDED_TREMOLO_CONTROL = 0x7;
constexpr uint8_t EXTENDED_SET_PAN = 0x8;
constexpr uint8_t EXTENDED_RETRIGGER = 0x9;
constexpr uint8_t EXTENDED_FINE_VOLUME_UP = 0xA;
constexpr uint8_t EXTENDED_FINE_VOLUME_DOWN = 0xB;
constexpr uint8_t EXTENDED_NOTE_CUT = 0xC;
constexpr uint8_t EXTENDED_NOTE_DELAY = 0xD;
constexpr uint8_t EXTENDED_PATTERN_DELAY = 0xE;

// Directions of X, by the parameter's high nibble.
constexpr uint8_t EXTRA_FINE_PORTA_UP = 0x1;
constexpr uint8_t EXTRA_FINE_PORTA_DOWN = 0x2;

// What an effect acts on: one channel, its cell, and the instrument and sample it plays on this tick.
struct EffectContext {
    Player* player;
    Song* song;  // the player's song
    Channel* channel;
    const NoteCell* cell;
    const Instrument* instrument;
    const Sample* sample;
    // First tick only: the channel's period, volume and panning before the cell was applied (the note
    // delay puts them back), and the row's position-jump mark (set by B, read by D).
    int32_t savedPeriod;
    int32_t savedVolume;
    int32_t savedPan;
    bool* positionJumpMark;
};

// Every tick of a row but the first.
void updateEffects(Player& player);
// One channel's part of such a tick, for its cell; the extra channels step through it too.
void updateChannelTick(Player& player, Channel* channel, const NoteCell* cell);
// The first-tick action of the cell's effect, after the channel took its note, volume column and
// envelope step.
void applyRowEffect(EffectContext* context);

}  // namespace xmplayer
