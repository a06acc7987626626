/*
 * Formats pattern cells as tracker text. It also reads whole patterns from a C-interface module
 * into a row-major vector of rows times channels, which cellText then formats one cell at a time.
 */
#include "tools/xmtool/pattern_text.h"

#include <cstdio>

namespace {

constexpr uint8_t NOTE_KEY_OFF = 97;
constexpr uint8_t NOTE_LAST = 96;
constexpr uint8_t EFFECT_LAST = 35;  // Z

std::string noteText(uint8_t note) {
    static const char* const names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    if (note == 0) return "...";
    if (note == NOTE_KEY_OFF) return "===";
    if (note > NOTE_LAST) return "???";
    // Notes count from 1: note 49 gives index 48 % 12 = 0, "C-", and octave 48 / 12 = 4, so "C-4".
    return names[(note - 1) % 12] + std::to_string((note - 1) / 12);
}

char effectCharacter(uint8_t effect) {
    if (effect < 10) return static_cast<char>('0' + effect);
    // Effects 10 to 35 become letters, 10 giving 'A' and 35 giving 'Z'. Anything higher is '?'.
    return effect <= EFFECT_LAST ? static_cast<char>('A' + effect - 10) : '?';
}

}  // namespace

std::string cellText(const xmplayer_cell& cell) {
    // Room for the cell's characters, the terminator and spare bytes.
    char text[CELL_TEXT_WIDTH + 8];
    char instrument[4] = "..", volume[4] = "..", effect[4] = "...";
    if (cell.instrument != 0) std::snprintf(instrument, sizeof instrument, "%02X", cell.instrument);
    if (cell.volume != 0) std::snprintf(volume, sizeof volume, "%02X", cell.volume);
    // Effect 0 with a parameter is an arpeggio; with none it is no effect.
    if (cell.effect != 0 || cell.param != 0)
        std::snprintf(effect, sizeof effect, "%c%02X", effectCharacter(cell.effect), cell.param);
    std::snprintf(text, sizeof text, "%s %s %s %s", noteText(cell.note).c_str(), instrument, volume, effect);
    return text;
}

bool readPatternCells(const xmplayer_module* module, int32_t pattern, int32_t channels, int32_t& rows,
                      std::vector<xmplayer_cell>& cells) {
    rows = xmplayer_module_get_pattern_rows(module, pattern);
    // A negative row count means the module refused the pattern.
    if (rows < 0 || channels < 0) return false;
    const int32_t count = rows * channels;
    cells.assign(static_cast<size_t>(count), xmplayer_cell{});
    // An empty pattern or zero channels needs no read of cells and counts as success.
    if (count == 0) return true;
    // Succeeds only when the module hands back exactly the count asked for.
    return xmplayer_module_get_pattern_cells(module, pattern, 0, rows, cells.data(), count) == count;
}
