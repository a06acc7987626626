// A module file loaded through the library for one xmtool command, with the file's bytes kept for the
// commands that show what the file says: through the global interface (one song at a time, for `info` and
// the song clock of `play`) or into a player of the C interface of its own (for `render` and `play`;
// players share nothing, so several files can render on separate threads at once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/player.h"
#include "xmplayer/xmplayer.h"

struct ModuleFile {
    std::vector<uint8_t> bytes;
    xmplayer::Song* song = nullptr;
};

// Reads and loads the module. On failure returns false with what is wrong, without the file name, in
// `problem`: the file cannot be read, or the library's reason (getLoadError) in words.
bool loadModuleFile(const std::string& path, ModuleFile& module, std::string& problem);
void freeModuleFile(ModuleFile& module);
// Loads bytes already read through the global interface (the bytes must outlive the song); null on
// failure, with the reason in words in `problem`.
xmplayer::Song* loadModuleBytes(const std::vector<uint8_t>& bytes, std::string& problem);

struct ModulePlayer {
    std::vector<uint8_t> bytes;
    xmplayer_player* player = nullptr;

    ModulePlayer() = default;
    ModulePlayer(const ModulePlayer&) = delete;
    ModulePlayer& operator=(const ModulePlayer&) = delete;
    ~ModulePlayer() { xmplayer_destroy(player); }
};

// Reads the module and loads it into a new player with the settings (and the mixer path chosen from the
// environment). On failure returns false with what is wrong, without the file name, in `problem`, in the
// same words as loadModuleFile.
bool loadModulePlayer(const std::string& path, const xmplayer_settings& settings, ModulePlayer& module,
                      std::string& problem);
// The same from bytes already read, which the player copies.
bool loadModulePlayer(const std::vector<uint8_t>& bytes, const xmplayer_settings& settings, ModulePlayer& module,
                      std::string& problem);

// The library's reason for a failed load in words, for a file of `fileBytes` bytes. Patterns are counted
// from 0 as in the order table, instruments from 1 as in the pattern cells, samples from 0 within their
// instrument.
std::string describeLoadError(const xmplayer::LoadError& error, int64_t fileBytes);
// The same for the C interface's record, whose stream size is the file's.
std::string describeLoadError(const xmplayer_load_error& error);
