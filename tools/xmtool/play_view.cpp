#include "tools/xmtool/play_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/xmtool/pattern_text.h"

namespace {

constexpr double METER_FULL_SCALE = 32767.0;
constexpr double METER_RANGE_DB = 48.0;  // quieter than this below full scale shows as silence
constexpr int ROW_LABEL_WIDTH = 5;         // the marker, three digits and a space
constexpr int COLUMN_WIDTH = CELL_TEXT_WIDTH + 1;  // a cell and the space after it
constexpr int LEVEL_BAR_WIDTH = CELL_TEXT_WIDTH - 6;  // after the channel, the instrument and two spaces
constexpr int MAX_ROWS_AROUND = 7;        // rows shown above and below the playing row, at most
constexpr int LINES_BESIDE_ROWS = 4;      // the status line, the header, and room for the cursor below
constexpr const char* REVERSE = "\033[7m";
constexpr const char* PLAIN = "\033[0m";

// Channels that fit the width, leaving the last column free (writing it makes some terminals wrap).
int channelsShown(int columns, int32_t channels) {
    return std::clamp((columns - 1 - ROW_LABEL_WIDTH + 1) / COLUMN_WIDTH, 0, static_cast<int>(channels));
}

std::string headerLine(int shown, const xmplayer_channel_state* states) {
    std::string line(ROW_LABEL_WIDTH, ' ');
    for (int channel = 0; channel < shown; ++channel) {
        const xmplayer_channel_state& state = states[channel];
        char field[COLUMN_WIDTH + 8];
        char instrument[4] = "..";
        if (state.instrument > 0 && state.instrument < 256)
            std::snprintf(instrument, sizeof instrument, "%02X", static_cast<unsigned>(state.instrument));
        const int filled = static_cast<int>(std::lround(meterFraction(state.level) * LEVEL_BAR_WIDTH));
        std::snprintf(field, sizeof field, "%2d %s %s%s ", channel + 1, instrument,
                      std::string(static_cast<size_t>(filled), '#').c_str(),
                      std::string(static_cast<size_t>(LEVEL_BAR_WIDTH - filled), '.').c_str());
        line += field;
    }
    line.pop_back();  // the last field's space
    return line;
}

std::string rowLine(const PatternCache& cache, int32_t row, int32_t channels, int shown, bool playing) {
    if (row < 0 || row >= cache.rows) return "";
    char label[ROW_LABEL_WIDTH + 8];
    std::snprintf(label, sizeof label, "%c%3d ", playing ? '>' : ' ', static_cast<int>(row));
    std::string line = label;
    for (int channel = 0; channel < shown; ++channel)
        line += cellText(cache.cells[static_cast<size_t>(row * channels + channel)]) + (channel + 1 < shown ? " " : "");
    return playing ? REVERSE + line + PLAIN : line;
}

}  // namespace

double meterFraction(int32_t level) {
    if (level <= 0) return 0.0;
    const double decibels = 20.0 * std::log10(level / METER_FULL_SCALE);
    return std::fmax(0.0, std::fmin(1.0, 1.0 + decibels / METER_RANGE_DB));
}

bool patternViewFits(int columns) { return channelsShown(columns, 1) >= 1; }

std::vector<std::string> patternViewLines(PatternCache& cache, const xmplayer_module* module, int32_t channels,
                                          const xmplayer_position& position, const xmplayer_channel_state* states,
                                          int columns, int rows) {
    if (cache.pattern != position.pattern) {
        cache.pattern = position.pattern;
        if (!readPatternCells(module, position.pattern, channels, cache.rows, cache.cells)) cache.rows = 0;
    }
    const int shown = channelsShown(columns, channels);
    const int around = std::clamp((rows - LINES_BESIDE_ROWS) / 2, 0, MAX_ROWS_AROUND);
    std::vector<std::string> lines = {headerLine(shown, states)};
    for (int32_t row = position.row - around; row <= position.row + around; ++row)
        lines.push_back(rowLine(cache, row, channels, shown, row == position.row));
    return lines;
}
