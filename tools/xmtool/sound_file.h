// Sound files, whatever writes them: xmtool's own WAV writer (sound_file_wav.h), or libsndfile for the other
// containers (sound_file_sndfile.h), loaded when one is asked for and absent from builds without its header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class SoundFormat { Wav, Flac, Ogg, Opus, Mp3 };

// How PCM samples are stored: 16-bit or 24-bit integers, or 32-bit floats (1.0 = full scale). The lossy
// formats encode what they are given in their own way.
enum class SampleFormat { S16, S24, F32 };

struct SoundLayout {
    SoundFormat format = SoundFormat::Wav;
    SampleFormat sample = SampleFormat::S16;  // WAV and FLAC only
    int32_t frameRate = 44100;
    int32_t channels = 2;  // 1 or 2
};

// Words written into the file where its format keeps them; an empty one is left out.
struct SoundTags {
    std::string title;
    std::string comment;
    std::string software;
};

// The format's name in messages: "WAV", "Ogg Vorbis".
inline const char* soundFormatName(SoundFormat format) {
    switch (format) {
    case SoundFormat::Wav: return "WAV";
    case SoundFormat::Flac: return "FLAC";
    case SoundFormat::Ogg: return "Ogg Vorbis";
    case SoundFormat::Opus: return "Opus";
    case SoundFormat::Mp3: return "MP3";
    }
    return "?";
}
// Empty when this build can write the layout; else why not, naming what it can write instead. Writes no
// file.
std::string soundLayoutProblem(const SoundLayout& layout);

struct SoundFile;

// Starts a sound file of `frames` frames (the caller writes exactly that many) on `out`, an open binary
// stream that stays the caller's to close, with the tags. `out` need not be seekable (a pipe): a WAV file
// goes to it as it is written, another container is built aside and copied to `out` by finishSoundFile. Null with a message (without a file name) in
// `error` on failure.
SoundFile* startSoundFile(FILE* out, const SoundLayout& layout, int64_t frames, const SoundTags& tags,
                          std::string& error);
// Appends `count` frames, the channels of a frame side by side (left then right), in native byte order:
// 16-bit values for s16, 24-bit values in the low bits of 32-bit integers for s24, floats (1.0 = full
// scale) for f32 and the lossy formats. False with `error` when a write fails or the values are not the
// layout's.
bool writeSoundFrames(SoundFile* file, const int16_t* frames, int32_t count, std::string& error);
bool writeSoundFrames(SoundFile* file, const int32_t* frames, int32_t count, std::string& error);
bool writeSoundFrames(SoundFile* file, const float* frames, int32_t count, std::string& error);
// Completes the file (its header, the copy to a pipe) and releases it; does not close `out`. False with
// `error` when any write failed on the way, so that a short file is never taken for a whole one.
bool finishSoundFile(SoundFile* file, std::string& error);
// Releases a file after a failure without completing it.
void abandonSoundFile(SoundFile* file);
