// The first tick of every row, and the routines it shares with the per-tick pass.
#pragma once

#include <cstdint>

#include "player/sequencer.h"

void processRow(Song* song);

// Amiga-table period of a note with a finetune of -128..127.
int32_t notePeriod(int32_t note, int32_t finetune);
// The channel reset on an instrument number: volume, panning, envelopes, fadeout, modulator positions.
void resetChannelToSample(Channel* channel, const Sample* sample);
// First-tick meaning of a nonzero volume-column byte.
void volumeColumnRow(Channel* channel, uint8_t volume);
// One step of tone portamento toward Channel.portaTarget.
void tonePortaStep(Channel* channel);
