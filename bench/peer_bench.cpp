// Our interpolations against the peer library's interpolation filters of the same length, in one process.
//
//   xmbench_peer [--seconds N] [--runs N] [--no-residuals] [--no-speed] [FILE...]
//     1. How cleanly each plays a pure tone: the tone module (tests/support/tone_residual.h) rendered at
//        44100 Hz by our linear, cubic and sinc and by the peer's filters of 2, 4 and 8 taps, the residual
//        of the left channel in dB (the same frames skipped and measured as the interpolation test), in
//        16-bit and in float output, and how far the frequency the fit found lies from the note's, in parts
//        per million (a pitch that differs shows there, not as residual).
//     2. Speed: CPU nanoseconds of the calling thread per voice frame, both libraries pulling the same
//        seconds of each module as 16-bit stereo 44100 Hz in calls of 1024 frames through their C
//        interfaces; the voice frames are those our engine mixes for those seconds, so both are divided by
//        the same count. Median of the runs, the libraries and tap counts taking turns within each run;
//        then peer / ours per tap count. The built 32-channel module comes first; FILEs follow.
//
// The peer: its resampler's emulation of other hardware off, no dither on its 16-bit output, the song
// repeated for ever; for the tone also no volume ramping. Ours: the mixer path the processor runs best, or
// the one XMPLAYER_MIXER names.
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/busy_module.h"
#include "player/player.h"
#include "player/player_record.h"
#include "tests/support/memory_stream.h"
#include "tests/support/tone_residual.h"
#include "tools/xmtool/mixer_choice.h"
#include "xmplayer/xmplayer.h"

using namespace xmplayer;

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t CALL_FRAMES = 1024;       // frames per render call of the speed runs
constexpr int32_t TONE_SKIP_FRAMES = 4096;  // as the interpolation test: the note's start and its ramp
constexpr int32_t TONE_FRAMES = 16384;
constexpr double PITCH_TOLERANCE_PPM = 1000.0;  // a fit further off than this plays another note

// Our interpolation and the peer's filter length that do the same number of taps.
struct Taps {
    const char* name;
    int32_t ours;  // xmplayer_interpolation
    int32_t peer;  // the peer's interpolation filter length
};
const Taps TAPS[] = {{"2 (linear)", XMPLAYER_INTERPOLATION_LINEAR, 2},
                     {"4 (cubic)", XMPLAYER_INTERPOLATION_CUBIC, 4},
                     {"8 (sinc)", XMPLAYER_INTERPOLATION_SINC, 8}};
constexpr size_t TAP_COUNTS = std::size(TAPS);

struct Options {
    double seconds = 20;
    int runs = 5;
    bool residuals = true;
    bool speed = true;
    std::vector<std::string> files;
};

// --- The two libraries behind one shape: open a module at a tap count, render frames, close ---

xmplayer_player* openOurs(const std::vector<uint8_t>& bytes, int32_t interpolation, int32_t format) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.rate = RATE;
    settings.format = format;
    settings.interpolation = interpolation;
    xmplayer_player* player = nullptr;
    if (xmplayer_create(&settings, &player) != XMPLAYER_OK) return nullptr;
    applyMixerChoice(player);
    if (xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr) != XMPLAYER_OK) {
        xmplayer_destroy(player);
        return nullptr;
    }
    return player;
}

// `ramping` false turns the peer's volume ramps off (for the tone, whose start is skipped anyway).
openmpt_module* openPeer(const std::vector<uint8_t>& bytes, int32_t filterLength, bool ramping) {
    int error = 0;
    const char* message = nullptr;
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                                                nullptr, openmpt_error_func_store, nullptr, &error,
                                                                &message, nullptr);
    if (message) openmpt_free_string(message);
    if (!module) return nullptr;
    const bool set =
        openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, filterLength) &&
        (ramping || openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0)) &&
        openmpt_module_ctl_set_boolean(module, "render.resampler.emulate_amiga", 0) &&
        openmpt_module_ctl_set_integer(module, "dither", 0) && openmpt_module_set_repeat_count(module, -1);
    if (!set) {
        openmpt_module_destroy(module);
        return nullptr;
    }
    return module;
}

// --- 1. The tone's residual ---

struct ToneRender {
    std::vector<double> left;  // the measured frames, on a 16-bit scale
    bool centred = true;       // left and right equal in every measured frame
};

