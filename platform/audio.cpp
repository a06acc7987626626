// The device calls on every system: the backend chosen at open, found in the table below, and the buffer
// bookkeeping that every backend shares.
#include <cstdio>
#include <new>

#include "platform/audio.h"
#include "platform/audio_backends.h"

namespace xmplayer {

// The backends, one line each; each table is defined in the backend's own file. A backend whose system is
// missing from the build still has its table there, one that never opens.
extern const AudioBackend nullAudioBackend;
#ifdef _WIN32
extern const AudioBackend winmmAudioBackend;
#else
extern const AudioBackend alsaAudioBackend;
#endif
extern const AudioBackend sdlAudioBackend;

namespace {

const AudioBackend* const BACKENDS[] = {
    &nullAudioBackend,
#ifdef _WIN32
    &winmmAudioBackend,
#else
    &alsaAudioBackend,
#endif
    &sdlAudioBackend,
};

const AudioBackend* findBackend(int32_t id) {
    for (const AudioBackend* backend : BACKENDS)
        if (backend->id == id) return backend;
    return nullptr;
}

constexpr uint32_t LOOP_FLAGS = AUDIO_BUFFER_BEGIN_LOOP | AUDIO_BUFFER_END_LOOP;

constexpr size_t DEVICE_NAME_BYTES = 256;
char systemDeviceName[DEVICE_NAME_BYTES] = "default";

}  // namespace

struct AudioDevice {
    const AudioBackend* backend;
    void* state;            // the backend's own device
    AudioBuffer* prepared;  // the one buffer lent to the device, from prepare to unprepare
    bool playing;
};

void audioSetSystemDevice(const char* name) {
    std::snprintf(systemDeviceName, sizeof systemDeviceName, "%s", name && *name ? name : "default");
}

const char* audioSystemDevice() { return systemDeviceName; }

int32_t audioResolveBackend(int32_t backend) { return backend == AUDIO_BACKEND_DEFAULT ? AUDIO_BACKEND_SYSTEM : backend; }

bool audioFormatSupported(const AudioFormat& format) {
    return format.framesPerSecond > 0 && format.channels >= 1 && format.channels <= 8 && format.bitsPerSample == 16;
}

AudioDevice* audioOpen(int32_t backend, const AudioFormat& format) {
    if (!audioFormatSupported(format)) return nullptr;
    const AudioBackend* chosen = findBackend(audioResolveBackend(backend));
    if (!chosen) return nullptr;
    auto* device = new (std::nothrow) AudioDevice{chosen, nullptr, nullptr, false};
    if (!device) return nullptr;
    device->state = chosen->open(format);
    if (!device->state) {
        delete device;
        return nullptr;
    }
    return device;
}

bool audioPrepare(AudioDevice* device, AudioBuffer* buffer) {
    if (!device || !buffer || !buffer->data || buffer->byteLength == 0 || device->prepared) return false;
    if (device->backend->prepare && !device->backend->prepare(device->state, buffer)) return false;
    device->prepared = buffer;
    buffer->flags |= AUDIO_BUFFER_PREPARED;
    return true;
}

bool audioWrite(AudioDevice* device, AudioBuffer* buffer) {
    if (!device || !buffer || device->playing || device->prepared != buffer) return false;
    if (!(buffer->flags & AUDIO_BUFFER_PREPARED) || (buffer->flags & LOOP_FLAGS) != LOOP_FLAGS) return false;
    if (!device->backend->start(device->state, buffer)) return false;
    device->playing = true;
    return true;
}

uint32_t audioGetPosition(AudioDevice* device) {
    if (!device || !device->playing) return 0;
    return device->backend->position(device->state);
}

void audioPublishWrites(AudioDevice* device) {
    if (device && device->playing && device->backend->publishWrites) device->backend->publishWrites(device->state);
}

uint64_t audioTakenFrames(AudioDevice* device) {
    if (!device || !device->playing) return 0;
    return device->backend->takenFrames(device->state);
}

void audioReset(AudioDevice* device) {
    if (!device || !device->playing) return;
    device->backend->stop(device->state);
    device->playing = false;
}

bool audioUnprepare(AudioDevice* device, AudioBuffer* buffer) {
    if (!device || !buffer || device->playing || device->prepared != buffer) return false;
    const bool released = !device->backend->unprepare || device->backend->unprepare(device->state, buffer);
    // The buffer is the caller's again whatever the device said: nothing plays it any more.
    device->prepared = nullptr;
    buffer->flags &= ~AUDIO_BUFFER_PREPARED;
    return released;
}

void audioClose(AudioDevice* device) {
    if (!device) return;
    audioReset(device);
    if (device->prepared) audioUnprepare(device, device->prepared);
    device->backend->close(device->state);
    delete device;
}

}  // namespace xmplayer
