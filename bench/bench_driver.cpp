// Measures what playing a module costs.
//
//   xmbench [--seconds N] [--play-seconds N] [--runs N] [--refill-all] [--cpu-time] [--interpolations] [FILE...]
//     Per module: offline rendering speed (times real time, median of the runs), voice frames mixed,
//     nanoseconds per voice frame, and what pulling the same frames through the C interface in calls of 64
//     frames costs beyond whole blocks (percent, median of the runs); then the time of an exact seek to the
//     end of the first pass and to 10 minutes of music; and what a call of the "what plays now" queries
//     (xmplayer_get_position, xmplayer_get_channel_states of 32 channels) costs. A built 32-channel module (every channel a looping sample under effects)
//     comes first; it needs no file. For it (for every module with --refill-all) also the CPU time the
//     refill thread uses per second of playback on the null device (median of the runs), as milliseconds
//     per second and as a share of one core. With --cpu-time the renders are timed in the calling thread's
//     CPU time instead of wall time, which the machine's other load changes far less.
//
//     Then, per module and mixer path, CPU nanoseconds per voice frame with each interpolation (linear,
//     nearest, cubic, sinc; median of the runs), and the residual each leaves on a pure tone
//     (tests/support/tone_residual.h) by note. --interpolations prints only these two tables.
//
//   xmbench --compare --ours XMTOOL [--seconds N] [--runs N] [--out-dir DIR] FILE...
//     Whole processes, side by side: our offline renderer (xmtool render to a WAV file) and the peer
//     players found on the PATH, each rendering the same seconds of every module to a 16-bit stereo
//     44100 Hz file with linear interpolation. Runs go round-robin over the players so that a change in
//     the machine's load falls on all of them; the table shows the median wall time of each, the ratio
//     ours / peer, and the totals over all modules in wall and CPU time. Then process start: the median wall
//     and CPU time of 10 runs per --runs of each printing its version, and of each rendering 1 s (the
//     shortest render every peer takes) of the first module.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_common.h"
#include "bench/busy_module.h"
#include "platform/thread.h"
#include "player/checkpoints.h"
#include "player/device_playback.h"
#include "player/mixer.h"
#include "player/player.h"
#include "tests/support/tone_residual.h"
#include "tools/xmtool/file_stream.h"
#include "tools/xmtool/mixer_choice.h"
#include "xmplayer/xmplayer.h"

using namespace xmplayer;

extern char** environ;

namespace {

constexpr int WAV_HEADER_BYTES = 44;
constexpr int BYTES_PER_FRAME = 4;  // 16-bit stereo

struct Options {
    double renderSeconds = 60;
    double playSeconds = 10;
    int runs = 5;
    bool compare = false;
    bool refillAll = false;
    bool cpuTime = false;  // renders timed in the thread's CPU time
    bool interpolationsOnly = false;
    std::string ours;
    std::string outDir = "/tmp";
    std::vector<std::string> files;
};

// --- In-process measurements ---

constexpr int32_t PULL_CALL_FRAMES = 64;  // frames per call of the pull-rendering measurement

// Nanoseconds on the clock that times the renders: the calling thread's CPU time or the wall time.
double renderClockNs(bool cpuTime) {
    if (cpuTime) return threadCpuNs();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Pulls the frames of `blocks` blocks through the C interface in calls of `callFrames` frames, from a
// player of the default player's settings that `setUp` may change after the load; returns the time in
// nanoseconds (-1 when it cannot).
double renderPulled(const std::vector<uint8_t>& bytes, int64_t blocks, int32_t callFrames, bool cpuTime,
                    const std::function<void(xmplayer_player*)>& setUp = {}) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.stereo = XMPLAYER_STEREO_REVERSED;  // the block renderer's own orientation: no exchange
    xmplayer_player* player = nullptr;
    if (xmplayer_create(&settings, &player) != XMPLAYER_OK) return -1;
    if (xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr) != XMPLAYER_OK) {
        xmplayer_destroy(player);
        return -1;
    }
    if (setUp) setUp(player);
    std::vector<int16_t> pcm(static_cast<size_t>(callFrames) * 2);
    const int64_t frames = blocks * renderBlockFrames();
    const double start = renderClockNs(cpuTime);
    for (int64_t done = 0; done < frames; done += callFrames) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(callFrames, frames - done));
        xmplayer_render(player, pcm.data(), pcm.size() * sizeof(int16_t), count);
    }
    const double ns = renderClockNs(cpuTime) - start;
    xmplayer_destroy(player);
    return ns;
}

