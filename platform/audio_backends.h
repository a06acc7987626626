// What each audio backend provides to the dispatch in audio.cpp. Internal to the platform layer.
//
// A backend is a table of functions over a device of its own kind, defined (extern) in the backend's own
// file (audio_null.cpp, audio_alsa.cpp, audio_winmm.cpp, audio_sdl.cpp) and listed in audio.cpp. The
// dispatch does what every backend shares: it checks the calls' arguments and their order (one prepared
// looping buffer, started once, stopped before it is given back), so a backend's functions are only called
// on a device it opened, in that order, and only talk to their system.
#pragma once

#include <cstdint>

#include "platform/audio.h"

namespace xmplayer {

struct AudioBackend {
    int32_t id = 0;  // the AUDIO_BACKEND_ constant it answers to
    // Each backend gives every function but the optional ones; the designated initializers of its table
    // leave the rest null.
    //
    // A device for the format (already checked with audioFormatSupported), or null when none can be
    // opened here, including when the backend was not built in.
    void* (*open)(const AudioFormat& format) = nullptr;
    // Optional: the buffer is lent to the device from prepare to unprepare (a system that wants to know
    // it in advance). Unprepare is called once the device has stopped, and the buffer is the caller's
    // again whatever it answers.
    bool (*prepare)(void* device, AudioBuffer* buffer) = nullptr;
    bool (*unprepare)(void* device, AudioBuffer* buffer) = nullptr;
    // Starts playing the prepared buffer from its frame 0, looping without end.
    bool (*start)(void* device, AudioBuffer* buffer) = nullptr;
    // What audioGetPosition and audioTakenFrames say, while the device plays.
    uint32_t (*position)(void* device) = nullptr;
    uint64_t (*takenFrames)(void* device) = nullptr;
    // Optional: for a device that reads the buffer in our own code and must be told what was written.
    void (*publishWrites)(void* device) = nullptr;
    // Stops playing: the buffer is no longer read once it returns.
    void (*stop)(void* device) = nullptr;
    void (*close)(void* device) = nullptr;
};

// The table of a backend that was not built in: it never opens, so nothing else of it is called.
constexpr AudioBackend unavailableAudioBackend(int32_t id) {
    return AudioBackend{.id = id, .open = [](const AudioFormat&) -> void* { return nullptr; }};
}

// The name set with audioSetSystemDevice, "default" unless a tool chose another.
const char* audioSystemDevice();

// 16-bit samples, 1 to 8 channels, any rate above 0: what every backend takes.
bool audioFormatSupported(const AudioFormat& format);

}  // namespace xmplayer
