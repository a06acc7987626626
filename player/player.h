// The replay library's public interface: install stream functions, load a module, play it on the audio
// device or render it offline, ask where the audible music is, and free it. One song plays at a time.
#pragma once

#include <cstdint>

struct Song;

// --- Stream functions: the library reads every song through these five host functions. ---
using StreamOpenFunction = void* (*)(const char* name);  // null when the source cannot be opened
using StreamCloseFunction = void (*)(void* handle);
using StreamReadFunction = int32_t (*)(void* buffer, int32_t count, void* handle);  // bytes delivered
using StreamSeekFunction = void (*)(void* handle, int32_t offset, uint8_t mode);    // 0 start, 1 current, 2 end
using StreamTellFunction = int32_t (*)(void* handle);

// Installs the table as a whole; any null argument leaves the library with no stream functions.
void setStreamCallbacks(StreamOpenFunction open, StreamCloseFunction close, StreamReadFunction read,
                        StreamSeekFunction seek, StreamTellFunction tell);

// --- Loading. ---
// Optional host source of sample data: writes byteCount bytes of plain (not delta-coded) PCM in the
// sample's own width into buffer.
using SampleLoadCallback = void (*)(uint8_t* buffer, int32_t byteCount, int32_t bits, int32_t instrument,
                                    int32_t sample);

// Opens `name` through the stream functions and reads an XM module. Null on any failure.
Song* loadSong(const char* name, SampleLoadCallback sampleLoadCallback);
// Stops playback and releases the song with everything it owns. False for null.
bool freeSong(Song* song);

// --- Playback on the audio device. ---
bool playSong(Song* song);  // true when the device plays and the refill thread runs
bool stopSong(Song* song);  // false only for null; ends whatever playback runs

// Order, row and time (ms) of the block the device is playing now.
int32_t getOrder(Song* song);
int32_t getRow(Song* song);
int32_t getTime(Song* song);

// What the song had reached at the end of one rendered block.
struct PositionRecord {
    uint8_t order;  // low 8 bits of the order
    uint8_t row;    // low 8 bits of the row
    int32_t timeMs;
};
