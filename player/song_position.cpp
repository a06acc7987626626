#include "player/song_position.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace xmplayer {

namespace {

// Patterns that a file names in its order table but does not store are read as this many empty rows.
constexpr int32_t MISSING_PATTERN_ROWS = 64;
constexpr int32_t HIGHEST_BREAK_ROW = 63;
constexpr int32_t FIRST_TEMPO_PARAM = 32;  // F below this sets the speed, from it on the tempo

}  // namespace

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

// 2.5 / bpm seconds of frames, with the roundings of single-precision constants used in double arithmetic.
// A tempo below 1 has no finite tick length and is played as bpm 1; the result is at least one frame, so
// the renderer always makes progress. A tempo factor other than 1 divides the frames before they are
// rounded down; at 1 the arithmetic is the song's own.
void setBpm(Song* song, int32_t mixRate, int32_t bpm, double tempoFactor) {
    if (song == nullptr) return;
    if (bpm < 1) bpm = 1;
    song->bpm = bpm;
    const double millisecondsPerTick = static_cast<double>(1000.0f) / (bpm * static_cast<double>(0.4f));
    double frames = millisecondsPerTick * mixRate * static_cast<double>(0.001f);
    if (tempoFactor != 1.0) frames /= tempoFactor;
    song->framesPerTick = frames >= 1.0 ? static_cast<int32_t>(frames) : 1;
}

void retimeSong(Song* song, int32_t oldRate, double oldFactor, int32_t mixRate, double tempoFactor) {
    if (song == nullptr || oldRate <= 0) return;
    setBpm(song, mixRate, song->bpm, tempoFactor);
    if (song->framesToTick <= 0) return;
    const double scale = (static_cast<double>(mixRate) / oldRate) * (oldFactor / tempoFactor);
    const double left = std::nearbyint(song->framesToTick * scale);
    song->framesToTick = left < 1.0 ? 1 : left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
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

void setSpeedOrTempo(Song* song, int32_t mixRate, uint8_t param, double tempoFactor) {
    if (song == nullptr) return;
    if (param < FIRST_TEMPO_PARAM) {
        song->speed = param;
    } else {
        setBpm(song, mixRate, param, tempoFactor);
    }
}

}  // namespace xmplayer
