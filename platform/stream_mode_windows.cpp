/*
 * Sets a C stream's descriptor to binary mode, flushing buffered output beforehand.
 */
#include "platform/stream_mode.h"

#include <fcntl.h>
#include <io.h>

namespace xmplayer {

bool setBinaryMode(FILE* stream) {
    std::fflush(stream);
    return _setmode(_fileno(stream), _O_BINARY) != -1;
}

}  // namespace xmplayer
