// How cleanly a player plays a pure tone: a module whose one note is a looped sine, and the measure of what
// is left in a render of it once the best-fitting sine is taken out (images, aliases, noise). Used by the
// interpolation tests and by xmbench, and fit for any player's render of the same module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xmplayer {

// The sine sample: TONE_LOOP_FRAMES frames holding TONE_LOOP_CYCLES whole cycles, a forward loop over
// all of it, 16-bit, amplitude 16000, relative note +12.
constexpr uint32_t TONE_LOOP_FRAMES = 1024;
constexpr uint32_t TONE_LOOP_CYCLES = 64;
constexpr int32_t TONE_RELATIVE_NOTE = 12;

// A one-channel module that plays `note` (1..96) on the sine sample for four rows of 64 at speed 6,
// bpm 125 (about 30 s), the linear frequency table, volume 64, panning centred.
std::vector<uint8_t> toneModule(uint8_t note);
// The step at which the module's note plays its sample at `rate` frames a second (the XM linear table's
// frequency over the rate), and so the tone's cycles per output frame: step * cycles / frames.
double toneStep(uint8_t note, int32_t rate);
double toneCyclesPerFrame(uint8_t note, int32_t rate);

// The energy left in `signal` after the sine (and constant) that fits it best by least squares is taken out,
// relative to that sine's energy, in dB. The sine's frequency is searched within 0.2 % of `cyclesPerFrame`.
double toneResidualDb(const std::vector<double>& signal, double cyclesPerFrame);

// The same fit with the frequency it found, for telling a player that plays the note at another pitch
// (a fit at the edge of the search) from one that plays it with more residual.
struct ToneFit {
    double cyclesPerFrame;
    double residualDb;
};
ToneFit fitTone(const std::vector<double>& signal, double cyclesPerFrame);

}  // namespace xmplayer
