// Sound files without a sound-file library, for builds that have none (the Windows build): WAV only, 16-bit
// or 24-bit PCM or 32-bit floats, with the tags in a LIST/INFO chunk before the frames. The frame count is
// known before the first frame, so the header is complete at once and the file streams to a pipe as well as
// to a file.
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "tools/xmtool/sound_file.h"

struct SoundFile {
    FILE* out;
    SampleFormat sample;
    int32_t channels;
    int64_t framesAnnounced;
    int64_t framesWritten;
};

namespace {

constexpr uint32_t PCM_HEADER_BYTES = 44;  // RIFF, fmt (16 bytes) and data
constexpr uint32_t FLOAT_EXTRA_BYTES = 2 + 12;  // fmt's extension size, and the fact chunk
// What goes before the frames besides the header: the tags, at most three short texts.
constexpr int64_t TAG_ALLOWANCE = 4096;
constexpr int32_t CHUNK_VALUES = 8192;
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;

uint32_t bytesPerSample(SampleFormat sample) { return sample == SampleFormat::S16 ? 2 : sample == SampleFormat::S24 ? 3 : 4; }

void putLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putTag(std::vector<uint8_t>& bytes, const char* tag) { bytes.insert(bytes.end(), tag, tag + 4); }

// The LIST/INFO chunk of the tags that are not empty; nothing when all are.
std::vector<uint8_t> infoChunk(const SoundTags& tags) {
    std::vector<uint8_t> items;
    const std::pair<const char*, const std::string*> fields[] = {
        {"INAM", &tags.title}, {"ICMT", &tags.comment}, {"ISFT", &tags.software}};
    for (const auto& [id, text] : fields) {
        if (text->empty()) continue;
        const auto size = static_cast<uint32_t>(text->size() + 1);  // with its terminating zero
        putTag(items, id);
        putLittleEndian(items, size, 4);
        items.insert(items.end(), text->begin(), text->end());
        items.push_back(0);
        if (size & 1) items.push_back(0);
    }
    std::vector<uint8_t> chunk;
    if (items.empty()) return chunk;
    putTag(chunk, "LIST");
    putLittleEndian(chunk, static_cast<uint32_t>(items.size() + 4), 4);
    putTag(chunk, "INFO");
    chunk.insert(chunk.end(), items.begin(), items.end());
    return chunk;
}

std::vector<uint8_t> wavHeader(const SoundLayout& layout, int64_t frames, const SoundTags& tags) {
    const bool isFloat = layout.sample == SampleFormat::F32;
    const auto channels = static_cast<uint32_t>(layout.channels);
    const uint32_t frameBytes = channels * bytesPerSample(layout.sample);
    const auto dataBytes = static_cast<uint32_t>(frames * frameBytes);
    const std::vector<uint8_t> info = infoChunk(tags);
    const auto headerBytes = static_cast<uint32_t>(PCM_HEADER_BYTES + (isFloat ? FLOAT_EXTRA_BYTES : 0) + info.size());
    std::vector<uint8_t> header;
    putTag(header, "RIFF");
    putLittleEndian(header, dataBytes + headerBytes - 8, 4);
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    putLittleEndian(header, isFloat ? 18 : 16, 4);
    putLittleEndian(header, isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM, 2);
    putLittleEndian(header, channels, 2);
    putLittleEndian(header, static_cast<uint32_t>(layout.frameRate), 4);
    putLittleEndian(header, static_cast<uint32_t>(layout.frameRate) * frameBytes, 4);
    putLittleEndian(header, frameBytes, 2);
    putLittleEndian(header, bytesPerSample(layout.sample) * 8, 2);
    if (isFloat) {
        putLittleEndian(header, 0, 2);  // no extension
        putTag(header, "fact");
        putLittleEndian(header, 4, 4);
        putLittleEndian(header, static_cast<uint32_t>(frames), 4);
    }
    header.insert(header.end(), info.begin(), info.end());
    putTag(header, "data");
    putLittleEndian(header, dataBytes, 4);
    return header;
}

bool writeBytes(FILE* out, const uint8_t* bytes, size_t count, std::string& error) {
    errno = 0;
    if (std::fwrite(bytes, 1, count, out) == count) return true;
    error = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

// Writes `count` frames of values, each turned into its little-endian bytes by `put`.
template <typename Value, typename Put>
bool writeValues(SoundFile* file, SampleFormat sample, const Value* frames, int32_t count, Put put, std::string& error) {
    if (file->sample != sample) {
        error = "the frames are not in the file's sample format";
        return false;
    }
    if (count < 0 || count > file->framesAnnounced - file->framesWritten) {
        error = "more frames than the file announces";
        return false;
    }
    uint8_t bytes[CHUNK_VALUES * 4];
    const int64_t values = static_cast<int64_t>(count) * file->channels;
    for (int64_t done = 0; done < values;) {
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

std::string soundLayoutProblem(const SoundLayout& layout) {
    if (layout.format != SoundFormat::Wav)
        return std::string("this build of xmtool cannot write ") + soundFormatName(layout.format) + "; it writes WAV and raw";
    if (layout.frameRate <= 0 || (layout.channels != 1 && layout.channels != 2)) return "no such rate or channel count";
    return "";
}

SoundFile* startSoundFile(FILE* out, const SoundLayout& layout, int64_t frames, const SoundTags& tags,
                          std::string& error) {
    const std::string problem = soundLayoutProblem(layout);
    if (!problem.empty() || frames < 0) {
        error = problem.empty() ? "no frame count for a WAV file" : problem;
        return nullptr;
    }
    const int64_t frameBytes = layout.channels * static_cast<int64_t>(bytesPerSample(layout.sample));
    const int64_t maxFrames = (int64_t{0xFFFFFFFF} - PCM_HEADER_BYTES - FLOAT_EXTRA_BYTES - TAG_ALLOWANCE) / frameBytes;
    if (frames > maxFrames) {
        error = "too long for a WAV file (at most " + std::to_string(maxFrames) + " frames)";
        return nullptr;
    }
    const std::vector<uint8_t> header = wavHeader(layout, frames, tags);
    if (!writeBytes(out, header.data(), header.size(), error)) return nullptr;
    auto* file = new (std::nothrow) SoundFile{out, layout.sample, layout.channels, frames, 0};
    if (!file) error = "out of memory";
    return file;
}

bool writeSoundFrames(SoundFile* file, const int16_t* frames, int32_t count, std::string& error) {
    const auto put = [](uint8_t* at, int16_t value) { return putBytes(at, static_cast<uint16_t>(value), 2); };
    return writeValues(file, SampleFormat::S16, frames, count, put, error);
}

bool writeSoundFrames(SoundFile* file, const int32_t* frames, int32_t count, std::string& error) {
    const auto put = [](uint8_t* at, int32_t value) { return putBytes(at, static_cast<uint32_t>(value), 3); };
    return writeValues(file, SampleFormat::S24, frames, count, put, error);
}

bool writeSoundFrames(SoundFile* file, const float* frames, int32_t count, std::string& error) {
    const auto put = [](uint8_t* at, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return putBytes(at, bits, 4);
    };
    return writeValues(file, SampleFormat::F32, frames, count, put, error);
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
