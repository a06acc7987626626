// The length of one pass through a song (getSongLength in player.h), found by running the tick handler
// without mixing, and the song clock as the block renderer keeps it.
#pragma once

#include <cstdint>

#include "player/player.h"
#include "player/song.h"
#include "player/song_position.h"

namespace xmplayer {

struct Module;

// Song.timeMs as renderBlock advances it, followed from the song's start without rendering: each run of
// frames adds its own milliseconds rounded down, and runs end at tick starts and at block ends.
struct SongClock {
    int64_t frames;       // output frames since the song's start
    uint32_t timeMs;      // the clock; it wraps like Song.timeMs
    int32_t blockFrames;  // frames per rendered block
    float invMixRate;     // 1 / frames per second, in single precision like the renderer's
};

SongClock startSongClock(int32_t mixRate);
// Moves the clock over one tick of `tickFrames` frames. A tick without length fills the rest of its block,
// as in the renderer.
void advanceSongClock(SongClock& clock, int32_t tickFrames);

// One pass through the song, as scanPass finds it.
struct PassScan {
    SongLength length;
    int64_t loopStartFrame;  // the frame where the row that comes back was first played; -1 for a cut pass
    RowStart* rows;          // every row start of the pass, in playing order (rowCount of them)
    int32_t rowCount;
    bool visitedOrders[MAX_ORDERS];  // the orders that play a row in the pass
};

// One pass of the module's song at `mixRate` frames per second and a tempo factor (1: the song's own
// tempo) from (startOrder, startRow) played as a fresh song (0, 0: the song's start), on a player and a
// song of its own: nothing else changes, so it may run on any thread while other players play the module.
// False for bad arguments or when memory runs out. freePassScan releases the row list.
bool scanPass(const Module* module, int32_t mixRate, double tempoFactor, int32_t startOrder, int32_t startRow,
              PassScan* scan);
void freePassScan(PassScan* scan);
// The length alone of the pass from the song's start, at the song's own tempo.
bool measureSongLength(const Module* module, int32_t mixRate, SongLength* length);

}  // namespace xmplayer
