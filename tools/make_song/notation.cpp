/*
 * Turns text notation into note numbers and step lists. melody() splits the text on spaces and
 * hands each token to step(), which reads an optional "~" or "_" prefix, the name and the ":rows"
 * length, and calls note() for the pitch. delayed() and inScale() rework finished melodies.
 * voicing(), arpeggio() and bassRoot() map chord symbols to notes. Every parse error is thrown by
 * fail() as std::invalid_argument carrying the offending text.
 */
#include "tools/make_song/notation.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace song {

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view text) {
    throw std::invalid_argument(std::string(what) + ": '" + std::string(text) + "'");
}

// Semitone of a note letter above C.
int letterSemitone(char letter) {
    // The index into this string is the semitone: C 0, D 2, E 4, F 5, G 7, A 9, B 11. The spaces
    // fill the black keys, so a space is rejected explicitly.
    static constexpr std::string_view kLetters = "C D EF G A B";
    const size_t index = kLetters.find(letter);
    if (letter == ' ' || index == std::string_view::npos) fail("not a note letter", std::string_view(&letter, 1));
    return static_cast<int>(index);
}

// Pitch class (0 = C) of a chord symbol's root, and the rest of the symbol after it.
int rootPitch(std::string_view chord, std::string_view& quality) {
    if (chord.empty()) fail("empty chord", chord);
    int pitch = letterSemitone(chord[0]);
    size_t used = 1;
    if (chord.size() > 1 && chord[1] == '#') {
        ++pitch;
        used = 2;
    }
    // The remainder ("m", "sus4" or empty) is handed back for the caller to check; the % 12 folds
    // a sharpened B onto C.
    quality = chord.substr(used);
    return pitch % 12;
}

// A natural minor: semitones of its seven degrees above A.
constexpr std::array<int, 7> kScaleFromA = {0, 2, 3, 5, 7, 8, 10};

// Rounds toward minus infinity, so notes below A-0 fall into octave -1 rather than 0:
// floorDivide(-1, 12) is -1, where -1 / 12 would give 0.
int floorDivide(int value, int divisor) { return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor); }

// Moves a note by scale degrees; a note outside the scale (G#) moves as the degree just below it.
uint8_t moveInScale(uint8_t value, int degrees) {
    // Note 10 is A-0, since note 1 is C-0 and A lies 9 semitones above C.
    const int aboveA = value - 1 - 9;  // semitones above A-0
    const int octave = floorDivide(aboveA, 12);
    const int within = aboveA - 12 * octave;
    int index = 6;
    while (kScaleFromA[static_cast<size_t>(index)] > within) --index;
    // Counts scale degrees from A-0 across octaves. Worked: C-5 (61) gives aboveA 51, octave 4,
    // within 3, index 2; with degrees 2 the target is 32, which is octave 4, index 4, so the
    // result is 1 + 9 + 48 + 7 = 65, E-5.
    const int target = 7 * octave + index + degrees;
    const int targetOctave = floorDivide(target, 7);
    const int targetIndex = target - 7 * targetOctave;
    return static_cast<uint8_t>(1 + 9 + 12 * targetOctave + kScaleFromA[static_cast<size_t>(targetIndex)]);
}

Step step(std::string_view token) {
    Step result;
    // At most one prefix is read, so "~_A-4" fails as a note name.
    if (!token.empty() && (token[0] == '~' || token[0] == '_')) {
        (token[0] == '~' ? result.glide : result.legato) = true;
        token.remove_prefix(1);
    }
    const size_t colon = token.find(':');
    const std::string_view name = token.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string rows(token.substr(colon + 1));
        // The length must be one to three digits and not zero; without a colon the Step default of
        // 1 row stays.
        if (rows.empty() || rows.size() > 3 || rows.find_first_not_of("0123456789") != std::string::npos)
            fail("bad length", token);
        result.rows = std::stoi(rows);
        if (result.rows == 0) fail("bad length", token);
    }
    if (name == "-")
        result.note = 0;
    else if (name == "^")
        result.note = kKeyOffNote;
    else
        result.note = note(name);
    return result;
}

}  // namespace

