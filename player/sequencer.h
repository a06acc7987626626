// The engine's clock: the tick handler that steps through ticks, rows and orders, the tempo, and the flow
// effects that steer it.
#pragma once

#include <cstdint>

#include "player/channel.h"
#include "player/song.h"

namespace xmplayer {

struct Player;

// The tick handler of the player's song: processRow on a row's first tick, updateEffects on the others,
// then the tick count.
void songTick(Player& player);
// Stores the tempo of the player's song and recomputes Song.framesPerTick at the player's rate.
void setBpm(Player& player, int32_t bpm);

// The initial playback state of the player's song: its playback fields, then the player's first
// Song.channelCount channels zeroed and given voice i. The voice pool must already be reset.
void resetPlaybackState(Player& player);
// After resetPlaybackState: the first tick plays row `row` of order `order` instead of the song's first row,
// as if the song began there (a row the pattern does not have is row 0, an order past the song order 0).
void startSongAt(Song* song, int32_t order, int32_t row);

// --- Where the song is: shared by the row pass and the per-tick pass. ---

// Orders that can be played: Song.songLength, limited to the order table's 256 entries (0 when negative).
int32_t playableOrderCount(const Song* song);
// The pattern that an order plays, or null when the order table names a pattern the song does not hold.
const Pattern* orderPattern(const Song* song, int32_t order);
// Rows of the pattern that an order plays. A pattern the song does not hold counts as 64 empty rows, the
// size the reader gives the patterns that a file names but does not store.
int32_t orderRows(const Song* song, int32_t order);
// The cells of the row being played (channel i at index i), or null when there are none to read: a
// missing pattern, one without cell storage, a row outside it, or a song without channels.
const NoteCell* currentRowCells(const Song* song);
// Channels the passes walk: Song.channelCount, at most the pool's 32 records (0 when negative).
int32_t activeChannelCount(const Song* song);

// --- Flow effects, applied on a row's first tick by processRow, channel by channel. ---

// B: the next row start goes to order `param` (order 0 when there is no such order), row 0. Sets the
// row's position-jump mark.
void jumpToOrder(Song* song, uint8_t param, bool* positionJumpMark);
// D: the next row start goes to row 10x + y (row 0 above 63) of the next order, or of the order a B in
// a lower channel chose.
void breakPattern(Song* song, uint8_t param, bool positionJumpMark);
// E6x: x 0 marks the loop start; x 1..15 plays the rows from the mark x more times.
void loopPattern(Song* song, Channel* channel, uint8_t x);
// EEx: the row lasts x times the current speed longer.
void delayPattern(Song* song, uint8_t x);
// F: below 32 the speed (ticks per row, 0 included), else the tempo.
void setSpeedOrTempo(Player& player, uint8_t param);

}  // namespace xmplayer
