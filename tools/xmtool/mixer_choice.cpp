#include "tools/xmtool/mixer_choice.h"

#include <cstdlib>
#include <cstring>

#include "player/mixer.h"

using namespace xmplayer;

bool selectMixerPathFromEnvironment() {
    const char* name = std::getenv("XMPLAYER_MIXER");
    if (!name) return false;
    const struct {
        const char* name;
        MixerPath path;
    } names[] = {{"reference", MIXER_PATH_REFERENCE},
                 {"baseline", MIXER_PATH_BASELINE},
                 {"avx2", MIXER_PATH_AVX2},
                 {"avx512", MIXER_PATH_AVX512}};
    for (const auto& entry : names)
        if (std::strcmp(name, entry.name) == 0) return selectMixerPath(entry.path);
    return false;
}
