// Measures what playing a module costs: offline rendering speed (times real time, and nanoseconds per
// voice frame mixed) and the CPU time the refill thread uses per second of playback on the null device.
//
//   xmbench [--seconds N] [--play-seconds N] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "player/output.h"
#include "player/player.h"
#include "tools/xmtool/file_stream.h"

namespace {

constexpr int TIMED_RUNS = 3;

struct Options {
    double renderSeconds = 60;
    double playSeconds = 10;
    std::vector<std::string> files;
};

// Renders `blocks` blocks offline; returns the wall time in nanoseconds.
double renderOffline(Song* song, int64_t blocks) {
    std::vector<int16_t> pcm(static_cast<size_t>(renderBlockFrames()) * 2);
    auto start = std::chrono::steady_clock::now();
    beginRender(song);
    for (int64_t i = 0; i < blocks; ++i) renderNextBlock(pcm.data(), nullptr);
    stopSong(song);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

bool benchFile(const Options& options, const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readModuleFile(path, bytes, error)) {
        std::fprintf(stderr, "xmbench: %s: cannot read: %s\n", path.c_str(), error.c_str());
        return false;
    }
    installByteStream(bytes);
    Song* song = loadSong(path.c_str(), nullptr);
    if (!song) {
        std::fprintf(stderr, "xmbench: %s: not a valid XM module\n", path.c_str());
        return false;
    }
    const int64_t blocks =
        static_cast<int64_t>(options.renderSeconds * renderFrameRate() / renderBlockFrames()) + 1;
    const double musicSeconds = static_cast<double>(blocks) * renderBlockFrames() / renderFrameRate();

    // One counting pass for the voice frames, then timed passes without the count.
    countMixedVoiceFrames = true;
    mixedVoiceFrames = 0;
    renderOffline(song, blocks);
    countMixedVoiceFrames = false;
    const uint64_t voiceFrames = mixedVoiceFrames;
    double bestNs = 0;
    for (int run = 0; run < TIMED_RUNS; ++run) {
        double ns = renderOffline(song, blocks);
        bestNs = run == 0 ? ns : std::min(bestNs, ns);
    }

    // Playback on the null device: the refill thread's CPU time over the playing time.
    selectAudioDevice(AUDIO_DEVICE_NULL);
    double cpuMsPerSecond = -1;
    if (playSong(song)) {
        sleepMs(static_cast<uint32_t>(options.playSeconds * 1000));
        cpuMsPerSecond = static_cast<double>(refillThreadCpuTimeNs()) / 1e6 / options.playSeconds;
        stopSong(song);
    }
    freeSong(song);

    const char* name = std::strrchr(path.c_str(), '/');
    std::printf("%-22s %7.1f s %9.0fx %12llu %9.2f %11.3f %6.3f%%\n", name ? name + 1 : path.c_str(), musicSeconds,
                musicSeconds * 1e9 / bestNs, static_cast<unsigned long long>(voiceFrames),
                voiceFrames ? bestNs / static_cast<double>(voiceFrames) : 0.0, cpuMsPerSecond, cpuMsPerSecond / 10);
    std::fflush(stdout);
    return true;
}

bool parseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value > 0 && value <= 3600;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if ((argument == "--seconds" || argument == "--play-seconds") && i + 1 < argc) {
            double& target = argument == "--seconds" ? options.renderSeconds : options.playSeconds;
            if (!parseNumber(argv[++i], target)) {
                std::fprintf(stderr, "xmbench: %s needs a number of seconds from 0 to 3600\n", argument.c_str());
                return 2;
            }
        } else if (!argument.empty() && argument[0] == '-') {
            std::fprintf(stderr, "usage: xmbench [--seconds N] [--play-seconds N] FILE...\n");
            return 2;
        } else {
            options.files.push_back(argument);
        }
    }
    if (options.files.empty()) {
        std::fprintf(stderr, "usage: xmbench [--seconds N] [--play-seconds N] FILE...\n");
        return 2;
    }
    std::printf("%-22s %9s %10s %12s %9s %11s %7s\n", "module", "music", "speed", "voice frames", "ns/vframe",
                "refill ms/s", "cpu");
    int failures = 0;
    for (const std::string& file : options.files) failures += !benchFile(options, file);
    return failures ? 1 : 0;
}
