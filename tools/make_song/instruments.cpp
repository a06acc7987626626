#include "tools/make_song/instruments.h"

#include <initializer_list>

#include "tools/make_song/samples.h"

namespace song {

namespace {

// Envelope type bits.
constexpr uint8_t kOn = 1;
constexpr uint8_t kSustain = 2;
constexpr uint8_t kLoop = 4;

// Auto-vibrato waveforms.
constexpr uint8_t kSineVibrato = 0;

// The fadeout field that silences a released note in `ticks` ticks: each tick takes twice the field off a
// full level of 65536.
constexpr uint16_t fadeoutTicks(int ticks) { return static_cast<uint16_t>(32768 / ticks); }

struct Point {
    uint16_t tick;
    uint16_t value;
};

XmEnvelope envelope(std::initializer_list<Point> points, uint8_t type, uint8_t sustain = 0, uint8_t loopStart = 0,
                    uint8_t loopEnd = 0) {
    XmEnvelope result;
    for (const Point& point : points) result.points.push_back({point.tick, point.value});
    result.type = type;
    result.sustain = sustain;
    result.loopStart = loopStart;
    result.loopEnd = loopEnd;
    return result;
}

XmInstrument instrument(const char* name, XmSample sample) {
    XmInstrument result;
    result.name = name;
    result.samples.push_back(std::move(sample));
    return result;
}

XmInstrument crash() {
    XmInstrument result = instrument("crash cymbal", crashSample());
    result.volumeEnvelope = envelope({{0, 64}, {6, 44}, {30, 20}, {90, 6}, {160, 0}}, kOn);
    result.fadeout = fadeoutTicks(60);
    return result;
}

XmInstrument bass() {
    XmInstrument result = instrument("round bass", bassSample());
    // Held at the sustain point while the key is down, then a short release.
    result.volumeEnvelope = envelope({{0, 48}, {2, 64}, {12, 50}, {30, 44}, {40, 0}}, kOn | kSustain, 3);
    result.fadeout = fadeoutTicks(20);
    return result;
}

// The lead and its quieter echo share one sound; the echo's sample sits at the other side.
XmInstrument lead(const char* name, uint8_t volume, uint8_t pan) {
    XmSample sample = leadSample();
    sample.volume = volume;
    sample.pan = pan;
    XmInstrument result = instrument(name, sample);
    result.volumeEnvelope = envelope({{0, 0}, {2, 64}, {8, 52}, {24, 46}, {60, 0}}, kOn | kSustain, 3);
    // A slow sway around the sample's place, for ever.
    result.panEnvelope = envelope({{0, 32}, {16, 38}, {48, 26}, {80, 38}}, kOn | kLoop, 0, 1, 3);
    result.vibratoType = kSineVibrato;
    result.vibratoSweep = 24;  // the vibrato grows in over half a second
    result.vibratoDepth = 8;
    result.vibratoRate = 24;
    result.fadeout = fadeoutTicks(40);
    return result;
}

XmInstrument pad() {
    XmInstrument result = instrument("warm pad", padSample());
    // A slow swell, then a breathing loop between 56 and 44 that goes on after the release; the fadeout
    // ends the note.
    result.volumeEnvelope = envelope({{0, 0}, {32, 56}, {64, 44}, {96, 56}}, kOn | kLoop, 0, 1, 3);
    // Wanders from side to side.
    result.panEnvelope = envelope({{0, 32}, {48, 44}, {144, 20}, {240, 44}}, kOn | kLoop, 0, 1, 3);
    result.vibratoType = kSineVibrato;
    result.vibratoDepth = 4;
    result.vibratoRate = 8;
    result.fadeout = fadeoutTicks(90);
    return result;
}

XmInstrument chip() {
    XmInstrument result = instrument("chip square", chipSample());
    result.volumeEnvelope = envelope({{0, 64}, {4, 44}, {10, 32}, {16, 0}}, kOn | kSustain, 2);
    // Each note sweeps in from the right, rests left of centre while held, and returns to the middle.
    result.panEnvelope = envelope({{0, 20}, {6, 42}, {14, 32}}, kOn | kSustain, 1);
    result.fadeout = fadeoutTicks(16);
    return result;
}

XmInstrument bell() {
    XmInstrument result = instrument("glass bell", bellSample(true));
    result.samples.push_back(bellSample(false));
    // The brighter sample below C-5, the softer one from C-5 up, where brightness turns shrill.
    for (size_t note = 60; note < result.noteSampleMap.size(); ++note) result.noteSampleMap[note] = 1;
    result.volumeEnvelope = envelope({{0, 64}, {3, 52}, {20, 30}, {80, 12}, {200, 0}}, kOn);
    result.vibratoType = kSineVibrato;
    result.vibratoDepth = 2;
    result.vibratoRate = 40;
    result.fadeout = fadeoutTicks(50);
    return result;
}

}  // namespace

std::vector<XmInstrument> instruments() {
    return {
        instrument("kick drum", kickSample()),
        instrument("snare drum", snareSample()),
        instrument("hi-hat", hatSample()),
        crash(),
        bass(),
        lead("lead", 46, 140),
        lead("lead echo", 20, 84),
        pad(),
        chip(),
        bell(),
    };
}

}  // namespace song
