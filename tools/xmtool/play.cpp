// xmtool play: plays a module on the audio device, from a player of the library's C interface, with the
// console player's status line, the song's length and a progress bar, and a line of per-channel level
// meters, or on a terminal wide enough the pattern view (play_view.h) under the status line; ESC or q ends it, and so does the end of one pass unless --loop asks for more. Keys pause, move
// by orders, change the gain, mute channels and choose the sub-song while it plays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/thread.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_player.h"
#include "tools/xmtool/name_text.h"
#include "tools/xmtool/play_view.h"
#include "tools/xmtool/terminal.h"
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
constexpr int MAX_CHANNELS = 32;
constexpr const char* HIDE_CURSOR = "\033[?25l";

constexpr double GAIN_STEP = 0.25;
constexpr int MUTE_KEY_CHANNELS = 10;
// How long an order moved to by an arrow key counts as where the music is, at most, before it is heard.
constexpr uint32_t SOUGHT_WAIT_MS = 500;  // keys 1..9 and 0: channels 1 to 10

constexpr const char* KEYS_HELP =
    "keys: space pause/resume, left/right previous/next order, +/- gain, 1-9 and 0 mute channel 1-10, u unmute all, "
    "n/p next/previous sub-song, h this help, ESC or q quit";

bool isQuitKey(int key) { return key == ESCAPE_KEY || key == 'q' || key == 'Q'; }

// What the keys change, and the length of the sub-song playing.
struct Session {
    xmplayer_player* player;
    xmplayer_song_length length{};
    int32_t subsongs = 1;
    int32_t channels = 0;
    double gain = 1.0;
    bool helpAsked = false;
    // The order the last arrow key moved to, until it is heard (a move is heard a few blocks later): keys
    // pressed in quick succession move on from there, not from the order still heard.
    int32_t soughtOrder = -1;
    uint32_t soughtForMs = 0;
};

// "muted 1,3": the channels not heard, numbered from 1; empty when every channel is heard.
std::string mutedText(uint32_t mask) {
    std::string text;
    for (int channel = 0; channel < 32; ++channel)
        if (mask >> channel & 1u) text += (text.empty() ? "" : ",") + std::to_string(channel + 1);
    return text.empty() ? "" : " muted " + text;
}

// The console player's status line, then the length of the pass in the same clock and how far it is, and
// what differs from plain playback: paused, the gain, the muted channels, the sub-song of several.
std::string statusLine(const Session& session, const xmplayer_position& position) {
    const int32_t order = position.order;
    const int32_t row = position.row;
    const uint32_t timeMs = static_cast<uint32_t>(position.time_ms);
    const uint32_t totalMs = static_cast<uint32_t>(session.length.time_ms);
    // Seconds as the console player shows them: milliseconds times a single-precision 0.001.
    const double seconds = timeMs * 0.001f;
    const double totalSeconds = totalMs * 0.001f;
    const double fraction = totalMs > 0 ? static_cast<double>(timeMs) / totalMs : 1.0;
    char text[200];
    std::snprintf(text, sizeof text, "ord %2d row %2d seconds %5.02f %s / %5.02f %s %3d%%", static_cast<int>(order),
                  static_cast<int>(row), seconds, row % 8 == 0 ? "TICK" : "    ", totalSeconds,
                  progressBar(fraction, STATUS_BAR_WIDTH).c_str(), static_cast<int>(std::fmin(fraction, 1.0) * 100));
    std::string line = text;
    if (xmplayer_is_paused(session.player)) line += " paused";
    if (session.gain != 1.0) {
        std::snprintf(text, sizeof text, " gain %.2f", session.gain);
        line += text;
    }
    line += mutedText(xmplayer_get_muted_channels(session.player));
    if (session.subsongs > 1)
        line += " sub-song " + std::to_string(xmplayer_get_subsong(session.player)) + "/" + std::to_string(session.subsongs);
    return line;
}

// Plays sub-song `index` from its start, with its own length.
void selectSubsong(Session& session, int32_t index) {
    if (index < 0 || index >= session.subsongs || xmplayer_select_subsong(session.player, index) != XMPLAYER_OK) return;
    xmplayer_get_song_length(session.player, &session.length);
}

