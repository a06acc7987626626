// Sound files through libsndfile, which writes into the caller's stream by way of its virtual I/O, so that
// every failed write is seen here (a full disk, a closed pipe) rather than lost inside the library.
//
// Several threads may write different files at once: each file has its own handle, stream and buffers, and
// libsndfile keeps nothing shared between handles but the error of the last failed open, which is read
// under a lock of its own here. libsndfile's header gives the types, the constants and the functions'
// signatures only: the functions are looked up in the library once it is loaded.
#include "tools/xmtool/sound_file_sndfile.h"

#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

struct EncodedFile {
    SNDFILE* sound = nullptr;
    FILE* out = nullptr;
    // Where libsndfile writes: `out` itself, or a temporary file when `out` cannot seek back to complete
    // the header, copied to `out` at the end.
    FILE* target = nullptr;
    off_t base = 0;       // offset of the sound file's first byte in `target`
    int writeError = 0;   // errno of the first failed write or seek, 0 while all went well
    SampleFormat sample = SampleFormat::S16;  // the values the file takes (floats for the lossy formats)
    int32_t channels = 2;
};

namespace {

// The libsndfile functions used here, looked up in the loaded library; all set once `loaded` is, and never
// changed after.
struct SndfileFunctions {
    decltype(&sf_format_check) formatCheck;
    decltype(&sf_open_virtual) openVirtual;
    decltype(&sf_close) close;
    decltype(&sf_strerror) strerror;
    decltype(&sf_error_number) errorNumber;
    decltype(&sf_set_string) setString;
    decltype(&sf_writef_short) writefShort;
    decltype(&sf_writef_int) writefInt;
    decltype(&sf_writef_float) writefFloat;
};

// The runtime package's library first, then the development link's.
constexpr const char* SNDFILE_LIBRARY_NAMES[] = {"libsndfile.so.1", "libsndfile.so"};

struct SndfileLibrary {
    std::mutex lock;  // guards the two fields below while the library is being loaded
    bool loaded = false;
    std::string problem;  // why it could not be loaded, once a load has failed
    SndfileFunctions functions{};
};

SndfileLibrary sndfileLibrary;

template <typename Function>
bool lookUp(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// libsndfile's functions, loading the library on the first call; null with the reason in `problem` when it
// cannot be loaded. A failed load is not tried again.
const SndfileFunctions* sndfile(std::string& problem) {
    std::lock_guard<std::mutex> lock(sndfileLibrary.lock);
    if (sndfileLibrary.loaded) return &sndfileLibrary.functions;
    if (sndfileLibrary.problem.empty()) {
        void* library = nullptr;
        for (const char* name : SNDFILE_LIBRARY_NAMES) {
            library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (library) break;
        }
        SndfileFunctions found{};
        if (!library) {
            sndfileLibrary.problem = std::string("libsndfile cannot be loaded (") + SNDFILE_LIBRARY_NAMES[0] +
                                     "; Debian's package libsndfile1)";
        } else if (!lookUp(library, "sf_format_check", found.formatCheck) ||
                   !lookUp(library, "sf_open_virtual", found.openVirtual) || !lookUp(library, "sf_close", found.close) ||
                   !lookUp(library, "sf_strerror", found.strerror) ||
                   !lookUp(library, "sf_error_number", found.errorNumber) ||
                   !lookUp(library, "sf_set_string", found.setString) ||
                   !lookUp(library, "sf_writef_short", found.writefShort) ||
                   !lookUp(library, "sf_writef_int", found.writefInt) ||
                   !lookUp(library, "sf_writef_float", found.writefFloat)) {
            dlclose(library);
            sndfileLibrary.problem = "the libsndfile found lacks functions xmtool calls";
        } else {
            sndfileLibrary.functions = found;
            sndfileLibrary.loaded = true;
            return &sndfileLibrary.functions;
        }
    }
    problem = sndfileLibrary.problem;
    return nullptr;
}

// The loaded library's functions, for code that runs only once a load has succeeded.
const SndfileFunctions& sf() { return sndfileLibrary.functions; }

constexpr size_t COPY_CHUNK_BYTES = 1 << 16;
constexpr int32_t SHIFT_CHUNK_VALUES = 4096;  // 24-bit values shifted at a time
FILE* targetOf(void* user) { return static_cast<EncodedFile*>(user)->target; }

void noteFailure(void* user) {
    auto* file = static_cast<EncodedFile*>(user);
    if (file->writeError == 0) file->writeError = errno != 0 ? errno : EIO;
}

sf_count_t tellTarget(void* user) {
    auto* file = static_cast<EncodedFile*>(user);
    return ftello(file->target) - file->base;
}

sf_count_t seekTarget(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<EncodedFile*>(user);
    const off_t position = whence == SEEK_SET ? file->base + offset : offset;
    if (fseeko(file->target, position, whence) != 0) noteFailure(user);
    return tellTarget(user);
}

sf_count_t targetLength(void* user) {
    FILE* target = targetOf(user);
    const off_t here = ftello(target);
    fseeko(target, 0, SEEK_END);
    const sf_count_t length = ftello(target) - static_cast<EncodedFile*>(user)->base;
    fseeko(target, here, SEEK_SET);
    return length;
}

sf_count_t readTarget(void* buffer, sf_count_t count, void* user) {
    return static_cast<sf_count_t>(fread(buffer, 1, static_cast<size_t>(count), targetOf(user)));
}

sf_count_t writeTarget(const void* buffer, sf_count_t count, void* user) {
    errno = 0;
    const size_t written = fwrite(buffer, 1, static_cast<size_t>(count), targetOf(user));
    if (written != static_cast<size_t>(count)) noteFailure(user);
    return static_cast<sf_count_t>(written);
}

SF_VIRTUAL_IO virtualIo{targetLength, seekTarget, readTarget, writeTarget, tellTarget};

// Opens go one at a time, so that a failed open's error is its own.
std::mutex openLock;

std::string writeErrorText(int error) { return std::string("cannot write: ") + std::strerror(error); }

// Copies the finished temporary file to the real output.
bool copyToOut(EncodedFile* file, std::string& error) {
    if (fseeko(file->target, 0, SEEK_SET) != 0) {
        error = "cannot read back the temporary file: " + std::string(std::strerror(errno));
        return false;
    }
    char buffer[COPY_CHUNK_BYTES];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file->target)) > 0) {
        errno = 0;
        if (fwrite(buffer, 1, got, file->out) != got) {
            error = writeErrorText(errno != 0 ? errno : EIO);
            return false;
        }
    }
    if (ferror(file->target)) {
        error = "cannot read back the temporary file";
        return false;
    }
    return true;
}

