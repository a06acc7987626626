#include "player/sequencer.h"

#include <cstring>

#include "player/effects.h"
#include "player/mixer.h"
#include "player/player_record.h"
#include "player/row.h"

namespace xmplayer {

namespace {

// Patterns that a file names in its order table but does not store are read as this many empty rows.
constexpr int32_t MISSING_PATTERN_ROWS = 64;
constexpr int32_t HIGHEST_BREAK_ROW = 63;
constexpr int32_t FIRST_TEMPO_PARAM = 32;  // F below this sets the speed, from it on the tempo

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

// 2.5 / bpm seconds of frames, with the roundings of single-precision constants used in double arithmetic.
// A tempo below 1 has no finite tick length and is played as bpm 1; the result is at least one frame, so
// the renderer always makes progress.
void setBpm(Player& player, int32_t bpm) {
    Song* song = player.song;
    if (song == nullptr) return;
    if (bpm < 1) bpm = 1;
    song->bpm = bpm;
    const double millisecondsPerTick = static_cast<double>(1000.0f) / (bpm * static_cast<double>(0.4f));
    const double frames = millisecondsPerTick * player.mixRate * static_cast<double>(0.001f);
    song->framesPerTick = frames >= 1.0 ? static_cast<int32_t>(frames) : 1;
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
    setBpm(player, song->defaultBpm < 1 ? 1 : song->defaultBpm);
    const int32_t channels = activeChannelCount(song);
    std::memset(player.channels, 0, sizeof(Channel) * static_cast<size_t>(channels));
    for (int32_t i = 0; i < channels; ++i) player.channels[i].voice = &player.voices[i];
}

void startSongAt(Song* song, int32_t order, int32_t row) {
    if (song == nullptr) return;
    song->order = order >= 0 && order < playableOrderCount(song) ? order : 0;
    song->row = row >= 0 ? row : 0;
}

int32_t playableOrderCount(const Song* song) {
    if (song->songLength < 0) return 0;
    return song->songLength < MAX_ORDERS ? song->songLength : MAX_ORDERS;
}

const Pattern* orderPattern(const Song* song, int32_t order) {
    if (order < 0 || order >= MAX_ORDERS || song->patterns == nullptr) return nullptr;
    const int32_t number = song->orderTable[order];
    return number < song->patternCount ? &song->patterns[number] : nullptr;
}

int32_t orderRows(const Song* song, int32_t order) {
    const Pattern* pattern = orderPattern(song, order);
    if (pattern == nullptr) return MISSING_PATTERN_ROWS;
    return pattern->rows > 0 ? pattern->rows : 0;
}

const NoteCell* currentRowCells(const Song* song) {
    const Pattern* pattern = orderPattern(song, song->order);
    if (pattern == nullptr || pattern->cells == nullptr || song->channelCount <= 0) return nullptr;
    if (song->row < 0 || song->row >= pattern->rows) return nullptr;
    return pattern->cells + static_cast<size_t>(song->row) * static_cast<size_t>(song->channelCount);
}

int32_t activeChannelCount(const Song* song) {
    if (song->channelCount <= 0) return 0;
    return song->channelCount < CHANNEL_COUNT ? song->channelCount : CHANNEL_COUNT;
}

void jumpToOrder(Song* song, uint8_t param, bool* positionJumpMark) {
    song->nextOrder = param < playableOrderCount(song) ? param : 0;
    song->nextRow = 0;
    *positionJumpMark = true;
}

// Both nibbles are taken as decimal digits as they stand, so 0x1F is row 25.
void breakPattern(Song* song, uint8_t param, bool positionJumpMark) {
    const int32_t row = 10 * (param >> 4) + (param & 0x0F);
    song->nextRow = row > HIGHEST_BREAK_ROW ? 0 : row;
    if (!positionJumpMark) song->nextOrder = song->order + 1;
    // A break past the last order starts the song over at order 0, not at the restart position.
    if (song->nextOrder >= playableOrderCount(song)) song->nextOrder = 0;
}

// The count is per channel: E63 plays the loop four times in all and leaves the count at 0 for the next.
void loopPattern(Song* song, Channel* channel, uint8_t x) {
    if (x == 0) {
        channel->loopRow = song->row;
        return;
    }
    channel->loopCount = channel->loopCount == 0 ? x : channel->loopCount - 1;
    if (channel->loopCount != 0) song->nextRow = channel->loopRow;
}

// Uses the speed as it stands when this channel is processed: an F in a higher channel of the same row
// changes the row's length but not the delay.
void delayPattern(Song* song, uint8_t x) { song->patternDelay = x * song->speed; }

void setSpeedOrTempo(Player& player, uint8_t param) {
    if (player.song == nullptr) return;
    if (param < FIRST_TEMPO_PARAM) {
        player.song->speed = param;
    } else {
        setBpm(player, param);
    }
}

}  // namespace xmplayer
