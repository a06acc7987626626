// What the song and each of its channels had reached at the end of every rendered block, kept beside the
// block's position record so that a host's display follows the block being heard, like the position and the
// level meters: the pattern, speed, tempo and tick; per channel the note and instrument playing, the sample
// slot, volume, panning, the effect of its cell, whether it is heard and the rate its sample plays at. Read
// from the channels and voices as they stand, without computing anything of the engine again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/channel.h"

namespace xmplayer {

struct Song;
struct Voice;

// One channel at the end of a block, in the terms of xmplayer_channel_state. The one-byte fields fill the
// first eight bytes, which the shown record keeps as one word.
struct ChannelState {
    uint8_t note;        // 1..96 as the pattern names it (before the sample's relative note); 0 none
    uint8_t instrument;  // counted from 1; 0 none
    int8_t sample;       // the slot of that instrument playing; -1 none
    uint8_t volume;      // the channel's volume, 0..64
    uint8_t panning;     // 0..255
    uint8_t effect;      // the channel's cell in the row playing
    uint8_t param;
    uint8_t sounding;    // 1: a voice of the channel is heard
    double frequency;    // Hz the sample plays at (the voice's step times the output rate); 0 when none plays
};
constexpr size_t CHANNEL_STATE_FIELD_BYTES = 8;
static_assert(offsetof(ChannelState, frequency) == CHANNEL_STATE_FIELD_BYTES, "the one-byte fields fill one word");

// What the song and its channels had reached at the end of one rendered block.
struct BlockStateRecord {
    int32_t pattern;  // the pattern the order plays
    int32_t speed;    // ticks per row
    int32_t tempo;    // bpm
    int32_t tick;     // the tick being played, 0 .. speed - 1
    int32_t channels;
    uint16_t levels[CHANNEL_COUNT];  // channel_levels.h
    ChannelState states[CHANNEL_COUNT];
};

// The song's pattern, speed, tempo and tick into the record.
void storeSongState(const Song& song, BlockStateRecord& record);
// The state of each of the song's channels into the record, from its channel records and the voice pool
// they play through (channel i through voice i and its partner i + 32), with the channels muted in the
// block and the output rate. Runs on the rendering thread right after the block is mixed.
void storeChannelStates(const Song& song, const Channel* channels, const Voice* voices, uint32_t mutedChannels,
                        int32_t mixRate, BlockStateRecord& record);
// A block of silence (playback paused): nothing is heard, whatever the channels hold.
void silenceChannelStates(BlockStateRecord& record);

}  // namespace xmplayer
