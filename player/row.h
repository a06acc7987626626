// The first tick of every row: each channel takes its cell's instrument, note, volume column and effect.
#pragma once

namespace xmplayer {

struct Player;

void processRow(Player& player);

}  // namespace xmplayer