// Renders `blocks` blocks offline; returns the time in nanoseconds.
double renderOffline(Song* song, int64_t blocks, bool cpuTime) {
    std::vector<int16_t> pcm(static_cast<size_t>(renderBlockFrames()) * 2);
    const double start = renderClockNs(cpuTime);
    beginRender(song);
    for (int64_t i = 0; i < blocks; ++i) renderNextBlock(pcm.data(), nullptr);
    stopSong(song);
    return renderClockNs(cpuTime) - start;
}

// Pulls `blocks` whole blocks through the C interface from a player with `extraChannels` extra channels on
// which `notes` notes play (of the module's first instruments, started again every 200 blocks so that
// they keep sounding); returns the time in nanoseconds (-1 when it cannot).
double renderWithNotes(const std::vector<uint8_t>& bytes, int64_t blocks, int32_t extraChannels, int32_t notes,
                       bool cpuTime) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.stereo = XMPLAYER_STEREO_REVERSED;
    settings.extra_channels = extraChannels;
    xmplayer_player* player = nullptr;
    if (xmplayer_create(&settings, &player) != XMPLAYER_OK) return -1;
    xmplayer_song_info info{};
    if (xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr) != XMPLAYER_OK ||
        xmplayer_get_song_info(player, &info) != XMPLAYER_OK || info.instruments < 1) {
        xmplayer_destroy(player);
        return -1;
    }
    constexpr int64_t NOTES_AGAIN_BLOCKS = 200;
    std::vector<int16_t> pcm(static_cast<size_t>(renderBlockFrames()) * 2);
    const double start = renderClockNs(cpuTime);
    for (int64_t block = 0; block < blocks; ++block) {
        for (int32_t i = 0; i < notes && block % NOTES_AGAIN_BLOCKS == 0; ++i)
            xmplayer_play_note(player, 1 + i % info.instruments, 37 + i * 2, 0.5, 0.0, nullptr);
        xmplayer_render(player, pcm.data(), pcm.size() * sizeof(int16_t), renderBlockFrames());
    }
    const double ns = renderClockNs(cpuTime) - start;
    xmplayer_destroy(player);
    return ns;
}

// Notes on demand: what extra channels cost, unused and with 16 notes playing, against none.
void benchNotesOnDemand(const Options& options, const std::vector<uint8_t>& bytes) {
    struct Case {
        const char* name;
        int32_t extraChannels, notes;
    };
    const Case cases[] = {{"no extra channels", 0, 0}, {"32 extra, unused", 32, 0}, {"32 extra, 16 notes", 32, 16}};
    const int64_t blocks = static_cast<int64_t>(options.renderSeconds * renderFrameRate() / renderBlockFrames()) + 1;
    double none = 0;
    for (const Case& c : cases) {
        std::vector<double> ns;
        for (int run = 0; run < options.runs; ++run)
            ns.push_back(renderWithNotes(bytes, blocks, c.extraChannels, c.notes, options.cpuTime));
        const double perBlock = median(ns) / static_cast<double>(blocks);
        if (c.extraChannels == 0) none = perBlock;
        std::printf("%-22s %12.0f %+9.1f%%\n", c.name, perBlock, none > 0 ? (perBlock / none - 1.0) * 100.0 : 0.0);
    }
}

