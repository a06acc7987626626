// The render settings a player's host may change while a song plays: the interpolation, the stereo
// separation, and the tempo and pitch factors. Their neutral values leave the output as it has always been.
#pragma once

#include <cstdint>

namespace xmplayer {

constexpr int32_t SEPARATION_NEUTRAL = 100;  // percent: the panning as the song sets it
constexpr int32_t SEPARATION_MAX = 200;
constexpr double FACTOR_NEUTRAL = 1.0;
constexpr double FACTOR_MIN = 0.25;
constexpr double FACTOR_MAX = 4.0;

// The factors a song's tick lengths and its voices' steps were computed at, and whether the song has played
// at other factors since its start: its frames then follow no single render from the start, so a seek
// starts over (or from a checkpoint of the factors in force) instead of moving on from where it is.
struct RenderTiming {
    double tempoFactor = FACTOR_NEUTRAL;
    double pitchFactor = FACTOR_NEUTRAL;
    bool mixedFactors = false;
};

}  // namespace xmplayer