ToneRender keepMeasuredFrames(const std::vector<double>& interleaved) {
    ToneRender render;
    render.left.resize(TONE_FRAMES);
    for (int32_t i = 0; i < TONE_FRAMES; ++i) {
        const size_t frame = static_cast<size_t>(TONE_SKIP_FRAMES + i);
        render.left[i] = interleaved[2 * frame];
        render.centred = render.centred && interleaved[2 * frame] == interleaved[2 * frame + 1];
    }
    return render;
}

// The tone's frames rendered as `Sample` (int16_t or float) by `render(pcm, frames)`, which returns the
// frames it wrote; the measured ones kept, times `scale`, on a 16-bit scale.
template <class Sample, class Render>
ToneRender renderTone(double scale, Render render) {
    const size_t frames = TONE_SKIP_FRAMES + TONE_FRAMES;
    std::vector<Sample> pcm(2 * frames);
    if (render(pcm.data(), frames) != static_cast<int64_t>(frames)) return {};
    std::vector<double> interleaved(pcm.size());
    std::transform(pcm.begin(), pcm.end(), interleaved.begin(), [scale](Sample v) { return scale * v; });
    return keepMeasuredFrames(interleaved);
}

ToneRender renderToneOurs(const std::vector<uint8_t>& bytes, int32_t interpolation, bool floatOutput) {
    xmplayer_player* player = openOurs(bytes, interpolation, floatOutput ? XMPLAYER_FORMAT_F32 : XMPLAYER_FORMAT_S16);
    if (!player) return {};
    const auto render = [player](auto* pcm, size_t frames) -> int64_t {
        return xmplayer_render(player, pcm, 2 * frames * sizeof *pcm, static_cast<int32_t>(frames));
    };
    const ToneRender tone = floatOutput ? renderTone<float>(1.0, render) : renderTone<int16_t>(1.0, render);
    xmplayer_destroy(player);
    return tone;
}

ToneRender renderTonePeer(const std::vector<uint8_t>& bytes, int32_t filterLength, bool floatOutput) {
    openmpt_module* module = openPeer(bytes, filterLength, false);
    if (!module) return {};
    ToneRender tone;
    if (floatOutput) {
        // Its float scale is 1.0 = full scale; ours is 1.0 = one 16-bit step.
        tone = renderTone<float>(32768.0, [module](float* pcm, size_t frames) -> int64_t {
            return static_cast<int64_t>(openmpt_module_read_interleaved_float_stereo(module, RATE, frames, pcm));
        });
    } else {
        tone = renderTone<int16_t>(1.0, [module](int16_t* pcm, size_t frames) -> int64_t {
            return static_cast<int64_t>(openmpt_module_read_interleaved_stereo(module, RATE, frames, pcm));
        });
    }
    openmpt_module_destroy(module);
    return tone;
}

// The residual in dB and the fitted frequency's distance from the note's in ppm; false when a render
// failed, is not centred, or plays another pitch.
bool measureTone(const ToneRender& render, double cyclesPerFrame, double& residualDb, double& offPpm) {
    if (render.left.empty()) return false;
    const ToneFit fit = fitTone(render.left, cyclesPerFrame);
    residualDb = fit.residualDb;
    offPpm = (fit.cyclesPerFrame / cyclesPerFrame - 1.0) * 1e6;
    return render.centred && std::fabs(offPpm) <= PITCH_TOLERANCE_PPM;
}

