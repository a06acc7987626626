// A module file loaded through the library's C interface for one xmtool command: as a module of its own
// (for the commands that read what it holds) or into a player of its own (for `render` and `play`; players
// share nothing, so several files can render on separate threads at once). The file's bytes are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xmplayer/xmplayer.h"

struct ModuleHandle {
    std::vector<uint8_t> bytes;
    xmplayer_module* module = nullptr;

    ModuleHandle() = default;
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;
    ~ModuleHandle() { xmplayer_module_release(module); }
};

// Reads the module and loads it. On failure returns false with what is wrong, without the file name, in
// `problem`: the file cannot be read, or the library's reason in words.
bool loadModule(const std::string& path, ModuleHandle& module, std::string& problem);

struct ModulePlayer {
    std::vector<uint8_t> bytes;
    xmplayer_player* player = nullptr;

    ModulePlayer() = default;
    ModulePlayer(const ModulePlayer&) = delete;
    ModulePlayer& operator=(const ModulePlayer&) = delete;
    ~ModulePlayer() { xmplayer_destroy(player); }
};

// Reads the module and loads it into a new player with the settings (and the mixer path chosen from the
// environment). On failure returns false with what is wrong, in the same words as loadModule.
bool loadModulePlayer(const std::string& path, const xmplayer_settings& settings, ModulePlayer& module,
                      std::string& problem);
// The same from bytes already read, which the player copies.
bool loadModulePlayer(const std::vector<uint8_t>& bytes, const xmplayer_settings& settings, ModulePlayer& module,
                      std::string& problem);

// The library's reason for a failed load in words. Patterns are counted from 0 as in the order table,
// instruments from 1 as in the pattern cells, samples from 0 within their instrument.
std::string describeLoadError(const xmplayer_load_error& error);
