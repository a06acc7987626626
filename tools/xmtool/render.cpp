// xmtool render: the song from its start, pulled block by block from a player of the library's C interface,
// into a WAV, FLAC or raw file, with an optional timeline of the blocks' positions. Several files render
// into a folder on several threads at once, one player each.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/stream_mode.h"
#include "player/player.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_file.h"
#include "tools/xmtool/sound_file.h"
#include "xmplayer/xmplayer.h"

namespace {

constexpr int PROGRESS_BAR_WIDTH = 30;
constexpr size_t OUTPUT_BUFFER_BYTES = 1 << 20;
constexpr auto BATCH_REDRAW_INTERVAL = std::chrono::milliseconds(100);

// What every file of one command renders with.
struct RenderSettings {
    OutputFormat format;
    double seconds;  // 0: one pass of the song
    int32_t frameRate;    // the offline renderer's: 44100 frames per second
    int32_t blockFrames;  // frames per block of the library's renderer at that rate: the timeline's unit
    xmplayer_settings player;
};

// How a file's render tells of failures and warnings: a whole line "xmtool: SUBJECT: PROBLEM" on stderr.
using Say = void (*)(const std::string& subject, const std::string& problem);

void sayDirectly(const std::string& subject, const std::string& problem) { reportFailure(subject, problem); }

// A file's progress as its render goes, for the batch's progress line.
struct FileProgress {
    std::atomic<int64_t> total{0};    // frames to render, once known
    std::atomic<int64_t> written{0};  // frames written so far
    std::atomic<bool> done{false};    // finished, written or failed
};

// One file to render and where its words and progress go.
struct FileJob {
    std::string input;
    std::string output;    // a file or "-"
    std::string timeline;  // empty for none
    bool progressBar;      // this file's own progress bar on stderr (a single file on a terminal)
    Say say;
    FileProgress* progress;  // null for none
};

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
        if (!xmplayer::setBinaryMode(stdout)) {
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

void showProgress(int64_t written, int64_t total, int32_t frameRate, int& shownPercent) {
    const int percent = static_cast<int>(written * 100 / (total > 0 ? total : 1));
    if (percent == shownPercent) return;
    shownPercent = percent;
    std::fprintf(stderr, "\rrendering %s %3d%%  %s of %s",
                 progressBar(static_cast<double>(written) / total, PROGRESS_BAR_WIDTH).c_str(), percent,
                 formatDuration(static_cast<double>(written) / frameRate).c_str(),
                 formatDuration(static_cast<double>(total) / frameRate).c_str());
    if (written == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The frames to render: the given seconds, or one pass of the song.
bool framesToRender(const RenderSettings& settings, const FileJob& file, xmplayer_player* player, int64_t& frames) {
    if (settings.seconds > 0) {
        frames = static_cast<int64_t>(std::floor(settings.seconds * settings.frameRate));
        return true;
    }
    xmplayer_song_length length{};
    if (xmplayer_get_song_length(player, &length) != XMPLAYER_OK) return false;
    if (!length.complete)
        file.say(file.input, "the song does not come back to a row it has played within " +
                                 formatDuration(length.seconds) + "; rendering that much");
    frames = length.frames;
    return true;
}

struct RenderJob {
    const RenderSettings& settings;
    const FileJob& file;
    xmplayer_player* player;
    int64_t frames;
    AudioSink& sink;
    Output& audio;
    Output& timeline;
};

// Renders every block and writes it; the failure's subject and problem come back on failure.
bool renderBlocks(RenderJob& job, std::string& subject, std::string& problem) {
    const int32_t blockFrames = job.settings.blockFrames;
    std::vector<int16_t> block(static_cast<size_t>(blockFrames) * 2);
    int shownPercent = -1;
    int64_t written = 0;
    bool ok = true;
    for (int64_t index = 0; ok && written < job.frames; ++index) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(blockFrames, job.frames - written));
        const int32_t rendered = xmplayer_render(job.player, block.data(), block.size() * sizeof(int16_t), count);
        if (rendered != count) {
            subject = job.file.input;
            problem = std::string("cannot render: ") + xmplayer_result_text(rendered);
            ok = false;
            break;
        }
        // Where the song is at the end of the block (the whole block, also when only part of it is kept).
        xmplayer_position position{};
        xmplayer_get_position(job.player, &position);
        ok = writeFrames(job.sink, block.data(), count, problem);
        if (!ok) subject = outputName(job.audio.path);
        if (ok && job.timeline.file &&
            std::fprintf(job.timeline.file, "%lld,%d,%d,%d\n", static_cast<long long>(index),
                         static_cast<int>(position.order), static_cast<int>(position.row),
                         static_cast<int>(position.time_ms)) < 0) {
            ok = false;
            subject = outputName(job.timeline.path);
            problem = std::string("cannot write: ") + std::strerror(errno);
        }
        written += count;
        if (ok && job.file.progressBar) showProgress(written, job.frames, job.settings.frameRate, shownPercent);
        if (job.file.progress) job.file.progress->written.store(written, std::memory_order_relaxed);
    }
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

bool renderSongToOutputs(const RenderSettings& settings, const FileJob& file, xmplayer_player* player) {
    int64_t frames = 0;
    if (!framesToRender(settings, file, player, frames)) {
        file.say(file.input, "cannot find the song's length");
        return false;
    }
    if (file.progress) file.progress->total.store(frames, std::memory_order_relaxed);
    if (file.output == "-" && isTerminal(stdout)) {
        file.say("standard output", "is a terminal; send the audio to a file or a pipe");
        return false;
    }

    Output audio, timeline;
    std::string problem;
    if (!openOutput(audio, file.output, "wb", problem)) {
        file.say(outputName(file.output), problem);
        return false;
    }
    if (!file.timeline.empty()) {
        if (!openOutput(timeline, file.timeline, "w", problem)) {
            removePartial(audio);
            file.say(outputName(file.timeline), problem);
            return false;
        }
        std::fprintf(timeline.file, "block,order,row,time_ms\n");
    }
    AudioSink sink{settings.format, &audio, nullptr, {}};
    if (settings.format != OutputFormat::Raw) {
        const SoundFormat format = settings.format == OutputFormat::Flac ? SoundFormat::Flac : SoundFormat::Wav;
        sink.sound = startSoundFile(audio.file, format, settings.frameRate, frames, problem);
        if (!sink.sound) {
            removePartial(audio);
            removePartial(timeline);
            file.say(outputName(file.output), problem);
            return false;
        }
    }

    RenderJob job{settings, file, player, frames, sink, audio, timeline};
    std::string subject;
    bool ok = renderBlocks(job, subject, problem) && finishOutputs(job, subject, problem);
    if (ok) return true;
    if (sink.sound) abandonSoundFile(sink.sound);
    removePartial(audio);
    removePartial(timeline);
    file.say(subject, problem);
    return false;
}

// Loads one file into a player of its own and renders it; true when its output is complete.
bool renderFile(const RenderSettings& settings, const FileJob& file) {
    ModulePlayer module;
    std::string problem;
    if (!loadModulePlayer(file.input, settings.player, module, problem)) {
        file.say(file.input, problem);
        return false;
    }
    return renderSongToOutputs(settings, file, module.player);
}

// --- Several files into a folder. ---

// stderr is shared by the threads: the progress line and the failures are written under this lock, a
// failure over a blanked progress line, which the next update draws again below it.
std::mutex stderrLock;
size_t progressShown = 0;  // characters of the progress line on the screen, 0 when none

void clearProgressLine() {
    if (progressShown == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(progressShown, ' ').c_str());
    progressShown = 0;
}

void sayInBatch(const std::string& subject, const std::string& problem) {
    std::lock_guard<std::mutex> lock(stderrLock);
    clearProgressLine();
    reportFailure(subject, problem);
    std::fflush(stderr);
}

struct BatchFile {
    std::string input;
    std::string output;
    FileProgress progress;
    bool ok = false;  // written only by the thread that rendered it, read after the threads have ended
};

// "rendering 3/10 files [#####.........]  34%": the files done, and the share of all frames written with
// each file counting equally (a file not begun counts as nothing, a finished or failed one as whole).
// The last drawing ends the line.
void drawBatchProgress(const std::vector<std::unique_ptr<BatchFile>>& files, bool last) {
    size_t done = 0;
    double fraction = 0;
    for (const auto& file : files) {
        if (file->progress.done.load(std::memory_order_acquire)) {
            ++done;
            fraction += 1;
            continue;
        }
        const int64_t total = file->progress.total.load(std::memory_order_relaxed);
        const int64_t written = file->progress.written.load(std::memory_order_relaxed);
        if (total > 0) fraction += std::min(1.0, static_cast<double>(written) / static_cast<double>(total));
    }
    fraction /= static_cast<double>(files.size());
    char text[160];
    std::snprintf(text, sizeof text, "rendering %zu/%zu files %s %3d%%", done, files.size(),
                  progressBar(fraction, PROGRESS_BAR_WIDTH).c_str(), static_cast<int>(fraction * 100));
    std::lock_guard<std::mutex> lock(stderrLock);
    std::fprintf(stderr, "\r%s", text);
    progressShown = std::strlen(text);
    if (last) {
        std::fputc('\n', stderr);
        progressShown = 0;
    }
    std::fflush(stderr);
}

int renderIntoFolder(const RenderOptions& options, const RenderSettings& settings) {
    namespace fs = std::filesystem;
    std::vector<std::unique_ptr<BatchFile>> files;
    for (const std::string& input : options.inputs) {
        files.push_back(std::make_unique<BatchFile>());
        files.back()->input = input;
        files.back()->output = outputInFolder(options.output, input, options.format);
    }
    std::error_code error, ignored;
    fs::create_directories(options.output, error);
    if (!fs::is_directory(options.output, ignored))
        return reportFailure(options.output, "cannot create the folder" + (error ? ": " + error.message() : std::string()));

    if (files.size() == 1) {
        // One file into a folder renders as any single file does.
        const FileJob job{files[0]->input, files[0]->output, options.timeline, isTerminal(stderr), sayDirectly, nullptr};
        return renderFile(settings, job) ? EXIT_DONE : EXIT_FAILED;
    }

    std::atomic<size_t> next{0};
    std::mutex doneLock;
    std::condition_variable allDone;
    size_t finished = 0;
    const auto work = [&]() {
        for (size_t index = next.fetch_add(1); index < files.size(); index = next.fetch_add(1)) {
            BatchFile& file = *files[index];
            const FileJob job{file.input, file.output, "", false, sayInBatch, &file.progress};
            file.ok = renderFile(settings, job);
            file.progress.done.store(true, std::memory_order_release);
            std::lock_guard<std::mutex> lock(doneLock);
            ++finished;
            allDone.notify_all();
        }
    };
    const size_t threadCount = std::min<size_t>(static_cast<size_t>(std::max(options.jobs, 1)), files.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < threadCount; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads started share the work
        }
    }
    if (threads.empty()) work();  // no thread at all: the files one after the other, here

    // On a terminal the progress line is drawn now and then, and when a file is done, until all are.
    const bool progress = isTerminal(stderr);
    if (progress) {
        std::unique_lock<std::mutex> lock(doneLock);
        while (finished < files.size()) {
            lock.unlock();
            drawBatchProgress(files, false);
            lock.lock();
            allDone.wait_for(lock, BATCH_REDRAW_INTERVAL);
        }
    }
    for (std::thread& thread : threads) thread.join();
    if (progress) drawBatchProgress(files, true);
    const bool allWritten = std::all_of(files.begin(), files.end(), [](const auto& file) { return file->ok; });
    return allWritten ? EXIT_DONE : EXIT_FAILED;
}

}  // namespace

std::string outputInFolder(const std::string& folder, const std::string& input, OutputFormat format) {
    const char* extension = format == OutputFormat::Flac ? ".flac" : format == OutputFormat::Raw ? ".raw" : ".wav";
    return (std::filesystem::path(folder) / (std::filesystem::path(input).stem().string() + extension)).string();
}

int runRender(const RenderOptions& options) {
    if (options.format == OutputFormat::Flac && !soundFormatAvailable(SoundFormat::Flac))
        return reportFailure(outputName(options.output), "this build of xmtool cannot write FLAC");
    RenderSettings settings{options.format, options.seconds, xmplayer::renderFrameRate(), xmplayer::renderBlockFrames(), {}};
    xmplayer_default_settings(&settings.player);
    settings.player.rate = settings.frameRate;
    settings.player.format = XMPLAYER_FORMAT_S16;
    settings.player.stereo = options.stereo;
    if (options.intoFolder) return renderIntoFolder(options, settings);
    const FileJob job{options.inputs.at(0), options.output, options.timeline, isTerminal(stderr), sayDirectly, nullptr};
    return renderFile(settings, job) ? EXIT_DONE : EXIT_FAILED;
}
