/*
 * Serves the embedded song as a seekable memory stream. resourceOpen allocates a MemoryStream over
 * the locked resource bytes. resourceRead and resourceSeek move its position within 0..length, and
 * resourceClose frees only the record, never the resource bytes.
 */
#include "app/resource_stream.h"

#include <cstdlib>
#include <cstring>

#include "platform/resource.h"

using namespace xmplayer;

void* resourceOpen(const char*) {
    auto* stream = static_cast<MemoryStream*>(calloc(1, sizeof(MemoryStream)));
    if (!stream) return nullptr;
    // None of the four lookups is checked: a missing resource yields null handles, a null pointer and
    // size 0, which is an empty stream.
    const EmbeddedResource* found = findResource(nullptr, "XMFILE", "XM");
    const EmbeddedResource* loaded = loadResource(nullptr, found);
    stream->data = static_cast<const uint8_t*>(lockResource(loaded));
    stream->length = static_cast<int32_t>(sizeofResource(nullptr, found));
    stream->position = 0;
    return stream;
}

void resourceClose(void* handle) { free(handle); }

int32_t resourceRead(void* buffer, int32_t count, void* handle) {
    auto* stream = static_cast<MemoryStream*>(handle);
    if (!stream || count <= 0) return 0;
    // 64-bit sum: a count near the 32-bit limit must clamp, not wrap.
    if (static_cast<int64_t>(stream->position) + count >= stream->length) count = stream->length - stream->position;
    // Example: length 100, position 90, count 20 gives 110, so count becomes 10 and position ends
    // at 100; the next read clamps to 0 and returns here.
    if (count <= 0) return 0;
    memcpy(buffer, stream->data + stream->position, static_cast<size_t>(count));
    stream->position += count;
    return count;
}

void resourceSeek(void* handle, int32_t offset, uint8_t mode) {
    auto* stream = static_cast<MemoryStream*>(handle);
    if (!stream) return;
    // Starting from the current position is what leaves an unknown mode in place.
    int64_t position = stream->position;
    if (mode == 0) position = offset;
    else if (mode == 1) position = static_cast<int64_t>(stream->position) + offset;
    else if (mode == 2) position = static_cast<int64_t>(stream->length) + offset;
    if (position > stream->length) position = stream->length;
    if (position < 0) position = 0;
    // The narrowing keeps the value, since it now lies within 0..length.
    stream->position = static_cast<int32_t>(position);
}

int32_t resourceTell(void* handle) {
    auto* stream = static_cast<MemoryStream*>(handle);
    return stream ? stream->position : 0;
}
