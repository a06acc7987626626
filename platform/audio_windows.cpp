// The device calls on Windows. The system backend is the wave-output service (WinMM), onto which the calls
// map one to one: the default device through the wave mapper, without a callback, one prepared header
// that loops without end, and a byte clock read with TIME_BYTES. The null backend is the shared one.
#include <windows.h>
#include <mmsystem.h>

#include <new>

#include "platform/audio.h"
#include "platform/audio_backends.h"

namespace xmplayer {

struct AudioDevice {
    HWAVEOUT wave;  // the system backend, or null
    NullAudio* nullDevice;
    uint32_t bytesPerFrame;
    uint32_t framesPerSecond;
    uint64_t positionBytes;      // the position followed past its 32-bit wrap, for audioTakenFrames
    uint32_t lastPositionBytes;
    // The header handed to the wave device: it must stay in place from prepare to unprepare, so the device
    // owns it and copies the caller's buffer into it. One buffer at a time.
    WAVEHDR header;
    AudioBuffer* prepared;
    bool playing;
};

namespace {

constexpr uint32_t LOOP_FLAGS = AUDIO_BUFFER_BEGIN_LOOP | AUDIO_BUFFER_END_LOOP;
static_assert(AUDIO_BUFFER_PREPARED == WHDR_PREPARED && AUDIO_BUFFER_BEGIN_LOOP == WHDR_BEGINLOOP &&
              AUDIO_BUFFER_END_LOOP == WHDR_ENDLOOP);

HWAVEOUT openWave(const AudioFormat& format) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.framesPerSecond;
    wave.nBlockAlign = static_cast<WORD>(format.channels * (format.bitsPerSample / 8u));
    wave.nAvgBytesPerSec = format.framesPerSecond * wave.nBlockAlign;
    wave.wBitsPerSample = format.bitsPerSample;
    wave.cbSize = 0;
    HWAVEOUT handle = nullptr;
    if (waveOutOpen(&handle, WAVE_MAPPER, &wave, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return nullptr;
    return handle;
}

}  // namespace

AudioDevice* audioOpen(int32_t backend, const AudioFormat& format) {
    if (!audioFormatSupported(format)) return nullptr;
    backend = audioResolveBackend(backend);
    auto* device = new (std::nothrow) AudioDevice{};
    if (!device) return nullptr;
    device->bytesPerFrame = format.channels * (format.bitsPerSample / 8u);
    device->framesPerSecond = format.framesPerSecond;
    if (backend == AUDIO_BACKEND_NULL)
        device->nullDevice = nullAudioOpen(format);
    else if (backend == AUDIO_BACKEND_SYSTEM)
        device->wave = openWave(format);
    if (!device->nullDevice && !device->wave) {
        delete device;
        return nullptr;
    }
    return device;
}

bool audioPrepare(AudioDevice* device, AudioBuffer* buffer) {
    if (!device || !buffer || !buffer->data || buffer->byteLength == 0 || device->prepared) return false;
    if (device->wave) {
        device->header = WAVEHDR{};
        device->header.lpData = reinterpret_cast<LPSTR>(buffer->data);
        device->header.dwBufferLength = buffer->byteLength;
        device->header.dwFlags = buffer->flags & LOOP_FLAGS;
        device->header.dwLoops = buffer->loops;
        if (waveOutPrepareHeader(device->wave, &device->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
    }
    device->prepared = buffer;
    buffer->flags |= AUDIO_BUFFER_PREPARED;
    return true;
}

bool audioWrite(AudioDevice* device, AudioBuffer* buffer) {
    if (!device || !buffer || device->playing || device->prepared != buffer) return false;
    if (!(buffer->flags & AUDIO_BUFFER_PREPARED) || (buffer->flags & LOOP_FLAGS) != LOOP_FLAGS) return false;
    if (device->nullDevice)
        nullAudioStart(device->nullDevice);
    else if (waveOutWrite(device->wave, &device->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
        return false;
    device->playing = true;
    return true;
}

uint32_t audioGetPosition(AudioDevice* device) {
    if (!device || !device->playing) return 0;
    if (device->nullDevice) return nullAudioPosition(device->nullDevice);
    MMTIME time{};
    time.wType = TIME_BYTES;
    if (waveOutGetPosition(device->wave, &time, sizeof(MMTIME)) != MMSYSERR_NOERROR) return 0;
    // A driver that cannot count bytes answers in the nearest format it has; samples are frames here.
    if (time.wType == TIME_SAMPLES) return time.u.sample * device->bytesPerFrame;
    return time.wType == TIME_BYTES ? time.u.cb : 0;
}

// The wave device reads the buffer in the system's own code: nothing to order here.
void audioPublishWrites(AudioDevice*) {}

// The wave device reads the looping buffer itself, a driver's buffer ahead of what is heard; how much is
// not told, so a tenth of a second is assumed. The position is followed in 64 bits as the player does.
uint64_t audioTakenFrames(AudioDevice* device) {
    if (!device || !device->playing) return 0;
    if (device->nullDevice) return nullAudioFrames(device->nullDevice);
    const uint32_t bytes = audioGetPosition(device);
    device->positionBytes += static_cast<uint32_t>(bytes - device->lastPositionBytes);
    device->lastPositionBytes = bytes;
    return device->positionBytes / device->bytesPerFrame + device->framesPerSecond / 10;
}

void audioReset(AudioDevice* device) {
    if (!device || !device->playing) return;
    if (device->nullDevice)
        nullAudioStop(device->nullDevice);
    else
        waveOutReset(device->wave);
    device->playing = false;
    device->positionBytes = 0;
    device->lastPositionBytes = 0;
}

bool audioUnprepare(AudioDevice* device, AudioBuffer* buffer) {
    if (!device || !buffer || device->playing || device->prepared != buffer) return false;
    bool released = !device->wave ||
                    waveOutUnprepareHeader(device->wave, &device->header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
    // The buffer is the caller's again whatever the device said: nothing plays it any more.
    device->prepared = nullptr;
    buffer->flags &= ~AUDIO_BUFFER_PREPARED;
    return released;
}

void audioClose(AudioDevice* device) {
    if (!device) return;
    audioReset(device);
    if (device->prepared) audioUnprepare(device, device->prepared);
    if (device->nullDevice) nullAudioClose(device->nullDevice);
    if (device->wave) waveOutClose(device->wave);
    delete device;
}

}  // namespace xmplayer
