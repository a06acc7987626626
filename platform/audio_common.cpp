// What the device calls of every system share: the backend choice and the formats the devices take.
#include <cstdio>

#include "platform/audio.h"
#include "platform/audio_backends.h"

namespace xmplayer {

namespace {

constexpr size_t DEVICE_NAME_BYTES = 256;
char systemDeviceName[DEVICE_NAME_BYTES] = "default";

}  // namespace

void audioSetSystemDevice(const char* name) {
    std::snprintf(systemDeviceName, sizeof systemDeviceName, "%s", name && *name ? name : "default");
}

const char* audioSystemDevice() { return systemDeviceName; }

int32_t audioResolveBackend(int32_t backend) { return backend == AUDIO_BACKEND_DEFAULT ? AUDIO_BACKEND_SYSTEM : backend; }

bool audioFormatSupported(const AudioFormat& format) {
    return format.framesPerSecond > 0 && format.channels >= 1 && format.channels <= 8 && format.bitsPerSample == 16;
}

}  // namespace xmplayer
