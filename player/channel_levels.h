// How loud each channel is at the end of every rendered block, kept beside the block's position record so
// that level meters follow the block being heard, like the position queries. Estimated from the voices as
// they stand, without mixing anything again.
#pragma once

#include <cstdint>

#include "player/song.h"

namespace xmplayer {

struct Player;
struct BlockStateRecord;

// Stores the levels of the channels of the player's song in the block's record. Runs on the rendering
// thread right after the block is mixed; it reads the voice pool and writes only the record.
void storeChannelLevels(const Player& player, BlockStateRecord& record);

}  // namespace xmplayer
