// WAV files without a sound-file library. The chunks are laid out as xmtool's WAV files always were:
// a 16-byte format chunk (for floats too), a fact chunk for floats, the tags, then the frames; each tag's
// size counts its terminating zero and the padding to an even length.
#include "tools/xmtool/sound_file_wav.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <new>
#include <utility>

// One open WAV file: `framesAnnounced` is the count already written into the header, and
// `framesWritten` grows with each accepted write; writes beyond the announced count are refused,
// and finishing checks that the two match.
struct WavFile {
    FILE* out;
    SampleFormat sample;
    int32_t channels;
    int64_t framesAnnounced;
    int64_t framesWritten;
};

namespace {

// 12 bytes of RIFF header, 8 + 16 of the fmt chunk and 8 of the data chunk's header.
constexpr uint32_t PCM_HEADER_BYTES = 44;  // RIFF, fmt (16 bytes) and data
// 8 bytes of chunk header plus a 4-byte frame count.
constexpr uint32_t FLOAT_EXTRA_BYTES = 12;  // the fact chunk
// A WAV file counts its bytes in 32 bits. What goes before the frames (the header and the tags, at most three
// short texts) stays well within this.
constexpr int64_t HEADER_ALLOWANCE = 4096;
// Values converted per fwrite; with 4 bytes each at most, the buffer in writeValues takes 32 KiB
// of stack.
constexpr int32_t CHUNK_VALUES = 8192;
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;

// An s24 value arrives in 32 bits but takes 3 bytes in the file.
uint32_t bytesPerSample(SampleFormat sample) { return sample == SampleFormat::S16 ? 2 : sample == SampleFormat::S24 ? 3 : 4; }

// The header is built in a string of bytes.
void putLittleEndian(std::string& bytes, uint32_t value, int count) {
    // Lowest byte first; only the low `count` bytes of `value` are kept.
    for (int i = 0; i < count; ++i) bytes += static_cast<char>(value >> (8 * i));
}

// The LIST/INFO chunk of the tags that are not empty; nothing when all are.
std::string infoChunk(const SoundTags& tags) {
    std::string items;
    const std::pair<const char*, const std::string*> fields[] = {
        {"INAM", &tags.title}, {"ICMT", &tags.comment}, {"ISFT", &tags.software}};
    for (const auto& [id, text] : fields) {
        if (text->empty()) continue;
        // Text plus its zero, rounded up to even: "abc" gives (3 + 2) & ~1 = 4, the letters and
        // the zero; "ab" gives 4 too, a zero and one pad byte.
        const auto size = static_cast<uint32_t>((text->size() + 2) & ~size_t{1});  // zero-terminated, even
        items += id;
        putLittleEndian(items, size, 4);
        items += *text;
        // The terminating zero and, for an odd length, the pad byte.
        items.append(size - text->size(), '\0');
    }
    if (items.empty()) return items;
    std::string chunk = "LIST";
    // The size counts "INFO" and the items, not the "LIST" id or this size field.
    putLittleEndian(chunk, static_cast<uint32_t>(items.size() + 4), 4);
    return chunk + "INFO" + items;
}

// The RIFF size is the whole file less its first 8 bytes: stereo s16, 100 frames, no tags gives
// frameBytes 4, dataBytes 400, headerBytes 44 and a RIFF size of 436.
std::string wavHeader(const SoundLayout& layout, int64_t frames, const SoundTags& tags) {
    const bool isFloat = layout.sample == SampleFormat::F32;
    const auto channels = static_cast<uint32_t>(layout.channels);
    const uint32_t frameBytes = channels * bytesPerSample(layout.sample);
    // startWavFile has already bounded `frames`, so this product fits in 32 bits.
    const auto dataBytes = static_cast<uint32_t>(frames * frameBytes);
    const std::string info = infoChunk(tags);
    const auto headerBytes = static_cast<uint32_t>(PCM_HEADER_BYTES + (isFloat ? FLOAT_EXTRA_BYTES : 0) + info.size());
    std::string header = "RIFF";
    putLittleEndian(header, dataBytes + headerBytes - 8, 4);
    header += "WAVEfmt ";
    putLittleEndian(header, 16, 4);
    putLittleEndian(header, isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM, 2);
    putLittleEndian(header, channels, 2);
    putLittleEndian(header, static_cast<uint32_t>(layout.frameRate), 4);
    // Bytes per second: 44100 Hz stereo s16 gives 176400.
    putLittleEndian(header, static_cast<uint32_t>(layout.frameRate) * frameBytes, 4);
    putLittleEndian(header, frameBytes, 2);
    putLittleEndian(header, bytesPerSample(layout.sample) * 8, 2);
    if (isFloat) {
        header += "fact";
        putLittleEndian(header, 4, 4);
        // The fact chunk holds the frame count, not the byte count.
        putLittleEndian(header, static_cast<uint32_t>(frames), 4);
    }
    header += info + "data";
    putLittleEndian(header, dataBytes, 4);
    return header;
}

// errno is cleared first so that a short write that sets no errno is reported as EIO rather than a
// stale error.
bool writeBytes(FILE* out, const uint8_t* bytes, size_t count, std::string& error) {
    errno = 0;
    if (std::fwrite(bytes, 1, count, out) == count) return true;
    error = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

// Writes `count` frames of values, each turned into its little-endian bytes by `put`; on a little-endian
// machine 16-bit values and floats are those bytes already, and go out as they are.
template <typename Value, typename Put>
bool writeValues(WavFile* file, SampleFormat sample, const Value* frames, int32_t count, Put put, std::string& error) {
    if (file->sample != sample) {
        error = "the frames are not in the file's sample format";
        return false;
    }
    // A negative count is refused here too; the limit keeps the header's sizes true of what
    // follows.
    if (count < 0 || count > file->framesAnnounced - file->framesWritten) {
        error = "more frames than the file announces";
        return false;
    }
    const int64_t values = static_cast<int64_t>(count) * file->channels;
    // Decided at compile time: s24 always goes through `put`, since its 4-byte values become 3
    // bytes.
    constexpr bool storedAsIs =
        std::endian::native == std::endian::little && (std::is_same_v<Value, int16_t> || std::is_same_v<Value, float>);
    if constexpr (storedAsIs) {
        if (!writeBytes(file->out, reinterpret_cast<const uint8_t*>(frames), static_cast<size_t>(values) * sizeof(Value), error))
            return false;
        file->framesWritten += count;
        return true;
    }
    // Room for CHUNK_VALUES values at 4 bytes each, the widest `put` writes.
    uint8_t bytes[CHUNK_VALUES * 4];
    for (int64_t done = 0; done < values;) {
        // Chunks count values, not frames, so a chunk may end inside a frame; the bytes still go
        // out in order.
        const int64_t chunk = values - done < CHUNK_VALUES ? values - done : CHUNK_VALUES;
        uint8_t* at = bytes;
        for (int64_t i = 0; i < chunk; ++i) at = put(at, frames[done + i]);
        if (!writeBytes(file->out, bytes, static_cast<size_t>(at - bytes), error)) return false;
        done += chunk;
    }
    file->framesWritten += count;
    return true;
}

uint8_t* putBytes(uint8_t* at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) *at++ = static_cast<uint8_t>(value >> (8 * i));
    return at;
}

}  // namespace

