#include "player/stream.h"

void setStreamCallbacks(StreamOpenFunction, StreamCloseFunction, StreamReadFunction, StreamSeekFunction,
                        StreamTellFunction) {}
bool streamCallbacksInstalled() { return false; }
SongStream* streamOpen(const char*) { return nullptr; }
void streamClose(SongStream*) {}
int32_t streamRead(void*, int32_t, SongStream*) { return 0; }
void streamSeek(SongStream*, int32_t, uint8_t) {}
int32_t streamTell(SongStream*) { return 0; }
