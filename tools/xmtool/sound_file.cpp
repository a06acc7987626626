// Sound files through libsndfile, which writes into the caller's stream by way of its virtual I/O, so that
// every failed write is seen here (a full disk, a closed pipe) rather than lost inside the library.
//
// Several threads may write different files at once: each file has its own handle, stream and buffers, and
// libsndfile keeps nothing shared between handles but the error of the last failed open, which is read
// under a lock of its own here.
#include "tools/xmtool/sound_file.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <mutex>

struct SoundFile {
    SNDFILE* sound = nullptr;
    FILE* out = nullptr;
    // Where libsndfile writes: `out` itself, or a temporary file when `out` cannot seek back to complete
    // the header, copied to `out` at the end.
    FILE* target = nullptr;
    off_t base = 0;       // offset of the sound file's first byte in `target`
    int writeError = 0;   // errno of the first failed write or seek, 0 while all went well
};

namespace {

constexpr size_t COPY_CHUNK_BYTES = 1 << 16;
// A WAV file counts its bytes in 32 bits: 16-bit stereo frames beyond this do not fit behind the header.
constexpr int64_t MAX_WAV_FRAMES = (int64_t{0xFFFFFFFF} - 44) / 4;

FILE* targetOf(void* user) { return static_cast<SoundFile*>(user)->target; }

void noteFailure(void* user) {
    auto* file = static_cast<SoundFile*>(user);
    if (file->writeError == 0) file->writeError = errno != 0 ? errno : EIO;
}

sf_count_t tellTarget(void* user) {
    auto* file = static_cast<SoundFile*>(user);
    return ftello(file->target) - file->base;
}

sf_count_t seekTarget(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<SoundFile*>(user);
    const off_t position = whence == SEEK_SET ? file->base + offset : offset;
    if (fseeko(file->target, position, whence) != 0) noteFailure(user);
    return tellTarget(user);
}

sf_count_t targetLength(void* user) {
    FILE* target = targetOf(user);
    const off_t here = ftello(target);
    fseeko(target, 0, SEEK_END);
    const sf_count_t length = ftello(target) - static_cast<SoundFile*>(user)->base;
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
bool copyToOut(SoundFile* file, std::string& error) {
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

void release(SoundFile* file) {
    if (file->sound) sf_close(file->sound);
    if (file->target && file->target != file->out) fclose(file->target);
    delete file;
}

}  // namespace

bool soundFormatAvailable(SoundFormat) { return true; }

SoundFile* startSoundFile(FILE* out, SoundFormat format, int32_t frameRate, int64_t frames, std::string& error) {
    if (format == SoundFormat::Wav && frames > MAX_WAV_FRAMES) {
        error = "too long for a WAV file (at most " + std::to_string(MAX_WAV_FRAMES) + " frames): use FLAC or raw";
        return nullptr;
    }
    auto* file = new SoundFile;
    file->out = out;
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
    SF_INFO info{};
    info.samplerate = frameRate;
    info.channels = 2;
    info.format = (format == SoundFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    std::unique_lock<std::mutex> lock(openLock);
    file->sound = sf_open_virtual(&virtualIo, SFM_WRITE, &info, file);
    if (!file->sound || file->writeError != 0) {
        error = file->writeError != 0 ? writeErrorText(file->writeError) : sf_strerror(nullptr);
        lock.unlock();
        release(file);
        return nullptr;
    }
    return file;
}

bool writeSoundFrames(SoundFile* file, const int16_t* frames, int32_t count, std::string& error) {
    const sf_count_t written = sf_writef_short(file->sound, frames, count);
    if (written == count && file->writeError == 0) return true;
    error = file->writeError != 0 ? writeErrorText(file->writeError) : sf_strerror(file->sound);
    return false;
}

bool finishSoundFile(SoundFile* file, std::string& error) {
    const int closed = sf_close(file->sound);  // completes the header
    file->sound = nullptr;
    bool ok = closed == 0 && file->writeError == 0;
    if (!ok) error = file->writeError != 0 ? writeErrorText(file->writeError) : sf_error_number(closed);
    if (ok && file->target != file->out) ok = copyToOut(file, error);
    errno = 0;
    if (ok && fflush(file->out) != 0) {
        error = writeErrorText(errno != 0 ? errno : EIO);
        ok = false;
    }
    release(file);
    return ok;
}

void abandonSoundFile(SoundFile* file) { release(file); }
