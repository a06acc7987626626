// Music as text: note names, melodies with lengths in rows, chord symbols and their voicings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace song {

constexpr uint8_t kKeyOffNote = 97;

// Note number of a name such as "C-4" or "F#3": 1 is C-0, 49 is C-4. Throws on a name it cannot read.
uint8_t note(std::string_view name);

// One step of a melody: a note, a rest (note 0) or a key release (kKeyOffNote), lasting `rows` rows.
struct Step {
    uint8_t note = 0;
    int rows = 1;
    bool glide = false;   // slide into the note from the one before instead of striking it
    bool legato = false;  // change to the note at once without striking it again
};
using Melody = std::vector<Step>;

// Reads steps written as "A-4:4 C-5:2 ~E-5:6 -:2 ^:2": a note name, a rest "-" or a release "^", then
// ":rows" (1 when left out); "~" before a note glides into it, "_" ties into it without a new attack. "|" marks a bar line and is skipped, after
// checking that every bar lasts `barRows` rows (when barRows is not 0). Throws on anything else.
Melody melody(std::string_view text, int barRows = 0);
int rowsOf(const Melody& melody);
// The melody `rows` rows later: a rest in front, and the end cut at `length` rows.
Melody delayed(const Melody& melody, int rows, int length);
// Every note moved by `degrees` steps of the A minor scale, as a second voice in thirds or sixths; a note
// outside the scale (G#) moves as the degree below it.
Melody inScale(const Melody& melody, int degrees);

// Three-note voicing of a chord symbol ("Am", "F", "Esus4", ...), close around middle C.
std::array<uint8_t, 3> voicing(std::string_view chord);
// The chord's root between F-4 and E-5, and the arpeggio parameter that spells the chord above it.
struct Arpeggio {
    uint8_t root;
    uint8_t intervals;  // high nibble: first step up, low nibble: second, in semitones
};
Arpeggio arpeggio(std::string_view chord);
// The chord's root in the bass octave (C-2 to B-2).
uint8_t bassRoot(std::string_view chord);

}  // namespace song
