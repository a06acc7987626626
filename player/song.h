// The in-memory song: patterns of note cells, instruments with envelopes and sample slots, samples as
// 16-bit PCM, and the playback state that the sequencer advances. Plain records; every part of the engine
// reads their fields directly. Fields filled straight from the file keep the file's widths and signedness.
//
// The patterns, instruments and samples belong to a module (module.h), which the reader fills and nothing
// writes after: any number of songs, on any threads, play one module at once. A Song is one song being
// played: the header's values, views of the module's tables, and what playing changes (the playback
// fields, and the sample finetunes that E5x sets).
#pragma once

#include <cstdint>

#include "player/player.h"

namespace xmplayer {

struct Player;
struct Module;

// Sample loop modes, one bit each.
constexpr uint8_t LOOP_NONE = 1;
constexpr uint8_t LOOP_FORWARD = 2;
constexpr uint8_t LOOP_PINGPONG = 4;

constexpr int32_t MAX_ORDERS = 256;
constexpr int32_t MAX_INSTRUMENT_SAMPLES = 16;
constexpr int32_t NOTE_MAP_ENTRIES = 96;
constexpr int32_t ENVELOPE_POINTS = 20;       // room in the record
constexpr int32_t ENVELOPE_FILE_POINTS = 12;  // points stored in the file
constexpr int32_t SAMPLE_SPARE_VALUES = 8;    // values after the last frame, zero but for the loop guard

constexpr uint8_t NOTE_KEY_OFF = 0xFF;

// Pattern cells name instruments 1..128: only their samples can play, and only theirs have a finetune that
// E5x may change, kept per song in one slot per instrument and sample slot.
constexpr int32_t PLAYABLE_INSTRUMENTS = 128;
constexpr int32_t FINETUNE_SLOTS = PLAYABLE_INSTRUMENTS * MAX_INSTRUMENT_SAMPLES;

// Bits of Song.flags.
constexpr uint16_t SONG_FLAG_LINEAR_TABLE = 0x0001;

// Bits of Instrument.volumeType and Instrument.panType.
constexpr uint8_t ENVELOPE_ON = 0x01;
constexpr uint8_t ENVELOPE_SUSTAIN = 0x02;
constexpr uint8_t ENVELOPE_LOOP = 0x04;

struct NoteCell {
    uint8_t note;        // 0 none, 1..96 note, NOTE_KEY_OFF key-off, other values as read
    uint8_t instrument;  // 0 none, 1..128
    uint8_t volume;      // volume-column byte
    uint8_t effect;      // effect type
    uint8_t param;       // effect parameter
};
static_assert(sizeof(NoteCell) == 5, "cells are stored back to back, 5 bytes apart");

struct Pattern {
    int32_t rows;
    NoteCell* cells;  // rows * Song.channelCount cells, row by row
};

struct EnvelopePoint {
    uint16_t tick;
    uint16_t value;  // 0..64
};

struct Sample {
    int16_t* data;  // length + SAMPLE_SPARE_VALUES values; null when length is 0
    uint32_t length;
    uint32_t loopStart;
    uint32_t loopLength;
    uint8_t volume;
    int8_t finetune;
    int32_t pan;
    uint8_t bits;
    uint8_t loopMode;
    int8_t relativeNote;
    int16_t finetuneSlot;  // where a song keeps this sample's finetune; -1: a sample no cell can play
};

struct Instrument {
    int32_t sampleCount;
    Sample* samples[MAX_INSTRUMENT_SAMPLES];  // slots at or past sampleCount point at dummySample
    uint8_t noteSampleMap[NOTE_MAP_ENTRIES];
    EnvelopePoint volumeEnvelope[ENVELOPE_POINTS];
    EnvelopePoint panEnvelope[ENVELOPE_POINTS];
    uint8_t volumePointCount;
    uint8_t panPointCount;
    uint8_t volumeSustain;
    uint8_t volumeLoopStart;
    uint8_t volumeLoopEnd;
    uint8_t panSustain;
    uint8_t panLoopStart;
    uint8_t panLoopEnd;
    uint8_t volumeType;
    uint8_t panType;
    uint8_t vibratoType;
    uint8_t vibratoSweep;
    uint8_t vibratoDepth;
    uint8_t vibratoRate;
    uint16_t fadeout;  // the file's value times 2, kept to 16 bits
};

struct Song {
    const Pattern* patterns;        // the module's, read-only
    const Instrument* instruments;  // the module's, read-only
    int32_t framesToTick;
    int32_t framesPerTick;
    int16_t songLength;
    int16_t restartPosition;
    int16_t channelCount;
    int32_t usedPatterns;
    int32_t patternCount;
    int16_t instrumentCount;
    uint16_t flags;
    int16_t defaultSpeed;
    int16_t defaultBpm;
    uint8_t orderTable[MAX_ORDERS];
    uint8_t defaultGlobalVolume;
    int32_t globalVolume;
    uint8_t globalVolumeSlideMemory;
    int32_t tick;
    int32_t speed;
    int32_t bpm;
    int32_t row;
    int32_t order;
    int32_t patternDelay;
    int32_t nextRow;
    int32_t nextOrder;
    int32_t timeMs;
    void (*tickHandler)(Player& player);  // steps the song the player plays by one tick
    SampleLoadCallback sampleLoadCallback;
    const Module* module;  // whose patterns, instruments and samples these are
    // The finetune of every sample that can play (Sample.finetuneSlot), as loaded until E5x changes one.
    int8_t sampleFinetunes[FINETUNE_SLOTS];
};

// Copies what playing a song changes (the song's clock, position, tempo, global volume and its slide
// memory, the pending jumps, the sample finetunes) and leaves the rest, which nothing writes after the
// load, alone: another thread may read those while the song plays.
void copyPlaybackFields(Song& to, const Song& from);

// The finetune a song plays the sample with, and E5x's change of it (kept by the song, not the module).
int32_t sampleFinetune(const Song& song, const Sample& sample);
void setSampleFinetune(Song& song, const Sample& sample, int8_t finetune);

// All-zero records for channels without a valid instrument and for empty sample slots. They belong to no
// song and are never freed.
extern Sample dummySample;
extern Instrument dummyInstrument;

}  // namespace xmplayer
