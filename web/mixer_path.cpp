// What the wasm says about its own build beyond the C interface: the mixer path every new player takes,
// in the numbers of MixerPath (player/mixer.h). xmplayer.mjs shows it as lib.mixerPath, so that a build
// that lost its SIMD loops is seen, not only heard to be slower.
#include <cstdint>

#include "player/mixer.h"

extern "C" int32_t xmplayer_wasm_mixer_path(void) { return xmplayer::fastestMixerPath(); }
