/*
 * Serves the bytes last handed to installMemoryStream through the library's stream callbacks, so
 * loadSong reads a module from memory. Each open copies the installed vector into a new handle
 * with its own position, reads and seeks move that position within the copy, and close deletes the
 * handle. The source is one process-wide vector, so installing new bytes changes what later opens
 * see but not streams already open. loadSongFromBytes installs the bytes before calling loadSong,
 * which is the order the callbacks need.
 */
#include "tests/support/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace xmplayer {

namespace {

// The bytes that the next open copies; replaced by each installMemoryStream call.
std::vector<uint8_t> source;

struct OpenBytes {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};

void* openBytes(const char*) { return new OpenBytes{source, 0}; }

void closeBytes(void* handle) { delete static_cast<OpenBytes*>(handle); }

int32_t readBytes(void* buffer, int32_t count, void* handle) {
    auto* stream = static_cast<OpenBytes*>(handle);
    const int64_t left = static_cast<int64_t>(stream->bytes.size()) - stream->position;
    // Copies min(count, left) bytes and never a negative count: with 10 bytes at position 8, a
    // read of 5 returns 2 and the next read returns 0.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, left));
    if (n > 0) std::memcpy(buffer, stream->bytes.data() + stream->position, static_cast<size_t>(n));
    stream->position += n;
    return static_cast<int32_t>(n);
}

void seekBytes(void* handle, int32_t offset, uint8_t mode) {
    auto* stream = static_cast<OpenBytes*>(handle);
    const int64_t size = static_cast<int64_t>(stream->bytes.size());
    int64_t target = stream->position;
    // Modes 0, 1 and 2 measure from the start, the current position and the end; any other mode
    // keeps the current position. The target is clamped to 0..size, so in a 10-byte stream a seek
    // to -5 lands at 0 and a seek to 15 lands at 10.
    if (mode == 0) target = offset;
    if (mode == 1) target = stream->position + offset;
    if (mode == 2) target = size + offset;
    stream->position = std::clamp<int64_t>(target, 0, size);
}

int32_t tellBytes(void* handle) { return static_cast<int32_t>(static_cast<OpenBytes*>(handle)->position); }

}  // namespace

void installMemoryStream(const std::vector<uint8_t>& bytes) {
    source = bytes;
    setStreamCallbacks(openBytes, closeBytes, readBytes, seekBytes, tellBytes);
}

Song* loadSongFromBytes(const std::vector<uint8_t>& bytes, SampleLoadCallback sampleLoadCallback) {
    installMemoryStream(bytes);
    return loadSong("memory", sampleLoadCallback);
}

}  // namespace xmplayer
