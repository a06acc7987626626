// The offline render: the song from its start through the same reset and renderBlock as device playback,
// block by block into the caller's memory, with no device and no thread (see player.h).
#pragma once

#include <cstdint>

#include "player/player_record.h"

namespace xmplayer {

// Ends whatever the player runs, resets the song as playSong does and allocates the buffers once. False for
// a null song, settings that give no blocks, or memory that runs out (stopSong then releases what was
// allocated).
bool beginRender(Player& player, Song* song);
// Renders the next block into pcm and its record into *record (either may be null); the queries follow it.
// False when no offline render runs (also while a pull render does).
bool renderNextBlock(Player& player, int16_t* pcm, PositionRecord* record);
// The whole job in one call, from beginRender to stopSong; returns the blocks rendered or -1 (see player.h).
int32_t renderSong(Player& player, Song* song, int16_t* pcm, int32_t frames, PositionRecord* records,
                   int32_t recordCapacity);

}  // namespace xmplayer