// Acts on a key other than a quit key; keys without a meaning are ignored.
void handleKey(Session& session, int key) {
    xmplayer_player* player = session.player;
    if (key == ' ') {
        if (xmplayer_is_paused(player))
            xmplayer_resume(player);
        else
            xmplayer_pause(player);
    } else if (key == CONSOLE_KEY_LEFT || key == CONSOLE_KEY_RIGHT) {
        xmplayer_position position{};
        xmplayer_get_position(player, &position);
        const int32_t from = session.soughtOrder >= 0 ? session.soughtOrder : position.order;
        const int32_t order = std::max(from + (key == CONSOLE_KEY_RIGHT ? 1 : -1), 0);
        // Past the last order: refused, nothing moves.
        if (xmplayer_seek_order(player, order, 0) == XMPLAYER_OK) {
            session.soughtOrder = order;
            session.soughtForMs = 0;
        }
    } else if (key == '+' || key == '=' || key == '-') {
        const double gain = session.gain + (key == '-' ? -GAIN_STEP : GAIN_STEP);
        session.gain = std::clamp(gain, 0.0, XMPLAYER_GAIN_MAX);
        xmplayer_set_gain(player, session.gain);
    } else if (key >= '0' && key <= '9') {
        const int32_t channel = key == '0' ? MUTE_KEY_CHANNELS - 1 : key - '1';
        const uint32_t muted = xmplayer_get_muted_channels(player);
        if (channel < session.channels) xmplayer_mute_channel(player, channel, !(muted >> channel & 1u));
    } else if (key == 'u' || key == 'U') {
        xmplayer_set_muted_channels(player, 0);
    } else if (key == 'n' || key == 'N' || key == 'p' || key == 'P') {
        selectSubsong(session, xmplayer_get_subsong(player) + (key == 'n' || key == 'N' ? 1 : -1));
    } else if (key == 'h' || key == 'H' || key == '?') {
        session.helpAsked = true;
    }
}

