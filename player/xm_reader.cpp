#include "player/xm_reader.h"

bool readXm(Song*, SongStream*) { return false; }
Song* loadSong(const char*, SampleLoadCallback) { return nullptr; }
bool freeSong(Song* song) { return song != nullptr; }