bool benchSong(const Options& options, const std::string& name, const std::vector<uint8_t>& bytes,
               bool measureRefill) {
    installByteStream(bytes);
    Song* song = loadSong(name.c_str(), nullptr);
    if (!song) {
        std::fprintf(stderr, "xmbench: %s: not a valid XM module\n", name.c_str());
        return false;
    }
    const int64_t blocks =
        static_cast<int64_t>(options.renderSeconds * renderFrameRate() / renderBlockFrames()) + 1;
    const double musicSeconds = static_cast<double>(blocks) * renderBlockFrames() / renderFrameRate();

    // One counting pass for the voice frames, then timed passes without the count.
    Player& player = defaultPlayer();
    player.countMixedVoiceFrames = true;
    player.mixedVoiceFrames = 0;
    renderOffline(song, blocks, options.cpuTime);
    player.countMixedVoiceFrames = false;
    const uint64_t voiceFrames = player.mixedVoiceFrames;
    std::vector<double> renderNs, pulledNs;
    for (int run = 0; run < options.runs; ++run) {
        renderNs.push_back(renderOffline(song, blocks, options.cpuTime));
        pulledNs.push_back(renderPulled(bytes, blocks, PULL_CALL_FRAMES, options.cpuTime));
    }
    const double ns = median(renderNs);
    // What pulling in small calls costs beyond whole blocks, in percent.
    const double pullExtra = (median(pulledNs) / ns - 1.0) * 100.0;

    // Playback on the null device: the refill thread's CPU time over the playing time.
    selectAudioDevice(AUDIO_DEVICE_NULL);
    std::vector<double> cpuMsPerSecond;
    for (int run = 0; run < options.runs && measureRefill; ++run) {
        if (!playSong(song)) break;
        sleepMs(static_cast<uint32_t>(options.playSeconds * 1000));
        cpuMsPerSecond.push_back(static_cast<double>(refillThreadCpuTimeNs()) / 1e6 / options.playSeconds);
        stopSong(song);
    }
    freeSong(song);

    std::printf("%-22s %7.1f s %9.0fx %12llu %9.2f %+7.1f%%", name.c_str(), musicSeconds, musicSeconds * 1e9 / ns,
                static_cast<unsigned long long>(voiceFrames), voiceFrames ? ns / static_cast<double>(voiceFrames) : 0.0,
                pullExtra);
    if (cpuMsPerSecond.empty()) {
        std::printf(" %11s %7s\n", "-", "-");
    } else {
        const double refill = median(cpuMsPerSecond);
        std::printf(" %11.3f %6.3f%%\n", refill, refill / 10);
    }
    std::fflush(stdout);
    return true;
}

// Milliseconds of one exact seek: of a fresh player (which leaves checkpoints on its way), of a fresh
// player prepared for seeking (checkpoints over the pass), and of a seek that finds checkpoints left by an
// earlier one; and of the preparation.
struct SeekTimes {
    double cold;
    double prepared;
    double warm;
    double preparing;
};

double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

SeekTimes timeSeeks(const Options& options, const std::vector<uint8_t>& bytes, int64_t target) {
    std::vector<double> cold, prepared, warm, preparing;
    for (int run = 0; run < options.runs; ++run) {
        xmplayer_player* player = nullptr;
        if (xmplayer_create(nullptr, &player) != XMPLAYER_OK) break;
        xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr);
        cold.push_back(millisecondsOf([&] { xmplayer_seek_frame(player, target); }));
        xmplayer_seek_frame(player, 0);
        warm.push_back(millisecondsOf([&] { xmplayer_seek_frame(player, target); }));
        xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr);
        preparing.push_back(millisecondsOf([&] { xmplayer_prepare_seeking(player); }));
        prepared.push_back(millisecondsOf([&] { xmplayer_seek_frame(player, target); }));
        xmplayer_destroy(player);
    }
    return SeekTimes{median(cold), median(prepared), median(warm), median(preparing)};
}

// Exact seeks to the end of the first pass and, going on past it, to 10 minutes of music.
void benchSeeks(const Options& options, const std::string& name, const std::vector<uint8_t>& bytes) {
    xmplayer_player* player = nullptr;
    if (xmplayer_create(nullptr, &player) != XMPLAYER_OK) return;
    xmplayer_song_length length{};
    const bool measured = xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr) == XMPLAYER_OK &&
                          xmplayer_get_song_length(player, &length) == XMPLAYER_OK;
    xmplayer_destroy(player);
    if (!measured) return;
    std::printf("%-22s %8.1f s", name.c_str(), length.seconds);
    double preparing = 0.0;
    for (const int64_t target : {length.frames - 1, int64_t{600} * renderFrameRate()}) {
        const SeekTimes times = timeSeeks(options, bytes, target);
        std::printf(" %8.2f %8.2f %8.2f", times.cold, times.prepared, times.warm);
        preparing = times.preparing;
    }
    std::printf(" %9.2f\n", preparing);
}

