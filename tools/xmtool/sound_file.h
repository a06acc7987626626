// Sound files of 16-bit stereo PCM: the one place in xmtool that knows the library that writes them, so that
// a build without that library can link another source that offers fewer formats (for example WAV only)
// behind the same functions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class SoundFormat { Wav, Flac };

// Whether this build can write the format at all.
bool soundFormatAvailable(SoundFormat format);

struct SoundFile;

// Starts a sound file of `frames` stereo frames (the caller writes exactly that many) at `frameRate` on
// `out`, an open binary stream that stays the caller's to close. `out` need not be seekable (a pipe): the
// file is then built aside and copied to `out` by finishSoundFile. Null with a message (without a file
// name) in `error` on failure.
SoundFile* startSoundFile(FILE* out, SoundFormat format, int32_t frameRate, int64_t frames, std::string& error);
// Appends `count` frames, left then right, native byte order. False with `error` when a write fails.
bool writeSoundFrames(SoundFile* file, const int16_t* frames, int32_t count, std::string& error);
// Completes the file (its header, the copy to a pipe) and releases it; does not close `out`. False with
// `error` when any write failed on the way, so that a short file is never taken for a whole one.
bool finishSoundFile(SoundFile* file, std::string& error);
// Releases a file after a failure without completing it.
void abandonSoundFile(SoundFile* file);
