// Builds a Song from an XM module read through the stream functions, and releases it.
#pragma once

#include "player/song.h"
#include "player/stream.h"

// Fills the zero-filled song from the open stream; false when the module is refused.
bool readXm(Song* song, SongStream* stream);
