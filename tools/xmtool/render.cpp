// xmtool render: the song, pulled block by block from a player of the library's C interface, into a sound
// file (WAV, FLAC, Ogg Vorbis, Opus, MP3) or a raw one, at any rate, as 16-bit, 24-bit or float samples,
// stereo or mono, with an optional timeline of the blocks' positions. The player's controls choose what
// is rendered: a sub-song, where it starts (an exact seek), how many passes, the gain, a fade at the end
// and the channels heard. Several files (modules, their sub-songs, their channels heard alone) render into
// a folder on several threads at once, one player each.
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
#include "tools/xmtool/commands.h"
#include "tools/xmtool/frame_convert.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_player.h"
#include "tools/xmtool/name_text.h"
#include "tools/xmtool/sound_file.h"
#include "xmplayer/xmplayer.h"

namespace {

constexpr int PROGRESS_BAR_WIDTH = 30;
constexpr size_t OUTPUT_BUFFER_BYTES = 64 << 10;
constexpr auto BATCH_REDRAW_INTERVAL = std::chrono::milliseconds(100);

// What every file of one command renders with.
struct RenderSettings {
    OutputFormat format;
    SampleFormat sample;  // of WAV, FLAC and raw
    int32_t channels;     // 2, or 1 for the mean of left and right
    // The library renders floats, which are turned here into what the output stores, for every output but
    // 16-bit stereo PCM, which is the library's own 16-bit render unchanged.
    bool floatRender;
    double seconds;       // 0: one pass of the song (or the passes of controls.repeat)
    int32_t frameRate;
    xmplayer_settings player;
    SongControls controls;
};

bool isLossy(OutputFormat format) {
    return format == OutputFormat::Ogg || format == OutputFormat::Opus || format == OutputFormat::Mp3;
}

SoundFormat soundFormatOf(OutputFormat format) {
    switch (format) {
    case OutputFormat::Flac: return SoundFormat::Flac;
    case OutputFormat::Ogg: return SoundFormat::Ogg;
    case OutputFormat::Opus: return SoundFormat::Opus;
    case OutputFormat::Mp3: return SoundFormat::Mp3;
    default: return SoundFormat::Wav;
    }
}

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
    int subsong;           // numbered from 0
    int stem;              // the one channel heard, numbered from 0; -1: the controls' channels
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
    // stdio buffer would cost a system call every 4 KiB. 64 KiB stays in the processor's cache and maps 16
    // pages (1 MiB took 20 % longer for a minute of a 16-bit render to /dev/shm, most of it in the mapping
    // of its 256 pages). Members are destroyed after the destructor body, so the buffer outlives the
    // fclose below.
    std::unique_ptr<char[]> buffer;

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
    output.buffer.reset(new char[OUTPUT_BUFFER_BYTES]);
    std::setvbuf(output.file, output.buffer.get(), _IOFBF, OUTPUT_BUFFER_BYTES);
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

// Writes frames to the audio output in its format.
struct AudioSink {
    OutputFormat format;
    SampleFormat sample;
    int32_t channels;
    Output* output;
    SoundFile* sound = nullptr;
    // Room for one block's conversions, sized by the first block.
    std::vector<float> mono;
    std::vector<int16_t> pcm16;
    std::vector<int32_t> pcm24;
    std::vector<uint8_t> bytes;
};

bool writeRaw(AudioSink& sink, std::string& problem) {
    errno = 0;
    if (std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), sink.output->file) == sink.bytes.size()) return true;
    problem = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

template <typename Value>
bool writeValues(AudioSink& sink, const Value* frames, int32_t count, std::string& problem) {
    if (sink.format != OutputFormat::Raw) return writeSoundFrames(sink.sound, frames, count, problem);
    rawBytes(frames, static_cast<size_t>(count) * static_cast<size_t>(sink.channels), sink.bytes);
    return writeRaw(sink, problem);
}

// The library's 16-bit stereo frames, as they are.
bool writeFrames(AudioSink& sink, const int16_t* frames, int32_t count, std::string& problem) {
    return writeValues(sink, frames, count, problem);
}

