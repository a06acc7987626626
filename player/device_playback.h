// Device playback: the song played on the audio device through a looping ring of blocks that a refill
// thread keeps rendered behind the device's play position, with the requests another thread makes of it
// (a seek, a pause, a control that changed) and the end of every way of rendering.
#pragma once

#include <cstdint>

#include "player/player_record.h"

namespace xmplayer {

// Device playback of a song on the player, from its start; false when it cannot start (stopSong then
// releases what was set up). With a start frame, playback starts at the block that holds it: the blocks
// before move the song and the voices on without mixing.
bool playSong(Player& player, Song* song, int64_t startFrame = 0);
// Ends whatever the player runs (device playback, an offline or pull render): the refill thread once it
// has left its block, the device, and what every way of rendering allocated. Every way of rendering calls
// it before it starts.
bool stopSong(Player& player);

// CPU time the player's refill thread has used so far, in nanoseconds; 0 when none runs.
uint64_t refillThreadCpuTimeNs(const Player& player);
// The default player's (for the benchmarks).
uint64_t refillThreadCpuTimeNs();

}  // namespace xmplayer
