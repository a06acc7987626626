// Sound files without a sound-file library, for builds that have none (the Windows build): WAV only, in
// the canonical 44-byte form that such a library writes for 16-bit PCM. The frame count is known before
// the first frame, so the header is complete at once and the file streams to a pipe as well as to a file.
#include <cerrno>
#include <cstring>
#include <new>

#include "tools/xmtool/sound_file.h"

struct SoundFile {
    FILE* out;
    int64_t framesAnnounced;
    int64_t framesWritten;
};

namespace {

constexpr uint32_t CHANNELS = 2;
constexpr uint32_t BYTES_PER_FRAME = CHANNELS * 2;
constexpr uint32_t HEADER_BYTES = 44;
// The RIFF size field counts the whole file but its first 8 bytes in 32 bits.
constexpr int64_t MAX_FRAMES = (0xFFFFFFFFLL - (HEADER_BYTES - 8)) / BYTES_PER_FRAME;
constexpr int32_t CHUNK_FRAMES = 4096;

uint8_t* putLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<uint8_t>(value >> (8 * i));
    return at;
}

uint8_t* putTag(uint8_t* at, const char* tag) {
    std::memcpy(at, tag, 4);
    return at + 4;
}

bool writeBytes(FILE* out, const uint8_t* bytes, size_t count, std::string& error) {
    errno = 0;
    if (std::fwrite(bytes, 1, count, out) == count) return true;
    error = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

}  // namespace

bool soundFormatAvailable(SoundFormat format) { return format == SoundFormat::Wav; }

SoundFile* startSoundFile(FILE* out, SoundFormat format, int32_t frameRate, int64_t frames, std::string& error) {
    if (format != SoundFormat::Wav) {
        error = "this build of xmtool writes WAV only";
        return nullptr;
    }
    if (frameRate <= 0 || frames < 0) {
        error = "no frame rate or frame count for a WAV file";
        return nullptr;
    }
    if (frames > MAX_FRAMES) {
        error = "too long for a WAV file (at most " + std::to_string(MAX_FRAMES) + " frames)";
        return nullptr;
    }
    const auto dataBytes = static_cast<uint32_t>(frames * BYTES_PER_FRAME);
    uint8_t header[HEADER_BYTES];
    uint8_t* at = putTag(header, "RIFF");
    at = putLittleEndian(at, dataBytes + (HEADER_BYTES - 8), 4);
    at = putTag(at, "WAVE");
    at = putTag(at, "fmt ");
    at = putLittleEndian(at, 16, 4);  // size of the format chunk
    at = putLittleEndian(at, 1, 2);   // integer PCM
    at = putLittleEndian(at, CHANNELS, 2);
    at = putLittleEndian(at, static_cast<uint32_t>(frameRate), 4);
    at = putLittleEndian(at, static_cast<uint32_t>(frameRate) * BYTES_PER_FRAME, 4);
    at = putLittleEndian(at, BYTES_PER_FRAME, 2);
    at = putLittleEndian(at, 16, 2);  // bits per sample
    at = putTag(at, "data");
    putLittleEndian(at, dataBytes, 4);
    if (!writeBytes(out, header, sizeof header, error)) return nullptr;
    auto* file = new (std::nothrow) SoundFile{out, frames, 0};
    if (!file) error = "out of memory";
    return file;
}

bool writeSoundFrames(SoundFile* file, const int16_t* frames, int32_t count, std::string& error) {
    if (count < 0 || count > file->framesAnnounced - file->framesWritten) {
        error = "more frames than the file announces";
        return false;
    }
    uint8_t bytes[CHUNK_FRAMES * BYTES_PER_FRAME];
    for (int32_t done = 0; done < count;) {
        const int32_t chunk = count - done < CHUNK_FRAMES ? count - done : CHUNK_FRAMES;
        uint8_t* at = bytes;
        for (int32_t i = 0; i < chunk * static_cast<int32_t>(CHANNELS); ++i)
            at = putLittleEndian(at, static_cast<uint16_t>(frames[static_cast<size_t>(done) * CHANNELS + i]), 2);
        if (!writeBytes(file->out, bytes, static_cast<size_t>(at - bytes), error)) return false;
        done += chunk;
    }
    file->framesWritten += count;
    return true;
}

bool finishSoundFile(SoundFile* file, std::string& error) {
    bool ok = true;
    if (file->framesWritten != file->framesAnnounced) {
        error = "the file announces " + std::to_string(file->framesAnnounced) + " frames but holds " +
                std::to_string(file->framesWritten);
        ok = false;
    }
    errno = 0;
    if (ok && std::fflush(file->out) != 0) {
        error = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
        ok = false;
    }
    delete file;
    return ok;
}

void abandonSoundFile(SoundFile* file) { delete file; }
