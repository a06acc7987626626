#include "player/song.h"

namespace xmplayer {

Sample dummySample{};
Instrument dummyInstrument{};

}  // namespace xmplayer
