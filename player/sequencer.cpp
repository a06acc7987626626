#include "player/sequencer.h"

Channel channelPool[CHANNEL_COUNT];

void songTick(Song*) {}
void setBpm(Song*, int32_t) {}
void resetPlaybackState(Song*) {}
