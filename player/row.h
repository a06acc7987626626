// The first tick of every row: each channel takes its cell's instrument, note, volume column and effect.
#pragma once

#include "player/sequencer.h"

namespace xmplayer {

void processRow(Player& player);

}  // namespace xmplayer
