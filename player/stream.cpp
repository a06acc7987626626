#include "player/stream.h"

#include <cstdlib>

namespace xmplayer {

namespace {

// The host's five stream functions: all set or all null, never a partial table.
StreamCallbacks streamCallbacks{};

}  // namespace

void setStreamCallbacks(StreamOpenFunction open, StreamCloseFunction close, StreamReadFunction read,
                        StreamSeekFunction seek, StreamTellFunction tell) {
    if (open && close && read && seek && tell)
        streamCallbacks = StreamCallbacks{open, close, read, seek, tell};
    else
        streamCallbacks = StreamCallbacks{};
}

bool streamCallbacksInstalled() {
    return streamCallbacks.open && streamCallbacks.close && streamCallbacks.read && streamCallbacks.seek &&
           streamCallbacks.tell;
}

// Every wrapper also checks the member it calls: a host that empties the table while a stream is open
// gets reads of 0 bytes instead of a call through null.

SongStream* streamOpen(const char* name) {
    if (!streamCallbacks.open) return nullptr;
    auto* stream = static_cast<SongStream*>(calloc(1, sizeof(SongStream)));
    if (!stream) return nullptr;
    stream->callbacks = &streamCallbacks;
    stream->handle = streamCallbacks.open(name);
    if (!stream->handle) {
        free(stream);
        return nullptr;
    }
    return stream;
}

void streamClose(SongStream* stream) {
    if (!stream) return;
    if (stream->callbacks->close) stream->callbacks->close(stream->handle);
    free(stream);
}

int32_t streamRead(void* buffer, int32_t count, SongStream* stream) {
    if (!stream || !stream->callbacks->read) return 0;
    return stream->callbacks->read(buffer, count, stream->handle);
}

void streamSeek(SongStream* stream, int32_t offset, uint8_t mode) {
    if (!stream || !stream->callbacks->seek) return;
    stream->callbacks->seek(stream->handle, offset, mode);
}

int32_t streamTell(SongStream* stream) {
    if (!stream || !stream->callbacks->tell) return 0;
    return stream->callbacks->tell(stream->handle);
}

}  // namespace xmplayer
