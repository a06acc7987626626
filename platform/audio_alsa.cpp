// The system's audio output through ALSA ("default" device, so sound servers that offer an ALSA plugin
// work too). ALSA has no looping buffer of its own: a feeder thread copies from the looping buffer into
// the device, and the position reported is what is audible, the frames handed over minus the device's
// delay.
#include "platform/audio_backends.h"

#if XMPLAYER_HAVE_ALSA

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <new>

#include "platform/thread.h"

namespace xmplayer {

namespace {

struct AlsaAudio {
    snd_pcm_t* pcm;
    uint32_t bytesPerFrame;
    const uint8_t* data;
    uint32_t dataFrames;
    PlatformThread* feeder;
    std::atomic<bool> stop;
    // Bytes audible since the start, published by the feeder.
    std::atomic<uint64_t> audibleBytes;
    // Frames the feeder has handed over, and the stretch it may copy next: published before it copies.
    std::atomic<uint64_t> takenFrames;
    // The feeder copies each stretch here before handing it to ALSA, so that its reads of the looping
    // buffer happen in our own code, where race checkers see them, and not inside the library.
    uint8_t* staging;
    uint32_t stagingFrames;
    // Raised by the buffer's writer on every position read. The writer only writes parts of the buffer the
    // position has passed, and the feeder reads a part again only a whole buffer later, long after the
    // writer's next read: taking this counter before each copy orders the copy after those writes.
    std::atomic<uint32_t> handOver;
};

// Device latency asked for when the player leaves it to us: small against the two-second ring, and large
// enough that a sound server starved of CPU for a moment does not run dry. It costs no accuracy: the delay
// is taken off the position.
constexpr unsigned int DEFAULT_LATENCY_US = 250000;
// Longest wait for room in the device before the stop request is looked at again.
constexpr int WAIT_MS = 20;
// Largest stretch handed over at once (about 46 ms at 44100 Hz), and at most a quarter of the device's
// buffer, so that a short buffer is topped up in small steps.
constexpr uint32_t STAGING_FRAMES = 2048;
constexpr uint32_t MIN_STAGING_FRAMES = 64;

// ALSA prints its errors on stderr by default; a player without a sound card must stay quiet.
void silentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// Publishes the audible position: frames handed over minus the frames still queued in the device, never
// moving backward (the delay reported can jitter) and never ahead of what was handed over.
void publishPosition(AlsaAudio* device, uint64_t handedFrames) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(device->pcm, &delay) < 0 || delay < 0) delay = 0;
    uint64_t queued = static_cast<uint64_t>(delay) < handedFrames ? static_cast<uint64_t>(delay) : handedFrames;
    uint64_t audible = (handedFrames - queued) * device->bytesPerFrame;
    if (audible > device->audibleBytes.load(std::memory_order_relaxed))
        device->audibleBytes.store(audible, std::memory_order_release);
}

uint32_t feed(void* parameter) {
    auto* device = static_cast<AlsaAudio*>(parameter);
    uint64_t handedFrames = 0;
    while (!device->stop.load(std::memory_order_acquire)) {
        snd_pcm_sframes_t room = snd_pcm_avail_update(device->pcm);
        if (room < 0) {
            // An underrun or a suspended device: restart the stream and go on from where the feed is.
            if (snd_pcm_recover(device->pcm, static_cast<int>(room), 1) < 0) sleepMs(WAIT_MS);
            continue;
        }
        if (room == 0) {
            snd_pcm_wait(device->pcm, WAIT_MS);
            publishPosition(device, handedFrames);
            continue;
        }
        device->takenFrames.store(handedFrames + device->stagingFrames, std::memory_order_release);
        uint32_t offset = static_cast<uint32_t>(handedFrames % device->dataFrames);
        uint32_t frames = static_cast<uint32_t>(std::min<snd_pcm_sframes_t>(room, device->stagingFrames));
        frames = std::min(frames, device->dataFrames - offset);
        device->handOver.load(std::memory_order_acquire);
        std::memcpy(device->staging, device->data + static_cast<size_t>(offset) * device->bytesPerFrame,
                    static_cast<size_t>(frames) * device->bytesPerFrame);
        snd_pcm_sframes_t written = snd_pcm_writei(device->pcm, device->staging, frames);
        if (written < 0) {
            if (written != -EAGAIN && snd_pcm_recover(device->pcm, static_cast<int>(written), 1) < 0)
                sleepMs(WAIT_MS);
            continue;
        }
        // A short write leaves the rest of the stretch to be copied again on the next pass.
        handedFrames += static_cast<uint64_t>(written);
        publishPosition(device, handedFrames);
    }
    return 0;
}

