// The block renderer: the song, the voices and the mixer turned into blocks of 16-bit stereo frames in the
// player's ring, each with the position it reached and its channels' states and levels, and what the
// position queries report. Every way of rendering (device playback, offline, pull) starts with the same reset, renders with
// the same renderBlock and frees the same buffers; each one acts on one player.
#pragma once

#include <cstdint>

#include "player/player_record.h"

namespace xmplayer {

constexpr int32_t BYTES_PER_FRAME = 4;  // 16-bit stereo

// Recomputes the player's derived sizes from its settings.
void computeDerivedSizes(Player& player);
// Frames per rendered block at the player's rate.
int32_t blockFramesAt(int32_t mixRate);

// The reset every way of rendering starts with: sizes, voices, the song's playback state and channels
// (from Player.startOrder and startRow), and the song to render. False when the settings give no blocks.
bool resetForPlayback(Player& player, Song* song);
// Puts the song back to its start at (order, row), as loaded when a snapshot of the load is kept, with the
// voices and the playback state fresh.
void restartSongAt(Player& player, int32_t order, int32_t row);

// The buffers every way of rendering needs, for the player's sizes: the block records (position, levels,
// end frames), the ring, and the float block everything is mixed in. Each allocation is zero-filled and
// null on failure; false when one fails. releaseRenderBuffers frees them.
bool allocateRecords(Player& player);
bool allocateRing(Player& player);
bool allocateMixBuffer(Player& player);
// Frees what every way of rendering allocated (the ring, the mix block, the block records and states, the
// row starts) and leaves the player with no song and no render. Only once no device reads the ring and no
// thread renders: stopSong sees to both and then calls this.
void releaseRenderBuffers(Player& player);

// Renders block fillBlock of the player's song into its ring.
void renderBlock(Player& player);
// Moves the song and the voices on by one block exactly as renderBlock would, without mixing.
void skipBlock(Player& player);
// The same over `frames` frames (a part of a block).
void skipFrames(Player& player, int32_t frames);
// Takes up the render settings the host set since the last block (every block does so as it starts): the
// interpolation for the mixer, and the tempo and pitch factors, which retime the song's tick and retune its
// voices when they changed (Player.timing). On the thread that renders.
void takeRenderSettings(Player& player);

// The ring's block after `block`.
int32_t nextBlock(const Player& player, int32_t block);
// Makes `block` the one the queries report, with the frames up to its end; clearShown reports nothing.
void showBlock(Player& player, int32_t block, int64_t framesAtEnd);
void clearShown(Player& player);

// What the block being heard (or the last one rendered offline) had reached; zeros when nothing was
// started. Any thread may ask.
PositionRecord shownPosition(const Player& player);
int64_t shownFrame(const Player& player);
// Levels of the channels in that block (see getChannelLevels in player.h).
int32_t shownChannelLevels(const Player& player, uint16_t* levels, int32_t capacity);

// The same block read as one whole for the C interface: where the song is, and per channel its state and
// level into states[0 .. channels - 1] and levels[...] (room for CHANNEL_COUNT each); the channel count is
// returned, 0 when nothing was rendered.
struct ShownSong {
    int32_t order;
    int32_t row;
    int32_t timeMs;
    int64_t frame;
    double seconds;
    int32_t pattern;
    int32_t speed;
    int32_t tempo;
    int32_t tick;
};
ShownSong shownSong(const Player& player);
int32_t shownChannelStates(const Player& player, ChannelState* states, uint16_t* levels);

}  // namespace xmplayer
