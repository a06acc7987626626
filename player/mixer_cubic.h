// The cubic interpolation's coefficients: the Catmull-Rom curve's weights of frames i - 1 .. i + 2 around
// the frame i the position is in, for each of CUBIC_PHASES fractions, rounded to single precision. A mix
// multiplies a frame's four taps by its row and sums the products in single precision, as the sinc does
// with its eight, so that every vector set computes it in a few instructions. The rows are computed with
// + - * / only (mixer_cubic.cpp), so every build holds the same bits (4096 x 4 floats: 64 KiB), and built
// in place the first time a player asks for the cubic.
#pragma once

#include <cstdint>

namespace xmplayer {

constexpr int32_t CUBIC_TAPS = 4;
constexpr int32_t CUBIC_PHASE_BITS = 12;  // the fraction's top bits pick the row
constexpr int32_t CUBIC_PHASES = 1 << CUBIC_PHASE_BITS;

// Row p for the fraction (p + 0.5) / CUBIC_PHASES.
struct CubicTable {
    alignas(64) float coefficients[CUBIC_PHASES][CUBIC_TAPS];
};

// The table, built on the first call (later calls cost a flag's read).
const CubicTable& cubicTable();

// Builds the table now, outside any rendering: every setting that selects the cubic calls it first.
void prepareCubicTable();

// The row of a position's fraction. Internal to each file that uses it, since files built for different
// processors include it.
static inline const float* cubicRow(const CubicTable& table, uint64_t position) {
    return table.coefficients[static_cast<uint32_t>(position) >> (32 - CUBIC_PHASE_BITS)];
}

}  // namespace xmplayer
