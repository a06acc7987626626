// xmtool render: the song from its start through the library's offline renderer, block by block, into a
// WAV, FLAC or raw file, with an optional timeline of the blocks' position records.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/stream_mode.h"
#include "player/player.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_file.h"
#include "tools/xmtool/sound_file.h"

using namespace xmplayer;

namespace {

constexpr int PROGRESS_BAR_WIDTH = 30;
constexpr size_t OUTPUT_BUFFER_BYTES = 1 << 20;

// An output stream: a file opened here, or standard output.
struct Output {
    std::string path;  // "-" for standard output
    FILE* file = nullptr;
    bool opened = false;  // opened here, so closed (and on failure removed) here
    // A file opened here writes through this buffer: a minute of audio is about 10 MB, and the default
    // stdio buffer would cost a system call every 4 KiB. Members are destroyed after the destructor body,
    // so the buffer outlives the fclose below.
    std::vector<char> buffer;

    ~Output() {
        if (opened && file) std::fclose(file);
    }
};

bool openOutput(Output& output, const std::string& path, const char* mode, std::string& problem) {
    output.path = path;
    if (path == "-") {
        output.file = stdout;
        // Sound data must reach standard output unchanged, also where text streams translate line ends.
        if (!setBinaryMode(stdout)) {
            problem = "cannot switch standard output to binary";
            return false;
        }
        return true;
    }
    output.file = std::fopen(path.c_str(), mode);
    if (!output.file) {
        problem = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    output.opened = true;
    output.buffer.resize(OUTPUT_BUFFER_BYTES);
    std::setvbuf(output.file, output.buffer.data(), _IOFBF, output.buffer.size());
    return true;
}

// Closes a file opened here; false when the last writes failed.
bool closeOutput(Output& output, std::string& problem) {
    errno = 0;
    bool ok = std::fflush(output.file) == 0 && !std::ferror(output.file);
    if (output.opened) {
        ok = std::fclose(output.file) == 0 && ok;
        output.file = nullptr;
        output.opened = false;
    }
    if (!ok) problem = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
    return ok;
}

// A partly written file is not left behind to be taken for a whole one; devices and pipes are left alone.
void removePartial(Output& output) {
    if (output.path.empty() || output.path == "-") return;
    if (output.opened) {
        std::fclose(output.file);
        output.file = nullptr;
        output.opened = false;
    }
    std::error_code error;
    if (std::filesystem::is_regular_file(output.path, error)) std::filesystem::remove(output.path, error);
}

// Little-endian whatever the host's byte order.
void toLittleEndian(const int16_t* samples, size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const auto value = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
}

// Writes the frames to the audio output in its format.
struct AudioSink {
    OutputFormat format;
    Output* output;
    SoundFile* sound = nullptr;
    std::vector<uint8_t> bytes;
};

bool writeFrames(AudioSink& sink, const int16_t* frames, int32_t count, std::string& problem) {
    if (sink.format != OutputFormat::Raw) return writeSoundFrames(sink.sound, frames, count, problem);
    toLittleEndian(frames, static_cast<size_t>(count) * 2, sink.bytes);
    errno = 0;
    if (std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), sink.output->file) == sink.bytes.size()) return true;
    problem = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

void showProgress(int64_t written, int64_t total, int& shownPercent) {
    const int percent = static_cast<int>(written * 100 / (total > 0 ? total : 1));
    if (percent == shownPercent) return;
    shownPercent = percent;
    const double rate = renderFrameRate();
    std::fprintf(stderr, "\rrendering %s %3d%%  %s of %s", progressBar(static_cast<double>(written) / total, PROGRESS_BAR_WIDTH).c_str(),
                 percent, formatDuration(written / rate).c_str(), formatDuration(total / rate).c_str());
    if (written == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The frames to render: the given seconds, or one pass of the song.
bool framesToRender(const RenderOptions& options, Song* song, int64_t& frames) {
    if (options.seconds > 0) {
        frames = static_cast<int64_t>(std::floor(options.seconds * renderFrameRate()));
        return true;
    }
    SongLength length{};
    if (!getSongLength(song, &length)) return false;
    if (!length.complete)
        std::fprintf(stderr, "xmtool: %s: the song does not come back to a row it has played within %s; rendering that much\n",
                     options.input.c_str(), formatDuration(length.seconds).c_str());
    frames = length.frames;
    return true;
}

struct RenderJob {
    const RenderOptions& options;
    Song* song;
    int64_t frames;
    AudioSink& sink;
    Output& audio;
    Output& timeline;
};

// Renders every block and writes it; the failure's subject and problem come back on failure.
bool renderBlocks(RenderJob& job, std::string& subject, std::string& problem) {
    if (!beginRender(job.song)) {
        subject = job.options.input;
        problem = "out of memory while starting the render";
        return false;
    }
    const int32_t blockFrames = renderBlockFrames();
    std::vector<int16_t> block(static_cast<size_t>(blockFrames) * 2);
    const bool progress = isTerminal(stderr);
    int shownPercent = -1;
    int64_t written = 0;
    bool ok = true;
    for (int64_t index = 0; ok && written < job.frames; ++index) {
        PositionRecord record{};
        renderNextBlock(block.data(), &record);
        const auto count = static_cast<int32_t>(std::min<int64_t>(blockFrames, job.frames - written));
        ok = writeFrames(job.sink, block.data(), count, problem);
        if (!ok) subject = outputName(job.audio.path);
        if (ok && job.timeline.file &&
            std::fprintf(job.timeline.file, "%lld,%u,%u,%d\n", static_cast<long long>(index), record.order, record.row,
                         record.timeMs) < 0) {
            ok = false;
            subject = outputName(job.timeline.path);
            problem = std::string("cannot write: ") + std::strerror(errno);
        }
        written += count;
        if (ok && progress) showProgress(written, job.frames, shownPercent);
    }
    stopSong(job.song);
    if (!ok && shownPercent >= 0) std::fputc('\n', stderr);  // the failure goes below the bar
    return ok;
}

// Completes the audio file and the timeline.
bool finishOutputs(RenderJob& job, std::string& subject, std::string& problem) {
    if (job.sink.sound) {
        SoundFile* sound = job.sink.sound;
        job.sink.sound = nullptr;
        if (!finishSoundFile(sound, problem)) {
            subject = outputName(job.audio.path);
            return false;
        }
    }
    if (!closeOutput(job.audio, problem)) {
        subject = outputName(job.audio.path);
        return false;
    }
    if (job.timeline.file && !closeOutput(job.timeline, problem)) {
        subject = outputName(job.timeline.path);
        return false;
    }
    return true;
}

int renderSongToOutputs(const RenderOptions& options, Song* song) {
    int64_t frames = 0;
    if (!framesToRender(options, song, frames)) return reportFailure(options.input, "cannot find the song's length");
    if (options.output == "-" && isTerminal(stdout))
        return reportFailure("standard output", "is a terminal; send the audio to a file or a pipe");

    Output audio, timeline;
    std::string problem;
    if (!openOutput(audio, options.output, "wb", problem)) return reportFailure(outputName(options.output), problem);
    if (!options.timeline.empty()) {
        if (!openOutput(timeline, options.timeline, "w", problem)) {
            removePartial(audio);
            return reportFailure(outputName(options.timeline), problem);
        }
        std::fprintf(timeline.file, "block,order,row,time_ms\n");
    }
    AudioSink sink{options.format, &audio, nullptr, {}};
    if (options.format != OutputFormat::Raw) {
        const SoundFormat format = options.format == OutputFormat::Flac ? SoundFormat::Flac : SoundFormat::Wav;
        sink.sound = startSoundFile(audio.file, format, renderFrameRate(), frames, problem);
        if (!sink.sound) {
            removePartial(audio);
            removePartial(timeline);
            return reportFailure(outputName(options.output), problem);
        }
    }

    RenderJob job{options, song, frames, sink, audio, timeline};
    std::string subject;
    bool ok = renderBlocks(job, subject, problem) && finishOutputs(job, subject, problem);
    if (ok) return EXIT_DONE;
    if (sink.sound) abandonSoundFile(sink.sound);
    removePartial(audio);
    removePartial(timeline);
    return reportFailure(subject, problem);
}

}  // namespace

int runRender(const RenderOptions& options) {
    if (options.format == OutputFormat::Flac && !soundFormatAvailable(SoundFormat::Flac))
        return reportFailure(outputName(options.output), "this build of xmtool cannot write FLAC");
    ModuleFile module;
    std::string problem;
    if (!loadModuleFile(options.input, module, problem)) return reportFailure(options.input, problem);
    const int status = renderSongToOutputs(options, module.song);
    freeModuleFile(module);
    return status;
}
