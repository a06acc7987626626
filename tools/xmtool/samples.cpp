// xmtool samples: every sample that has frames as a WAV file of its own in a folder: mono, 8-bit (unsigned,
// as WAV keeps 8-bit) or 16-bit as stored, at the rate at which the sample plays C-4, with its loop in a
// `smpl` chunk.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/xmtool/commands.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_player.h"
#include "xmplayer/xmplayer.h"

namespace {

constexpr double C4_RATE = 8363.0;        // Hz: C-4 of a sample with relative note 0 and finetune 0
constexpr double FINETUNE_STEPS = 128.0;  // finetune steps in a semitone
constexpr uint32_t MIDI_C4 = 60;          // the smpl chunk's unity note: the pitch the rate gives
constexpr uint32_t SMPL_LOOP_FORWARD = 0;
constexpr uint32_t SMPL_LOOP_ALTERNATING = 1;
constexpr size_t MAX_NAME_CHARACTERS = 22;

void putU16(std::vector<uint8_t>& bytes, uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void putU32(std::vector<uint8_t>& bytes, uint32_t value) {
    putU16(bytes, value & 0xFFFFu);
    putU16(bytes, value >> 16);
}

void putTag(std::vector<uint8_t>& bytes, const char* tag) { bytes.insert(bytes.end(), tag, tag + 4); }

// The rate at which the sample plays C-4: its relative note and finetune move it from 8363 Hz by
// semitones and 128ths of one (the linear frequency table's rule).
uint32_t c4Rate(const xmplayer_sample_info& sample) {
    const double semitones = sample.relative_note + sample.finetune / FINETUNE_STEPS;
    return static_cast<uint32_t>(std::lround(C4_RATE * std::exp2(semitones / 12.0)));
}

// The stored loop cut at the sample's end, as WAV counts it: first and last frame. False without one.
bool loopFrames(const xmplayer_sample_info& sample, uint32_t& first, uint32_t& last) {
    if (sample.loop == XMPLAYER_LOOP_NONE || sample.loop_length <= 0 || sample.loop_start < 0 ||
        sample.loop_start >= sample.frames)
        return false;
    first = static_cast<uint32_t>(sample.loop_start);
    last = static_cast<uint32_t>(std::min<int64_t>(int64_t{sample.loop_start} + sample.loop_length, sample.frames) - 1);
    return true;
}

// The smpl chunk: the unity note, the period of a frame and one loop.
void putLoopChunk(std::vector<uint8_t>& bytes, const xmplayer_sample_info& sample, uint32_t rate) {
    uint32_t first = 0, last = 0;
    if (!loopFrames(sample, first, last)) return;
    putTag(bytes, "smpl");
    putU32(bytes, 36 + 24);
    putU32(bytes, 0);  // manufacturer
    putU32(bytes, 0);  // product
    putU32(bytes, static_cast<uint32_t>(std::lround(1e9 / rate)));  // nanoseconds per frame
    putU32(bytes, MIDI_C4);
    for (int field = 0; field < 3; ++field) putU32(bytes, 0);  // pitch fraction, SMPTE format and offset
    putU32(bytes, 1);  // loops
    putU32(bytes, 0);  // sampler data
    putU32(bytes, 0);  // cue point
    putU32(bytes, sample.loop == XMPLAYER_LOOP_PINGPONG ? SMPL_LOOP_ALTERNATING : SMPL_LOOP_FORWARD);
    putU32(bytes, first);
    putU32(bytes, last);  // inclusive
    putU32(bytes, 0);     // fraction
    putU32(bytes, 0);     // play count: for ever
}

// The whole WAV file of the sample's frames (as the library decodes them, 8-bit values scaled to 16 bits).
std::vector<uint8_t> wavFile(const xmplayer_sample_info& sample, const std::vector<int16_t>& frames) {
    const uint32_t rate = c4Rate(sample), bytesPerFrame = sample.bits == 16 ? 2 : 1;
    const uint32_t dataBytes = static_cast<uint32_t>(frames.size()) * bytesPerFrame;
    std::vector<uint8_t> bytes;
    putTag(bytes, "RIFF");
    putU32(bytes, 0);  // filled in below
    putTag(bytes, "WAVE");
    putTag(bytes, "fmt ");
    putU32(bytes, 16);
    putU16(bytes, 1);  // PCM
    putU16(bytes, 1);  // mono
    putU32(bytes, rate);
    putU32(bytes, rate * bytesPerFrame);
    putU16(bytes, bytesPerFrame);
    putU16(bytes, bytesPerFrame * 8);
    putTag(bytes, "data");
    putU32(bytes, dataBytes);
    for (int16_t frame : frames) {
        if (bytesPerFrame == 2)
            putU16(bytes, static_cast<uint16_t>(frame));
        else
            bytes.push_back(static_cast<uint8_t>((frame >> 8) + 128));
    }
    if (dataBytes % 2) bytes.push_back(0);  // chunks are padded to an even size
    putLoopChunk(bytes, sample, rate);
    const uint32_t riffBytes = static_cast<uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riffBytes >> (8 * i));
    return bytes;
}

// The sample's name for a file: letters, digits, '.', '_' and '-' kept, every run of other characters as
// one '_', none at either end; empty for a name of none of those.
std::string fileNamePart(const char* name) {
    std::string text;
    for (const char* c = name; *c != '\0' && text.size() < MAX_NAME_CHARACTERS; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        const bool safe = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                          byte == '.' || byte == '_' || byte == '-';
        if (safe)
            text += static_cast<char>(byte);
        else if (!text.empty() && text.back() != '_')
            text += '_';
    }
    const size_t first = text.find_first_not_of("._-"), last = text.find_last_not_of("._-");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// "07-00-bass.wav": the instrument from 1 (three digits in a module of more than 99), the sample from 0,
// and the sample's name when it has one.
std::string sampleFileName(int32_t instrument, int32_t instruments, int32_t sample, const char* name) {
    char text[32];
    std::snprintf(text, sizeof text, instruments > 99 ? "%03d-%02d" : "%02d-%02d", static_cast<int>(instrument + 1),
                  static_cast<int>(sample));
    const std::string part = fileNamePart(name);
    return std::string(text) + (part.empty() ? "" : "-" + part) + ".wav";
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& problem) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeError = errno;
    if (std::fclose(file) != 0 || !written) {
        problem = std::strerror(written ? errno : writeError);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}

// Writes one sample's file unless it has no frames; the file's path goes to standard output.
int writeSample(const SamplesOptions& options, const xmplayer_module* module, int32_t instruments, int32_t instrument,
                int32_t slot) {
    xmplayer_sample_info sample{};
    if (xmplayer_module_get_sample(module, instrument, slot, &sample) != XMPLAYER_OK)
        return reportFailure(options.input, "cannot read sample " + std::to_string(slot) + " of instrument " +
                                                std::to_string(instrument + 1));
    if (sample.frames <= 0) return EXIT_DONE;
    std::vector<int16_t> frames(static_cast<size_t>(sample.frames));
    if (xmplayer_module_get_sample_frames_s16(module, instrument, slot, 0, frames.data(), sample.frames) != sample.frames)
        return reportFailure(options.input, "cannot read the frames of sample " + std::to_string(slot) +
                                                " of instrument " + std::to_string(instrument + 1));
    const std::string path =
        (std::filesystem::path(options.output) / sampleFileName(instrument, instruments, slot, sample.name)).string();
    std::string problem;
    if (!writeFile(path, wavFile(sample, frames), problem)) return reportFailure(path, "cannot write: " + problem);
    std::printf("%s\n", path.c_str());
    return EXIT_DONE;
}

}  // namespace

int runSamples(const SamplesOptions& options) {
    ModuleHandle module;
    std::string problem;
    if (!loadModule(options.input, module, problem)) return reportFailure(options.input, problem);
    xmplayer_song_info song{};
    if (xmplayer_module_get_info(module.module, &song) != XMPLAYER_OK)
        return reportFailure(options.input, "cannot read the module through the library");
    if (makeFolder(options.output) != EXIT_DONE) return EXIT_FAILED;
    for (int32_t instrument = 0; instrument < song.instruments; ++instrument) {
        xmplayer_instrument_info info{};
        if (xmplayer_module_get_instrument(module.module, instrument, &info) != XMPLAYER_OK)
            return reportFailure(options.input, "cannot read instrument " + std::to_string(instrument + 1));
        for (int32_t slot = 0; slot < info.samples; ++slot)
            if (writeSample(options, module.module, song.instruments, instrument, slot) != EXIT_DONE) return EXIT_FAILED;
    }
    return finishStandardOutput();
}
