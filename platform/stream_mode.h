// Standard streams that carry data rather than text.
#pragma once

#include <cstdio>

namespace xmplayer {

// Makes `stream` pass its bytes through unchanged. Where the system translates line ends in text streams
// (Windows writes "\n" as "\r\n"), binary data such as a sound file on standard output would otherwise be
// corrupted; elsewhere nothing changes. False when the mode cannot be set.
bool setBinaryMode(FILE* stream);

}  // namespace xmplayer