// --- The queries of what plays now ---

constexpr int32_t QUERY_CALLS = 1000000;

// CPU nanoseconds of this thread per call of `query`, over QUERY_CALLS calls: other load on the machine
// does not count.
double nsPerCall(const std::function<void()>& query) {
    const double start = threadCpuNs();
    for (int32_t call = 0; call < QUERY_CALLS; ++call) query();
    return (threadCpuNs() - start) / QUERY_CALLS;
}

// The position and the 32 channel states of the built module: after a pull render, and from this thread
// while the refill thread plays it on the null device and writes the record the calls read.
void benchQueries(const std::vector<uint8_t>& bytes) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.device = XMPLAYER_DEVICE_NULL;
    xmplayer_player* player = nullptr;
    if (xmplayer_create(&settings, &player) != XMPLAYER_OK) return;
    if (xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr) != XMPLAYER_OK) {
        xmplayer_destroy(player);
        return;
    }
    std::vector<int16_t> pcm(static_cast<size_t>(renderBlockFrames()) * 2);
    xmplayer_render(player, pcm.data(), pcm.size() * sizeof(int16_t), renderBlockFrames());
    xmplayer_position position{};
    xmplayer_channel_state states[BUILT_CHANNELS];
    const auto positionQuery = [&] { xmplayer_get_position(player, &position); };
    const auto statesQuery = [&] { xmplayer_get_channel_states(player, states, BUILT_CHANNELS); };
    std::printf("%-22s %10.1f %10.1f", "after a pull render", nsPerCall(positionQuery), nsPerCall(statesQuery));
    std::printf(" (%d channels, %zu bytes)\n", xmplayer_get_channel_states(player, states, BUILT_CHANNELS),
                sizeof states);
    if (xmplayer_play(player) == XMPLAYER_OK) {
        std::printf("%-22s %10.1f %10.1f\n", "while playing", nsPerCall(positionQuery), nsPerCall(statesQuery));
        xmplayer_stop(player);
    }
    std::fflush(stdout);
    xmplayer_destroy(player);
}

// Pull rendering of the built module in whole blocks with the channel layers at their neutral values and with
// every channel at another volume and panning: milliseconds of CPU per second of music, median of the runs.
void benchLayers(const Options& options) {
    const std::vector<uint8_t> bytes = buildBusyModule();
    const int64_t blocks = static_cast<int64_t>(options.renderSeconds * renderFrameRate() / renderBlockFrames()) + 1;
    const double musicSeconds = static_cast<double>(blocks) * renderBlockFrames() / renderFrameRate();
    const auto layered = [](xmplayer_player* player) {
        for (int32_t channel = 0; channel < BUILT_CHANNELS; ++channel) {
            xmplayer_set_channel_volume(player, channel, 0.5 + channel / 100.0);
            xmplayer_set_channel_panning(player, channel, channel % 2 ? 0.3 : -0.3);
        }
    };
    std::vector<double> neutralNs, layeredNs;
    for (int run = 0; run < options.runs; ++run) {
        neutralNs.push_back(renderPulled(bytes, blocks, renderBlockFrames(), true));
        layeredNs.push_back(renderPulled(bytes, blocks, renderBlockFrames(), true, layered));
    }
    const double neutral = median(neutralNs) / 1e6 / musicSeconds;
    const double changed = median(layeredNs) / 1e6 / musicSeconds;
    std::printf("%-22s %12.3f %12.3f %+8.1f%%\n", "built-32ch", neutral, changed, (changed / neutral - 1.0) * 100.0);
    std::fflush(stdout);
}

// --- The interpolations: cost per voice frame on each mixer path, and how cleanly each plays a tone ---

const char* const INTERPOLATION_NAMES[INTERPOLATION_COUNT] = {"linear", "nearest", "cubic", "sinc"};
const MixerPath MIXER_PATHS[] = {MIXER_PATH_REFERENCE, MIXER_PATH_BASELINE, MIXER_PATH_AVX2, MIXER_PATH_AVX512};
const char* const MIXER_PATH_NAMES[] = {"reference", "baseline", "avx2", "avx512"};