int benchResiduals() {
    const uint8_t notes[] = {37, 49, 61, 68, 73, 80, 85, 90, 96};  // steps 0.19 to 5.73
    int failures = 0;
    for (const bool floatOutput : {false, true}) {
        std::printf("\ntone residual in dB, %s output, %d frames after the first %d; ours / peer at each tap "
                    "count; then the largest distance of a fitted frequency from the note's (ppm)\n",
                    floatOutput ? "float" : "16-bit", TONE_FRAMES, TONE_SKIP_FRAMES);
        std::printf("%-5s %6s", "note", "step");
        for (const Taps& taps : TAPS) std::printf(" %17s", taps.name);
        std::printf(" %9s\n", "pitch ppm");
        for (const uint8_t note : notes) {
            const std::vector<uint8_t> bytes = toneModule(note);
            const double cycles = toneCyclesPerFrame(note, RATE);
            std::printf("%-5d %6.3f", note, toneStep(note, RATE));
            double worstPpm = 0;
            for (const Taps& taps : TAPS) {
                double oursDb = 0, peerDb = 0, oursPpm = 0, peerPpm = 0;
                const bool oursGood =
                    measureTone(renderToneOurs(bytes, taps.ours, floatOutput), cycles, oursDb, oursPpm);
                const bool peerGood =
                    measureTone(renderTonePeer(bytes, taps.peer, floatOutput), cycles, peerDb, peerPpm);
                if (!oursGood || !peerGood) {
                    std::fprintf(stderr, "xmbench_peer: note %d, %s: a render failed, is not centred or plays "
                                         "another pitch (ours %+.0f ppm, peer %+.0f ppm)\n",
                                 note, taps.name, oursPpm, peerPpm);
                    ++failures;
                }
                worstPpm = std::max({worstPpm, std::fabs(oursPpm), std::fabs(peerPpm)});
                std::printf("    %6.1f / %6.1f", oursDb, peerDb);
            }
            std::printf(" %9.1f\n", worstPpm);
            std::fflush(stdout);
        }
    }
    return failures;
}

// --- 2. Speed ---

// CPU nanoseconds of rendering `frames` frames in calls of CALL_FRAMES through `render(pcm, count)`, which
// returns the frames it wrote; -1 when it wrote fewer in all.
template <class Render>
double timeRenderNs(int64_t frames, Render render) {
    std::vector<int16_t> pcm(2 * static_cast<size_t>(CALL_FRAMES));
    int64_t done = 0;
    const double start = threadCpuNs();
    while (done < frames) {
        const int64_t written = render(pcm.data(), std::min<int64_t>(CALL_FRAMES, frames - done));
        if (written <= 0) break;
        done += written;
    }
    const double ns = threadCpuNs() - start;
    return done == frames ? ns : -1;
}

double renderOursNs(const std::vector<uint8_t>& bytes, int32_t interpolation, int64_t frames) {
    xmplayer_player* player = openOurs(bytes, interpolation, XMPLAYER_FORMAT_S16);
    if (!player) return -1;
    const double ns = timeRenderNs(frames, [player](int16_t* pcm, int64_t count) -> int64_t {
        return xmplayer_render(player, pcm, 2 * CALL_FRAMES * sizeof(int16_t), static_cast<int32_t>(count));
    });
    xmplayer_destroy(player);
    return ns;
}

double renderPeerNs(const std::vector<uint8_t>& bytes, int32_t filterLength, int64_t frames) {
    openmpt_module* module = openPeer(bytes, filterLength, true);
    if (!module) return -1;
    const double ns = timeRenderNs(frames, [module](int16_t* pcm, int64_t count) -> int64_t {
        return static_cast<int64_t>(
            openmpt_module_read_interleaved_stereo(module, RATE, static_cast<size_t>(count), pcm));
    });
    openmpt_module_destroy(module);
    return ns;
}

// The voice frames our engine mixes in the first `blocks` blocks of the module.
uint64_t countVoiceFrames(const std::vector<uint8_t>& bytes, int64_t blocks) {
    Song* song = loadSongFromBytes(bytes);
    if (!song) return 0;
    Player& player = defaultPlayer();
    player.countMixedVoiceFrames = true;
    player.mixedVoiceFrames = 0;
    std::vector<int16_t> pcm(static_cast<size_t>(renderBlockFrames()) * 2);
    beginRender(song);
    for (int64_t i = 0; i < blocks; ++i) renderNextBlock(pcm.data(), nullptr);
    stopSong(song);
    player.countMixedVoiceFrames = false;
    freeSong(song);
    return player.mixedVoiceFrames;
}

struct SpeedTotals {
    double oursNs[TAP_COUNTS] = {};
    double peerNs[TAP_COUNTS] = {};
    double logRatioSum[TAP_COUNTS] = {};
    int modules = 0;
};

