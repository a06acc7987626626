// The pattern view of `xmtool play` on a terminal: the rows around the playing row, one column per channel
// as far as the width allows, the playing row marked, and above each column the channel's instrument and a
// level bar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xmplayer/xmplayer.h"

// A level on a decibel scale: 0 for silence or anything 48 dB below full scale, 1 at full scale.
double meterFraction(int32_t level);

// The cells of the pattern shown last, read again only when another pattern plays.
struct PatternCache {
    int32_t pattern = -1;
    int32_t rows = 0;
    std::vector<xmplayer_cell> cells;
};

// Whether a terminal of `columns` characters has room for the view's row numbers and one channel column.
bool patternViewFits(int columns);

// The view's lines (without line ends) for a terminal of `columns` x `rows`: a header of one field per
// channel shown ("  1 0A ####..." : the channel from 1, its instrument in hex and its level) and the rows
// around the playing row; the playing row starts with '>' and is in reverse video. Rows outside the
// pattern are blank, so the view keeps its height.
std::vector<std::string> patternViewLines(PatternCache& cache, const xmplayer_module* module, int32_t channels,
                                          const xmplayer_position& position, const xmplayer_channel_state* states,
                                          int columns, int rows);
