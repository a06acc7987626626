// Every tick of a row but the first: slides, portamentos, vibrato, tremolo, arpeggio, retriggers, note
// cut and delay, tremor.
#pragma once

#include "player/song.h"

void updateEffects(Song* song);
