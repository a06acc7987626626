// Where the song is and where it goes next: the orders it plays, the rows and cells of their patterns, the
// flow effects that steer the next row start, and the tempo that sets how long a tick lasts. Functions of
// the song alone (and the output rate, for the tempo), shared by the tick driver (sequencer) and the row and
// per-tick passes, which call them without reaching back up to the driver.
#pragma once

#include <cstdint>

#include "player/channel.h"
#include "player/song.h"

namespace xmplayer {

// --- Where the song is. ---

// Where a row of a pass starts: its order and row, and the output frames from the pass's start.
struct RowStart {
    int32_t order;
    int32_t row;
    int64_t frame;
};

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

// --- Tempo. ---

// Stores the tempo of the song and recomputes Song.framesPerTick at `mixRate` output frames per second,
// the tick's length divided by the tempo factor (1: the song's own tempo). Nothing for a null song.
void setBpm(Song* song, int32_t mixRate, int32_t bpm, double tempoFactor = 1.0);
// The song's tick length at another rate or tempo factor, from its tempo as setBpm finds it. The tick in
// progress keeps its share of the music: the frames left of it are rescaled and rounded to the nearest, at
// least one.
void retimeSong(Song* song, int32_t oldRate, double oldFactor, int32_t mixRate, double tempoFactor);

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
// F: below 32 the speed (ticks per row, 0 included), else the tempo at `mixRate` and the tempo factor.
// Nothing for a null song.
void setSpeedOrTempo(Song* song, int32_t mixRate, uint8_t param, double tempoFactor = 1.0);

}  // namespace xmplayer
