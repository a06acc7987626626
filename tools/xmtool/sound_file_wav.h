// WAV files written here, without a sound-file library: 16-bit or 24-bit PCM or 32-bit floats, one or two
// channels, with the tags in a LIST/INFO chunk before the frames. The frame count is known before the first
// frame, so the header is complete at once and the file streams to a pipe as well as to a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/xmtool/sound_file.h"

struct WavFile;

// Empty when the layout is one this writer takes (a WAV layout); else why not.
std::string wavLayoutProblem(const SoundLayout& layout);
// As startSoundFile, for a WAV layout.
WavFile* startWavFile(FILE* out, const SoundLayout& layout, int64_t frames, const SoundTags& tags, std::string& error);
bool writeWavFrames(WavFile* file, const int16_t* frames, int32_t count, std::string& error);
bool writeWavFrames(WavFile* file, const int32_t* frames, int32_t count, std::string& error);
bool writeWavFrames(WavFile* file, const float* frames, int32_t count, std::string& error);
bool finishWavFile(WavFile* file, std::string& error);
void abandonWavFile(WavFile* file);
