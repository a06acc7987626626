#include "player/sequencer.h"

#include <cstring>

#include "player/effects.h"
#include "player/player_record.h"
#include "player/queued_jump.h"
#include "player/row.h"
#include "player/song_position.h"

namespace xmplayer {

namespace {

// Where the song goes after its last order. A restart position that names no order would read no cells,
// so it continues at order 0 instead.
int32_t restartOrder(const Song* song) {
    const int32_t restart = song->restartPosition;
    return restart >= 0 && restart < playableOrderCount(song) ? restart : 0;
}

// On a row's first tick, when the row asked for no jump: the next row, or row 0 of the next order after
// the pattern's last row, or the restart order after the song's last order.
void advanceByDefault(Song* song) {
    song->nextRow = song->row + 1;
    if (song->nextRow < orderRows(song, song->order)) return;
    song->nextOrder = song->order + 1;
    if (song->nextOrder >= playableOrderCount(song)) song->nextOrder = restartOrder(song);
    song->nextRow = 0;
}

// On a row's first tick: take the position the previous row asked for. A row target that the pattern does
// not hold (a break, loop or restart into a shorter pattern) is played as the pattern's row 0, so no cell
// outside the pattern is ever read.
void moveToNextPosition(Song* song) {
    if (song->nextOrder >= 0) song->order = song->nextOrder;
    if (song->nextRow >= 0) song->row = song->nextRow;
    if (song->row < 0 || song->row >= orderRows(song, song->order)) song->row = 0;
}

}  // namespace

void songTick(Player& player) {
    Song* song = player.song;
    if (song == nullptr) return;
    if (song->tick != 0) {
        updateEffects(player);
    } else {
        takeQueuedJump(player);
        moveToNextPosition(song);
        processRow(player);
        if (song->nextRow == -1) advanceByDefault(song);
    }
    ++song->tick;
    if (song->tick >= song->speed + song->patternDelay) {
        song->patternDelay = 0;
        song->tick = 0;
    }
}

void resetPlaybackState(Player& player) {
    Song* song = player.song;
    if (song == nullptr) return;
    song->globalVolume = song->defaultGlobalVolume;
    song->nextOrder = -1;
    song->nextRow = -1;
    song->speed = song->defaultSpeed;
    song->row = 0;
    song->order = 0;
    song->framesToTick = 0;
    song->tick = 0;
    song->patternDelay = 0;
    song->timeMs = 0;
    // The header's tempo is signed; one below 1 starts the song at bpm 1 (setBpm takes it so too).
    setBpm(song, player.mixRate, song->defaultBpm < 1 ? 1 : song->defaultBpm, player.timing.tempoFactor);
    const int32_t channels = activeChannelCount(song);
    std::memset(player.channels, 0, sizeof(Channel) * static_cast<size_t>(channels));
    for (int32_t i = 0; i < channels; ++i) player.channels[i].voice = &player.voices[i];
}

void startSongAt(Song* song, int32_t order, int32_t row) {
    if (song == nullptr) return;
    song->order = order >= 0 && order < playableOrderCount(song) ? order : 0;
    song->row = row >= 0 ? row : 0;
}

}  // namespace xmplayer
