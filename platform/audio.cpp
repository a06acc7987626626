// The device calls, dispatched to the backend chosen at open, and the buffer bookkeeping they share.
#include <new>

#include "platform/audio.h"
#include "platform/audio_backends.h"

namespace xmplayer {

struct AudioDevice {
    int32_t backend;  // AUDIO_BACKEND_SYSTEM or AUDIO_BACKEND_NULL
    NullAudio* nullDevice;
    AlsaAudio* alsaDevice;
    bool playing;
};

namespace {

constexpr uint32_t LOOP_FLAGS = AUDIO_BUFFER_BEGIN_LOOP | AUDIO_BUFFER_END_LOOP;

}  // namespace

AudioDevice* audioOpen(int32_t backend, const AudioFormat& format) {
    if (!audioFormatSupported(format)) return nullptr;
    backend = audioResolveBackend(backend);
    auto* device = new (std::nothrow) AudioDevice{};
    if (!device) return nullptr;
    device->backend = backend;
    if (backend == AUDIO_BACKEND_NULL)
        device->nullDevice = nullAudioOpen(format);
    else if (backend == AUDIO_BACKEND_SYSTEM)
        device->alsaDevice = alsaAudioOpen(format);
    if (!device->nullDevice && !device->alsaDevice) {
        delete device;
        return nullptr;
    }
    return device;
}

bool audioPrepare(AudioDevice* device, AudioBuffer* buffer) {
    if (!device || !buffer || !buffer->data || buffer->byteLength == 0) return false;
    buffer->flags |= AUDIO_BUFFER_PREPARED;
    return true;
}

bool audioWrite(AudioDevice* device, AudioBuffer* buffer) {
    if (!device || !buffer || device->playing) return false;
    if (!(buffer->flags & AUDIO_BUFFER_PREPARED) || (buffer->flags & LOOP_FLAGS) != LOOP_FLAGS) return false;
    if (device->nullDevice)
        nullAudioStart(device->nullDevice);
    else if (!alsaAudioStart(device->alsaDevice, buffer->data, buffer->byteLength))
        return false;
    device->playing = true;
    return true;
}

uint32_t audioGetPosition(AudioDevice* device) {
    if (!device || !device->playing) return 0;
    return device->nullDevice ? nullAudioPosition(device->nullDevice) : alsaAudioPosition(device->alsaDevice);
}

void audioPublishWrites(AudioDevice* device) {
    if (device && device->alsaDevice) alsaAudioPublishWrites(device->alsaDevice);
}

// The null device takes nothing ahead: its clock is all there is.
uint64_t audioTakenFrames(AudioDevice* device) {
    if (!device || !device->playing) return 0;
    return device->nullDevice ? nullAudioFrames(device->nullDevice) : alsaAudioTakenFrames(device->alsaDevice);
}

void audioReset(AudioDevice* device) {
    if (!device || !device->playing) return;
    if (device->nullDevice)
        nullAudioStop(device->nullDevice);
    else
        alsaAudioStop(device->alsaDevice);
    device->playing = false;
}

bool audioUnprepare(AudioDevice* device, AudioBuffer* buffer) {
    if (!device || !buffer || device->playing) return false;
    buffer->flags &= ~AUDIO_BUFFER_PREPARED;
    return true;
}

void audioClose(AudioDevice* device) {
    if (!device) return;
    audioReset(device);
    if (device->nullDevice) nullAudioClose(device->nullDevice);
    if (device->alsaDevice) alsaAudioClose(device->alsaDevice);
    delete device;
}

}  // namespace xmplayer
