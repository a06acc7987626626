#include "platform/stream_mode.h"

namespace xmplayer {

// POSIX streams never translate line ends.
bool setBinaryMode(FILE*) { return true; }

}  // namespace xmplayer
