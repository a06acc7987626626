// The console player: loads the song embedded in the program, plays it, shows where the audible music
// is about three times a second, and ends on ESC.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/resource_stream.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "player/player.h"

using namespace xmplayer;

namespace {

constexpr uint8_t escapeKey = 27;
constexpr uint32_t statusIntervalMs = 300;

void printBanner() {
    std::printf("Press any ESC to quit\n");
    std::printf("=========================================================================\n");
    std::printf("Playing song -Quillomar- by Tesk/Vantrel- \n");
    std::printf("composed for Halvex \n");
}

// One status line that overwrites the previous one. Flushed at once, so a pipe sees it promptly too.
void printStatus(Song* song) {
    const int32_t order = getOrder(song);
    const int32_t row = getRow(song);
    const uint32_t timeMs = static_cast<uint32_t>(getTime(song));
    // Seconds as the player has always shown them: milliseconds times a single-precision 0.001.
    const double seconds = timeMs * 0.001f;
    std::printf("ord %2d row %2d seconds %5.02f %s      \r", static_cast<int>(order), static_cast<int>(row),
                seconds, row % 8 == 0 ? "TICK" : "    ");
    std::fflush(stdout);
}

}  // namespace

int main(int, char**, char**) {
    // XMPLAYER_AUDIO=null plays on a silent device whose clock runs in real time (for machines without
    // sound and for tests).
    const char* audio = std::getenv("XMPLAYER_AUDIO");
    if (audio && std::strcmp(audio, "null") == 0) selectAudioDevice(AUDIO_DEVICE_NULL);
    setStreamCallbacks(resourceOpen, resourceClose, resourceRead, resourceSeek, resourceTell);
    Song* song = loadSong("XMFILE", nullptr);
    if (!song) {
        std::printf("Error loading song\n");
        return 1;
    }
    // The result is not examined: without an audio device the banner shows and the status stays at zero.
    playSong(song);
    printBanner();
    std::fflush(stdout);

    uint8_t lastKey = 0;
    do {
        if (consoleKeyWaiting()) lastKey = static_cast<uint8_t>(consoleReadKey());
        printStatus(song);
        sleepMs(statusIntervalMs);
    } while (lastKey != escapeKey);  // tested after the print and the sleep: ESC shows one more line

    freeSong(song);
    return 0;
}
