/*
 * Turns the XMPLAYER_MIXER variable into a mixer path: a name in the table is selected for the
 * default player, and it is kept in the file-scope pair below only when that selection succeeds,
 * so that applyMixerChoice can later hand it to each C-interface player.
 */
#include "tools/xmtool/mixer_choice.h"

#include <cstdlib>
#include <cstring>

#include "player/mixer.h"

using namespace xmplayer;

namespace {

// Written only by selectMixerPathFromEnvironment and read afterwards by applyMixerChoice without
// any locking.
bool chosen = false;
MixerPath chosenPath = MIXER_PATH_REFERENCE;

}  // namespace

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
    for (const auto& entry : names) {
        if (std::strcmp(name, entry.name) != 0) continue;
        if (!selectMixerPath(entry.path)) return false;
        chosen = true;
        chosenPath = entry.path;
        return true;
    }
    return false;
}

void applyMixerChoice(xmplayer_player* player) {
    if (chosen) selectMixerPath(player, chosenPath);
}
