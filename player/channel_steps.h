// What a channel does on any tick of a row, first or later: the volume column, tone portamento, the
// envelopes and fadeout, the instrument and sample it plays, the note periods, the reset on an instrument
// number, and the limits of the slides. Row processing (first tick) and the per-tick effects both call
// these; they call only the modulators.
#pragma once

#include <cstdint>

#include "player/channel.h"
#include "player/song.h"

namespace xmplayer {

constexpr int32_t FRESH_FADEOUT = 65536;  // the fadeout volume of a note that has not been released

// Amiga-table period of a note (a Channel.realNote, or one plus an arpeggio step, so 0..270) with a
// finetune of -128..127.
int32_t notePeriod(int32_t note, int32_t finetune);
// The channel reset on an instrument number: volume, panning, envelopes, fadeout, modulator positions.
void resetChannelToSample(Channel* channel, const Sample* sample);
// First-tick meaning of a nonzero volume-column byte.
void volumeColumnRow(Channel* channel, uint8_t volume);
// Meaning of a volume-column byte on the other ticks of the row: the slides, vibrato and tone portamento
// go on; every other byte does nothing.
void volumeColumnTick(Channel* channel, uint8_t volume);
// One step of tone portamento toward Channel.portaTarget.
void tonePortaStep(Channel* channel);

// --- What a channel plays, resolved afresh on every tick. ---

// Entry Channel.instrument of the song's instruments, or dummyInstrument when the song has no such entry.
const Instrument* channelInstrument(const Song* song, const Channel* channel);
// The sample that the instrument maps Channel.note to. dummySample (silence) when the map entry is 16 or
// more, the slot is empty, or the note lies past the map's 96 notes (a malformed cell note of 98..254).
const Sample* channelSample(const Instrument* instrument, const Channel* channel);

// --- Envelopes and fadeout, the same on every tick of a row. ---

void stepVolumeEnvelope(Channel* channel, const Instrument* instrument);  // when on and not stopped
void stepPanEnvelope(Channel* channel, const Instrument* instrument);     // when on and not stopped
void stepFadeout(Channel* channel, const Instrument* instrument);         // after key-off, down to 0

// --- Limits of the slides. ---

constexpr int32_t MAX_VOLUME = 64;
constexpr int32_t MAX_PAN = 255;
constexpr int32_t MAX_GLOBAL_VOLUME = 64;

// "Increases by x, stopping at the top" applies the change first and then limits, so a volume above the
// top (set-volume stores up to 255) lands on the top, not above it.
inline int32_t raiseUpTo(int32_t value, int32_t amount, int32_t top) {
    return value + amount > top ? top : value + amount;
}
inline int32_t lowerDownTo(int32_t value, int32_t amount, int32_t bottom) {
    return value - amount < bottom ? bottom : value - amount;
}

// Periods and panning that slide without a limit still stay inside +-2^24, so that the sums formed from
// them later (period plus offsets, panning plus envelope) cannot overflow. Every period that far out plays
// at the lowest or highest rate already, and a pan that far out is limited to 0..255 long before.
constexpr int32_t UNLIMITED_SLIDE_BOUND = 1 << 24;
inline int32_t slideUnlimited(int32_t value, int32_t amount) {
    const int64_t result = static_cast<int64_t>(value) + amount;
    if (result > UNLIMITED_SLIDE_BOUND) return UNLIMITED_SLIDE_BOUND;
    if (result < -UNLIMITED_SLIDE_BOUND) return -UNLIMITED_SLIDE_BOUND;
    return static_cast<int32_t>(result);
}

}  // namespace xmplayer
