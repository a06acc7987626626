// The replay library's public interface: install stream functions, load a module, play it on the audio
// device or render it offline, ask where the audible music is, and free it. One song plays at a time.
#pragma once

#include <cstdint>

namespace xmplayer {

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

// --- Choice of audio device, for hosts and tools. Takes effect at the next playSong. ---
constexpr int32_t AUDIO_DEVICE_DEFAULT = 0;  // the system's output
constexpr int32_t AUDIO_DEVICE_SYSTEM = 1;   // the system's default output device
constexpr int32_t AUDIO_DEVICE_NULL = 2;     // no sound; playback runs at the pace of a real device
// False (and the choice kept) for any other value.
bool selectAudioDevice(int32_t device);
// For tests: the null device's clock in nanoseconds (any origin, never going backward), so that a test can
// move playback at will. Null restores the system's monotonic clock.
using NullAudioClockFunction = uint64_t (*)();
void setNullAudioClock(NullAudioClockFunction nanoseconds);

// --- Offline rendering: the song from its start, through the same block renderer and the same reset as
// playSong, into the caller's memory, with no device and no thread. The frames come out exactly as a
// device would be fed them. ---

// Ends any playback, resets the song as playSong does and allocates the render buffers once. False for a
// null song or when memory runs out (stopSong then releases what was allocated).
bool beginRender(Song* song);
// Frames per second of the rendered output (44100), and stereo frames per rendered block (884).
int32_t renderFrameRate();
int32_t renderBlockFrames();
// Renders the next block: renderBlockFrames() frames of 16-bit stereo, left then right, into pcm (which may
// be null), and its record into *record (which may be null). False when no offline render runs.
bool renderNextBlock(int16_t* pcm, PositionRecord* record);
// The whole job in one call: renders `frames` frames from the song's start into pcm, stores the records of
// the first recordCapacity blocks and ends the render. Returns the number of blocks rendered (the last one
// may be cut short in pcm), or -1 for bad arguments or when memory runs out.
int32_t renderSong(Song* song, int16_t* pcm, int32_t frames, PositionRecord* records, int32_t recordCapacity);

// --- Why the last loadSong failed, for hosts that tell their users. ---
constexpr int32_t LOAD_ERROR_NONE = 0;              // the last load succeeded, or none has run
constexpr int32_t LOAD_ERROR_NO_STREAM = 1;         // no complete table of stream functions is installed
constexpr int32_t LOAD_ERROR_OPEN = 2;              // the stream's open function returned null
constexpr int32_t LOAD_ERROR_SIGNATURE = 3;         // the stream does not start with "Extended Module: "
constexpr int32_t LOAD_ERROR_TRUNCATED = 4;         // the stream ends inside `item`
constexpr int32_t LOAD_ERROR_TOO_MANY_SAMPLES = 5;  // `instrument` declares `value` samples (at most 16)
constexpr int32_t LOAD_ERROR_REFUSED_VALUE = 6;     // `item` holds `value`, which the library does not take
constexpr int32_t LOAD_ERROR_OUT_OF_MEMORY = 7;     // an allocation for `item` failed

struct LoadError {
    int32_t code;        // LOAD_ERROR_*
    const char* item;    // what was being read or what was refused, in words ("pattern cells"); never null
    int32_t pattern;     // 0-based pattern index the failure lies in, -1 for none
    int32_t instrument;  // 0-based instrument index, -1 for none
    int32_t sample;      // 0-based sample slot of that instrument, -1 for none
    int64_t offset;      // stream offset of the failing read (where `item` or its part starts), -1 for none
    int64_t value;       // the refused value or the declared sample count; 0 otherwise
};

// The failure of the most recent loadSong (code LOAD_ERROR_NONE after a successful one). The record's text
// is static.
LoadError getLoadError();

// --- The length of one pass through the song, for progress displays, render lengths and games. ---
// A pass runs from the song's start to the first row start that repeats an earlier one: the same order and
// row with the same pattern loops running (a row played again inside an E6x loop is not a repeat), so it
// ends where the song would continue at its restart position or jump back for good. Jumps, breaks, loops,
// speed, tempo and pattern delays count exactly as they play.
struct SongLength {
    int64_t frames;  // output frames of the pass at renderFrameRate(): the exact length
    double seconds;  // frames / renderFrameRate()
    int32_t rows;    // rows played, a looped row once for each time it plays
    int32_t timeMs;  // the song clock (getTime, PositionRecord.timeMs) when the pass ends: it counts each
                     // mixing run's milliseconds rounded down, so it runs a little slower than `seconds`
    bool complete;   // false: no row repeated within the limits below, and the pass is cut there
};
// A song that does not come back to a row it has played is cut at whichever limit comes first.
constexpr int32_t SONG_LENGTH_LIMIT_SECONDS = 3600;
constexpr int32_t SONG_LENGTH_LIMIT_ROWS = 1 << 20;
constexpr int32_t SONG_LENGTH_LIMIT_TICKS = 1 << 20;  // binds only with header tempos far above 255 bpm

// Runs the song's tick handler from the start without mixing and fills *length. Leaves the song and the
// voice and channel records as it found them. False for a null argument, while a song plays or an offline
// render runs (also after a playSong that failed, until stopSong), or when memory runs out.
bool getSongLength(Song* song, SongLength* length);

// --- Level meters. ---
// How loud each channel is in the block being heard (the block whose position getOrder, getRow and
// getTime report; during an offline render the block rendered last), estimated at the block's end from the
// channel's voices without mixing again: the largest sample value of the stretch just played times the
// voice's current left and right gains, on the 16-bit output scale (0 silent, up to 32767). Fills
// levels[0 .. min(channels, capacity) - 1] and returns the song's channel count (at most 32); 0 when
// nothing plays or renders.
int32_t getChannelLevels(Song* song, uint16_t* levels, int32_t capacity);

}  // namespace xmplayer
