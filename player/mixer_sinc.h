// The windowed-sinc interpolation's coefficients: 8 taps (frames i - 3 .. i + 4 around the frame i the
// position is in) for each of SINC_PHASES fractions, in one table per range of steps. A step above 1.0
// plays the sample faster than the output rate, so its table cuts lower to keep what the output cannot
// hold from folding back as aliases. The tables are computed with + - * / only (mixer_sinc.cpp), so every
// build, the WebAssembly one included, holds the same bits (6 x 4096 x 8 floats: 768 KiB). They are built
// in place the first time a player asks for the sinc, so that programs and pages that never use it neither
// carry them in their file nor fill them in memory.
#pragma once

#include <cstdint>

namespace xmplayer {

constexpr int32_t SINC_TAPS = 8;
constexpr int32_t SINC_TAPS_BEFORE = 3;  // taps before the frame the position is in
constexpr int32_t SINC_TAPS_AFTER = 4;   // taps after it
constexpr int32_t SINC_PHASE_BITS = 12;  // the fraction's top bits pick the row
constexpr int32_t SINC_PHASES = 1 << SINC_PHASE_BITS;
constexpr int32_t SINC_TABLE_COUNT = 6;
// Table j serves steps up to SINC_STEP_LIMITS[j] (32.32); the last table every step above the one before.
constexpr uint64_t SINC_STEP_LIMITS[SINC_TABLE_COUNT - 1] = {
    uint64_t{1} << 32,           // up to 1.0: the output rate holds all of the sample's band
    uint64_t{3} << 31,           // 1.5
    uint64_t{2} << 32,           // 2.0
    uint64_t{3} << 32,           // 3.0
    uint64_t{4} << 32,           // 4.0
};

// SINC_TABLE_COUNT tables of SINC_PHASES rows of SINC_TAPS coefficients, row p for the fraction
// (p + 0.5) / SINC_PHASES, each row summing to 1 (before its rounding to single precision).
struct SincTables {
    alignas(64) float coefficients[SINC_TABLE_COUNT][SINC_PHASES][SINC_TAPS];
};

// The tables, built on the first call (a few milliseconds of arithmetic; later calls cost a flag's read).
const SincTables& sincTables();

// Builds the tables now, outside any rendering: every setting that selects the sinc calls it first.
void prepareSincTables();

// The table of a run: by the size of its step, forward or backward (delta is the step or its two's
// complement). Internal to each file that uses it, since files built for different processors include it.
static inline const float* sincTableFor(uint64_t delta) {
    const uint64_t step = (delta >> 63) != 0 ? 0 - delta : delta;
    int32_t table = 0;
    while (table < SINC_TABLE_COUNT - 1 && step > SINC_STEP_LIMITS[table]) ++table;
    return &sincTables().coefficients[table][0][0];
}

// The row of a position's fraction within a table.
static inline const float* sincRow(const float* table, uint64_t position) {
    return table + (static_cast<uint32_t>(position) >> (32 - SINC_PHASE_BITS)) * SINC_TAPS;
}

}  // namespace xmplayer
