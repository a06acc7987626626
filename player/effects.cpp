#include "player/effects.h"

void updateEffects(Song*) {}
