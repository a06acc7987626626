#include "player/player_record.h"

#include "player/mixer.h"

namespace xmplayer {

void initPlayer(Player& player) {
    resetVoicePool(player.voices);
    selectMixerPath(player.mixer, fastestMixerPath());
}

}  // namespace xmplayer