// Accepts only three characters: letter, '-' or '#', octave 0 to 7. B-7 gives 96, just under
// kKeyOffNote.
uint8_t note(std::string_view name) {
    if (name.size() != 3 || (name[1] != '-' && name[1] != '#') || name[2] < '0' || name[2] > '7')
        fail("not a note name", name);
    const int semitone = letterSemitone(name[0]) + (name[1] == '#' ? 1 : 0);
    return static_cast<uint8_t>(12 * (name[2] - '0') + semitone + 1);
}

Melody melody(std::string_view text, int barRows) {
    Melody result;
    int barStart = 0;
    size_t position = 0;
    while (position < text.size()) {
        const size_t start = text.find_first_not_of(' ', position);
        if (start == std::string_view::npos) break;
        // Tokens are split on single spaces only, so tabs or newlines stay inside a token and fail
        // as note names.
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view token = text.substr(start, end - start);
        position = end;
        if (token == "|") {
            // Each bar is measured from the previous bar line. A text ending in "|" leaves a last
            // bar of 0 rows, which fails the final check whenever barRows is set.
            if (barRows && rowsOf(result) - barStart != barRows) fail("bar of the wrong length before", text.substr(start));
            barStart = rowsOf(result);
            continue;
        }
        result.push_back(step(token));
    }
    if (barRows && rowsOf(result) - barStart != barRows) fail("last bar of the wrong length in", text);
    return result;
}

int rowsOf(const Melody& melody) {
    int rows = 0;
    for (const Step& s : melody) rows += s.rows;
    return rows;
}

Melody delayed(const Melody& melody, int rows, int length) {
    // The leading rest always takes the full `rows`, even when that exceeds `length`; later steps
    // are clipped so the total stops at `length`. Worked: steps of 4 and 4 delayed by 2 with
    // length 8 give rest 2, note 4, note 2.
    Melody result{{0, rows, false}};
    int used = rows;
    for (Step s : melody) {
        if (used >= length) break;
        s.rows = std::min(s.rows, length - used);
        used += s.rows;
        result.push_back(s);
    }
    return result;
}

Melody inScale(const Melody& melody, int degrees) {
    Melody result = melody;
    for (Step& s : result)
        if (s.note != 0 && s.note != kKeyOffNote) s.note = moveInScale(s.note, degrees);
    return result;
}

std::array<uint8_t, 3> voicing(std::string_view chord) {
    struct Entry {
        std::string_view chord;
        std::array<std::string_view, 3> notes;
    };
    static constexpr Entry kVoicings[] = {
        {"Am", {"A-3", "C-4", "E-4"}}, {"F", {"A-3", "C-4", "F-4"}},  {"C", {"G-3", "C-4", "E-4"}},
        {"G", {"G-3", "B-3", "D-4"}},  {"Dm", {"A-3", "D-4", "F-4"}}, {"E", {"G#3", "B-3", "E-4"}},
        {"Em", {"G-3", "B-3", "E-4"}}, {"Esus4", {"A-3", "B-3", "E-4"}},
    };
    // Matches the symbol exactly, so "A" or "am" finds no entry.
    for (const Entry& entry : kVoicings)
        if (entry.chord == chord) return {note(entry.notes[0]), note(entry.notes[1]), note(entry.notes[2])};
    fail("no voicing for chord", chord);
}

Arpeggio arpeggio(std::string_view chord) {
    std::string_view quality;
    const int pitch = rootPitch(chord, quality);
    // Each nibble is a semitone step above the root: 4 and 7 make the major triad, 3 and 7 the
    // minor one, 5 and 7 the suspended fourth.
    uint8_t intervals = 0x47;  // major: third and fifth
    if (quality == "m")
        intervals = 0x37;
    else if (quality == "sus4")
        intervals = 0x57;
    else if (!quality.empty())
        fail("unknown chord quality", chord);
    // Worked: C (pitch 0) lands in octave 5 as note 61, C-5; Am (pitch 9) lands in octave 4 as
    // note 58, A-4.
    const int octave = pitch < 5 ? 5 : 4;  // keeps every root between F-4 and E-5
    return {static_cast<uint8_t>(12 * octave + pitch + 1), intervals};
}

uint8_t bassRoot(std::string_view chord) {
    std::string_view quality;
    // Octave 2 starts at note 25 (C-2), so roots run from 25 to 36.
    return static_cast<uint8_t>(12 * 2 + rootPitch(chord, quality) + 1);
}

}  // namespace song