// CPU nanoseconds of this thread per voice frame of an offline render of `blocks` blocks, median of the
// runs, with the default player's current path and interpolation.
double nsPerVoiceFrame(const Options& options, Song* song, int64_t blocks) {
    Player& player = defaultPlayer();
    player.countMixedVoiceFrames = true;
    player.mixedVoiceFrames = 0;
    renderOffline(song, blocks, true);
    player.countMixedVoiceFrames = false;
    const auto voiceFrames = static_cast<double>(player.mixedVoiceFrames);
    std::vector<double> ns;
    for (int run = 0; run < options.runs; ++run) {
        const double start = threadCpuNs();
        renderOffline(song, blocks, true);
        ns.push_back(threadCpuNs() - start);
    }
    return voiceFrames > 0 ? median(ns) / voiceFrames : 0.0;
}

// Whole renders (sequencer, mixing, conversion) divided by the voice frames mixed.
bool benchInterpolations(const Options& options, const std::string& name, const std::vector<uint8_t>& bytes) {
    installByteStream(bytes);
    Song* song = loadSong(name.c_str(), nullptr);
    if (!song) return false;
    const int64_t blocks = static_cast<int64_t>(options.renderSeconds * renderFrameRate() / renderBlockFrames()) + 1;
    const MixerPath startupPath = selectedMixerPath();
    for (size_t path = 0; path < std::size(MIXER_PATHS); ++path) {
        if (!selectMixerPath(MIXER_PATHS[path])) continue;
        std::printf("%-22s %-10s", name.c_str(), MIXER_PATH_NAMES[path]);
        double ns[INTERPOLATION_COUNT] = {};
        for (int32_t interpolation = 0; interpolation < INTERPOLATION_COUNT; ++interpolation) {
            selectInterpolation(static_cast<Interpolation>(interpolation));
            ns[interpolation] = nsPerVoiceFrame(options, song, blocks);
            std::printf(" %8.2f", ns[interpolation]);
        }
        std::printf(" %9.2f\n", ns[INTERPOLATION_LINEAR] > 0 ? ns[INTERPOLATION_SINC] / ns[INTERPOLATION_LINEAR] : 0.0);
        std::fflush(stdout);
    }
    selectInterpolation(INTERPOLATION_LINEAR);
    selectMixerPath(startupPath);
    freeSong(song);
    return true;
}

// The residual of the tone module (tests/support/tone_residual.h) at notes from a step of 0.19 to 5.7.
void benchToneResiduals() {
    const uint8_t notes[] = {37, 49, 61, 68, 73, 80, 85, 90, 96};
    constexpr int32_t SKIP_FRAMES = 4096;
    constexpr int32_t MEASURED_FRAMES = 16384;
    std::printf("%-6s %7s", "note", "step");
    for (const char* interpolation : INTERPOLATION_NAMES) std::printf(" %8s", interpolation);
    std::printf("\n");
    for (uint8_t note : notes) {
        std::printf("%-6d %7.3f", note, toneStep(note, renderFrameRate()));
        const std::vector<uint8_t> bytes = toneModule(note);
        for (int32_t interpolation = 0; interpolation < INTERPOLATION_COUNT; ++interpolation) {
            installByteStream(bytes);
            Song* song = loadSong("tone", nullptr);
            if (!song) return;
            selectInterpolation(static_cast<Interpolation>(interpolation));
            std::vector<int16_t> pcm(2 * static_cast<size_t>(SKIP_FRAMES + MEASURED_FRAMES));
            renderSong(song, pcm.data(), SKIP_FRAMES + MEASURED_FRAMES, nullptr, 0);
            freeSong(song);
            std::vector<double> left(MEASURED_FRAMES);
            for (int32_t i = 0; i < MEASURED_FRAMES; ++i) left[i] = pcm[2 * static_cast<size_t>(SKIP_FRAMES + i)];
            std::printf(" %8.1f", toneResidualDb(left, toneCyclesPerFrame(note, renderFrameRate())));
        }
        std::printf("\n");
    }
    selectInterpolation(INTERPOLATION_LINEAR);
}

int benchInterpolationTables(const Options& options);

