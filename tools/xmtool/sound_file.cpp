// Sound files: WAV by xmtool's own writer, every other container through libsndfile where the build has it
// (loaded only when one is asked for).
#include "tools/xmtool/sound_file.h"

#include <new>

#include "tools/xmtool/sound_file_wav.h"
#if XMTOOL_WITH_SNDFILE
#include "tools/xmtool/sound_file_sndfile.h"
#endif

// One of the two is set.
struct SoundFile {
    WavFile* wav = nullptr;
#if XMTOOL_WITH_SNDFILE
    EncodedFile* encoded = nullptr;
#endif
};

// WAV layouts are checked by the WAV writer and every other format by the libsndfile writer; a
// build without libsndfile reports any non-WAV format as one it cannot write.
std::string soundLayoutProblem(const SoundLayout& layout) {
    if (layout.format == SoundFormat::Wav) return wavLayoutProblem(layout);
#if XMTOOL_WITH_SNDFILE
    return encodedLayoutProblem(layout);
#else
    return std::string("this build of xmtool cannot write ") + soundFormatName(layout.format) + "; it writes WAV and raw";
#endif
}

namespace {

template <typename Value>
bool writeFrames(SoundFile* file, const Value* frames, int32_t count, std::string& error) {
    // The WAV writer is tried first; when it is null, the file came from the encoded writer, since
    // startSoundFile sets exactly one of the two or returns null.
    if (file->wav) return writeWavFrames(file->wav, frames, count, error);
#if XMTOOL_WITH_SNDFILE
    return writeEncodedFrames(file->encoded, frames, count, error);
#else
    return false;
#endif
}

// Releases the writer's file; `complete` finishes it first.
bool endFile(SoundFile* file, bool complete, std::string& error) {
    bool ok = true;
    if (file->wav) {
        if (complete) ok = finishWavFile(file->wav, error);
        else abandonWavFile(file->wav);
    }
#if XMTOOL_WITH_SNDFILE
    if (file->encoded) {
        if (complete) ok = finishEncodedFile(file->encoded, error);
        else abandonEncodedFile(file->encoded);
    }
#endif
    return ok;
}

}  // namespace

SoundFile* startSoundFile(FILE* out, const SoundLayout& layout, int64_t frames, const SoundTags& tags,
                          std::string& error) {
    // Built on the stack first, so a failed start returns null without allocating anything.
    SoundFile started;
    if (layout.format == SoundFormat::Wav) {
        started.wav = startWavFile(out, layout, frames, tags, error);
        if (!started.wav) return nullptr;
    } else {
#if XMTOOL_WITH_SNDFILE
        started.encoded = startEncodedFile(out, layout, frames, tags, error);
        if (!started.encoded) return nullptr;
#else
        error = soundLayoutProblem(layout);
        return nullptr;
#endif
    }
    // Nothrow new turns an allocation failure into a null result instead of an exception.
    auto* file = new (std::nothrow) SoundFile(started);
    if (!file) {
        // The writer already started is abandoned so its resources are released, and the error
        // text is then replaced.
        endFile(&started, false, error);
        error = "out of memory";
    }
    return file;
}

// Each element type goes through the same writeFrames dispatch to whichever writer the file holds.
bool writeSoundFrames(SoundFile* file, const int16_t* frames, int32_t count, std::string& error) {
    return writeFrames(file, frames, count, error);
}

bool writeSoundFrames(SoundFile* file, const int32_t* frames, int32_t count, std::string& error) {
    return writeFrames(file, frames, count, error);
}

bool writeSoundFrames(SoundFile* file, const float* frames, int32_t count, std::string& error) {
    return writeFrames(file, frames, count, error);
}

bool finishSoundFile(SoundFile* file, std::string& error) {
    // The file is deleted whether or not finishing succeeded, so the caller must not use it after
    // this call.
    const bool ok = endFile(file, true, error);
    delete file;
    return ok;
}

void abandonSoundFile(SoundFile* file) {
    std::string unused;
    // Abandoning reports nothing, so the error text is discarded.
    endFile(file, false, unused);
    delete file;
}