AlsaAudio* self(void* device) { return static_cast<AlsaAudio*>(device); }

void* openDevice(const AudioFormat& format) {
    snd_lib_error_set_handler(silentErrorHandler);
    const char* name = audioSystemDevice();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    const unsigned int latencyUs = format.latencyMs > 0 ? format.latencyMs * 1000u : DEFAULT_LATENCY_US;
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                           format.framesPerSecond, 1, latencyUs) < 0 ||
        snd_pcm_get_params(pcm, &bufferFrames, &periodFrames) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    const uint32_t stagingFrames =
        std::clamp(static_cast<uint32_t>(bufferFrames / 4), MIN_STAGING_FRAMES, STAGING_FRAMES);
    auto* device = new (std::nothrow) AlsaAudio{};
    uint8_t* staging = new (std::nothrow) uint8_t[stagingFrames * format.channels * 2u];
    if (!device || !staging) {
        delete device;
        delete[] staging;
        snd_pcm_close(pcm);
        return nullptr;
    }
    device->pcm = pcm;
    device->bytesPerFrame = format.channels * 2u;
    device->staging = staging;
    device->stagingFrames = stagingFrames;
    return device;
}

bool start(void* handle, AudioBuffer* buffer) {
    AlsaAudio* device = self(handle);
    if (buffer->byteLength < device->bytesPerFrame) return false;
    device->data = buffer->data;
    device->dataFrames = buffer->byteLength / device->bytesPerFrame;
    device->stop.store(false);
    device->audibleBytes.store(0);
    device->takenFrames.store(device->stagingFrames);
    device->feeder = threadCreate(feed, device);
    return device->feeder != nullptr;
}

uint32_t position(void* handle) {
    AlsaAudio* device = self(handle);
    device->handOver.fetch_add(1, std::memory_order_release);
    return static_cast<uint32_t>(device->audibleBytes.load(std::memory_order_acquire));
}

uint64_t takenFrames(void* device) { return self(device)->takenFrames.load(std::memory_order_acquire); }

void publishWrites(void* device) { self(device)->handOver.fetch_add(1, std::memory_order_release); }

void stop(void* handle) {
    AlsaAudio* device = self(handle);
    device->stop.store(true, std::memory_order_release);
    threadClose(device->feeder);
    device->feeder = nullptr;
    snd_pcm_drop(device->pcm);
    snd_pcm_prepare(device->pcm);
    device->audibleBytes.store(0);
}

void closeDevice(void* handle) {
    AlsaAudio* device = self(handle);
    snd_pcm_close(device->pcm);
    delete[] device->staging;
    delete device;
    // The configuration tree ALSA caches on first open would otherwise stay allocated until exit.
    snd_config_update_free_global();
}

}  // namespace

extern const AudioBackend alsaAudioBackend{.id = AUDIO_BACKEND_SYSTEM,
                                           .open = openDevice,
                                           .start = start,
                                           .position = position,
                                           .takenFrames = takenFrames,
                                           .publishWrites = publishWrites,
                                           .stop = stop,
                                           .close = closeDevice};

}  // namespace xmplayer
#else  // no ALSA in this build: the system backend never opens

namespace xmplayer {

extern const AudioBackend alsaAudioBackend = unavailableAudioBackend(AUDIO_BACKEND_SYSTEM);

}  // namespace xmplayer
#endif
