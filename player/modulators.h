// Per-channel generators that shape a note from tick to tick: envelopes, vibrato, tremolo, tremor and the
// instrument auto-vibrato.
#pragma once

#include <cstdint>

#include "player/channel.h"
#include "player/song.h"

namespace xmplayer {

// One step of a volume or panning envelope. Called only when the envelope is on and not stopped.
void envelopeStep(Channel* channel, int32_t* point, int32_t* tick, uint8_t type, uint8_t pointCount,
                  const EnvelopePoint* points, uint8_t loopEnd, uint8_t loopStart, uint8_t sustain, int32_t* out,
                  int32_t* value, uint8_t* stopped, int32_t* delta, uint8_t updateFlag);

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
