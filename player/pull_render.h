// Pull rendering: the song in frames of any count, as the caller asks for them from its own thread, with
// moves to any frame and the rows that start in the frames handed out.
#pragma once

#include <cstdint>

#include "player/player_record.h"

namespace xmplayer {

// beginPullRender sets it up with a ring of one block (false when memory runs out) and starts it;
// pullFrames then writes up to `frames` stereo frames, continuing where the last call ended, as 16-bit
// values or as floats (1.0 for 32768), rendering blocks as they are needed, and returns how many it wrote:
// fewer only where the song ends (Player.endFrame). The frames equal those of renderBlock's blocks, left and
// right exchanged with swapStereo.
bool beginPullRender(Player& player, Song* song);
bool pullRendering(const Player& player);
int32_t pullFrames(Player& player, int16_t* out, int32_t frames);
int32_t pullFrames(Player& player, float* out, int32_t frames);
// The float frames into two buffers, left and right, with the same values.
int32_t pullFrames(Player& player, float* left, float* right, int32_t frames);
// Starts the pull render over at row `row` of order `order` as a fresh song (0, 0: the song's start),
// the song first put back to Player.songAtStart when that is set.
void restartPull(Player& player, int32_t order, int32_t row);
// The next frame handed out is frame `frame` of the pull render from its start: the song, the channels,
// the voices, their ramps and the song clock are brought there without mixing (backwards by starting
// over), so the frames equal those of a render from the start.
void seekPull(Player& player, int64_t frame);
// A change to the engine's state from inside the block in the ring: the engine goes back to the block's
// start (false when no part of the block is still to be handed out: the engine stands at the next frame
// already), the caller changes it, and the block is rendered again, handing out going on where it was.
bool restorePullBlockStart(Player& player);
void renderPullBlockAgain(Player& player);

// The output rate becomes `rate` (Player.mixRate) with the song going on from the next frame handed out,
// as it stands: its voices keep sounding, their steps and the tick lengths follow the rate, and the tick in
// progress keeps its share of the music. The frame count goes on from rescaleFrame of the next frame, so
// row starts and seeks count at the new rate from then on. The new buffers are allocated here; false when
// memory runs out (no pull render is left then).
bool changePullRate(Player& player, int32_t rate);
// A frame count carried over to another rate: frame x toRate / fromRate, rounded to the nearest (halves up).
int64_t rescaleFrame(int64_t frame, int32_t fromRate, int32_t toRate);
// Whether the pull render has handed out every frame up to Player.endFrame.
bool pullEnded(const Player& player);
// The rows that started in the frames the last pullFrames call wrote, oldest first, and their count in
// *count. Player.rowStartsDropped tells that some were not kept (more than the list holds).
const RowStart* pulledRowStarts(const Player& player, int32_t* count);

}  // namespace xmplayer
