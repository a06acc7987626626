// Measures what a module costs in memory: the heap its song takes after the load (against the file's
// size), the heap playback adds, and the process's peak resident memory while loading and playing on the
// null device; then the heap of PLAYERS players of the C interface that each load the module against
// PLAYERS players that share one loaded module (each set up for pull rendering). Each module is measured
// in a process of its own, so that the peaks are its own.
//
//   xmbench_memory [--play-seconds N] FILE...
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "player/player.h"
#include "tools/xmtool/file_stream.h"
#include "xmplayer/xmplayer.h"

using namespace xmplayer;

namespace {

// Heap bytes in use: small blocks from the arenas plus blocks the allocator mapped on their own.
long long heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atoll(line.c_str() + length + 1);
    return -1;
}

constexpr int PLAYERS = 16;

// The heap PLAYERS players take when each loads the module (loading), or when they share one (sharing);
// -1 when a call fails.
long long playersHeap(const std::vector<uint8_t>& bytes, bool sharing) {
    const long long before = heapInUse();
    xmplayer_module* module = nullptr;
    if (sharing && xmplayer_module_load_memory(bytes.data(), bytes.size(), &module, nullptr) != XMPLAYER_OK) return -1;
    std::vector<xmplayer_player*> players(PLAYERS, nullptr);
    bool ok = true;
    for (xmplayer_player*& player : players) {
        ok = ok && xmplayer_create(nullptr, &player) == XMPLAYER_OK;
        if (ok && sharing) ok = xmplayer_set_module(player, module) == XMPLAYER_OK;
        if (ok && !sharing) ok = xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr) == XMPLAYER_OK;
    }
    const long long used = heapInUse() - before;
    for (xmplayer_player* player : players) xmplayer_destroy(player);
    xmplayer_module_release(module);
    return ok ? used : -1;
}

// Runs in a child process of its own.
int measure(const std::string& path, double playSeconds) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readModuleFile(path, bytes, error)) {
        std::fprintf(stderr, "xmbench_memory: %s: cannot read: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    installByteStream(bytes);
    const long long baselineKb = statusKb("VmRSS");  // program and file, before the library takes anything
    const long long heapBefore = heapInUse();
    Song* song = loadSong(path.c_str(), nullptr);
    if (!song) {
        std::fprintf(stderr, "xmbench_memory: %s: not a valid XM module\n", path.c_str());
        return 1;
    }
    const long long songBytes = heapInUse() - heapBefore;
    const long long loadPeakKb = statusKb("VmHWM");

    selectAudioDevice(AUDIO_DEVICE_NULL);
    long long playbackBytes = -1;
    if (playSong(song)) {
        sleepMs(static_cast<uint32_t>(playSeconds * 1000));
        playbackBytes = heapInUse() - heapBefore - songBytes;
    }
    freeSong(song);
    const long long peakKb = statusKb("VmHWM");
    const long long loadingBytes = playersHeap(bytes, false);
    const long long sharingBytes = playersHeap(bytes, true);

    const char* name = std::strrchr(path.c_str(), '/');
    std::printf("%-18s %9zu %10lld %6.2fx %10lld %9.1f %9.1f %9.1f %11.2f %11.2f\n", name ? name + 1 : path.c_str(),
                bytes.size(), songBytes, static_cast<double>(songBytes) / static_cast<double>(bytes.size()),
                playbackBytes, static_cast<double>(loadPeakKb) / 1024, static_cast<double>(peakKb) / 1024,
                static_cast<double>(peakKb - baselineKb) / 1024, static_cast<double>(loadingBytes) / (1 << 20),
                static_cast<double>(sharingBytes) / (1 << 20));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double playSeconds = 3;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--play-seconds") == 0 && i + 1 < argc) {
            playSeconds = std::atof(argv[++i]);
            if (playSeconds <= 0 || playSeconds > 3600) {
                std::fprintf(stderr, "xmbench_memory: --play-seconds needs a number of seconds from 0 to 3600\n");
                return 2;
            }
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: xmbench_memory [--play-seconds N] FILE...\n");
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: xmbench_memory [--play-seconds N] FILE...\n");
        return 2;
    }
    std::printf("%-18s %9s %10s %7s %10s %9s %9s %9s %11s %11s\n", "module", "file B", "song B", "ratio", "playback B",
                "load MiB", "peak MiB", "added MiB", "16 load MiB", "16 share MiB");
    int failures = 0;
    for (const std::string& file : files) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) _exit(measure(file, playSeconds));
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failures;
    }
    return failures ? 1 : 0;
}
