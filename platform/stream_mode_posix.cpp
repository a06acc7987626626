#include "platform/stream_mode.h"

// POSIX streams never translate line ends.
bool setBinaryMode(FILE*) { return true; }
