/*
 * Prepares a new Player by resetting its voice pool, clearing its extra channels and selecting the
 * fastest mixer path.
 */
#include "player/player_record.h"

#include "player/mixer.h"

namespace xmplayer {

void initPlayer(Player& player) {
    resetVoicePool(player.voices);
    clearExtraChannels(player);
    selectMixerPath(player.mixer, fastestMixerPath());
}

}  // namespace xmplayer