std::string wavLayoutProblem(const SoundLayout& layout) {
    if (layout.format != SoundFormat::Wav) return std::string("not a WAV layout: ") + soundFormatName(layout.format);
    if (layout.frameRate <= 0 || (layout.channels != 1 && layout.channels != 2)) return "no such rate or channel count";
    return "";
}

WavFile* startWavFile(FILE* out, const SoundLayout& layout, int64_t frames, const SoundTags& tags, std::string& error) {
    const std::string problem = wavLayoutProblem(layout);
    // WAV needs the count up front because the header is written before any frame.
    if (!problem.empty() || frames < 0) {
        error = problem.empty() ? "no frame count for a WAV file" : problem;
        return nullptr;
    }
    const int64_t frameBytes = layout.channels * static_cast<int64_t>(bytesPerSample(layout.sample));
    // Frames that fit in 32-bit sizes with room for the header: stereo s24 (6 bytes a frame) gives
    // (4294967295 - 4096) / 6 = 715827199.
    const int64_t maxFrames = (int64_t{0xFFFFFFFF} - HEADER_ALLOWANCE) / frameBytes;
    if (frames > maxFrames) {
        error = "too long for a WAV file (at most " + std::to_string(maxFrames) + " frames): use FLAC or raw";
        return nullptr;
    }
    const std::string header = wavHeader(layout, frames, tags);
    // The header goes out before the WavFile is made, so a failed write leaves nothing to release.
    if (!writeBytes(out, reinterpret_cast<const uint8_t*>(header.data()), header.size(), error)) return nullptr;
    // Null from the nothrow new becomes an error message instead of an exception.
    auto* file = new (std::nothrow) WavFile{out, layout.sample, layout.channels, frames, 0};
    if (!file) error = "out of memory";
    return file;
}

bool writeWavFrames(WavFile* file, const int16_t* frames, int32_t count, std::string& error) {
    // Two's complement: -1 becomes the bytes FF FF.
    const auto put = [](uint8_t* at, int16_t value) { return putBytes(at, static_cast<uint16_t>(value), 2); };
    return writeValues(file, SampleFormat::S16, frames, count, put, error);
}

bool writeWavFrames(WavFile* file, const int32_t* frames, int32_t count, std::string& error) {
    // The low three bytes are the 24-bit value; the top byte is dropped.
    const auto put = [](uint8_t* at, int32_t value) { return putBytes(at, static_cast<uint32_t>(value), 3); };
    return writeValues(file, SampleFormat::S24, frames, count, put, error);
}

bool writeWavFrames(WavFile* file, const float* frames, int32_t count, std::string& error) {
    const auto put = [](uint8_t* at, float value) {
        uint32_t bits;
        // The float's bit pattern, written little-endian as an IEEE float.
        std::memcpy(&bits, &value, sizeof bits);
        return putBytes(at, bits, 4);
    };
    return writeValues(file, SampleFormat::F32, frames, count, put, error);
}

bool finishWavFile(WavFile* file, std::string& error) {
    bool ok = true;
    // A short file is reported, yet it is still freed below; the caller must not use `file` after
    // this call.
    if (file->framesWritten != file->framesAnnounced) {
        error = "the file announces " + std::to_string(file->framesAnnounced) + " frames but holds " +
                std::to_string(file->framesWritten);
        ok = false;
    }
    errno = 0;
    // Flushing brings out a write error still held in the stream's buffer; `out` stays open for
    // the caller.
    if (ok && std::fflush(file->out) != 0) {
        error = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
        ok = false;
    }
    delete file;
    return ok;
}

// Frees the file without flushing or checking the frame count.
void abandonWavFile(WavFile* file) { delete file; }
