#include "tools/make_song/arrangement.h"

#include <string_view>

#include "tools/make_song/instruments.h"
#include "tools/make_song/sheet.h"

namespace song {

namespace {

constexpr int kBar = 16;        // rows per bar at speed 6: each row a sixteenth note
constexpr int kHalfTimeBar = 8;  // rows per bar at speed 12
constexpr int kEchoDelay = 3;    // rows: a dotted eighth

// --- The tunes. ---

// The main theme: one figure climbing a step higher each bar, coming to rest on G before A returns.
constexpr std::string_view kTheme =
    "A-4:4 C-5:2 E-5:6 D-5:2 C-5:2 | A-4:4 C-5:2 F-5:6 E-5:2 C-5:2 | "
    "G-4:4 C-5:2 G-5:6 F-5:2 E-5:2 | D-5:6 C-5:2 B-4:4 G-4:4";
// The same theme with its quick notes tied into the long ones, for the climax.
constexpr std::string_view kThemeTied =
    "A-4:4 _C-5:2 E-5:6 D-5:2 _C-5:2 | A-4:4 _C-5:2 F-5:6 E-5:2 _C-5:2 | "
    "G-4:4 _C-5:2 G-5:6 F-5:2 _E-5:2 | D-5:6 _C-5:2 B-4:4 G-4:4";
// The answer: higher, with a swoop up to C and a fall from G.
constexpr std::string_view kAnswer =
    "C-5:4 E-5:2 A-5:6 G-5:2 E-5:2 | F-5:4 E-5:2 C-5:6 A-4:2 C-5:2 | "
    "E-5:4 G-5:2 ~C-6:6 B-5:2 G-5:2 | B-5:4 A-5:2 G-5:6 ^:4";
constexpr std::string_view kBridge =
    "F-5:4 E-5:2 D-5:2 A-4:8 | C-5:4 B-4:2 A-4:2 E-5:8 | "
    "F-5:4 E-5:2 F-5:2 A-5:4 G-5:2 F-5:2 | E-5:4 B-4:2 E-5:2 G#5:8";
constexpr std::string_view kBreakdownLine = "C-5:6 A-4:2 | D-5:6 B-4:2 | G-4:4 B-4:2 E-5:2 | A-4:8";
constexpr std::string_view kBuildLine =
    "F-4:4 A-4:4 C-5:4 F-5:4 | G-4:4 B-4:4 D-5:4 G-5:4 | A-4:4 C-5:4 E-5:4 A-5:4";
constexpr std::string_view kTurnaround =
    "A-5:4 G-5:2 F-5:6 E-5:2 C-5:2 | B-4:4 D-5:2 G-5:6 F-5:2 D-5:2 | E-5:4 A-5:2 B-5:10 | G#5:12 ^:4";
constexpr std::string_view kIntroBells =
    "A-5:4 E-5:4 C-6:4 B-5:4 | A-5:4 F-5:4 C-6:8 | B-5:4 G-5:4 D-6:4 B-5:4 | G#5:4 E-5:4 B-5:4 E-6:4";
constexpr std::string_view kBreakdownBells = "C-6:2 A-5:2 F-5:4 | D-6:2 B-5:2 G-5:4 | E-6:2 B-5:2 G-5:4 | E-6:2 C-6:2 A-5:4";
constexpr std::string_view kToms = "C-5:3 A-4:3 F-4:2 D-4:3 C-4:3 A-3:2";

const Voice kLeadVoice{LeadSynth, 0x0C};
const Voice kEchoVoice{LeadEcho, 0x0C};
const Voice kBassVoice{BassSynth};
const Voice kBellVoice{BellSynth};
const Voice kTomVoice{KickDrum};

// --- Drums. ---

XmCell hit(uint8_t instrument, uint8_t volume = 0, Effect effect = {}) {
    return {note("C-4"), instrument, volume, effect.number, effect.param};
}

std::vector<Hit> kicks() {
    return {
        {'x', hit(KickDrum)},
        {'s', hit(KickDrum, vol::set(30), fx::sampleOffset(4))},  // soft: starts past the click
    };
}

std::vector<Hit> snares() {
    return {
        {'x', hit(SnareDrum)},
        {'X', hit(SnareDrum, vol::set(50))},
        {'o', hit(SnareDrum, vol::set(14), fx::sampleOffset(2))},  // ghost: quiet, past the crack
        {'f', hit(SnareDrum, vol::set(26), fx::noteDelay(3))},      // flam: half a row late
    };
}

std::vector<Hit> hats() {
    return {
        {'c', hit(HiHat, vol::pan(11), fx::noteCut(2))},              // closed: cut after two ticks
        {'t', hit(HiHat, vol::set(14), fx::noteCut(1))},              // tick: quiet and shorter
        {'o', hit(HiHat, vol::pan(8), fx::noteDelay(2))},             // open, two ticks late: a shuffle
        {'r', hit(HiHat, vol::pan(10), fx::multiRetrigger(7, 3))},  // struck again at half volume
    };
}

void drums(XmPattern& pattern, std::string_view kick, std::string_view snare, std::string_view hat) {
    hits(pattern, Kick, 0, kick, kicks());
    hits(pattern, Snare, 0, snare, snares());
    hits(pattern, Hat, 0, hat, hats());
}

// `count` snare strokes `stride` rows apart, getting louder by `step` each, all with the same effect.
void snareRoll(XmPattern& pattern, int row, int count, int stride, int volume, int step, Effect effect) {
    for (int stroke = 0; stroke < count; ++stroke)
        cellAt(pattern, row + stride * stroke, Snare) = hit(SnareDrum, vol::set(volume + step * stroke), effect);
}

// The crash of a downbeat, which also brings the global volume back to full.
void crash(XmPattern& pattern, int row) { cellAt(pattern, row, Fx) = hit(CrashCymbal, 0, fx::globalVolume(64)); }

// --- Melodic parts. ---

// Vibrato on every note of six rows or more, from its third row on, as a singer would.
void vibratoOnLongNotes(XmPattern& pattern, int channel, const Melody& melody) {
    int row = 0;
    for (const Step& step : melody) {
        if (step.note != 0 && step.note != kKeyOffNote && step.rows >= 6)
            putOnFreeRows(pattern, channel, row + 2, row + step.rows, fx::vibrato(6, 3));
        row += step.rows;
    }
}

// The echo: the melody a dotted eighth later, quieter and at the other side, dying away within each note.
void echo(XmPattern& pattern, const Melody& melody) {
    play(pattern, Echo, 0, delayed(melody, kEchoDelay, pattern.rows), kEchoVoice);
    for (int row = 0; row < pattern.rows; ++row)
        if (cellAt(pattern, row, Echo).note == 0) putVolume(pattern, row, Echo, vol::slideDown(1));
}

void lead(XmPattern& pattern, const Melody& melody) {
    play(pattern, Lead, 0, melody, kLeadVoice);
    vibratoOnLongNotes(pattern, Lead, melody);
    echo(pattern, melody);
}

// A chip note that climbs ten semitones over `rows` rows, growing louder.
void riser(XmPattern& pattern, int row, int rows) {
    cellAt(pattern, row, Fx) = {note("A-4"), ChipSynth, vol::set(12), 0, 0};
    putOnFreeRows(pattern, Fx, row, row + rows, fx::portaUp(2));
    putVolumeOnRows(pattern, Fx, row + 1, row + rows, vol::fineUp(3));
}

void release(XmPattern& pattern, int row, std::initializer_list<Channel> channels) {
    for (Channel channel : channels) cellAt(pattern, row, channel).note = kKeyOffNote;
}

}  // namespace

XmPattern intro() {
    XmPattern pattern = emptyPattern(4 * kBar);
    put(pattern, 0, Kick, fx::tempo(100));
    put(pattern, 0, Snare, fx::speed(6));
    put(pattern, 0, Fx, fx::globalVolume(8));
    putOnFreeRows(pattern, Fx, 1, 13, fx::globalVolumeSlide(1, 0));  // fade in over twelve rows
    chords(pattern, 0, kBar, {"Am", "F", "G", "E"}, fx::none());
    const Melody bells = melody(kIntroBells, kBar);
    play(pattern, Arp, 0, bells, kBellVoice);
    for (int row = 0; row < pattern.rows; row += 4) put(pattern, row, Arp, fx::pan(row % 8 ? 56 : 200));
    play(pattern, Bass, 2 * kBar, melody("G-2:14 ^:2 | E-2:16", kBar), kBassVoice);
    for (int row = 3 * kBar; row < 4 * kBar; ++row)  // sixteenth ticks of the hi-hat, swelling
        cellAt(pattern, row, Hat) = hit(HiHat, vol::set(4 + 2 * (row - 3 * kBar)), fx::noteCut(1));
    snareRoll(pattern, 3 * kBar + 8, 8, 1, 10, 4, fx::retrigger(3));
    riser(pattern, 3 * kBar, kBar);
    return pattern;
}

XmPattern theme() {
    XmPattern pattern = emptyPattern(4 * kBar);
    drums(pattern, "x.......x.x..... x.......x.x..... x.......x.x..... x.......x.x.x.x.",
          "....x.......x... ....x.....o.x... ....x.......x... ....x.......x.oo",
          "c.o.c.o.c.o.c.o. c.o.c.o.c.o.c.o. c.o.c.o.c.o.c.o. c.o.c.o.c.o.c.o.");
    put(pattern, 0, Kick, fx::tempo(125));
    put(pattern, 0, Snare, fx::speed(6));
    crash(pattern, 0);
    release(pattern, 0, {Arp});
    const Progression progression = {"Am", "F", "C", "G"};
    chords(pattern, 0, kBar, progression, fx::envelopePosition(30));
    bassLine(pattern, 0, kBar, "R.R.O.R.R.R.O.5.", progression);
    lead(pattern, melody(kTheme, kBar));
    return pattern;
}

XmPattern answer() {
    XmPattern pattern = emptyPattern(4 * kBar);
    drums(pattern, "x.......x.x..... x.......x.x..... x.......x.x..... x.......x.x...x.",
          "....x.......x..o ....x.....o.x... ....x.......x..o ....x...f...x.xx",
          "c.o.c.o.c.o.c.oc c.o.c.o.c.o.c.oc c.o.c.o.c.o.c.oc c.o.c.o.c.o.c.r.");
    const Progression progression = {"Am", "F", "C", "G"};
    chords(pattern, 0, kBar, progression, fx::envelopePosition(30));
    bassLine(pattern, 0, kBar, "R.R.O.R.R.R.O.5.", progression);
    putOnFreeRows(pattern, Lead, 58, 60, fx::portaDown(6));  // the last note falls away before its release
    lead(pattern, melody(kAnswer, kBar));
    arpeggios(pattern, 0, kBar, "x.x.", progression);
    return pattern;
}

XmPattern bridge() {
    XmPattern pattern = emptyPattern(4 * kBar);
    drums(pattern, "x.........x..... x.........x..... x.........x..... x.........x.x...",
          "........x....... ........x....... ........x....... ........x...x.x.",
          "c.r.c.r.c.r.c.r. c.r.c.r.c.r.c.r. c.r.c.r.c.r.c.r. c.r.c.r.c.r.c.r.");
    release(pattern, 0, {Arp});
    const Progression progression = {"Dm", "Am", "F", "E"};
    chords(pattern, 0, kBar, progression, fx::envelopePosition(30));
    // The outer pad voices drift apart and cross over.
    putOnFreeRows(pattern, PadHigh, 1, kBar, fx::panSlide(0, 1));
    putOnFreeRows(pattern, PadHigh, kBar, 3 * kBar, fx::panSlide(1, 0));
    putOnFreeRows(pattern, PadLow, 1, 2 * kBar, fx::panSlide(1, 0));
    putOnFreeRows(pattern, PadLow, 2 * kBar, 4 * kBar, fx::panSlide(0, 1));
    bassLine(pattern, 0, kBar, "R..k..R.R..k.O..", progression);
    putOnFreeRows(pattern, Lead, 9, kBar, fx::tremolo(7, 4));  // the low A trembles
    lead(pattern, melody(kBridge, kBar));
    return pattern;
}

XmPattern breakdown() {
    XmPattern pattern = emptyPattern(4 * kHalfTimeBar);
    hits(pattern, Kick, 0, "s....... s....... s....... s.......", kicks());
    hits(pattern, Hat, 0, "....c... ....c... ....c... ....c...", hats());
    put(pattern, 0, Snare, fx::speed(12));
    chords(pattern, 0, kHalfTimeBar, {"F", "G", "Em", "Am"}, fx::envelopePosition(30));
    play(pattern, Bass, 0, melody("F-2:8 | G-2:8 | E-2:8 | A-2:8", kHalfTimeBar), kBassVoice);
    putOnFreeRows(pattern, Bass, 0, pattern.rows, fx::tremolo(6, 6));  // a slow pulse
    // Bells that land left, right and left again, the last one drifting back to the middle.
    play(pattern, Arp, 0, melody(kBreakdownBells, kHalfTimeBar), kBellVoice);
    for (int bar = 0; bar < pattern.rows; bar += kHalfTimeBar) {
        putVolume(pattern, bar, Arp, vol::pan(12));
        putVolume(pattern, bar + 2, Arp, vol::pan(4));
        putVolume(pattern, bar + 4, Arp, vol::pan(10));
        putVolumeOnRows(pattern, Arp, bar + 5, bar + kHalfTimeBar, vol::panRight(1));
    }
    // A distant lead that sighs down, lifts, and sways on its last note as it fades away.
    play(pattern, Lead, 0, melody(kBreakdownLine, kHalfTimeBar), kEchoVoice);
    putOnFreeRows(pattern, Lead, 4, 6, fx::finePortaDown(2));
    putOnFreeRows(pattern, Lead, 12, 14, fx::finePortaUp(2));
    putVolume(pattern, 25, Lead, vol::vibratoSpeed(4));
    putVolumeOnRows(pattern, Lead, 26, 32, vol::vibrato(3));
    putOnFreeRows(pattern, Lead, 29, 32, fx::volumeSlide(0, 1));
    return pattern;
}

XmPattern build() {
    XmPattern pattern = emptyPattern(56);  // rows 48 to 51 play three times: 64 rows in all
    hits(pattern, Kick, 0, "x...x...x...x... x...x...x...x... x...x...x...x... x.x. x...", kicks());
    hits(pattern, Snare, 0, "....x.......x... ....x.......x...", snares());
    snareRoll(pattern, 32, 4, 2, 16, 4, fx::none());
    snareRoll(pattern, 40, 8, 1, 28, 2, fx::retrigger(3));
    snareRoll(pattern, 48, 4, 1, 40, 0, fx::multiRetrigger(10, 2));  // three strokes a row, each louder
    hits(pattern, Snare, 52, "X", snares());
    hits(pattern, Hat, 0, "c.c.c.c.c.c.c.c. c.c.c.c.c.c.c.c. c.c.c.c.c.c.c.c. cccc", hats());
    put(pattern, 0, Kick, fx::speed(6));
    chords(pattern, 0, kBar, {"F", "G", "Am", "E"}, fx::envelopePosition(30));
    bassLine(pattern, 0, kBar, "R.R.R.R.R.R.R.R.", {"F", "G", "Am"});
    bassLine(pattern, 48, 8, "R.R.R^..", {"E"});
    const Melody line = melody(kBuildLine, kBar);
    lead(pattern, line);
    play(pattern, Lead, 48, melody("G#5:4 B-5:1 ^:3"), kLeadVoice);
    arpeggios(pattern, kBar, kBar, "x.x.", {"G", "Am"});
    arpeggios(pattern, 3 * kBar, 4, "xxxx", {"E"});
    riser(pattern, 2 * kBar, kBar);
    put(pattern, 48, Fx, fx::loopStart());
    put(pattern, 51, Fx, fx::loop(2));
    release(pattern, 52, {PadLow, PadMid, PadHigh, Arp, Echo, Fx});
    put(pattern, 55, Kick, fx::patternDelay(1));  // a held breath before the drop
    return pattern;
}

XmPattern climax() {
    XmPattern pattern = emptyPattern(4 * kBar);
    drums(pattern, "x...x...x...x... x...x...x...x... x...x...x...x... x...x...x...x.x.",
          "....x.......x... ....x.....o.x... ....x.......x... ....x.......x.xx",
          "ctoc ctoc ctoc ctoc ctoc ctoc ctoc ctoc ctoc ctoc ctoc ctoc ctoc ctoc ctoc ctor");
    crash(pattern, 0);
    const Progression progression = {"Am", "F", "C", "G"};
    chords(pattern, 0, kBar, progression, fx::envelopePosition(30));
    bassLine(pattern, 0, kBar, "R.O.R.O.R.O.R.O.", progression);
    const Melody line = melody(kThemeTied, kBar);
    play(pattern, Lead, 0, line, kLeadVoice);
    vibratoOnLongNotes(pattern, Lead, line);
    play(pattern, Echo, 0, inScale(line, 2), kEchoVoice);  // a second voice a third above
    arpeggios(pattern, 0, kBar, "x.x.", progression);
    return pattern;
}

XmPattern turnaround() {
    XmPattern pattern = emptyPattern(4 * kBar);
    drums(pattern, "x.......x.x..... x.......x.x..... x.......x.x..... ................",
          "....x.......x... ....x.......x... ....x.......x... ..x...x.x.xxXXXX",
          "c.o.c.o.c.o.c.o. c.o.c.o.c.o.c.o. c.o.c.o.c.o.c.o. c.c.c.c.c.c.c.c.");
    play(pattern, Kick, 3 * kBar, melody(kToms), kTomVoice);  // the kick, pitched up, falls as toms
    putOnFreeRows(pattern, Kick, 3 * kBar, 4 * kBar, fx::portaDown(4));
    const Progression progression = {"F", "G", "Esus4", "E"};
    chords(pattern, 0, kBar, progression, fx::envelopePosition(30));
    for (Channel pad : {PadLow, PadMid, PadHigh}) {  // the pads fade, then let go before the theme
        putVolumeOnRows(pattern, pad, 3 * kBar + 1, 60, vol::fineDown(2));
        put(pattern, 60, pad, fx::keyOff());
    }
    bassLine(pattern, 0, kBar, "R.R.O.R.R.R.O.R.", {"F", "G", "Esus4"});
    bassLine(pattern, 3 * kBar, kBar, "R.R.O.R.R.R.O.k.", {"E"});
    lead(pattern, melody(kTurnaround, kBar));
    arpeggios(pattern, 0, kBar, "x.x.", progression);
    return pattern;
}

}  // namespace song
