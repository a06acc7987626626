// Builds a Song from an XM module read through the stream functions, and releases it.
#pragma once

#include "player/song.h"
#include "player/stream.h"

namespace xmplayer {

// Fills the zero-filled song from the open stream; false when the module is refused, with the reason in
// *error (which may be null). The two-argument form records it for getLoadError.
bool readXm(Song* song, SongStream* stream, LoadError* error);
bool readXm(Song* song, SongStream* stream);

// A new song read from the open stream (which stays open), or null with the reason in *error. Touches no
// player and no global record, so separate threads may load at once.
Song* readSong(SongStream* stream, SampleLoadCallback sampleLoadCallback, LoadError* error);

// Releases the song with everything it owns, without stopping anything: no player may be using it.
void releaseSong(Song* song);

}  // namespace xmplayer
