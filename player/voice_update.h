// Turns a channel's update flags into the parameters of its voice.
#pragma once

#include "player/channel.h"
#include "player/song.h"

namespace xmplayer {

// Acts on the channel's voice in the player's pool, at the player's rate, for the player's song.
void updateVoice(Player& player, Channel* channel, const Sample* sample);
// Sets the steps of the channels' voices again from the rates they were last set from, at the player's rate
// and pitch factor: a change of either is heard at once, not from each channel's next change of pitch.
void retuneVoices(Player& player);
// The same for one channel.
void retuneChannel(const Player& player, const Channel& channel);

}  // namespace xmplayer
