// Writing patterns: named channels, effects and volume-column bytes by what they do, and writers that
// lay melodies, drum grids, chords, bass lines and arpeggios into the cells.
#pragma once

#include <string_view>
#include <vector>

#include "tests/support/xm_builder.h"
#include "tools/make_song/notation.h"

namespace song {

enum Channel : int { Kick, Snare, Hat, Bass, Lead, Echo, Arp, PadLow, PadMid, PadHigh, Fx, kChannelCount };

// An effect column entry.
struct Effect {
    uint8_t number = 0;
    uint8_t param = 0;
};

namespace fx {
constexpr Effect none() { return {}; }
constexpr Effect arpeggio(uint8_t intervals) { return {0x0, intervals}; }
constexpr Effect portaUp(uint8_t speed) { return {0x1, speed}; }
constexpr Effect portaDown(uint8_t speed) { return {0x2, speed}; }
constexpr Effect glide(uint8_t speed) { return {0x3, speed}; }
constexpr Effect vibrato(int speed, int depth) { return {0x4, static_cast<uint8_t>(speed << 4 | depth)}; }
constexpr Effect tremolo(int speed, int depth) { return {0x7, static_cast<uint8_t>(speed << 4 | depth)}; }
constexpr Effect pan(uint8_t value) { return {0x8, value}; }  // 255 left, 0 right
constexpr Effect sampleOffset(uint8_t pages) { return {0x9, pages}; }  // 256 frames a page
constexpr Effect volumeSlide(int up, int down) { return {0xA, static_cast<uint8_t>(up << 4 | down)}; }
constexpr Effect setVolume(uint8_t volume) { return {0xC, volume}; }
constexpr Effect speed(uint8_t ticksPerRow) { return {0xF, ticksPerRow}; }  // below 32
constexpr Effect tempo(uint8_t bpm) { return {0xF, bpm}; }                  // 32 and above
constexpr Effect globalVolume(uint8_t volume) { return {0x10, volume}; }
constexpr Effect globalVolumeSlide(int up, int down) { return {0x11, static_cast<uint8_t>(up << 4 | down)}; }
constexpr Effect keyOff() { return {0x14, 0}; }
constexpr Effect envelopePosition(uint8_t tick) { return {0x15, tick}; }
constexpr Effect panSlide(int left, int right) { return {0x19, static_cast<uint8_t>(left << 4 | right)}; }
constexpr Effect multiRetrigger(int volumeMode, int interval) {
    return {0x1B, static_cast<uint8_t>(volumeMode << 4 | interval)};
}
constexpr Effect extended(int action, int value) { return {0xE, static_cast<uint8_t>(action << 4 | value)}; }
constexpr Effect finePortaUp(int amount) { return extended(0x1, amount); }
constexpr Effect finePortaDown(int amount) { return extended(0x2, amount); }
constexpr Effect loopStart() { return extended(0x6, 0); }
constexpr Effect loop(int repeats) { return extended(0x6, repeats); }
constexpr Effect retrigger(int ticks) { return extended(0x9, ticks); }
constexpr Effect fineVolumeUp(int amount) { return extended(0xA, amount); }
constexpr Effect fineVolumeDown(int amount) { return extended(0xB, amount); }
constexpr Effect noteCut(int tick) { return extended(0xC, tick); }
constexpr Effect noteDelay(int tick) { return extended(0xD, tick); }
constexpr Effect patternDelay(int rows) { return extended(0xE, rows); }
}  // namespace fx

// Volume-column bytes.
namespace vol {
constexpr uint8_t set(int volume) { return static_cast<uint8_t>(0x10 + volume); }  // 0..64
constexpr uint8_t slideDown(int perTick) { return static_cast<uint8_t>(0x60 | perTick); }
constexpr uint8_t slideUp(int perTick) { return static_cast<uint8_t>(0x70 | perTick); }
constexpr uint8_t fineDown(int amount) { return static_cast<uint8_t>(0x80 | amount); }
constexpr uint8_t fineUp(int amount) { return static_cast<uint8_t>(0x90 | amount); }
constexpr uint8_t vibratoSpeed(int speed) { return static_cast<uint8_t>(0xA0 | speed); }
constexpr uint8_t vibrato(int depth) { return static_cast<uint8_t>(0xB0 | depth); }
constexpr uint8_t pan(int sixteenths) { return static_cast<uint8_t>(0xC0 | sixteenths); }  // 15 left, 0 right
constexpr uint8_t panRight(int perTick) { return static_cast<uint8_t>(0xD0 | perTick); }
constexpr uint8_t panLeft(int perTick) { return static_cast<uint8_t>(0xE0 | perTick); }
constexpr uint8_t glide(int speed) { return static_cast<uint8_t>(0xF0 | speed); }
}  // namespace vol

XmPattern emptyPattern(int rows);
// The cell at (row, channel); throws outside the pattern.
XmCell& cellAt(XmPattern& pattern, int row, int channel);
// Sets the effect or the volume byte of a cell; throws when the cell already holds a different one, so two
// writers cannot silently overwrite each other.
void put(XmPattern& pattern, int row, int channel, Effect effect);
void putVolume(XmPattern& pattern, int row, int channel, uint8_t volume);
// The effect on every row from `from` up to (not including) `to` whose effect column is still empty.
void putOnFreeRows(XmPattern& pattern, int channel, int from, int to, Effect effect);
// The volume byte on every row from `from` up to `to`.
void putVolumeOnRows(XmPattern& pattern, int channel, int from, int to, uint8_t volume);

// How a melody is played: the instrument struck on each note and the speed of glides.
struct Voice {
    uint8_t instrument = 0;
    uint8_t glideSpeed = 0x08;
};
// Writes the melody from `row`: struck notes carry the instrument; glides carry the glide effect (on up to
// three rows, for the slide lasts only while the effect does) and tied notes a volume-column glide, both
// without instrument (an instrument number would restart the envelopes); releases are key-off notes.
void play(XmPattern& pattern, int channel, int row, const Melody& melody, const Voice& voice);

// A drum grid, one character a row (spaces are only for the eye): '.' is nothing, any other character
// the cell of that symbol in the kit.
struct Hit {
    char symbol;
    XmCell cell;
};
void hits(XmPattern& pattern, int channel, int row, std::string_view grid, const std::vector<Hit>& kit);

using Progression = std::vector<std::string_view>;
// Pad chords on the three pad channels, one every `rowsPerChord` rows: the first is struck with `onStrike`
// in its effect column, later ones glide the voices that move and leave the others sounding.
void chords(XmPattern& pattern, int row, int rowsPerChord, const Progression& progression, Effect onStrike);
// A bass figure repeated over the progression, one character a row: 'R' the root, 'O' its octave, '5' the
// fifth, '^' a key-off note, 'k' the key-off effect, '.' nothing.
void bassLine(XmPattern& pattern, int row, int rowsPerChord, std::string_view rhythm, const Progression& progression);
// Chip arpeggios on the Arp channel: each 'x' of the rhythm strikes the chord's root, and the arpeggio
// effect spells the chord on that row and every row up to the next strike.
void arpeggios(XmPattern& pattern, int row, int rowsPerChord, std::string_view rhythm, const Progression& progression);

}  // namespace song
