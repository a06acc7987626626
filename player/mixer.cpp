#include "player/mixer.h"

Voice voicePool[VOICE_POOL_SIZE];

void resetVoicePool() {}
void mixVoices(float*, int32_t) {}
void floatToPcm16(int16_t*, const float*, int32_t) {}
