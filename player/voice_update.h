// Turns a channel's update flags into the parameters of its voice.
#pragma once

#include "player/channel.h"
#include "player/song.h"

namespace xmplayer {

// Acts on the channel's voice in the player's pool, at the player's rate, for the player's song.
void updateVoice(Player& player, Channel* channel, const Sample* sample);

}  // namespace xmplayer
