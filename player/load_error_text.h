// The words for a failed load, written once for the library (xmplayer_error_message) and its tools.
#pragma once

#include <string>

#include "xmplayer/xmplayer.h"

namespace xmplayer {

// For example "truncated: the module ends (after 5000 bytes) inside the sample data of instrument 3,
// sample 0, which starts at byte 4210". Patterns are counted from 0 as in the order table, instruments from
// 1 as in the pattern cells, samples from 0 within their instrument.
std::string loadErrorText(const xmplayer_load_error& error);

}  // namespace xmplayer
