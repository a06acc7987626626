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

struct Module {
    uint32_t tag;  // MODULE_TAG from the load until the last reference goes
    // The song as loaded: the header's values, the tables below seen read-only, and the playback fields a
    // fresh start gives. A song that plays the module starts as a copy of it.
    Song song;
    Pattern* patterns;        // the tables themselves, which the reader fills and releaseModule frees
    Instrument* instruments;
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
