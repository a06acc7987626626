// The system backend on Windows: the wave-output service (WinMM), onto which the device calls map one to
// one: the default device through the wave mapper, without a callback, one prepared header that loops
// without end, and a byte clock read with TIME_BYTES.
#include <windows.h>
#include <mmsystem.h>

#include <new>

#include "platform/audio_backends.h"

namespace xmplayer {

namespace {

struct WinmmAudio {
    HWAVEOUT wave;
    uint32_t bytesPerFrame;
    uint32_t framesPerSecond;
    uint64_t positionBytes;  // the position followed past its 32-bit wrap, for takenFrames
    uint32_t lastPositionBytes;
    // The header handed to the wave device: it must stay in place from prepare to unprepare, so the device
    // owns it and points it at the caller's buffer.
    WAVEHDR header;
};

constexpr uint32_t LOOP_FLAGS = AUDIO_BUFFER_BEGIN_LOOP | AUDIO_BUFFER_END_LOOP;
static_assert(AUDIO_BUFFER_PREPARED == WHDR_PREPARED && AUDIO_BUFFER_BEGIN_LOOP == WHDR_BEGINLOOP &&
              AUDIO_BUFFER_END_LOOP == WHDR_ENDLOOP);

WinmmAudio* self(void* device) { return static_cast<WinmmAudio*>(device); }

void* openDevice(const AudioFormat& format) {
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
    auto* device = new (std::nothrow) WinmmAudio{};
    if (!device) {
        waveOutClose(handle);
        return nullptr;
    }
    device->wave = handle;
    device->bytesPerFrame = wave.nBlockAlign;
    device->framesPerSecond = format.framesPerSecond;
    return device;
}

bool prepare(void* handle, AudioBuffer* buffer) {
    WinmmAudio* device = self(handle);
    device->header = WAVEHDR{};
    device->header.lpData = reinterpret_cast<LPSTR>(buffer->data);
    device->header.dwBufferLength = buffer->byteLength;
    device->header.dwFlags = buffer->flags & LOOP_FLAGS;
    device->header.dwLoops = buffer->loops;
    return waveOutPrepareHeader(device->wave, &device->header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

bool unprepare(void* handle, AudioBuffer*) {
    WinmmAudio* device = self(handle);
    return waveOutUnprepareHeader(device->wave, &device->header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

bool start(void* handle, AudioBuffer*) {
    WinmmAudio* device = self(handle);
    return waveOutWrite(device->wave, &device->header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

uint32_t position(void* handle) {
    WinmmAudio* device = self(handle);
    MMTIME time{};
    time.wType = TIME_BYTES;
    if (waveOutGetPosition(device->wave, &time, sizeof(MMTIME)) != MMSYSERR_NOERROR) return 0;
    // A driver that cannot count bytes answers in the nearest format it has; samples are frames here.
    if (time.wType == TIME_SAMPLES) return time.u.sample * device->bytesPerFrame;
    return time.wType == TIME_BYTES ? time.u.cb : 0;
}

// The wave device reads the looping buffer itself, a driver's buffer ahead of what is heard; how much is
// not told, so a tenth of a second is assumed. The position is followed in 64 bits as the player does.
uint64_t takenFrames(void* handle) {
    WinmmAudio* device = self(handle);
    const uint32_t bytes = position(device);
    device->positionBytes += static_cast<uint32_t>(bytes - device->lastPositionBytes);
    device->lastPositionBytes = bytes;
    return device->positionBytes / device->bytesPerFrame + device->framesPerSecond / 10;
}

// The wave device reads the buffer in the system's own code: there is no publishWrites, nothing to order.

void stop(void* handle) {
    WinmmAudio* device = self(handle);
    waveOutReset(device->wave);
    device->positionBytes = 0;
    device->lastPositionBytes = 0;
}

void closeDevice(void* handle) {
    WinmmAudio* device = self(handle);
    waveOutClose(device->wave);
    delete device;
}

}  // namespace

extern const AudioBackend winmmAudioBackend{.id = AUDIO_BACKEND_SYSTEM,
                                            .open = openDevice,
                                            .prepare = prepare,
                                            .unprepare = unprepare,
                                            .start = start,
                                            .position = position,
                                            .takenFrames = takenFrames,
                                            .stop = stop,
                                            .close = closeDevice};

}  // namespace xmplayer
