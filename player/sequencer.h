// The engine's clock: the tick handler that steps through ticks, rows and orders, and the reset that starts
// a song. Where the song is and the flow effects that steer it are in song_position.
#pragma once

#include <cstdint>

#include "player/song.h"

namespace xmplayer {

struct Player;

// The tick handler of the player's song: processRow on a row's first tick, updateEffects on the others,
// then the tick count.
void songTick(Player& player);

// The initial playback state of the player's song: its playback fields, then the player's first
// Song.channelCount channels zeroed and given voice i. The voice pool must already be reset.
void resetPlaybackState(Player& player);
// After resetPlaybackState: the first tick plays row `row` of order `order` instead of the song's first row,
// as if the song began there (a row the pattern does not have is row 0, an order past the song order 0).
void startSongAt(Song* song, int32_t order, int32_t row);

}  // namespace xmplayer