int benchModules(const Options& options) {
    std::printf("in process, mixer path %s; speed, ns per voice frame and pull64 (pulling in calls of 64 frames "
                "against whole blocks): median of %d renders in %s; refill: median of "
                "%d plays of %g s on the null device\n",
                mixerPathName(), options.runs, options.cpuTime ? "thread CPU time" : "wall time", options.runs,
                options.playSeconds);
    std::printf("%-22s %9s %10s %12s %9s %8s %11s %7s\n", "module", "music", "speed", "voice frames", "ns/vframe",
                "pull64", "refill ms/s", "cpu");
    int failures = 0;
    failures += !benchSong(options, "built-32ch", buildBusyModule(), true);
    for (const std::string& file : options.files) {
        std::vector<uint8_t> bytes;
        if (!readBenchModule("xmbench", file, bytes)) {
            ++failures;
            continue;
        }
        failures += !benchSong(options, baseName(file), bytes, options.refillAll);
    }
    std::printf("\nnotes on demand: ns per block pulled in whole blocks through the C interface, median of %d "
                "renders in %s, on the built 32-channel module; change against no extra channels\n",
                options.runs, options.cpuTime ? "thread CPU time" : "wall time");
    std::printf("%-22s %12s %10s\n", "players", "ns/block", "change");
    benchNotesOnDemand(options, buildBusyModule());
    std::printf("\nexact seek in ms, median of %d: to the last frame of the first pass (end) and to 10 minutes of "
                "music, on a fresh player (cold), on a fresh player prepared for seeking (prep), on one that has "
                "sought there before (warm); and the preparation (xmplayer_prepare_seeking); a checkpoint holds "
                "%zu bytes\n",
                options.runs, sizeof(EngineCheckpoint));
    std::printf("%-22s %10s %8s %8s %8s %8s %8s %8s %9s\n", "module", "pass", "end cold", "prep", "warm",
                "10m cold", "prep", "warm", "preparing");
    benchSeeks(options, "built-32ch", buildBusyModule());
    benchSeeks(options, "built-32ch-10min", buildBusyModule(TEN_MINUTE_ORDERS));
    for (const std::string& file : options.files) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (readModuleFile(file, bytes, error)) benchSeeks(options, baseName(file), bytes);
    }
    std::printf("\nwhat plays now: CPU ns of the calling thread per call, the mean of %d calls, on the built 32-channel module\n",
                QUERY_CALLS);
    std::printf("%-22s %10s %10s\n", "", "position", "states");
    benchQueries(buildBusyModule());
    std::printf("\nchannel layers: CPU ms of the calling thread per second of music, pull rendering in whole blocks, "
                "median of %d: at their neutral values, and every channel at another volume and panning\n",
                options.runs);
    std::printf("%-22s %12s %12s %9s\n", "module", "neutral", "layered", "change");
    benchLayers(options);
    return benchInterpolationTables(options) + (failures ? 1 : 0);
}

// The interpolation tables alone (--interpolations): cost per voice frame by path, and the tone residuals.
int benchInterpolationTables(const Options& options) {
    std::printf("\ninterpolations: CPU ns of the calling thread per voice frame of whole offline renders, median of "
                "%d; the last column is sinc over linear\n", options.runs);
    std::printf("%-22s %-10s", "module", "path");
    for (const char* interpolation : INTERPOLATION_NAMES) std::printf(" %8s", interpolation);
    std::printf(" %9s\n", "sinc/lin");
    benchInterpolations(options, "built-32ch", buildBusyModule());
    for (const std::string& file : options.files) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (readModuleFile(file, bytes, error)) benchInterpolations(options, baseName(file), bytes);
    }
    std::printf("\ntone residual in dB (energy left after the best-fitting sine, relative to it) of a looped sine "
                "of %u frames a cycle, by note\n", TONE_LOOP_FRAMES / TONE_LOOP_CYCLES);
    benchToneResiduals();
    return 0;
}

// --- Whole processes side by side ---

using CommandLine = std::vector<std::string> (*)(const Options&, const std::string& module, const std::string& out);

// Every player writes a WAV file (16-bit stereo, 44100 Hz, a 44-byte header).
struct PeerPlayer {
    PeerPlayer(std::string playerName, CommandLine playerCommand, std::vector<std::string> playerVersion)
        : name(std::move(playerName)), command(playerCommand), version(std::move(playerVersion)) {}

