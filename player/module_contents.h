// What a module holds, read out for hosts as the file stores it: the order list, the patterns' cells, the
// instruments with their envelopes and the samples with their frames. The engine's records change some
// values on the way in (the fadeout doubled, loops cut to the sample, envelopes without two points
// switched off, 8-bit samples widened); the reader keeps the stored ones beside them (Module.storedInstruments),
// which nothing on the rendering path reads. Every function reads the module only, from any thread.
#pragma once

#include <cstdint>

#include "player/module.h"
#include "xmplayer/xmplayer.h"

namespace xmplayer {

// The order list: fills orders[0 .. min(count, capacity) - 1] and returns the count. The caller has
// checked that orders holds capacity entries.
int32_t moduleOrders(const Module& module, uint8_t* orders, int32_t capacity);

// Rows of the pattern, or XMPLAYER_ERROR_INVALID_ARGUMENT for a pattern the module does not have.
int32_t modulePatternRows(const Module& module, int32_t pattern);

// The cells of rows [firstRow, firstRow + rowCount), row by row: the count written, or a negative
// xmplayer_result with nothing written.
int32_t modulePatternCells(const Module& module, int32_t pattern, int32_t firstRow, int32_t rowCount,
                           xmplayer_cell* cells, int32_t capacity);

// False for an instrument (counted from 0) or a sample slot the module does not have.
bool moduleInstrumentInfo(const Module& module, int32_t instrument, xmplayer_instrument_info& info);
bool moduleSampleInfo(const Module& module, int32_t instrument, int32_t sample, xmplayer_sample_info& info);

// The decoded frames [first, first + count) of a sample, cut at its end: the count written, or a negative
// xmplayer_result with nothing written.
int32_t moduleSampleFrames(const Module& module, int32_t instrument, int32_t sample, int32_t first, int16_t* frames,
                           int32_t count);
int32_t moduleSampleFrames(const Module& module, int32_t instrument, int32_t sample, int32_t first, float* frames,
                           int32_t count);

}  // namespace xmplayer
