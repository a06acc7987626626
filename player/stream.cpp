#include "player/stream.h"

#include <cstdlib>

namespace xmplayer {

// Every wrapper also checks the member it calls: a host that empties the global table while a stream is
// open gets reads of 0 bytes instead of a call through null.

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
