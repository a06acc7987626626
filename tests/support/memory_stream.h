// Serves a byte vector through the library's stream functions, so tests load modules built in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "player/player.h"

namespace xmplayer {

// Installs stream functions that open a copy of `bytes` whatever the name.
void installMemoryStream(const std::vector<uint8_t>& bytes);
// Installs the bytes and loads them.
Song* loadSongFromBytes(const std::vector<uint8_t>& bytes, SampleLoadCallback sampleLoadCallback = nullptr);

}  // namespace xmplayer