    std::string name;
    CommandLine command;
    std::vector<std::string> version;  // prints the version and ends
    std::vector<double> wallMs;  // of the current module
    std::vector<double> cpuMs;
    double totalWallMs = 0;
    double totalCpuMs = 0;
    double outputSeconds = 0;  // of the current module
};

std::string secondsText(const Options& options) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", options.renderSeconds);
    return text;
}

std::vector<std::string> oursCommand(const Options& options, const std::string& module, const std::string& out) {
    return {options.ours, "render", module, "--seconds", secondsText(options), "-o", out};
}

// The peers stop at a song's end; looping makes every player render the full time of every module.
std::vector<std::string> xmpCommand(const Options& options, const std::string& module, const std::string& out) {
    return {"xmp", "-q", "-l", "-f", "44100", "-i", "linear", "-o", out, "-t", secondsText(options), module};
}

std::vector<std::string> openmptCommand(const Options& options, const std::string& module, const std::string& out) {
    return {"openmpt123", "--quiet", "--samplerate", "44100", "--no-float", "--filter", "2", "--repeat", "-1",
            "--end-time", secondsText(options), "--force", "-o", out, "--batch", module};
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string folders = path;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Runs the command with its output thrown away; returns false when it could not run or failed.
bool timeProcess(const std::vector<std::string>& command, double& wallMs, double& cpuMs) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return false;
    wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double fileSeconds(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    const double bytes = static_cast<double>(info.st_size) - WAV_HEADER_BYTES;
    return bytes / BYTES_PER_FRAME / 44100.0;
}

constexpr int START_RUNS_PER_RUN = 10;
constexpr double START_RENDER_SECONDS = 1;  // whole seconds: the shortest render one peer takes

// Process start, side by side: each player printing its version, and rendering 1 s of `module`; median wall
// and CPU time of the runs, taken round-robin.
bool compareStarts(const Options& options, const std::vector<PeerPlayer>& players, const std::string& module) {
    Options shortRender = options;
    shortRender.renderSeconds = START_RENDER_SECONDS;
    const int runs = options.runs * START_RUNS_PER_RUN;
    std::printf("\nprocess start, median of %d runs: wall ms (CPU ms)\n%-14s", runs, "");
    for (const PeerPlayer& player : players) std::printf(" %16s", player.name.c_str());
    for (size_t i = 1; i < players.size(); ++i) std::printf(" %14s", ("ours/" + players[i].name).c_str());
    std::printf("\n");
    for (const bool render : {false, true}) {
        std::vector<std::vector<double>> wallMs(players.size()), cpuMs(players.size());
        for (int run = 0; run < runs; ++run) {
            for (size_t i = 0; i < players.size(); ++i) {
                const std::string out = options.outDir + "/xmbench-start-" + players[i].name + ".wav";
                double wall = 0, cpu = 0;
                if (!timeProcess(render ? players[i].command(shortRender, module, out) : players[i].version, wall, cpu)) {
                    std::fprintf(stderr, "xmbench: %s failed to start\n", players[i].name.c_str());
                    return false;
                }
                wallMs[i].push_back(wall);
                cpuMs[i].push_back(cpu);
                std::remove(out.c_str());
            }
        }
        std::printf("%-14s", render ? "render 1 s" : "--version");
        for (size_t i = 0; i < players.size(); ++i) std::printf(" %7.1f (%6.1f)", median(wallMs[i]), median(cpuMs[i]));
        for (size_t i = 1; i < players.size(); ++i) std::printf(" %14.2f", median(wallMs[0]) / median(wallMs[i]));
        std::printf("\n");
    }
    return true;
}

int comparePlayers(Options options) {
    std::vector<PeerPlayer> players{PeerPlayer("ours", oursCommand, {options.ours, "--version"})};
    for (const PeerPlayer& peer : {PeerPlayer("xmp", xmpCommand, {"xmp", "--version"}),
                                   PeerPlayer("openmpt123", openmptCommand, {"openmpt123", "--version"})}) {
        if (onPath(peer.name))
            players.push_back(peer);
        else
            std::printf("(%s is not installed: left out)\n", peer.name.c_str());
    }
    std::printf("whole processes writing WAV files, %g s of music per module, median of %d runs\n",
                options.renderSeconds, options.runs);
    std::printf("%-14s", "module");
    for (const PeerPlayer& player : players) std::printf(" %10s", (player.name + " ms").c_str());
    for (size_t i = 1; i < players.size(); ++i) std::printf(" %14s", ("ours/" + players[i].name).c_str());
    std::printf("  seconds written\n");

    int failures = 0;
    for (const std::string& module : options.files) {
        for (PeerPlayer& player : players) player.wallMs.clear(), player.cpuMs.clear();
        bool failed = false;
        for (int run = 0; run < options.runs && !failed; ++run) {
            for (PeerPlayer& player : players) {
                const std::string out = options.outDir + "/xmbench-" + player.name + ".wav";
                double wallMs = 0, cpuMs = 0;
                if (!timeProcess(player.command(options, module, out), wallMs, cpuMs)) {
                    std::fprintf(stderr, "xmbench: %s failed on %s\n", player.name.c_str(), module.c_str());
                    failed = true;
                    break;
                }
                player.wallMs.push_back(wallMs);
                player.cpuMs.push_back(cpuMs);
                player.outputSeconds = fileSeconds(out);
                std::remove(out.c_str());
            }
        }
        if (failed) {
            ++failures;
            continue;
        }
        std::printf("%-14s", baseName(module).c_str());
        for (PeerPlayer& player : players) {
            player.totalWallMs += median(player.wallMs);
            player.totalCpuMs += median(player.cpuMs);
            std::printf(" %10.1f", median(player.wallMs));
        }
        for (size_t i = 1; i < players.size(); ++i)
            std::printf(" %14.2f", median(players[0].wallMs) / median(players[i].wallMs));
        std::printf(" ");
        for (const PeerPlayer& player : players) std::printf(" %.1f", player.outputSeconds);
        std::printf("\n");
        std::fflush(stdout);
    }
    for (int cpu = 0; cpu < 2; ++cpu) {
        std::printf("%-14s", cpu ? "total cpu" : "total wall");
        for (const PeerPlayer& player : players) std::printf(" %10.1f", cpu ? player.totalCpuMs : player.totalWallMs);
        for (size_t i = 1; i < players.size(); ++i)
            std::printf(" %14.2f", cpu ? players[0].totalCpuMs / players[i].totalCpuMs
                                       : players[0].totalWallMs / players[i].totalWallMs);
        std::printf("\n");
    }
    if (!compareStarts(options, players, options.files.front())) ++failures;
    return failures ? 1 : 0;
}

bool parseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value > 0 && value <= 3600;
}

