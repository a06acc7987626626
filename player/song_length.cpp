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

#include "player/block_renderer.h"
#include "player/mixer.h"
#include "player/module.h"
#include "player/player_record.h"
#include "player/sequencer.h"
#include "player/song_position.h"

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

// Appends a row start to the pass's list, growing it as needed. False when memory runs out.
bool appendRowStart(PassScan& scan, uint32_t*& loopStates, int32_t& capacity, const RowStart& row,
                    uint32_t loopState) {
    if (scan.rowCount == capacity) {
        const int32_t grown = capacity ? 2 * capacity : 256;
        void* rows = realloc(scan.rows, sizeof(RowStart) * static_cast<size_t>(grown));
        if (!rows) return false;
        scan.rows = static_cast<RowStart*>(rows);
        void* states = realloc(loopStates, sizeof(uint32_t) * static_cast<size_t>(grown));
        if (!states) return false;
        loopStates = static_cast<uint32_t*>(states);
        capacity = grown;
    }
    scan.rows[scan.rowCount] = row;
    loopStates[scan.rowCount++] = loopState;
    return true;
}

// Plays ticks from the reset state until a row start repeats or a limit is reached, noting every row
// start. False when memory runs out.
bool playOnePass(Player& player, PassScan& scan) {
    Song* song = player.song;
    HashTable visited{};
    LoopStates states{};
    uint32_t* rowLoopStates = nullptr;
    int32_t rowCapacity = 0;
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
            if (!ok) break;
            if (repeated) {
                // Where the row that comes back was first played: the passes after the first start there.
                for (int32_t i = 0; i < scan.rowCount; ++i) {
                    const RowStart& first = scan.rows[i];
                    if (first.order == song->order && first.row == song->row && rowLoopStates[i] == loopState) {
                        scan.loopStartFrame = first.frame;
                        break;
                    }
                }
                break;
            }
            if (song->order >= 0 && song->order < MAX_ORDERS) scan.visitedOrders[song->order] = true;
            ok = appendRowStart(scan, rowLoopStates, rowCapacity, RowStart{song->order, song->row, clock.frames},
                                loopState);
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
    free(rowLoopStates);
    scan.length = SongLength{clock.frames, static_cast<double>(clock.frames) / player.mixRate, rows,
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

namespace {

// What a pass plays on: a player and a song of its own over the shared, read-only module.
struct ScanState {
    Player player;
    Song song;
};

}  // namespace

bool scanPass(const Module* module, int32_t mixRate, double tempoFactor, int32_t startOrder, int32_t startRow,
              PassScan* scan) {
    if (!module || !scan || !module->song.tickHandler || mixRate <= 0 || !(tempoFactor > 0.0)) return false;
    *scan = PassScan{};
    scan->loopStartFrame = -1;
    auto* scratch = new (std::nothrow) ScanState;
    if (!scratch) return false;
    Player& scanner = scratch->player;
    initPlayer(scanner);
    scanner.mixRate = mixRate;
    scanner.tempoFactor = tempoFactor;
    scanner.timing.tempoFactor = tempoFactor;
    computeDerivedSizes(scanner);
    startFromModule(scratch->song, *module);
    scanner.song = &scratch->song;
    resetPlaybackState(scanner);
    startSongAt(scanner.song, startOrder, startRow);
    const bool ok = playOnePass(scanner, *scan);
    delete scratch;
    if (!ok) freePassScan(scan);
    return ok;
}

void freePassScan(PassScan* scan) {
    if (!scan) return;
    free(scan->rows);
    scan->rows = nullptr;
    scan->rowCount = 0;
}

bool measureSongLength(const Module* module, int32_t mixRate, SongLength* length) {
    if (!length) return false;
    PassScan scan{};
    if (!scanPass(module, mixRate, FACTOR_NEUTRAL, 0, 0, &scan)) return false;
    *length = scan.length;
    freePassScan(&scan);
    return true;
}

}  // namespace xmplayer
