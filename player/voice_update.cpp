#include "player/voice_update.h"

void updateVoice(Channel*, Sample*, Song*) {}