// The library's float stereo frames: to one channel if asked, then to the output's samples.
bool writeFrames(AudioSink& sink, const float* frames, int32_t count, std::string& problem) {
    const float* values = frames;
    if (sink.channels == 1) {
        sink.mono.resize(static_cast<size_t>(count));
        mixToMono(frames, sink.mono.data(), count);
        values = sink.mono.data();
    }
    const size_t valueCount = static_cast<size_t>(count) * static_cast<size_t>(sink.channels);
    if (isLossy(sink.format) || sink.sample == SampleFormat::F32) return writeValues(sink, values, count, problem);
    if (sink.sample == SampleFormat::S24) {
        sink.pcm24.resize(valueCount);
        floatsToPcm24(values, sink.pcm24.data(), valueCount);
        return writeValues(sink, sink.pcm24.data(), count, problem);
    }
    sink.pcm16.resize(valueCount);
    floatsToPcm16(values, sink.pcm16.data(), valueCount);
    return writeValues(sink, sink.pcm16.data(), count, problem);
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

// --- What a file renders. ---

// Frames [start, end) of the sub-song, counted from its start; from fadeFrom on (-1: no fade) the output
// fades to silence at `end`.
struct RenderPlan {
    int64_t start = 0;
    int64_t end = 0;
    int64_t fadeFrom = -1;
    int32_t blockFrames = 0;  // frames per block of the library's renderer at the player's rate
};

// The frames of one block of the library's renderer at the player's rate, the timeline's unit and where a
// fade starts: where the first block of the song ends. Leaves the player at the sub-song's start.
int32_t findBlockFrames(xmplayer_player* player) {
    float frame[2];
    xmplayer_position position{};
    if (xmplayer_render(player, frame, sizeof frame, 1) != 1 || xmplayer_get_position(player, &position) != XMPLAYER_OK ||
        xmplayer_restart(player) != XMPLAYER_OK)
        return 0;
    return static_cast<int32_t>(position.frame);
}

// The sub-song, the gain and the channels heard. The sub-songs are found (a walk through the whole song)
// only when one other than the first is asked for.
bool applyControls(xmplayer_player* player, const SongControls& controls, const FileJob& file, std::string& problem) {
    if (file.subsong > 0) {
        const int32_t subsongs = xmplayer_get_subsongs(player, nullptr, 0);
        if (subsongs < 0) {
            problem = std::string("cannot find the sub-songs: ") + xmplayer_result_text(subsongs);
            return false;
        }
        if (file.subsong >= subsongs) {
            problem = missingSubsong(file.subsong, subsongs);
            return false;
        }
        if (xmplayer_select_subsong(player, file.subsong) != XMPLAYER_OK) {
            problem = "cannot select sub-song " + std::to_string(file.subsong);
            return false;
        }
    }
    xmplayer_song_info info{};
    xmplayer_get_song_info(player, &info);
    if (file.stem >= 0) {
        if (xmplayer_solo_channel(player, file.stem) != XMPLAYER_OK || xmplayer_set_gain(player, controls.gain) != XMPLAYER_OK) {
            problem = "cannot set the gain or the channel heard";
            return false;
        }
        return true;
    }
    uint32_t muted = 0;
    for (const std::vector<int>* list : {&controls.muted, &controls.solo}) {
        for (int channel : *list) {
            if (channel > info.channels) {
                problem = "has no channel " + std::to_string(channel) + ": it has " + std::to_string(info.channels) +
                          (info.channels == 1 ? ", channel 1" : ", 1 to " + std::to_string(info.channels));
                return false;
            }
            muted |= uint32_t{1} << (channel - 1);
        }
    }
    if (!controls.solo.empty()) {
        const uint32_t every = info.channels >= 32 ? ~uint32_t{0} : (uint32_t{1} << info.channels) - 1;
        muted = every & ~muted;
    }
    if (xmplayer_set_muted_channels(player, muted) != XMPLAYER_OK || xmplayer_set_gain(player, controls.gain) != XMPLAYER_OK) {
        problem = "cannot set the gain or the channels";
        return false;
    }
    return true;
}

bool canSeek(xmplayer_player* player, int64_t frame) { return xmplayer_seek_frame(player, frame) == XMPLAYER_OK; }

// Where the song ends after the first pass and `repeat` more, as the library ends it: at the first frame
// that an exact seek refuses. The later passes run from where the song comes back to, so each lasts the
// same number of frames, at least 1 and at most the first pass: the largest such length for which the
// frame before the end can be sought is theirs. False when the passes last longer than a seek reaches (a
// day of music). Leaves the player at the sub-song's start.
bool findSongEnd(xmplayer_player* player, int64_t pass, int repeat, int64_t& end) {
    end = pass;
    if (repeat == 0) return true;
    int64_t low = 0, high = pass;
    while (low < high) {
        const int64_t middle = low + (high - low + 1) / 2;
        if (canSeek(player, pass + repeat * middle - 1))
            low = middle;
        else
            high = middle - 1;
    }
    end = pass + repeat * low;
    const bool found = low > 0 && !canSeek(player, end);
    xmplayer_restart(player);
    return found;
}

// The frame where the sub-song first plays row `row` of order `order`, as xmplayer_seek_order goes there;
// false when it never does.
bool rowFrame(xmplayer_player* player, int order, int row, int64_t& frame) {
    const int32_t count = xmplayer_get_row_starts(player, nullptr, 0);
    if (count <= 0) return false;
    std::vector<xmplayer_row_start> rows(static_cast<size_t>(count));
    xmplayer_get_row_starts(player, rows.data(), count);
    for (const xmplayer_row_start& start : rows) {
        if (start.order == order && start.row == row) {
            frame = start.frame;
            return true;
        }
    }
    return false;
}

// Why a render cannot start at a row of an order that the selected sub-song does not play: the song has
// no such row, or another sub-song plays it. Selects other sub-songs on the way.
std::string rowProblem(xmplayer_player* player, const SongControls& controls, int selected) {
    const std::string where = "order " + std::to_string(controls.startOrder) + ", row " + std::to_string(controls.startRow);
    xmplayer_song_info info{};
    xmplayer_get_song_info(player, &info);
    if (controls.startOrder >= info.orders)
        return missingOrder(controls.startOrder, info.orders);
    if (xmplayer_seek_order(player, controls.startOrder, controls.startRow) != XMPLAYER_OK)
        return "order " + std::to_string(controls.startOrder) + " has no row " + std::to_string(controls.startRow) +
               ": its pattern is shorter";
    std::string problem = "sub-song " + std::to_string(selected) + " never plays " + where;
    const int32_t subsongs = xmplayer_get_subsongs(player, nullptr, 0);
    for (int32_t subsong = 0; subsong < subsongs; ++subsong) {
        int64_t frame = 0;
        if (subsong != selected && xmplayer_select_subsong(player, subsong) == XMPLAYER_OK &&
            rowFrame(player, controls.startOrder, controls.startRow, frame))
            return problem + "; sub-song " + std::to_string(subsong) + " does (--subsong " + std::to_string(subsong) + ")";
    }
    return problem;
}

// Applies the controls, finds the frames to render and seeks to the first: the given seconds from the
// start, or the sub-song to its end (one pass, or the passes of --repeat), whichever ends first; the fade
// takes the last seconds of that. The pass is measured only when the song's end counts: given seconds
// without a repeat count render on as the song continues, and need no walk through the song.
bool planRender(const RenderSettings& settings, const FileJob& file, xmplayer_player* player, RenderPlan& plan) {
    const SongControls& controls = settings.controls;
    std::string problem;
    if (!applyControls(player, controls, file, problem)) {
        file.say(file.input, problem);
        return false;
    }
    plan.blockFrames = findBlockFrames(player);
    if (plan.blockFrames <= 0) {
        file.say(file.input, "cannot render");
        return false;
    }
    const bool songEnds = controls.repeat >= 0 || settings.seconds == 0;
    if (songEnds) {
        xmplayer_song_length length{};
        if (xmplayer_get_song_length(player, &length) != XMPLAYER_OK) {
            file.say(file.input, "cannot find the song's length");
            return false;
        }
        if (!length.complete && settings.seconds == 0)
            file.say(file.input, "the song does not come back to a row it has played within " +
                                     formatDuration(length.seconds) + "; rendering that much");
        const int repeat = std::max(controls.repeat, 0);
        if (xmplayer_set_repeat(player, repeat) != XMPLAYER_OK) {
            file.say(file.input, "cannot set the repeat count");
            return false;
        }
        if (!findSongEnd(player, length.frames, repeat, plan.end)) {
            file.say(file.input, "the song played " + std::to_string(repeat + 1) + " times lasts more than a day; use --seconds");
            return false;
        }
    }

    const int32_t rate = settings.frameRate;
    if (controls.start == StartKind::Seconds) {
        plan.start = static_cast<int64_t>(std::floor(controls.startSeconds * rate));
        if (songEnds && plan.start >= plan.end) {
            file.say(file.input, "cannot start at " + formatDuration(controls.startSeconds) + ": the song ends at " +
                                     formatDuration(static_cast<double>(plan.end) / rate));
            return false;
        }
    } else if (controls.start == StartKind::Row &&
               !rowFrame(player, controls.startOrder, controls.startRow, plan.start)) {
        file.say(file.input, rowProblem(player, controls, file.subsong));
        return false;
    }
    if (settings.seconds > 0) {
        const int64_t limit = plan.start + static_cast<int64_t>(std::floor(settings.seconds * rate));
        plan.end = songEnds ? std::min(plan.end, limit) : limit;
    }

    int sought = XMPLAYER_OK;
    if (controls.start == StartKind::Seconds) sought = xmplayer_seek_seconds(player, controls.startSeconds);
    if (controls.start == StartKind::Row) sought = xmplayer_seek_order(player, controls.startOrder, controls.startRow);
    if (sought != XMPLAYER_OK) {
        file.say(file.input, std::string("cannot start there: ") + xmplayer_result_text(sought));
        return false;
    }

    // The fade starts with a block of the library's renderer, where it acts whole: it may last up to a
    // block longer than asked, and it ends exactly with the render.
    if (controls.fadeOutSeconds > 0) {
        const int64_t from = plan.end - static_cast<int64_t>(std::floor(controls.fadeOutSeconds * rate));
        plan.fadeFrom = std::max(plan.start, from - (from % plan.blockFrames + plan.blockFrames) % plan.blockFrames);
    }
    return true;
}

struct RenderJob {
    const RenderSettings& settings;
    const FileJob& file;
    xmplayer_player* player;
    const RenderPlan& plan;
    int64_t frames;
    AudioSink& sink;
    Output& audio;
    Output& timeline;
};

// Renders `count` stereo frames (16-bit or float, as the player was made) into `frames`; a problem when
// the library gives fewer.
template <typename Value>
bool renderFrames(xmplayer_player* player, Value* frames, int32_t count, std::string& problem) {
    const int32_t rendered = xmplayer_render(player, frames, static_cast<size_t>(count) * 2 * sizeof(Value), count);
    if (rendered == count) return true;
    problem = rendered < 0 ? std::string("cannot render: ") + xmplayer_result_text(rendered)
                           : "cannot render: the song ended " + std::to_string(count - rendered) + " frames early";
    return false;
}

// Renders a block of `count` frames that starts at `frame` of the sub-song, with the fade set where the
// plan starts it.
template <typename Value>
bool renderBlock(RenderJob& job, int64_t frame, Value* block, int32_t count, std::string& problem) {
    const int64_t fadeFrom = job.plan.fadeFrom;
    int32_t done = 0;
    if (fadeFrom >= frame && fadeFrom < frame + count) {
        done = static_cast<int32_t>(fadeFrom - frame);
        if (done > 0 && !renderFrames(job.player, block, done, problem)) return false;
        // The fade ends with the render's last frame (half a frame more keeps the rounding away).
        const double seconds = (static_cast<double>(job.plan.end - fadeFrom) + 0.5) / job.settings.frameRate;
        if (xmplayer_fade_out(job.player, seconds, 1) != XMPLAYER_OK) {
            problem = "cannot start the fade";
            return false;
        }
    }
    return renderFrames(job.player, block + static_cast<size_t>(done) * 2, count - done, problem);
}

// Renders every block and writes it; the failure's subject and problem come back on failure. Value is the
// library's output: int16_t or float.
template <typename Value>
bool renderBlocks(RenderJob& job, std::string& subject, std::string& problem) {
    const int32_t blockFrames = job.plan.blockFrames;
    std::vector<Value> block(static_cast<size_t>(blockFrames) * 2);
    int shownPercent = -1;
    int64_t written = 0;
    bool ok = true;
    for (int64_t index = 0; ok && written < job.frames; ++index) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(blockFrames, job.frames - written));
        if (!renderBlock(job, job.plan.start + written, block.data(), count, problem)) {
            subject = job.file.input;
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

// The module's name as the title (none when it has no name), and where the file comes from.
SoundTags tagsOf(xmplayer_player* player) {
    xmplayer_song_info info{};
    xmplayer_get_song_info(player, &info);
    SoundTags tags;
    tags.title = nameText(info.name);
    tags.software = std::string("xmtool ") + XMPLAYER_VERSION_STRING;
    const std::string tracker = nameText(info.tracker);
    tags.comment = (tracker.empty() ? std::string() : "made with " + tracker + "; ") + "rendered by " + tags.software;
    return tags;
}

bool renderSongToOutputs(const RenderSettings& settings, const FileJob& file, xmplayer_player* player) {
    RenderPlan plan;
    if (!planRender(settings, file, player, plan)) return false;
    const int64_t frames = plan.end - plan.start;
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
    AudioSink sink{settings.format, settings.sample, settings.channels, &audio, nullptr, {}, {}, {}, {}};
    if (settings.format != OutputFormat::Raw) {
        const SoundLayout layout{soundFormatOf(settings.format), settings.sample, settings.frameRate, settings.channels};
        sink.sound = startSoundFile(audio.file, layout, frames, tagsOf(player), problem);
        if (!sink.sound) {
            removePartial(audio);
            removePartial(timeline);
            file.say(outputName(file.output), problem);
            return false;
        }
    }

    RenderJob job{settings, file, player, plan, frames, sink, audio, timeline};
    std::string subject;
    const bool rendered = settings.floatRender ? renderBlocks<float>(job, subject, problem)
                                               : renderBlocks<int16_t>(job, subject, problem);
    bool ok = rendered && finishOutputs(job, subject, problem);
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
    int subsong = 0;
    int stem = -1;  // the one channel heard, from 0; -1: the controls' channels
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

const char* extensionOf(OutputFormat format) {
    switch (format) {
    case OutputFormat::Flac: return ".flac";
    case OutputFormat::Raw: return ".raw";
    case OutputFormat::Ogg: return ".ogg";
    case OutputFormat::Opus: return ".opus";
    case OutputFormat::Mp3: return ".mp3";
    default: return ".wav";
    }
}

// "07" for sub-song 7 of fewer than 101, "007" of more: as wide as the last one's number, at least two
// digits, so that the names sort as the numbers do.
std::string subsongNumber(int subsong, int count) {
    std::string number = std::to_string(subsong);
    const size_t width = std::max<size_t>(2, std::to_string(std::max(count - 1, 0)).size());
    return std::string(width - std::min(width, number.size()), '0') + number;
}

// What a module holds that the names of its files depend on: its sub-songs and its channels, found only
// when asked for. False with the problem reported when it cannot be loaded.
bool findModuleParts(const RenderOptions& options, const std::string& input, int& subsongs, int& channels) {
    subsongs = 1;
    channels = 0;
    if (!options.allSubsongs && !options.stems) return true;
    ModuleHandle module;
    std::string problem;
    if (!loadModule(input, module, problem)) {
        sayInBatch(input, problem);
        return false;
    }
    xmplayer_song_info info{};
    xmplayer_module_get_info(module.module, &info);
    channels = info.channels;
    if (options.allSubsongs) subsongs = xmplayer_module_get_subsongs(module.module, options.rate, nullptr, 0);
    if (subsongs <= 0) {
        sayInBatch(input, std::string("cannot find the sub-songs: ") + xmplayer_result_text(subsongs));
        return false;
    }
    if (options.stems && channels <= 0) {
        sayInBatch(input, "has no channels: no stems to render");
        return false;
    }
    return true;
}

// The files a module becomes in the folder: FOLDER/NAME.EXT, with --all-subsongs FOLDER/NAME-SS.EXT for
// each sub-song SS, and with --stems a folder of that name (without the extension) holding NN.EXT for each
// channel NN from 01; the stems of a single module's one sub-song go into FOLDER itself.
bool addModuleFiles(const RenderOptions& options, const std::string& input, std::vector<std::unique_ptr<BatchFile>>& files) {
    int subsongs = 1, channels = 0;
    if (!findModuleParts(options, input, subsongs, channels)) return false;
    const std::filesystem::path folder(options.output);
    const char* extension = extensionOf(options.format);
    const bool stemsInFolder = options.inputs.size() == 1 && !options.allSubsongs;
    for (int subsong = 0; subsong < subsongs; ++subsong) {
        std::string name = std::filesystem::path(input).stem().string();
        if (options.allSubsongs) name += "-" + subsongNumber(subsong, subsongs);
        const int stems = options.stems ? channels : 1;
        for (int stem = 0; stem < stems; ++stem) {
            auto file = std::make_unique<BatchFile>();
            file->input = input;
            file->subsong = options.allSubsongs ? subsong : options.controls.subsong;
            if (options.stems) {
                file->stem = stem;
                const std::string number = (stem < 9 ? "0" : "") + std::to_string(stem + 1);
                file->output = ((stemsInFolder ? folder : folder / name) / (number + extension)).string();
            } else {
                file->output = (folder / (name + extension)).string();
            }
            files.push_back(std::move(file));
        }
    }
    return true;
}

int renderIntoFolder(const RenderOptions& options, const RenderSettings& settings) {
    if (makeFolder(options.output) != EXIT_DONE) return EXIT_FAILED;
    std::vector<std::unique_ptr<BatchFile>> files;
    bool allFound = true;
    for (const std::string& input : options.inputs) allFound = addModuleFiles(options, input, files) && allFound;
    for (const auto& file : files) {
        const std::string parent = std::filesystem::path(file->output).parent_path().string();
        if (!parent.empty() && makeFolder(parent) != EXIT_DONE) return EXIT_FAILED;
    }
    if (files.empty()) return EXIT_FAILED;

    if (files.size() == 1 && allFound) {
        // One file into a folder renders as any single file does.
        const BatchFile& file = *files[0];
        const FileJob job{file.input,         file.output, file.subsong, file.stem,
                          options.timeline,   isTerminal(stderr), sayDirectly, nullptr};
        return renderFile(settings, job) ? EXIT_DONE : EXIT_FAILED;
    }

    std::atomic<size_t> next{0};
    std::mutex doneLock;
    std::condition_variable allDone;
    size_t finished = 0;
    const auto work = [&]() {
        for (size_t index = next.fetch_add(1); index < files.size(); index = next.fetch_add(1)) {
            BatchFile& file = *files[index];
            const FileJob job{file.input, file.output, file.subsong, file.stem, "", false, sayInBatch, &file.progress};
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
    return allFound && allWritten ? EXIT_DONE : EXIT_FAILED;
}

}  // namespace

std::string outputInFolder(const std::string& folder, const std::string& input, OutputFormat format) {
    return (std::filesystem::path(folder) / (std::filesystem::path(input).stem().string() + extensionOf(format))).string();
}

namespace {

RenderSettings settingsOf(const RenderOptions& options) {
    RenderSettings settings{};
    settings.format = options.format;
    settings.sample = options.sample;
    settings.channels = options.mono ? 1 : 2;
    settings.floatRender = options.mono || options.sample != SampleFormat::S16 || isLossy(options.format);
    settings.seconds = options.seconds;
    settings.frameRate = options.rate;
    settings.controls = options.controls;
    xmplayer_default_settings(&settings.player);
    settings.player.rate = options.rate;
    settings.player.format = settings.floatRender ? XMPLAYER_FORMAT_F32 : XMPLAYER_FORMAT_S16;
    settings.player.stereo = options.stereo;
    settings.player.interpolation = options.sound.interpolation;
    settings.player.separation = options.sound.separation;
    settings.player.tempo_factor = options.sound.tempo;
    settings.player.pitch_factor = options.sound.pitch;
    return settings;
}

}  // namespace

std::string renderOutputProblem(const RenderOptions& options) {
    if (options.format == OutputFormat::Raw) return "";
    const RenderSettings settings = settingsOf(options);
    return soundLayoutProblem(SoundLayout{soundFormatOf(options.format), options.sample, options.rate, settings.channels});
}

int runRender(const RenderOptions& options) {
    const RenderSettings settings = settingsOf(options);
    if (options.intoFolder) return renderIntoFolder(options, settings);
    const FileJob job{options.inputs.at(0), options.output, options.controls.subsong, -1,
                      options.timeline,     isTerminal(stderr), sayDirectly, nullptr};
    return renderFile(settings, job) ? EXIT_DONE : EXIT_FAILED;
}
