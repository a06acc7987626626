#include "platform/stream_mode.h"

#include <fcntl.h>
#include <io.h>

bool setBinaryMode(FILE* stream) {
    std::fflush(stream);
    return _setmode(_fileno(stream), _O_BINARY) != -1;
}