// One meter per channel, as wide as the line allows: '#' filled and '.' empty, or a single character
// from ".-=#" when the channels are many.
std::string meterLine(xmplayer_player* player) {
    uint16_t levels[MAX_CHANNELS] = {};
    const int channels = xmplayer_get_channel_levels(player, levels, MAX_CHANNELS);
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

// What is drawn on standard output: on a terminal the lines are drawn over the previous ones; elsewhere
// each update adds its lines.
struct Screen {
    bool terminal = false;
    int drawnLines = 0;      // lines of the last drawing, the cursor at the end of its last line
    bool viewShown = false;  // the pattern view has been drawn (and the cursor hidden)
    PatternCache patterns;
};

// The lines of one update: the status line, then the pattern view when the terminal is wide enough for
// one channel column, else the level meters.
std::vector<std::string> statusLines(Session& session, Screen& screen, const xmplayer_position& position) {
    const std::string status = statusLine(session, position);
    int columns = 0, rows = 0;
    if (!screen.terminal || !terminalSize(columns, rows) || !patternViewFits(columns))
        return {status, meterLine(session.player)};
    xmplayer_channel_state states[MAX_CHANNELS] = {};
    xmplayer_get_channel_states(session.player, states, MAX_CHANNELS);
    std::vector<std::string> lines =
        patternViewLines(screen.patterns, xmplayer_get_module(session.player), std::min(session.channels, MAX_CHANNELS),
                         position, states, columns, rows);
    // A line that reached the last column could wrap and upset the redrawing.
    lines.insert(lines.begin(), status.substr(0, static_cast<size_t>(columns - 1)));
    if (!screen.viewShown) {
        guardTerminalLook();
        std::fputs(HIDE_CURSOR, stdout);
        screen.viewShown = true;
    }
    return lines;
}

// Draws the lines of one update; the help goes on a line of its own above them.
void showStatus(Session& session, Screen& screen, const xmplayer_position& position) {
    const std::vector<std::string> lines = statusLines(session, screen, position);
    if (screen.terminal && screen.drawnLines > 1) std::printf("\r\033[%dA", screen.drawnLines - 1);
    if (screen.terminal && screen.drawnLines > 0) std::printf("\r");
    if (session.helpAsked) {
        std::printf(screen.terminal ? "%s\033[K\n" : "%s\n", KEYS_HELP);
        session.helpAsked = false;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (screen.terminal)
            std::printf("%s\033[K%s", lines[i].c_str(), i + 1 < lines.size() ? "\n" : "\033[J");
        else
            std::printf("%s\n", lines[i].c_str());
    }
    screen.drawnLines = static_cast<int>(lines.size());
    std::fflush(stdout);
}

// Shows the status until a quit key or, without --loop, the end of the pass; every other key acts at
// once and shows at once.
void playUntilDone(Session& session, bool loop) {
    Screen screen;
    screen.terminal = isTerminal(stdout);
    const uint32_t redrawMs = screen.terminal ? TERMINAL_REDRAW_MS : LOG_STATUS_MS;
    for (uint32_t sinceDrawMs = redrawMs;; sinceDrawMs += KEY_POLL_MS) {
        bool quit = false, keyed = false;
        while (!quit && consoleKeyWaiting()) {
            const int key = consoleReadKey();
            quit = isQuitKey(key);
            if (!quit) handleKey(session, key);
            keyed = true;
        }
        xmplayer_position position{};
        xmplayer_get_position(session.player, &position);
        if (session.soughtOrder >= 0 && (position.order == session.soughtOrder || session.soughtForMs >= SOUGHT_WAIT_MS))
            session.soughtOrder = -1;
        session.soughtForMs += KEY_POLL_MS;
        const bool ended = !loop && !xmplayer_is_paused(session.player) &&
                           static_cast<uint32_t>(position.time_ms) >= static_cast<uint32_t>(session.length.time_ms);
        if (sinceDrawMs >= redrawMs || quit || ended || keyed) {
            showStatus(session, screen, position);
            sinceDrawMs = 0;
        }
        if (quit || ended) break;
        sleepMs(KEY_POLL_MS);
    }
    if (screen.terminal) std::printf("\n");
    if (screen.viewShown) restoreTerminalLook();
}

}  // namespace

int runPlay(const PlayOptions& options) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.device = options.device;
    settings.stereo = options.stereo;
    settings.interpolation = options.sound.interpolation;
    settings.separation = options.sound.separation;
    settings.tempo_factor = options.sound.tempo;
    settings.pitch_factor = options.sound.pitch;
    ModulePlayer module;
    std::string problem;
    if (!loadModulePlayer(options.input, settings, module, problem)) return reportFailure(options.input, problem);
    Session session{module.player};
    xmplayer_song_info info{};
    xmplayer_get_song_info(module.player, &info);
    session.channels = info.channels;
    // The sub-songs are found before playback starts, so that choosing one later need not look for them.
    session.subsongs = std::max(xmplayer_get_subsongs(module.player, nullptr, 0), 1);
    if (xmplayer_get_song_length(module.player, &session.length) != XMPLAYER_OK)
        return reportFailure(options.input, "cannot find the song's length");
    xmplayer_prepare_seeking(module.player);  // the arrow keys seek; without it they are only slower
    if (xmplayer_play(module.player) != XMPLAYER_OK)
        return reportFailure("audio device", "cannot start playback (--device null plays without sound)");
    const std::string name = nameText(info.name);
    const std::string subsongs = session.subsongs > 1 ? ", " + std::to_string(session.subsongs) + " sub-songs" : "";
    std::printf("Playing %s%s%s, %s%s%s\n", options.input.c_str(), name.empty() ? "" : ": ", name.c_str(),
                formatDuration(session.length.seconds).c_str(), subsongs.c_str(), options.loop ? ", looping" : "");
    std::printf("Press ESC or q to quit, h for the keys\n");
    std::fflush(stdout);
    consoleReportArrowKeys(true);
    playUntilDone(session, options.loop);
    return EXIT_DONE;
}
