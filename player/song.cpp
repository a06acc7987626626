#include "player/song.h"

Sample dummySample{};
Instrument dummyInstrument{};
