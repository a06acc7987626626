// The front end's stream functions: they serve the song embedded in the program image ("XMFILE" of
// type "XM") to the replay library, which reads every song through such a table.
#pragma once

#include <cstdint>

// One open view of the embedded song. position never exceeds length and never drops below 0.
struct MemoryStream {
    int32_t length;       // size of the resource in bytes
    int32_t position;     // offset of the next byte to read; 0 after open
    const uint8_t* data;  // first byte of the resource; read-only, borrowed for the life of the process
};

// Opens the embedded song whatever the name. A missing resource gives an empty stream (length 0, null
// data), so the load fails at its signature test. Null only when memory runs out.
void* resourceOpen(const char* name);
void resourceClose(void* handle);
// Copies up to count bytes from the position on; fewer at the end of the data, 0 at the end or for a
// count below 1.
int32_t resourceRead(void* buffer, int32_t count, void* handle);
// Mode 0 from the start, 1 from the current position, 2 from the end; any other mode stays put. The
// result is clamped to the resource: past the end lands on the end, before the start on 0.
void resourceSeek(void* handle, int32_t offset, uint8_t mode);
int32_t resourceTell(void* handle);
