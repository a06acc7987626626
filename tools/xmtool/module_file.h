// A module file loaded through the library for one xmtool command, with the file's bytes kept for the
// commands that show what the file says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/player.h"

struct ModuleFile {
    std::vector<uint8_t> bytes;
    xmplayer::Song* song = nullptr;
};

// Reads and loads the module. On failure returns false with what is wrong, without the file name, in
// `problem`: the file cannot be read, or the library's reason (getLoadError) in words.
bool loadModuleFile(const std::string& path, ModuleFile& module, std::string& problem);
void freeModuleFile(ModuleFile& module);

// The library's reason for a failed load in words, for a file of `fileBytes` bytes. Patterns are counted
// from 0 as in the order table, instruments from 1 as in the pattern cells, samples from 0 within their
// instrument.
std::string describeLoadError(const xmplayer::LoadError& error, int64_t fileBytes);
