// A loaded module: what the reader filled, shared read-only by every song that plays it and released when
// the last reference goes.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/song.h"

namespace xmplayer {

constexpr int32_t MODULE_NAME_BYTES = 20;
// Module.tag of a live module: handles that do not carry it are refused.
constexpr uint32_t MODULE_TAG = 0x4d4f4458u;

constexpr int32_t STORED_NAME_BYTES = 22;  // instrument and sample names

// A sample header's values where the engine's Sample holds them changed, for hosts that show the file.
struct StoredSample {
    char name[STORED_NAME_BYTES + 1];  // as stored, terminated
    uint8_t type;                      // the type byte: loop in bits 0-1, 16-bit data in bit 4
    uint32_t loopStart;                // frames (the stored bytes over 2 for 16-bit samples)
    uint32_t loopLength;
    int16_t frameAtLoopEnd;  // the decoded frame that the loop guard replaces in Sample.data
};

// An instrument header's values where the engine's Instrument holds them changed (or skips them).
struct StoredInstrument {
    char name[STORED_NAME_BYTES + 1];  // as stored, terminated
    uint8_t volumeType;                // envelope flags as stored
    uint8_t panType;
    uint16_t fadeout;                  // as stored
    StoredSample* samples;             // Instrument.sampleCount entries; null without samples
};

struct Module {
    uint32_t tag;  // MODULE_TAG from the load until the last reference goes
    // The song as loaded: the header's values, the tables below seen read-only, and the playback fields a
    // fresh start gives. A song that plays the module starts as a copy of it.
    Song song;
    Pattern* patterns;        // the tables themselves, which the reader fills and releaseModule frees
    Instrument* instruments;
    // Song.instrumentCount entries beside the instruments: what the file stores where the engine's records
    // differ. Read by module_contents only, never while rendering.
    StoredInstrument* storedInstruments;
    char name[MODULE_NAME_BYTES + 1];     // Latin-1 as stored, terminated
    char tracker[MODULE_NAME_BYTES + 1];
    mutable std::atomic<int32_t> references;
};

// One more holder of the module; any thread.
void retainModule(const Module* module);
// One holder less: the last one frees the module with everything it owns. Any thread; null does nothing.
void releaseModule(const Module* module);

// The song as the module was loaded: header values, views of its tables and a fresh start's playback state.
void startFromModule(Song& song, const Module& module);

}  // namespace xmplayer
