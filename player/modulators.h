// Per-channel generators that shape a note from tick to tick: envelopes, vibrato, tremolo, tremor and the
// instrument auto-vibrato.
#pragma once

#include <cstdint>

#include "player/channel.h"
#include "player/song.h"

namespace xmplayer {

// What an envelope step reads of one of an instrument's envelopes: a view over the Instrument's fields,
// built on every step, so it holds a pointer and five bytes and copies nothing else.
struct EnvelopeShape {
    const EnvelopePoint* points;  // the instrument's ENVELOPE_POINTS points
    uint8_t pointCount;           // as the file gave it; the step reads no further than ENVELOPE_POINTS
    uint8_t sustain;              // point indices
    uint8_t loopStart;
    uint8_t loopEnd;
    uint8_t type;  // ENVELOPE_ON, ENVELOPE_SUSTAIN and ENVELOPE_LOOP bits
};

inline EnvelopeShape volumeEnvelopeShape(const Instrument& instrument) {
    return {instrument.volumeEnvelope, instrument.volumePointCount, instrument.volumeSustain,
            instrument.volumeLoopStart, instrument.volumeLoopEnd, instrument.volumeType};
}

inline EnvelopeShape panEnvelopeShape(const Instrument& instrument) {
    return {instrument.panEnvelope, instrument.panPointCount, instrument.panSustain, instrument.panLoopStart,
            instrument.panLoopEnd, instrument.panType};
}

// One step of a volume or panning envelope: moves the state one tick along the shape and sets its out.
// Called only when the envelope is on and not stopped; a sustain point holds until keyOff. The caller
// raises the channel's update flag, since every step may change the out.
void envelopeStep(EnvelopeState* state, EnvelopeShape shape, bool keyOff);

void vibratoStep(Channel* channel);     // stores the offset for the current position
void vibratoAdvance(Channel* channel);  // moves the position by the speed
void tremoloStep(Channel* channel);     // stores the offset, then moves the position
void tremorStep(Channel* channel);      // silences the channel in the off phase, then counts
void autoVibratoStep(Channel* channel, const Instrument* instrument);

// Waveform values, exposed so that tests can check them whole. vibratoWaveValue serves vibrato and tremolo:
// waveform 0 sine, 1 ramp, 2 and 3 square; 0..255 for a position in -32..31. autoVibratoWaveValue gives
// -64..64 for a position in 0..255 and an instrument vibrato type (0 sine, 1 square, 2 ramp down, 3 ramp
// up; other types give 0).
int32_t vibratoWaveValue(int32_t waveform, int32_t pos);
int32_t autoVibratoWaveValue(uint8_t type, int32_t pos);

}  // namespace xmplayer
