// The offline render: the song from its start through the same reset and renderBlock as device playback,
// block by block into the caller's memory, with no device and no thread (see player.h).
#pragma once

#include <cstdint>

#include "player/player_record.h"

namespace xmplayer {

bool beginRender(Player& player, Song* song);
bool renderNextBlock(Player& player, int16_t* pcm, PositionRecord* record);
int32_t renderSong(Player& player, Song* song, int16_t* pcm, int32_t frames, PositionRecord* records,
                   int32_t recordCapacity);

}  // namespace xmplayer
