// The output ring, the refill thread, block rendering, pull rendering and the position queries, for one
// player at a time.
#pragma once

#include <cstdint>

#include "player/player_record.h"

namespace xmplayer {

// Recomputes the player's derived sizes from its settings.
void computeDerivedSizes(Player& player);

// Renders block fillBlock of the player's song into its ring.
void renderBlock(Player& player);
// The refill thread's entry (the parameter is the Player): keeps the ring filled behind the device's play
// position until stopRequested.
uint32_t refillThread(void* parameter);

// Device playback of a song on the player, from its start; false when it cannot start (stopSong then
// releases what was set up). stopSong ends playback or an offline or pull render.
// With a start frame, playback starts at the block that holds it: the blocks before move the song and
// the voices on without mixing.
bool playSong(Player& player, Song* song, int64_t startFrame = 0);
bool stopSong(Player& player);

// Offline rendering through the same reset and renderBlock as playSong (see player.h).
bool beginRender(Player& player, Song* song);
bool renderNextBlock(Player& player, int16_t* pcm, PositionRecord* record);
int32_t renderSong(Player& player, Song* song, int16_t* pcm, int32_t frames, PositionRecord* records,
                   int32_t recordCapacity);
// Frames per rendered block at the player's rate.
int32_t blockFramesAt(int32_t mixRate);

// Moves the song and the voices on by one block exactly as renderBlock would, without mixing.
void skipBlock(Player& player);

// Pull rendering: the song in frames of any count. beginPullRender sets it up with a ring of one block
// (false when memory runs out) and starts it; pullFrames then writes up to `frames` stereo frames,
// continuing where the last call ended, as 16-bit values or as floats (1.0 for 32768), rendering blocks as
// they are needed, and returns how many it wrote: fewer only where the song ends (Player.endFrame). The
// frames equal those of renderBlock's blocks, left and right exchanged with swapStereo.
bool beginPullRender(Player& player, Song* song);
bool pullRendering(const Player& player);
int32_t pullFrames(Player& player, int16_t* out, int32_t frames);
int32_t pullFrames(Player& player, float* out, int32_t frames);
// Starts the pull render over at row `row` of order `order` as a fresh song (0, 0: the song's start),
// the song first put back to Player.songAtStart when that is set.
void restartPull(Player& player, int32_t order, int32_t row);
// The next frame handed out is frame `frame` of the pull render from its start: the song, the channels,
// the voices, their ramps and the song clock are brought there without mixing (backwards by starting
// over), so the frames equal those of a render from the start.
void seekPull(Player& player, int64_t frame);
// Whether the pull render has handed out every frame up to Player.endFrame.
bool pullEnded(const Player& player);
// The rows that started in the frames the last pullFrames call wrote, oldest first, and their count in
// *count. Player.rowStartsDropped tells that some were not kept (more than the list holds).
const RowStart* pulledRowStarts(const Player& player, int32_t* count);

// What the block being heard (or the last one rendered offline) had reached; zeros when nothing was
// started. Any thread may ask.
PositionRecord shownPosition(const Player& player);
int64_t shownFrame(const Player& player);

// Levels of the channels in that block (see getChannelLevels in player.h).
int32_t shownChannelLevels(const Player& player, uint16_t* levels, int32_t capacity);

// CPU time the player's refill thread has used so far, in nanoseconds; 0 when none runs.
uint64_t refillThreadCpuTimeNs(const Player& player);
// The default player's (for the benchmarks).
uint64_t refillThreadCpuTimeNs();

}  // namespace xmplayer
