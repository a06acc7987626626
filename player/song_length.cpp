// One pass through a song: the song's own tick handler runs from the start, exactly as during playback but
// without mixing, until a row start repeats an earlier one.
//
// What makes two row starts the same: the order, the row, and for every channel its pattern-loop count and,
// while that count is not 0, its loop row. The count separates the rounds of a running E6x loop, so a row
// played again inside a loop is no repeat. The loop row of a channel with no loop running is left out: the
// usual E60 sets it afresh before any E6x reads it, and keeping it would let a loop start late in the song
// hide the repeat at the restart position, so that one pass would come out as nearly two. Everything else
// that steers the order of rows (the cells and their jumps) is fixed, so from the same row start the song
// plays the same rows again.
#include "player/song_length.h"

#include <cstdlib>
#include <cstring>

#include <new>

#include "player/mixer.h"
#include "player/output.h"
#include "player/player_record.h"
#include "player/sequencer.h"

namespace xmplayer {

namespace {

constexpr int32_t LOOP_STATE_VALUES = 2 * CHANNEL_COUNT;  // count and row per channel
constexpr uint64_t KEY_PRESENT = uint64_t{1} << 63;       // set in every stored key, so 0 marks a free slot
constexpr uint64_t FIRST_TABLE_SLOTS = 1024;

uint64_t mixBits(uint64_t value) {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9u;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebu;
    return value ^ (value >> 31);
}

// Open-addressing table of nonzero 64-bit values, doubled when half full. Null slots: none allocated yet.
struct HashTable {
    uint64_t* slots;
    uint64_t capacity;  // a power of two
    uint64_t count;
};

// The slot that holds `value`, or the free slot where it belongs.
uint64_t* findSlot(const HashTable& table, uint64_t value, uint64_t hash) {
    uint64_t index = hash & (table.capacity - 1);
    while (table.slots[index] != 0 && table.slots[index] != value) index = (index + 1) & (table.capacity - 1);
    return &table.slots[index];
}

// Makes room for one more value; `hashOf` gives a stored value's hash. False when memory runs out.
template <typename HashOf>
bool reserveSlot(HashTable& table, HashOf hashOf) {
    if (table.slots && 2 * (table.count + 1) <= table.capacity) return true;
    HashTable grown{nullptr, table.slots ? 2 * table.capacity : FIRST_TABLE_SLOTS, table.count};
    grown.slots = static_cast<uint64_t*>(calloc(grown.capacity, sizeof(uint64_t)));
    if (!grown.slots) return false;
    for (uint64_t i = 0; table.slots && i < table.capacity; ++i)
        if (table.slots[i] != 0) *findSlot(grown, table.slots[i], hashOf(table.slots[i])) = table.slots[i];
    free(table.slots);
    table = grown;
    return true;
}

// The loop states met so far, numbered from 0 in the order of their first appearance.
struct LoopStates {
    int32_t* values;  // LOOP_STATE_VALUES per state
    uint32_t count;
    uint32_t capacity;
    HashTable index;  // KEY_PRESENT | state number
    uint32_t current;
};

const int32_t* loopStateValues(const LoopStates& states, uint32_t number) {
    return states.values + static_cast<size_t>(number) * LOOP_STATE_VALUES;
}

uint64_t hashLoopState(const int32_t* values) {
    uint64_t hash = 0;
    for (int32_t i = 0; i < LOOP_STATE_VALUES; ++i) hash = mixBits(hash ^ static_cast<uint32_t>(values[i]));
    return hash;
}

// The channels' loop counts, and their loop rows while a loop runs.
void readLoopState(const Player& player, int32_t* values) {
    memset(values, 0, sizeof(int32_t) * LOOP_STATE_VALUES);
    for (int32_t i = 0; i < activeChannelCount(player.song); ++i) {
        values[2 * i] = player.channels[i].loopCount;
        values[2 * i + 1] = player.channels[i].loopCount != 0 ? player.channels[i].loopRow : 0;
    }
}

// Number of the channels' loop state, added when new. False when memory runs out.
bool findLoopState(const Player& player, LoopStates& states, uint32_t& number) {
    int32_t values[LOOP_STATE_VALUES];
    readLoopState(player, values);
    if (states.count > 0 && memcmp(values, loopStateValues(states, states.current), sizeof values) == 0) {
        number = states.current;
        return true;
    }
    auto hashOf = [&states](uint64_t slot) {
        return hashLoopState(loopStateValues(states, static_cast<uint32_t>(slot & ~KEY_PRESENT)));
    };
    if (!reserveSlot(states.index, hashOf)) return false;
    const uint64_t hash = hashLoopState(values);
    uint64_t index = hash & (states.index.capacity - 1);
    for (uint64_t* slot = &states.index.slots[index]; *slot != 0; slot = &states.index.slots[index]) {
        const auto known = static_cast<uint32_t>(*slot & ~KEY_PRESENT);
        if (memcmp(values, loopStateValues(states, known), sizeof values) == 0) {
            number = states.current = known;
            return true;
        }
        index = (index + 1) & (states.index.capacity - 1);
    }
    if (states.count == states.capacity) {
        const uint32_t capacity = states.capacity ? 2 * states.capacity : 16;
        void* grown = realloc(states.values, sizeof(int32_t) * LOOP_STATE_VALUES * capacity);
        if (!grown) return false;
        states.values = static_cast<int32_t*>(grown);
        states.capacity = capacity;
    }
    memcpy(states.values + static_cast<size_t>(states.count) * LOOP_STATE_VALUES, values, sizeof values);
    states.index.slots[index] = KEY_PRESENT | states.count;
    ++states.index.count;
    number = states.current = states.count++;
    return true;
}

// Records the row start; `repeated` tells whether it was met before. False when memory runs out.
bool visitRowStart(HashTable& visited, const Song* song, uint32_t loopState, bool& repeated) {
    if (!reserveSlot(visited, mixBits)) return false;
    const uint64_t key = KEY_PRESENT | uint64_t{loopState} << 32 | (static_cast<uint64_t>(song->order) & 0xFFFF) << 16 |
                         (static_cast<uint64_t>(song->row) & 0xFFFF);
    uint64_t* slot = findSlot(visited, key, mixBits(key));
    repeated = *slot == key;
    if (!repeated) {
        *slot = key;
        ++visited.count;
    }
    return true;
}

// Everything a pass changes in the song that playSong does not set up again: the song's fields (the global
// volume slide memory persists) and the finetunes that E5x writes into the samples. The pass runs on a
// player of its own, so no other player's records change.
struct SavedState {
    Song song;
    int8_t* finetunes;  // one per sample slot in use, instrument by instrument
};

int64_t sampleSlotsInUse(const Song* song) {
    int64_t slots = 0;
    for (int32_t i = 0; song->instruments && i < song->instrumentCount; ++i) slots += song->instruments[i].sampleCount;
    return slots;
}

// Visits every sample of the song with its running number.
template <typename Visit>
void forEachSample(Song* song, Visit visit) {
    int64_t number = 0;
    for (int32_t i = 0; song->instruments && i < song->instrumentCount; ++i)
        for (int32_t slot = 0; slot < song->instruments[i].sampleCount; ++slot)
            visit(*song->instruments[i].samples[slot], number++);
}

SavedState* saveState(Song* song) {
    auto* saved = static_cast<SavedState*>(calloc(1, sizeof(SavedState)));
    if (!saved) return nullptr;
    saved->finetunes = static_cast<int8_t*>(calloc(static_cast<size_t>(sampleSlotsInUse(song)) + 1, 1));
    if (!saved->finetunes) {
        free(saved);
        return nullptr;
    }
    saved->song = *song;
    forEachSample(song, [saved](Sample& sample, int64_t number) { saved->finetunes[number] = sample.finetune; });
    return saved;
}

void restoreState(Song* song, SavedState* saved) {
    *song = saved->song;
    forEachSample(song, [saved](Sample& sample, int64_t number) { sample.finetune = saved->finetunes[number]; });
    free(saved->finetunes);
    free(saved);
}

// Plays ticks from the reset state until a row start repeats or a limit is reached. False when memory
// runs out.
bool playOnePass(Player& player, SongLength& length) {
    Song* song = player.song;
    HashTable visited{};
    LoopStates states{};
    SongClock clock = startSongClock(player.mixRate);
    const int64_t frameLimit = int64_t{SONG_LENGTH_LIMIT_SECONDS} * player.mixRate;
    int64_t ticks = 0;
    int32_t rows = 0;
    bool ok = true, repeated = false;
    while (ok && !repeated) {
        if (song->tick == 0) {
            if (clock.frames >= frameLimit || rows >= SONG_LENGTH_LIMIT_ROWS || ticks >= SONG_LENGTH_LIMIT_TICKS) break;
            // The loop state as the row starts, before its own E6x changes it.
            uint32_t loopState = 0;
            ok = findLoopState(player, states, loopState);
            if (!ok) break;
            song->tickHandler(player);
            ok = visitRowStart(visited, song, loopState, repeated);
            if (!ok || repeated) break;
            ++rows;
        } else {
            song->tickHandler(player);
        }
        ++ticks;
        advanceSongClock(clock, song->framesPerTick);
    }
    free(visited.slots);
    free(states.index.slots);
    free(states.values);
    length = SongLength{clock.frames, static_cast<double>(clock.frames) / player.mixRate, rows,
                        static_cast<int32_t>(clock.timeMs), repeated};
    return ok;
}

}  // namespace

SongClock startSongClock(int32_t mixRate) {
    return SongClock{0, 0, blockFramesAt(mixRate), static_cast<float>(1.0 / mixRate)};
}

void advanceSongClock(SongClock& clock, int32_t tickFrames) {
    // The renderer's single-precision 1 / mixRate and 1000, double products, truncated run by run.
    int64_t offsetInBlock = clock.frames % clock.blockFrames;
    int64_t left = tickFrames > 0 ? tickFrames : clock.blockFrames - offsetInBlock;
    while (left > 0) {
        const int64_t run = left < clock.blockFrames - offsetInBlock ? left : clock.blockFrames - offsetInBlock;
        clock.timeMs +=
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(run) * clock.invMixRate * 1000.0f));
        clock.frames += run;
        left -= run;
        offsetInBlock = 0;
    }
}

bool measureSongLength(Song* song, int32_t mixRate, SongLength* length) {
    if (!song || !length || !song->tickHandler || mixRate <= 0) return false;
    Player* scanner = new (std::nothrow) Player;
    if (!scanner) return false;
    SavedState* saved = saveState(song);
    if (!saved) {
        delete scanner;
        return false;
    }
    initPlayer(*scanner);
    scanner->mixRate = mixRate;
    computeDerivedSizes(*scanner);
    scanner->song = song;
    resetPlaybackState(*scanner);
    SongLength found{};
    const bool ok = playOnePass(*scanner, found);
    restoreState(song, saved);
    delete scanner;
    if (ok) *length = found;
    return ok;
}

}  // namespace xmplayer
