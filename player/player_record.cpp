#include "player/player_record.h"

#include "player/mixer.h"

void initPlayer(Player& player) {
    resetVoicePool(player);
    selectMixerPath(player, fastestMixerPath());
}
