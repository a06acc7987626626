// The audio device as the output ring relies on it. The calls keep the shape of a wave-output service, so
// that such a service maps onto them one to one: open a device for a format, prepare one buffer, write it
// (it then plays in a loop without end, starting at its frame 0), read the bytes played since the write,
// reset (stop and give the buffer back), unprepare, close.
#pragma once

#include <cstdint>

namespace xmplayer {

struct AudioDevice;

// Backends. The default one is the system's output.
constexpr int32_t AUDIO_BACKEND_DEFAULT = 0;
constexpr int32_t AUDIO_BACKEND_SYSTEM = 1;  // the system's default output device (ALSA "default" here)
constexpr int32_t AUDIO_BACKEND_NULL = 2;    // no sound; the byte clock runs in real time
constexpr int32_t AUDIO_BACKEND_SDL = 3;     // SDL2's default output (its driver as SDL_AUDIODRIVER says)

struct AudioFormat {
    uint32_t framesPerSecond;
    uint16_t channels;
    uint16_t bitsPerSample;  // 16: signed, native byte order
    uint32_t latencyMs = 0;  // how much the device may queue ahead of what is heard; 0: its own choice
};

// Flags of AudioBuffer.flags; the values are those of the wave-output header.
constexpr uint32_t AUDIO_BUFFER_PREPARED = 0x2;
constexpr uint32_t AUDIO_BUFFER_BEGIN_LOOP = 0x4;
constexpr uint32_t AUDIO_BUFFER_END_LOOP = 0x8;

// The one buffer handed to the device. It must stay allocated from audioPrepare to audioUnprepare.
struct AudioBuffer {
    uint8_t* data;
    uint32_t byteLength;  // a whole number of frames
    uint32_t flags;
    uint32_t loops;  // with both loop flags: how often to play; 0xFFFFFFFF and every value here loop without end
};

// Resolves AUDIO_BACKEND_DEFAULT to the system's output; other values come back as they are.
int32_t audioResolveBackend(int32_t backend);

// The system device the system backend opens from now on ("default", the system's default output, unless
// a tool names another); null restores "default". The name is copied.
void audioSetSystemDevice(const char* name);

// Null when the backend is unknown or not built in, the format is not supported or the device cannot be
// opened.
AudioDevice* audioOpen(int32_t backend, const AudioFormat& format);
// Lends the buffer to the device; one at a time: false while another is prepared.
bool audioPrepare(AudioDevice* device, AudioBuffer* buffer);
// Starts playing the prepared buffer from its frame 0, in a loop without end. Only looping buffers (both
// loop flags) are supported; false otherwise or when something already plays.
bool audioWrite(AudioDevice* device, AudioBuffer* buffer);
// Bytes audible since audioWrite: an unsigned 32-bit count that wraps at 2^32. 0 when nothing plays.
// Calling it also tells the device that the caller has finished writing the parts of the buffer that lie
// behind the position it saw last; the caller must not write parts the device has not yet played.
uint32_t audioGetPosition(AudioDevice* device);
// Tells the device that the caller has finished writing what it wrote to the buffer so far, as reading the
// position does, without reading it: a writer that rewrites parts ahead of the position calls it after each.
void audioPublishWrites(AudioDevice* device);
// How far into the buffer the device may have read: the frames since audioWrite that it has taken, or may
// take with its next read, from the buffer looping without end. Parts of the buffer farther ahead may still
// be rewritten, and what is written there is heard.
uint64_t audioTakenFrames(AudioDevice* device);
// Stops playing; the buffer is no longer read once this returns. The position goes back to 0.
void audioReset(AudioDevice* device);
bool audioUnprepare(AudioDevice* device, AudioBuffer* buffer);
void audioClose(AudioDevice* device);

// The null device's clock in nanoseconds (any origin, never going backward). Null restores the system's
// monotonic clock. Lets tests move the byte clock at will, for example to just before the 2^32-byte wrap.
using AudioClockFunction = uint64_t (*)();
void audioSetNullClock(AudioClockFunction nanoseconds);

}  // namespace xmplayer
