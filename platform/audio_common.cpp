// What the device calls of every system share: the backend choice and the formats the devices take.
#include <cstdlib>
#include <cstring>

#include "platform/audio.h"
#include "platform/audio_backends.h"

namespace xmplayer {

int32_t audioResolveBackend(int32_t backend) {
    if (backend != AUDIO_BACKEND_DEFAULT) return backend;
    const char* choice = std::getenv("XMPLAYER_AUDIO");
    if (choice && std::strcmp(choice, "null") == 0) return AUDIO_BACKEND_NULL;
    return AUDIO_BACKEND_SYSTEM;
}

bool audioFormatSupported(const AudioFormat& format) {
    return format.framesPerSecond > 0 && format.channels >= 1 && format.channels <= 8 && format.bitsPerSample == 16;
}

}  // namespace xmplayer
