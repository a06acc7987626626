// Sources the C interface loads from, each a stream with a function table of its own (stream.h): bytes in
// memory, a file, and a host's read/seek/tell functions with its user pointer. Each is a record on the
// loading thread's stack; none touches the global stream table.
#pragma once

#include <cstdint>
#include <cstdio>

#include "player/stream.h"
#include "xmplayer/xmplayer.h"

namespace xmplayer {

// The largest stream the reader takes: its offsets are 32-bit.
constexpr int64_t LARGEST_STREAM_BYTES = INT32_MAX;

struct MemorySource {
    const uint8_t* data;
    int64_t size;
    int64_t position;
};

struct FileSource {
    FILE* file;
    int64_t size;
    int64_t position;  // kept here: a read that fails leaves the file's own position unknown
};

// A host's stream. Once a seek or tell fails, or a position lies beyond what the reader can address, the
// source delivers nothing more, so that the load fails as truncated there.
struct HostSource {
    xmplayer_stream functions;
    void* user;
    bool failed;
};

SongStream memoryStream(MemorySource& source);
SongStream fileStream(FileSource& source);
SongStream hostStream(HostSource& source);

// Opens the file and measures it: false (and nothing open) when it cannot be opened, or *problem names what
// else is wrong with it (it cannot be measured, or it is larger than the reader takes) and it is closed.
bool openFileSource(const char* path, FileSource& source, const char** problem);

}  // namespace xmplayer
