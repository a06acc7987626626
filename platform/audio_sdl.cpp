// Audio output through SDL2: its default output device (or the driver SDL_AUDIODRIVER names), fed from
// SDL's audio callback. Like ALSA, SDL has no looping buffer of its own: the callback copies the next
// stretch of the looping buffer into SDL's, on SDL's thread, and publishes what it has taken. Only SDL's
// audio subsystem is started, once per device (SDL counts them), so a host that uses SDL itself keeps it.
//
// libSDL2 is not linked: it is loaded the first time an SDL device opens, and kept for the life of the
// process. Linked, it and the twenty libraries behind it would load at the start of every program, which
// almost never plays on this device. SDL's header gives the types and the functions' signatures only.
#include "platform/audio_backends.h"

#if XMPLAYER_HAVE_SDL

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace xmplayer {

namespace {

struct SdlAudio {
    SDL_AudioDeviceID id;
    uint32_t bytesPerFrame;
    uint32_t bufferFrames;  // SDL's buffer, what one callback asks for
    // Set by start while the device is paused and read by the callback only: pausing and resuming take the
    // device's lock, which the callback runs under, so it sees them.
    const uint8_t* data;
    uint32_t dataFrames;
    uint64_t handedFrames;  // frames copied into SDL's buffers since the start
    // Bytes audible since the start, published by the callback.
    std::atomic<uint64_t> audibleBytes;
    // Frames the callback has taken, and those it takes with its next call: published before it copies.
    std::atomic<uint64_t> takenFrames;
    // Raised by the buffer's writer on every position read, and taken by the callback before each copy, as
    // the ALSA feeder does: the writer only writes parts the position has passed, which the callback reads
    // again only a whole buffer later, so the copy is ordered after those writes.
    std::atomic<uint32_t> handOver;
};

// Loading libSDL2, starting and ending SDL's audio subsystem and opening and closing its devices are not
// safe from two threads at once, and players on separate threads may do so; none of it is on the
// rendering path.
std::mutex sdlCalls;

// The SDL functions the backend calls, looked up in the loaded library (with the signatures of SDL's
// header); all set once sdlLibrary is, and never changed after.
struct SdlFunctions {
    decltype(&SDL_InitSubSystem) initSubSystem;
    decltype(&SDL_QuitSubSystem) quitSubSystem;
    decltype(&SDL_OpenAudioDevice) openAudioDevice;
    decltype(&SDL_PauseAudioDevice) pauseAudioDevice;
    decltype(&SDL_CloseAudioDevice) closeAudioDevice;
};

// The runtime package's name first, then the development link's.
constexpr const char* SDL_LIBRARY_NAMES[] = {"libSDL2-2.0.so.0", "libSDL2.so"};

// Guarded by sdlCalls. Null until a load succeeds; a failed load is tried again at the next open.
void* sdlLibrary = nullptr;
SdlFunctions sdl{};

template <typename Function>
bool lookUp(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Loads libSDL2 and looks up every function, or leaves nothing loaded. Called with sdlCalls held.
bool loadSdl() {
    if (sdlLibrary) return true;
    void* library = nullptr;
    for (const char* name : SDL_LIBRARY_NAMES) {
        library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library) break;
    }
    if (!library) return false;
    SdlFunctions found{};
    if (!lookUp(library, "SDL_InitSubSystem", found.initSubSystem) ||
        !lookUp(library, "SDL_QuitSubSystem", found.quitSubSystem) ||
        !lookUp(library, "SDL_OpenAudioDevice", found.openAudioDevice) ||
        !lookUp(library, "SDL_PauseAudioDevice", found.pauseAudioDevice) ||
        !lookUp(library, "SDL_CloseAudioDevice", found.closeAudioDevice)) {
        dlclose(library);
        return false;
    }
    sdl = found;
    sdlLibrary = library;
    return true;
}

// SDL's buffer when the player leaves the latency to us: 2048 frames, 46 ms at 44100 Hz, small against
// the ring and large enough for a busy machine. Otherwise the largest power of two within half the latency
// asked for (one buffer plays while the callback fills the next), and at least 256 frames.
constexpr uint32_t DEFAULT_BUFFER_FRAMES = 2048;
constexpr uint32_t MIN_BUFFER_FRAMES = 256;
constexpr uint32_t MAX_BUFFER_FRAMES = 8192;

uint32_t bufferFramesFor(const AudioFormat& format) {
    if (format.latencyMs == 0) return DEFAULT_BUFFER_FRAMES;
    const uint64_t half = uint64_t{format.framesPerSecond} * format.latencyMs / 2000;
    uint32_t frames = MIN_BUFFER_FRAMES;
    while (frames < MAX_BUFFER_FRAMES && frames * 2u <= half) frames *= 2;
    return frames;
}

SdlAudio* self(void* device) { return static_cast<SdlAudio*>(device); }

// SDL asks for the next buffer once it has taken the last one: what was handed before counts as audible
// (SDL tells nothing of the device's own delay). The position therefore never passes what was copied.
void SDLCALL feed(void* parameter, Uint8* stream, int length) {
    auto* device = static_cast<SdlAudio*>(parameter);
    const uint32_t frames = static_cast<uint32_t>(length) / device->bytesPerFrame;
    device->audibleBytes.store(device->handedFrames * device->bytesPerFrame, std::memory_order_release);
    device->takenFrames.store(device->handedFrames + frames + std::max(frames, device->bufferFrames),
                              std::memory_order_release);
    device->handOver.load(std::memory_order_acquire);
    uint8_t* out = stream;
    for (uint32_t left = frames; left > 0;) {
        const uint32_t offset = static_cast<uint32_t>(device->handedFrames % device->dataFrames);
        const uint32_t piece = std::min(left, device->dataFrames - offset);
        std::memcpy(out, device->data + static_cast<size_t>(offset) * device->bytesPerFrame,
                    static_cast<size_t>(piece) * device->bytesPerFrame);
        out += static_cast<size_t>(piece) * device->bytesPerFrame;
        device->handedFrames += piece;
        left -= piece;
    }
    // A buffer that is not a whole number of frames: silence for the part frame.
    std::memset(out, 0, static_cast<size_t>(length) - static_cast<size_t>(out - stream));
}

void* openDevice(const AudioFormat& format) {
    auto* device = new (std::nothrow) SdlAudio{};
    if (!device) return nullptr;
    device->bytesPerFrame = format.channels * 2u;
    device->bufferFrames = bufferFramesFor(format);
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(format.framesPerSecond);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(format.channels);
    wanted.samples = static_cast<Uint16>(device->bufferFrames);
    wanted.callback = feed;
    wanted.userdata = device;
    std::lock_guard<std::mutex> calls(sdlCalls);
    // No libSDL2 on this system, or one without these functions: the device does not open.
    if (!loadSdl() || sdl.initSubSystem(SDL_INIT_AUDIO) != 0) {
        delete device;
        return nullptr;
    }
    // No changes allowed: SDL converts our format to the device's own. The device opens paused; SDL plays
    // silence until start.
    SDL_AudioSpec obtained{};
    device->id = sdl.openAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device->id == 0) {
        sdl.quitSubSystem(SDL_INIT_AUDIO);
        delete device;
        return nullptr;
    }
    return device;
}

bool start(void* handle, AudioBuffer* buffer) {
    SdlAudio* device = self(handle);
    if (buffer->byteLength < device->bytesPerFrame) return false;
    device->data = buffer->data;
    device->dataFrames = buffer->byteLength / device->bytesPerFrame;
    device->handedFrames = 0;
    device->audibleBytes.store(0);
    device->takenFrames.store(device->bufferFrames);
    sdl.pauseAudioDevice(device->id, 0);
    return true;
}

uint32_t position(void* handle) {
    SdlAudio* device = self(handle);
    device->handOver.fetch_add(1, std::memory_order_release);
    return static_cast<uint32_t>(device->audibleBytes.load(std::memory_order_acquire));
}

uint64_t takenFrames(void* device) { return self(device)->takenFrames.load(std::memory_order_acquire); }

void publishWrites(void* device) { self(device)->handOver.fetch_add(1, std::memory_order_release); }

// Pausing waits for a running callback to return, and a paused device calls it no more.
void stop(void* handle) {
    SdlAudio* device = self(handle);
    sdl.pauseAudioDevice(device->id, 1);
    device->audibleBytes.store(0);
}

void closeDevice(void* handle) {
    SdlAudio* device = self(handle);
    {
        std::lock_guard<std::mutex> calls(sdlCalls);
        sdl.closeAudioDevice(device->id);
        sdl.quitSubSystem(SDL_INIT_AUDIO);
    }
    delete device;
}

}  // namespace

extern const AudioBackend sdlAudioBackend{.id = AUDIO_BACKEND_SDL,
                                          .open = openDevice,
                                          .start = start,
                                          .position = position,
                                          .takenFrames = takenFrames,
                                          .publishWrites = publishWrites,
                                          .stop = stop,
                                          .close = closeDevice};

}  // namespace xmplayer
#else  // SDL2 not in this build: its backend never opens

namespace xmplayer {

extern const AudioBackend sdlAudioBackend = unavailableAudioBackend(AUDIO_BACKEND_SDL);

}  // namespace xmplayer
#endif
