// The null audio device: plays nothing, but its byte clock runs like a real device's, so the refill thread
// paces itself exactly as it would with sound. The clock can be replaced for tests.
#include <time.h>

#include <atomic>
#include <new>

#include "platform/audio_backends.h"

namespace xmplayer {

struct NullAudio {
    uint32_t framesPerSecond;
    uint32_t bytesPerFrame;
    uint64_t startNs;
};

namespace {

uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

std::atomic<AudioClockFunction> nullClock{monotonicNs};

uint64_t nowNs() { return nullClock.load()(); }

}  // namespace

void audioSetNullClock(AudioClockFunction nanoseconds) { nullClock.store(nanoseconds ? nanoseconds : monotonicNs); }

NullAudio* nullAudioOpen(const AudioFormat& format) {
    return new (std::nothrow) NullAudio{format.framesPerSecond, format.channels * (format.bitsPerSample / 8u), 0};
}

void nullAudioStart(NullAudio* device) { device->startNs = nowNs(); }

uint64_t nullAudioFrames(NullAudio* device) {
    uint64_t now = nowNs();
    uint64_t elapsed = now > device->startNs ? now - device->startNs : 0;
    // Whole seconds and the rest apart, so that the product cannot overflow for centuries of playback.
    return elapsed / 1000000000ULL * device->framesPerSecond +
           elapsed % 1000000000ULL * device->framesPerSecond / 1000000000ULL;
}

uint32_t nullAudioPosition(NullAudio* device) {
    return static_cast<uint32_t>(nullAudioFrames(device) * device->bytesPerFrame);
}

void nullAudioStop(NullAudio*) {}

void nullAudioClose(NullAudio* device) { delete device; }

}  // namespace xmplayer
