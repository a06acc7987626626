// The library's stream table and the wrappers through which the XM reader reads a song.
#pragma once

#include <cstdint>

#include "player/player.h"

namespace xmplayer {

struct StreamCallbacks {
    StreamOpenFunction open;
    StreamCloseFunction close;
    StreamReadFunction read;
    StreamSeekFunction seek;
    StreamTellFunction tell;
};

// One opened stream, with the table of functions that read it; handle is never null in a record that
// streamOpen hands out. Other sources (memory, files, a host's functions with a user pointer) fill the
// record with a table of their own; its close may be null.
struct SongStream {
    void* handle;
    const StreamCallbacks* callbacks;  // the global table for streams that streamOpen opened
};

constexpr uint8_t SEEK_FROM_START = 0;
constexpr uint8_t SEEK_FROM_CURRENT = 1;
constexpr uint8_t SEEK_FROM_END = 2;

// The global table (setStreamCallbacks in player.h, kept with the global interface's other state): true
// when a complete one is installed; a stream of it opened, null when none can be.
bool streamCallbacksInstalled();
SongStream* streamOpen(const char* name);
void streamClose(SongStream* stream);
int32_t streamRead(void* buffer, int32_t count, SongStream* stream);
void streamSeek(SongStream* stream, int32_t offset, uint8_t mode);
int32_t streamTell(SongStream* stream);

}  // namespace xmplayer
