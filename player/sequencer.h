// The engine's clock: per-channel state, the tick handler that steps through ticks, rows and orders, and
// the tempo.
#pragma once

#include <cstdint>

#include "player/song.h"

namespace xmplayer {

struct Player;
struct Voice;

constexpr int32_t CHANNEL_COUNT = 32;

// What updateVoice must take over from the channel at the end of the tick.
constexpr uint8_t UPDATE_FREQUENCY = 0x01;
constexpr uint8_t UPDATE_VOLUME = 0x02;
constexpr uint8_t UPDATE_PAN = 0x04;
constexpr uint8_t UPDATE_TRIGGER = 0x08;
constexpr uint8_t UPDATE_REWIND = 0x20;

struct Channel {
    uint8_t note;          // 0-based note that selects the sample
    uint8_t updateFlags;
    Voice* voice;          // voice i or its partner i + 32
    int32_t period;
    int32_t volume;        // 0..64; set volume stores up to 255
    int32_t pan;           // 0..255; volume-column slides may leave this range
    int32_t volumeOffset;  // this tick's tremolo or tremor change
    int32_t periodOffset;  // this tick's vibrato, arpeggio and auto-vibrato offset
    int32_t volEnvTick;
    int32_t volEnvPoint;
    int32_t volEnvValue;  // 16.16
    int32_t volEnvOut;
    int32_t volEnvDelta;  // 16.16
    uint8_t volEnvStopped;
    int32_t panEnvTick;
    int32_t panEnvPoint;
    int32_t panEnvValue;  // 16.16
    int32_t panEnvOut;
    int32_t panEnvDelta;  // 16.16
    uint8_t panEnvStopped;
    int32_t fadeoutVolume;  // 0..65536
    int32_t autoVibratoPos;
    int32_t autoVibratoSweep;
    uint8_t keyOff;
    uint8_t instrument;  // 0-based; not below Song.instrumentCount means dummyInstrument
    uint8_t realNote;
    int32_t notePeriod;
    uint8_t lastEffect;
    int32_t sampleOffsetMemory;
    uint8_t portaDownMemory;
    uint8_t portaUpMemory;
    uint8_t xfinePortaDownMemory;
    uint8_t xfinePortaUpMemory;
    uint8_t volumeSlideMemory;
    uint8_t panSlideMemory;
    uint8_t retrigVolumeMode;
    uint8_t retrigInterval;
    int32_t portaTarget;
    uint8_t portaSpeed;
    int8_t vibratoPos;
    uint8_t vibratoSpeed;
    uint8_t vibratoDepth;
    int8_t tremoloPos;
    uint8_t tremoloSpeed;
    uint8_t tremoloDepth;
    uint8_t tremorCount;
    uint8_t tremorOn;
    uint8_t tremorOff;
    int32_t loopRow;
    int32_t loopCount;
    uint8_t waveControl;
    uint8_t fineVolumeSlideMemory;
    uint8_t finePortaUpMemory;
    uint8_t finePortaDownMemory;
};

// The tick handler of the player's song: processRow on a row's first tick, updateEffects on the others,
// then the tick count.
void songTick(Player& player);
// Stores the tempo of the player's song and recomputes Song.framesPerTick at the player's rate.
void setBpm(Player& player, int32_t bpm);

// The initial playback state of the player's song: its playback fields, then the player's first
// Song.channelCount channels zeroed and given voice i. The voice pool must already be reset.
void resetPlaybackState(Player& player);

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
