// xmtool play: plays a module on the audio device, from a player of the library's C interface, with the
// console player's status line, the song's length and a progress bar, and a line of per-channel level
// meters; ESC or q ends it, and so does the end of one pass unless --loop asks for more.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/thread.h"
#include "player/player.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_file.h"
#include "tools/xmtool/module_info.h"
#include "xmplayer/xmplayer.h"

using namespace xmplayer;

namespace {

constexpr int ESCAPE_KEY = 27;
constexpr uint32_t KEY_POLL_MS = 20;
constexpr uint32_t TERMINAL_REDRAW_MS = 100;
constexpr uint32_t LOG_STATUS_MS = 300;  // as often as the console player prints its status
constexpr int STATUS_BAR_WIDTH = 20;
constexpr int METER_LINE_WIDTH = 78;
constexpr int METER_MAX_WIDTH = 8;  // characters per channel
constexpr double METER_FULL_SCALE = 32767.0;
constexpr double METER_RANGE_DB = 48.0;  // quieter than this below full scale shows as silence
constexpr int MODULE_NAME_OFFSET = 17;
constexpr int MODULE_NAME_BYTES = 20;

bool isQuitKey(int key) { return key == ESCAPE_KEY || key == 'q' || key == 'Q'; }

// The console player's status line, then the length of the pass in the same clock and how far it is.
std::string statusLine(const xmplayer_position& position, const xmplayer_song_length& length) {
    const int32_t order = position.order;
    const int32_t row = position.row;
    const uint32_t timeMs = static_cast<uint32_t>(position.time_ms);
    const uint32_t totalMs = static_cast<uint32_t>(length.time_ms);
    // Seconds as the console player shows them: milliseconds times a single-precision 0.001.
    const double seconds = timeMs * 0.001f;
    const double totalSeconds = totalMs * 0.001f;
    const double fraction = totalMs > 0 ? static_cast<double>(timeMs) / totalMs : 1.0;
    char text[200];
    std::snprintf(text, sizeof text, "ord %2d row %2d seconds %5.02f %s / %5.02f %s %3d%%", static_cast<int>(order),
                  static_cast<int>(row), seconds, row % 8 == 0 ? "TICK" : "    ", totalSeconds,
                  progressBar(fraction, STATUS_BAR_WIDTH).c_str(), static_cast<int>(std::fmin(fraction, 1.0) * 100));
    return text;
}

// A level on a decibel scale: 0 for silence or anything METER_RANGE_DB below full scale, 1 at full scale.
double meterFraction(uint16_t level) {
    if (level == 0) return 0.0;
    const double decibels = 20.0 * std::log10(level / METER_FULL_SCALE);
    return std::fmax(0.0, std::fmin(1.0, 1.0 + decibels / METER_RANGE_DB));
}

// One meter per channel, as wide as the line allows: '#' filled and '.' empty, or a single character
// from ".-=#" when the channels are many.
std::string meterLine(xmplayer_player* player) {
    uint16_t levels[32] = {};
    const int channels = xmplayer_get_channel_levels(player, levels, 32);
    std::string line = "levels";
    if (channels <= 0) return line;
    int width = (METER_LINE_WIDTH - static_cast<int>(line.size())) / channels - 1;
    width = width < 1 ? 1 : width > METER_MAX_WIDTH ? METER_MAX_WIDTH : width;
    for (int channel = 0; channel < channels; ++channel) {
        const double fraction = meterFraction(levels[channel]);
        line += ' ';
        if (width == 1) {
            line += ".-=#"[static_cast<int>(std::lround(fraction * 3))];
            continue;
        }
        const int filled = static_cast<int>(std::lround(fraction * width));
        line += std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.');
    }
    return line;
}

// On a terminal the two lines are drawn over the previous two; elsewhere each update adds two lines.
void showStatus(xmplayer_player* player, const xmplayer_position& position, const xmplayer_song_length& length, bool terminal,
                bool& drawn) {
    const std::string status = statusLine(position, length), meters = meterLine(player);
    if (terminal) {
        std::printf("%s%s\033[K\n%s\033[K", drawn ? "\r\033[1A" : "", status.c_str(), meters.c_str());
    } else {
        std::printf("%s\n%s\n", status.c_str(), meters.c_str());
    }
    drawn = true;
    std::fflush(stdout);
}

std::string moduleName(const ModulePlayer& module) {
    if (module.bytes.size() < MODULE_NAME_OFFSET + MODULE_NAME_BYTES) return "";
    return nameText(module.bytes.data() + MODULE_NAME_OFFSET, MODULE_NAME_BYTES);
}

// Shows the status until a quit key or, without --loop, the end of the pass. True when a key ended it.
void playUntilDone(xmplayer_player* player, const xmplayer_song_length& length, bool loop) {
    const bool terminal = isTerminal(stdout);
    const uint32_t redrawMs = terminal ? TERMINAL_REDRAW_MS : LOG_STATUS_MS;
    bool drawn = false;
    for (uint32_t sinceDrawMs = redrawMs;; sinceDrawMs += KEY_POLL_MS) {
        bool quit = false;
        while (!quit && consoleKeyWaiting()) quit = isQuitKey(consoleReadKey());
        xmplayer_position position{};
        xmplayer_get_position(player, &position);
        const bool ended = !loop && static_cast<uint32_t>(position.time_ms) >= static_cast<uint32_t>(length.time_ms);
        if (sinceDrawMs >= redrawMs || quit || ended) {
            showStatus(player, position, length, terminal, drawn);
            sinceDrawMs = 0;
        }
        if (quit || ended) break;
        sleepMs(KEY_POLL_MS);
    }
    if (terminal) std::printf("\n");
}

}  // namespace

int runPlay(const PlayOptions& options) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.device = options.device;
    settings.stereo = options.stereo;
    ModulePlayer module;
    std::string problem;
    if (!loadModulePlayer(options.input, settings, module, problem)) return reportFailure(options.input, problem);
    xmplayer_song_length length{};
    if (xmplayer_get_song_length(module.player, &length) != XMPLAYER_OK)
        return reportFailure(options.input, "cannot find the song's length");
    if (xmplayer_play(module.player) != XMPLAYER_OK)
        return reportFailure("audio device", "cannot start playback (--device null plays without sound)");
    const std::string name = moduleName(module);
    std::printf("Playing %s%s%s, %s%s\n", options.input.c_str(), name.empty() ? "" : ": ", name.c_str(),
                formatDuration(length.seconds).c_str(), options.loop ? ", looping" : "");
    std::printf("Press ESC or q to quit\n");
    std::fflush(stdout);
    playUntilDone(module.player, length, options.loop);
    return EXIT_DONE;
}
