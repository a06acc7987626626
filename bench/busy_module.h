// The built 32-channel module the benchmarks play besides the corpus: it needs no file.
#pragma once

#include <cstdint>
#include <vector>

namespace xmplayer {

constexpr int BUILT_CHANNELS = 32;
// Orders of the built module whose pass lasts 10 minutes (7.68 s each).
constexpr int TEN_MINUTE_ORDERS = 79;

// 32 channels, each restarting a looping note every 16 rows (so voices hand over and ramp) and running an
// effect on the other rows: vibrato, volume slides, arpeggio, tremolo, portamento, panning slides. The
// instruments mix 8- and 16-bit data, forward and ping-pong loops, an envelope and auto-vibrato. The two
// patterns are played `orders` times in turn: 7.68 s of music each.
std::vector<uint8_t> buildBusyModule(int orders = 2);

}  // namespace xmplayer
