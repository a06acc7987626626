// Sound files through libsndfile (FLAC, Ogg Vorbis, Opus, MP3), which is loaded the first time one of them
// is asked for and kept for the life of the process. Linked, it and the codec libraries behind it would
// load at the start of every run of xmtool, which mostly writes WAV or raw or writes nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/xmtool/sound_file.h"

struct EncodedFile;

// Empty when the loaded library writes the layout; else why not: that the library cannot be loaded, or
// that it does not write this container or rate, naming what it writes. Writes no file.
std::string encodedLayoutProblem(const SoundLayout& layout);
// As startSoundFile, for a layout encodedLayoutProblem takes.
EncodedFile* startEncodedFile(FILE* out, const SoundLayout& layout, int64_t frames, const SoundTags& tags,
                              std::string& error);
bool writeEncodedFrames(EncodedFile* file, const int16_t* frames, int32_t count, std::string& error);
bool writeEncodedFrames(EncodedFile* file, const int32_t* frames, int32_t count, std::string& error);
bool writeEncodedFrames(EncodedFile* file, const float* frames, int32_t count, std::string& error);
bool finishEncodedFile(EncodedFile* file, std::string& error);
void abandonEncodedFile(EncodedFile* file);