bool benchSpeed(const Options& options, const std::string& name, const std::vector<uint8_t>& bytes,
                SpeedTotals& totals) {
    const int64_t blocks = static_cast<int64_t>(options.seconds * renderFrameRate() / renderBlockFrames()) + 1;
    const int64_t frames = blocks * renderBlockFrames();
    const uint64_t voiceFrames = countVoiceFrames(bytes, blocks);
    if (voiceFrames == 0) {
        std::fprintf(stderr, "xmbench_peer: %s: not a valid XM module, or silent\n", name.c_str());
        return false;
    }
    std::vector<double> oursNs[TAP_COUNTS], peerNs[TAP_COUNTS];
    for (int run = 0; run < options.runs; ++run)
        for (size_t t = 0; t < TAP_COUNTS; ++t) {
            oursNs[t].push_back(renderOursNs(bytes, TAPS[t].ours, frames));
            peerNs[t].push_back(renderPeerNs(bytes, TAPS[t].peer, frames));
        }
    std::printf("%-14s %11llu", name.c_str(), static_cast<unsigned long long>(voiceFrames));
    for (size_t t = 0; t < TAP_COUNTS; ++t) {
        const double ours = median(oursNs[t]);
        const double peer = median(peerNs[t]);
        if (*std::min_element(oursNs[t].begin(), oursNs[t].end()) < 0 ||
            *std::min_element(peerNs[t].begin(), peerNs[t].end()) < 0) {
            std::fprintf(stderr, "xmbench_peer: %s: a render failed\n", name.c_str());
            return false;
        }
        const auto perVoiceFrame = static_cast<double>(voiceFrames);
        std::printf("  %6.2f %6.2f %5.2fx", ours / perVoiceFrame, peer / perVoiceFrame, peer / ours);
        totals.oursNs[t] += ours;
        totals.peerNs[t] += peer;
        totals.logRatioSum[t] += std::log(peer / ours);
    }
    std::printf("\n");
    std::fflush(stdout);
    ++totals.modules;
    return true;
}

int benchSpeeds(const Options& options) {
    std::printf("\nspeed: CPU ns of the calling thread per voice frame (our engine's count for the same %g s), "
                "16-bit stereo %d Hz in calls of %d frames, median of %d runs; our mixer path %s; ours, peer, "
                "peer / ours by taps\n",
                options.seconds, RATE, CALL_FRAMES, options.runs, mixerPathName());
    std::printf("%-14s %11s", "module", "voice frames");
    for (const Taps& taps : TAPS) std::printf("  %-20s", taps.name);
    std::printf("\n");
    SpeedTotals totals;
    int failures = !benchSpeed(options, "built-32ch", buildBusyModule(), totals);
    for (const std::string& file : options.files) {
        std::vector<uint8_t> bytes;
        if (!readBenchModule("xmbench_peer", file, bytes)) {
            ++failures;
            continue;
        }
        failures += !benchSpeed(options, baseName(file), bytes, totals);
    }
    if (totals.modules > 0) {
        std::printf("%-26s", "peer / ours, all modules:");
        for (size_t t = 0; t < TAP_COUNTS; ++t)
            std::printf("  %s: geometric mean %.2fx, total time %.2fx;", TAPS[t].name,
                        std::exp(totals.logRatioSum[t] / totals.modules), totals.peerNs[t] / totals.oursNs[t]);
        std::printf("\n");
    }
    return failures;
}

bool parseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value > 0;
}

const char* const USAGE = "usage: xmbench_peer [--seconds N] [--runs N] [--no-residuals] [--no-speed] [FILE...]\n";

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        double value = 0;
        if ((argument == "--seconds" || argument == "--runs") && i + 1 < argc && parseNumber(argv[i + 1], value)) {
            if (argument == "--seconds") options.seconds = value;
            else options.runs = static_cast<int>(value);
            ++i;
        } else if (argument == "--no-residuals") {
            options.residuals = false;
        } else if (argument == "--no-speed") {
            options.speed = false;
        } else if (!argument.empty() && argument[0] != '-') {
            options.files.push_back(argument);
        } else {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    if (options.runs < 1) options.runs = 1;
    selectMixerPathFromEnvironment();
    const uint32_t version = openmpt_get_library_version();
    std::printf("peer library %u.%u.%u, in this process\n", version >> 24, (version >> 16) & 0xff, version & 0xffff);
    int failures = 0;
    if (options.residuals) failures += benchResiduals();
    if (options.speed) failures += benchSpeeds(options);
    return failures ? 1 : 0;
}
