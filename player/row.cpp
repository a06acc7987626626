#include "player/row.h"

void processRow(Song*) {}
int32_t notePeriod(int32_t, int32_t) { return 0; }
void resetChannelToSample(Channel*, const Sample*) {}
void volumeColumnRow(Channel*, uint8_t) {}
void tonePortaStep(Channel*) {}
