// Reads an XM module through the stream functions into a module record (module.h).
#pragma once

#include "player/module.h"
#include "player/stream.h"

namespace xmplayer {

// A new module (one reference) read from the open stream, which stays open; null when the module is refused
// or memory runs out, with the reason in *error (which may be null). Touches no player and no global
// record, so separate threads may load at once.
Module* readModule(SongStream* stream, SampleLoadCallback sampleLoadCallback, LoadError* error);

}  // namespace xmplayer