void release(EncodedFile* file) {
    if (file->sound) sf().close(file->sound);
    if (file->target && file->target != file->out) fclose(file->target);
    delete file;
}

int sampleSubtype(SampleFormat sample) {
    return sample == SampleFormat::S16 ? SF_FORMAT_PCM_16 : sample == SampleFormat::S24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
}

int libraryFormat(const SoundLayout& layout) {
    switch (layout.format) {
    case SoundFormat::Wav: return 0;  // written without the library
    case SoundFormat::Flac: return SF_FORMAT_FLAC | sampleSubtype(layout.sample);
    case SoundFormat::Ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::Opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case SoundFormat::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

SF_INFO infoOf(const SoundLayout& layout) {
    SF_INFO info{};
    info.samplerate = layout.frameRate;
    info.channels = layout.channels;
    info.format = libraryFormat(layout);
    return info;
}

// A trial file that keeps nothing: its writes only move its end, so that an encoder can be opened to see
// whether it takes the layout (a rate, for one) without a file being made.
struct DiscardedFile {
    sf_count_t position = 0;
    sf_count_t length = 0;
};

sf_count_t discardedLength(void* user) { return static_cast<DiscardedFile*>(user)->length; }

sf_count_t discardedSeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<DiscardedFile*>(user);
    file->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? file->position + offset : file->length + offset;
    return file->position;
}

sf_count_t discardedRead(void*, sf_count_t, void*) { return 0; }

sf_count_t discardedWrite(const void*, sf_count_t count, void* user) {
    auto* file = static_cast<DiscardedFile*>(user);
    file->position += count;
    file->length = std::max(file->length, file->position);
    return count;
}

sf_count_t discardedTell(void* user) { return static_cast<DiscardedFile*>(user)->position; }

SF_VIRTUAL_IO discardedIo{discardedLength, discardedSeek, discardedRead, discardedWrite, discardedTell};

// Empty when the library opens the layout for writing; else its reason.
std::string trialOpenProblem(const SoundLayout& layout) {
    SF_INFO info = infoOf(layout);
    if (!sf().formatCheck(&info)) return "not a combination it writes";
    DiscardedFile discarded;
    std::lock_guard<std::mutex> lock(openLock);
    SNDFILE* sound = sf().openVirtual(&discardedIo, SFM_WRITE, &info, &discarded);
    if (!sound) {
        std::string reason = sf().strerror(nullptr);
        if (reason.rfind("Error : ", 0) == 0) reason.erase(0, 8);
        return reason;
    }
    sf().close(sound);
    return "";
}

// ", FLAC, Ogg Vorbis, Opus, MP3": the formats besides WAV that the loaded library writes at all, each
// after a comma.
std::string writableFormats() {
    std::string names;
    for (SoundFormat format : {SoundFormat::Flac, SoundFormat::Ogg, SoundFormat::Opus, SoundFormat::Mp3}) {
        SoundLayout layout;
        layout.format = format;
        layout.frameRate = 48000;  // a rate every one of them takes
        SF_INFO info = infoOf(layout);
        if (sf().formatCheck(&info)) names += ", " + std::string(soundFormatName(format));
    }
    return names;
}

}  // namespace