const char USAGE[] =
    "usage: xmbench [--seconds N] [--play-seconds N] [--runs N] [--refill-all] [--cpu-time] [--interpolations]\n"
    "               [FILE...]\n"
    "       xmbench --compare --ours XMTOOL [--seconds N] [--runs N] [--out-dir DIR] FILE...\n";

}  // namespace

int main(int argc, char** argv) {
    selectMixerPathFromEnvironment();
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((argument == "--seconds" || argument == "--play-seconds" || argument == "--runs") && hasValue) {
            double value = 0;
            if (!parseNumber(argv[++i], value)) {
                std::fprintf(stderr, "xmbench: %s needs a number from 0 to 3600\n", argument.c_str());
                return 2;
            }
            if (argument == "--seconds") options.renderSeconds = value;
            if (argument == "--play-seconds") options.playSeconds = value;
            if (argument == "--runs") options.runs = std::max(1, static_cast<int>(value));
        } else if ((argument == "--ours" || argument == "--out-dir") && hasValue) {
            (argument == "--ours" ? options.ours : options.outDir) = argv[++i];
        } else if (argument == "--compare") {
            options.compare = true;
        } else if (argument == "--refill-all") {
            options.refillAll = true;
        } else if (argument == "--cpu-time") {
            options.cpuTime = true;
        } else if (argument == "--interpolations") {
            options.interpolationsOnly = true;
        } else if (!argument.empty() && argument[0] == '-') {
            std::fprintf(stderr, "%s", USAGE);
            return 2;
        } else {
            options.files.push_back(argument);
        }
    }
    if (options.compare) {
        if (options.ours.empty() || options.files.empty()) {
            std::fprintf(stderr, "%s", USAGE);
            return 2;
        }
        return comparePlayers(options);
    }
    return options.interpolationsOnly ? benchInterpolationTables(options) : benchModules(options);
}
