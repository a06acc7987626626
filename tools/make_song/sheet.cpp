/*
 * Writes notes and effects into XM patterns stored row-major, kChannelCount cells a row, always
 * reached through cellAt's bounds check. put and putVolume treat a zero effect with zero param, or
 * a zero volume byte, as empty. Rewriting the same value is allowed; a different value throws
 * std::logic_error. play, chords, bassLine and arpeggios route their effects and volume bytes
 * through these two, so overlapping writers are caught there. Their note and instrument writes go
 * to the cell directly, so a later writer replaces them.
 */
#include "tools/make_song/sheet.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "tools/make_song/instruments.h"

namespace song {

namespace {

[[noreturn]] void clash(const char* what, int row, int channel) {
    throw std::logic_error(std::string(what) + " written twice at row " + std::to_string(row) + ", channel " +
                           std::to_string(channel));
}

// An arpeggio of 00 (effect 0, param 0) counts as empty, the same as no effect.
bool hasEffect(const XmCell& cell) { return cell.effect != 0 || cell.param != 0; }

// Every other field of the cell keeps its default.
XmCell strike(uint8_t note, uint8_t instrument) {
    XmCell cell;
    cell.note = note;
    cell.instrument = instrument;
    return cell;
}

// A glide lasts only while the effect is repeated: the note's row sets the speed, the following rows
// (parameter 0) keep sliding at it.
void glideInto(XmPattern& pattern, int channel, int row, int rows, uint8_t speed) {
    put(pattern, row, channel, fx::glide(speed));
    // Rows from row + 1 to row + rows - 1 get speed 0, which keeps the speed set on the note's
    // row.
    for (int next = row + 1; next < row + rows; ++next) put(pattern, next, channel, fx::glide(0));
}

}  // namespace

XmPattern emptyPattern(int rows) {
    XmPattern pattern;
    pattern.rows = static_cast<uint16_t>(rows);
    // A pattern of 64 rows holds 64 * kChannelCount cells; row r, channel c is at r *
    // kChannelCount + c.
    pattern.cells.resize(static_cast<size_t>(rows * kChannelCount));
    return pattern;
}

XmCell& cellAt(XmPattern& pattern, int row, int channel) {
    if (row < 0 || row >= pattern.rows || channel < 0 || channel >= kChannelCount)
        throw std::out_of_range("cell " + std::to_string(row) + ", " + std::to_string(channel) + " outside the pattern");
    return pattern.cells[static_cast<size_t>(row * kChannelCount + channel)];
}

void put(XmPattern& pattern, int row, int channel, Effect effect) {
    XmCell& cell = cellAt(pattern, row, channel);
    // Writing the same effect again is allowed, so overlapping writers that agree do not throw.
    if (hasEffect(cell) && (cell.effect != effect.number || cell.param != effect.param)) clash("effect", row, channel);
    cell.effect = effect.number;
    cell.param = effect.param;
}

void putVolume(XmPattern& pattern, int row, int channel, uint8_t volume) {
    XmCell& cell = cellAt(pattern, row, channel);
    if (cell.volume != 0 && cell.volume != volume) clash("volume", row, channel);
    cell.volume = volume;
}

void putOnFreeRows(XmPattern& pattern, int channel, int from, int to, Effect effect) {
    // Rows that already carry an effect are skipped, not checked, so this never throws a clash.
    for (int row = from; row < to; ++row)
        if (!hasEffect(cellAt(pattern, row, channel))) put(pattern, row, channel, effect);
}

void putVolumeOnRows(XmPattern& pattern, int channel, int from, int to, uint8_t volume) {
    for (int row = from; row < to; ++row) putVolume(pattern, row, channel, volume);
}

void play(XmPattern& pattern, int channel, int row, const Melody& melody, const Voice& voice) {
    for (const Step& step : melody) {
        // A rest writes nothing and only advances the row.
        if (step.note != 0) {
            XmCell& cell = cellAt(pattern, row, channel);
            cell.note = step.note;
            if (step.glide)
                glideInto(pattern, channel, row, std::min(step.rows, 3), voice.glideSpeed);
            else if (step.legato)
                putVolume(pattern, row, channel, vol::glide(0));  // the new pitch at once, no new attack
            else if (step.note != kKeyOffNote)
                cell.instrument = voice.instrument;
        }
        // The row advances by every step's length, rests included; a melody running past the last
        // row throws from cellAt.
        row += step.rows;
    }
}

void hits(XmPattern& pattern, int channel, int row, std::string_view grid, const std::vector<Hit>& kit) {
    for (char symbol : grid) {
        if (symbol == ' ') continue;
        if (symbol != '.') {
            const Hit* hit = nullptr;
            for (const Hit& candidate : kit)
                if (candidate.symbol == symbol) hit = &candidate;
            if (!hit) throw std::invalid_argument(std::string("no hit for '") + symbol + "' in the kit");
            XmCell& cell = cellAt(pattern, row, channel);
            // Copies the whole cell, effect included, without the clash check of put, replacing
            // whatever was there.
            cell = hit->cell;
        }
        // '.' advances the row; spaces are skipped without advancing.
        ++row;
    }
}

void chords(XmPattern& pattern, int row, int rowsPerChord, const Progression& progression, Effect onStrike) {
    constexpr Channel kPads[] = {PadLow, PadMid, PadHigh};
    // Starts at note 0, which no voicing produces, so the first chord writes all three voices.
    std::array<uint8_t, 3> sounding{};
    for (size_t index = 0; index < progression.size(); ++index, row += rowsPerChord) {
        const std::array<uint8_t, 3> notes = voicing(progression[index]);
        for (size_t voice = 0; voice < 3; ++voice) {
            // A voice on the same note as the chord before writes nothing and keeps sounding.
            if (notes[voice] == sounding[voice]) continue;
            // Only the first chord is struck with the pad instrument and `onStrike`; later moving
            // voices carry only the note and a two-row glide at speed 08.
            if (index == 0) {
                cellAt(pattern, row, kPads[voice]) = strike(notes[voice], PadSynth);
                put(pattern, row, kPads[voice], onStrike);
            } else {
                cellAt(pattern, row, kPads[voice]).note = notes[voice];
                glideInto(pattern, kPads[voice], row, 2, 0x08);
            }
        }
        sounding = notes;
    }
}

void bassLine(XmPattern& pattern, int row, int rowsPerChord, std::string_view rhythm, const Progression& progression) {
    for (std::string_view chord : progression) {
        const uint8_t root = bassRoot(chord);
        for (int offset = 0; offset < rowsPerChord; ++offset) {
            // The rhythm repeats by row offset within each chord: with a rhythm of 4 characters
            // and 8 rows per chord, rows 4 to 7 reuse characters 0 to 3.
            const char symbol = rhythm[static_cast<size_t>(offset) % rhythm.size()];
            const int at = row + offset;
            if (symbol == 'R') cellAt(pattern, at, Bass) = strike(root, BassSynth);
            if (symbol == 'O') cellAt(pattern, at, Bass) = strike(static_cast<uint8_t>(root + 12), BassSynth);
            // '5' adds 7 semitones; characters other than R, O, 5, ^ and k leave the row
            // untouched.
            if (symbol == '5') cellAt(pattern, at, Bass) = strike(static_cast<uint8_t>(root + 7), BassSynth);
            if (symbol == '^') cellAt(pattern, at, Bass).note = kKeyOffNote;
            if (symbol == 'k') put(pattern, at, Bass, fx::keyOff());
        }
        row += rowsPerChord;
    }
}

void arpeggios(XmPattern& pattern, int row, int rowsPerChord, std::string_view rhythm, const Progression& progression) {
    for (std::string_view chord : progression) {
        const Arpeggio spelling = arpeggio(chord);
        for (int offset = 0; offset < rowsPerChord; ++offset) {
            const int at = row + offset;
            if (rhythm[static_cast<size_t>(offset) % rhythm.size()] == 'x')
                cellAt(pattern, at, Arp) = strike(spelling.root, ChipSynth);
            // The arpeggio effect goes on every row of the chord's span, struck or not, so the
            // chord keeps cycling between strikes.
            put(pattern, at, Arp, fx::arpeggio(spelling.intervals));
        }
        row += rowsPerChord;
    }
}

}  // namespace song