std::string encodedLayoutProblem(const SoundLayout& layout) {
    if (layout.format == SoundFormat::Flac && layout.sample == SampleFormat::F32)
        return "FLAC holds s16 or s24 samples, not f32 (WAV and raw hold f32)";
    std::string unloaded;
    if (!sndfile(unloaded))
        return std::string("cannot write ") + soundFormatName(layout.format) + ": " + unloaded +
               "; without it xmtool writes WAV and raw";
    SoundLayout format = layout;
    format.frameRate = 48000;
    format.channels = 2;
    if (!trialOpenProblem(format).empty())
        return std::string("this build of xmtool cannot write ") + soundFormatName(layout.format) + "; it writes WAV" +
               writableFormats() + " and raw";
    const std::string problem = trialOpenProblem(layout);
    if (problem.empty()) return "";
    return std::string("cannot write ") + soundFormatName(layout.format) + " at " +
           std::to_string(layout.frameRate) + " Hz with " + (layout.channels == 1 ? "one channel" : "two channels") +
           ": " + problem;
}

EncodedFile* startEncodedFile(FILE* out, const SoundLayout& layout, int64_t /*frames*/, const SoundTags& tags,
                              std::string& error) {
    if (!sndfile(error)) return nullptr;
    auto* file = new EncodedFile;
    file->out = out;
    file->channels = layout.channels;
    file->sample = layout.format == SoundFormat::Flac ? layout.sample : SampleFormat::F32;
    if (fseeko(out, 0, SEEK_CUR) == 0) {
        file->target = out;
        file->base = ftello(out);
    } else {
        file->target = tmpfile();
        if (!file->target) {
            error = "cannot create a temporary file for the output: " + std::string(std::strerror(errno));
            release(file);
            return nullptr;
        }
    }
    SF_INFO info = infoOf(layout);
    std::unique_lock<std::mutex> lock(openLock);
    file->sound = sf().openVirtual(&virtualIo, SFM_WRITE, &info, file);
    if (!file->sound || file->writeError != 0) {
        error = file->writeError != 0 ? writeErrorText(file->writeError) : sf().strerror(nullptr);
        lock.unlock();
        release(file);
        return nullptr;
    }
    lock.unlock();
    // Before the first frame, so that the tags go into the header.
    const std::pair<int, const std::string*> strings[] = {
        {SF_STR_TITLE, &tags.title}, {SF_STR_COMMENT, &tags.comment}, {SF_STR_SOFTWARE, &tags.software}};
    for (const auto& [kind, text] : strings) {
        if (!text->empty() && sf().setString(file->sound, kind, text->c_str()) != 0) {
            error = std::string("cannot write the tags: ") + sf().strerror(file->sound);
            release(file);
            return nullptr;
        }
    }
    return file;
}

namespace {

// What a write of `written` frames out of `count` leaves: true when all went, else the reason in `error`.
bool wrote(EncodedFile* file, sf_count_t written, int32_t count, std::string& error) {
    if (written == count && file->writeError == 0) return true;
    error = file->writeError != 0 ? writeErrorText(file->writeError) : sf().strerror(file->sound);
    return false;
}

bool valuesAre(const EncodedFile* file, SampleFormat sample, std::string& error) {
    if (file->sample == sample) return true;
    error = "the frames are not in the file's sample format";
    return false;
}

}  // namespace

bool writeEncodedFrames(EncodedFile* file, const int16_t* frames, int32_t count, std::string& error) {
    return valuesAre(file, SampleFormat::S16, error) && wrote(file, sf().writefShort(file->sound, frames, count), count, error);
}

bool writeEncodedFrames(EncodedFile* file, const int32_t* frames, int32_t count, std::string& error) {
    if (!valuesAre(file, SampleFormat::S24, error)) return false;
    // The library takes 32-bit integers and keeps their top 24 bits for a 24-bit file: shifted up, the
    // values are stored as they are.
    int32_t shifted[SHIFT_CHUNK_VALUES];
    const auto channels = static_cast<int32_t>(file->channels);
    const int32_t chunkFrames = SHIFT_CHUNK_VALUES / channels;
    for (int32_t done = 0; done < count;) {
        const int32_t chunk = std::min(chunkFrames, count - done);
        const int32_t* from = frames + static_cast<size_t>(done) * channels;
        for (int32_t i = 0; i < chunk * channels; ++i) shifted[i] = static_cast<int32_t>(static_cast<uint32_t>(from[i]) << 8);
        if (!wrote(file, sf().writefInt(file->sound, shifted, chunk), chunk, error)) return false;
        done += chunk;
    }
    return true;
}

bool writeEncodedFrames(EncodedFile* file, const float* frames, int32_t count, std::string& error) {
    return valuesAre(file, SampleFormat::F32, error) && wrote(file, sf().writefFloat(file->sound, frames, count), count, error);
}

bool finishEncodedFile(EncodedFile* file, std::string& error) {
    const int closed = sf().close(file->sound);  // completes the header
    file->sound = nullptr;
    bool ok = closed == 0 && file->writeError == 0;
    if (!ok) error = file->writeError != 0 ? writeErrorText(file->writeError) : sf().errorNumber(closed);
    if (ok && file->target != file->out) ok = copyToOut(file, error);
    errno = 0;
    if (ok && fflush(file->out) != 0) {
        error = writeErrorText(errno != 0 ? errno : EIO);
        ok = false;
    }
    release(file);
    return ok;
}

void abandonEncodedFile(EncodedFile* file) { release(file); }
