// Pattern cells in tracker notation, for `xmtool patterns` and the pattern view of `xmtool play`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xmplayer/xmplayer.h"

// Characters of one cell's text.
constexpr int CELL_TEXT_WIDTH = 13;

// "C-4 01 40 A0F": the note (C-0 .. B-7, "===" for a key off), the instrument and the volume column byte in
// hex, the effect (0-9, A-Z) and its parameter in hex; an empty field is dots ("... .. .. ...").
std::string cellText(const xmplayer_cell& cell);

// The cells of a whole pattern, row by row, one per channel; false when the module refuses the pattern.
bool readPatternCells(const xmplayer_module* module, int32_t pattern, int32_t channels, int32_t& rows,
                      std::vector<xmplayer_cell>& cells);
