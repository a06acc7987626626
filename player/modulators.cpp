#include "player/modulators.h"

void envelopeStep(Channel*, int32_t*, int32_t*, uint8_t, uint8_t, const EnvelopePoint*, uint8_t, uint8_t, uint8_t,
                  int32_t*, int32_t*, uint8_t*, int32_t*, uint8_t) {}
void vibratoStep(Channel*) {}
void vibratoAdvance(Channel*) {}
void tremoloStep(Channel*) {}
void tremorStep(Channel*) {}
void autoVibratoStep(Channel*, const Instrument*) {}
