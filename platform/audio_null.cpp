// The null audio device: plays nothing, but its byte clock runs like a real device's, so the refill thread
// paces itself exactly as it would with sound. The clock can be replaced for tests.
#include <time.h>

#include <atomic>
#include <new>

#include "platform/audio_backends.h"

namespace xmplayer {

namespace {

struct NullAudio {
    uint32_t framesPerSecond;
    uint32_t bytesPerFrame;
    uint64_t startNs;
};

uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

std::atomic<AudioClockFunction> nullClock{monotonicNs};

uint64_t nowNs() { return nullClock.load()(); }

NullAudio* self(void* device) { return static_cast<NullAudio*>(device); }

void* openDevice(const AudioFormat& format) {
    return new (std::nothrow) NullAudio{format.framesPerSecond, format.channels * (format.bitsPerSample / 8u), 0};
}

bool start(void* device, AudioBuffer*) {
    self(device)->startNs = nowNs();
    return true;
}

// The null device takes nothing ahead: its clock is all there is.
uint64_t takenFrames(void* device) {
    const NullAudio* null = self(device);
    const uint64_t now = nowNs();
    const uint64_t elapsed = now > null->startNs ? now - null->startNs : 0;
    // Whole seconds and the rest apart, so that the product cannot overflow for centuries of playback.
    return elapsed / 1000000000ULL * null->framesPerSecond +
           elapsed % 1000000000ULL * null->framesPerSecond / 1000000000ULL;
}

uint32_t position(void* device) { return static_cast<uint32_t>(takenFrames(device) * self(device)->bytesPerFrame); }

void stop(void*) {}

void closeDevice(void* device) { delete self(device); }

}  // namespace

void audioSetNullClock(AudioClockFunction nanoseconds) { nullClock.store(nanoseconds ? nanoseconds : monotonicNs); }

extern const AudioBackend nullAudioBackend{.id = AUDIO_BACKEND_NULL,
                                           .open = openDevice,
                                           .start = start,
                                           .position = position,
                                           .takenFrames = takenFrames,
                                           .stop = stop,
                                           .close = closeDevice};

}  // namespace xmplayer
