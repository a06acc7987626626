/*
 * Keeps lists of engine snapshots, one every few seconds of music along one pass of the song from
 * a given order and row at given tempo and pitch factors, so that a seek restores the nearest
 * earlier snapshot and moves on from there. buildCheckpoints walks a private player and song copy
 * block by block without mixing, leaving a snapshot at each multiple of the spacing. The list goes
 * to the player directly, or, while the rendering thread runs, through offeredCheckpoints, which
 * that thread adopts at a block's start. A replaced list is pushed onto the retiredCheckpoints
 * stack, and only freeRetiredCheckpoints frees it.
 */
#include "player/checkpoints.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "player/block_renderer.h"
#include "player/player_record.h"
#include "player/sequencer.h"

namespace xmplayer {

namespace {

// Seconds of music between two checkpoints: a seek moves on over at most this much after restoring one.
constexpr int32_t CHECKPOINT_SECONDS = 5;
// Checkpoints a list keeps at most (about 13 KB each): seven hours of music.
constexpr int32_t MAX_CHECKPOINTS = 5000;
// Slots allocated on a list's first growth; each later growth doubles them, capped at
// MAX_CHECKPOINTS.
constexpr int32_t FIRST_CAPACITY = 64;

CheckpointList* newCheckpointList(int32_t order, int32_t row, const RenderTiming& timing) {
    // calloc leaves count, capacity, items and next at zero, so a new list is empty and can be
    // freed or grown as it is.
    auto* list = static_cast<CheckpointList*>(std::calloc(1, sizeof(CheckpointList)));
    if (!list) return nullptr;
    list->order = order;
    list->row = row;
    list->tempoFactor = timing.tempoFactor;
    list->pitchFactor = timing.pitchFactor;
    return list;
}

// What buildCheckpoints walks the pass with.
struct WalkState {
    Player player;
    Song song;
};

}  // namespace

void saveEngineState(const Player& player, EngineCheckpoint& state) {
    state.frame = player.renderedFrames;
    state.song = *player.song;
    std::memcpy(state.channels, player.channels, sizeof state.channels);
    std::memcpy(state.voices, player.voices, sizeof state.voices);
    state.timing = player.timing;
    state.jump = player.jump;
    for (int32_t i = 0; i < CHANNEL_COUNT; ++i) {
        const Voice* voice = player.channels[i].voice;
        // The voice pool is copied whole, so each channel's voice pointer is kept as an index into
        // it, -1 for none.
        state.channelVoices[i] = static_cast<int16_t>(voice ? voice - player.voices : -1);
    }
}

void restoreEngineState(Player& player, const EngineCheckpoint& state) {
    // Only the song's playback fields are written back; the rest of the player's song stays as it
    // is.
    copyPlaybackFields(*player.song, state.song);
    std::memcpy(player.channels, state.channels, sizeof state.channels);
    std::memcpy(player.voices, state.voices, sizeof state.voices);
    player.timing = state.timing;
    player.jump = state.jump;
    for (int32_t i = 0; i < CHANNEL_COUNT; ++i) {
        const int16_t voice = state.channelVoices[i];
        // The indices become pointers into this player's own pool again.
        player.channels[i].voice = voice >= 0 ? &player.voices[voice] : nullptr;
    }
    player.renderedFrames = state.frame;
}

int64_t checkpointSpacing(const Player& player) {
    // Five seconds rounded up to whole blocks, so checkpoints fall on block starts: at 44100 Hz
    // with 1024-frame blocks, 220500 frames make 216 blocks, 221184 frames.
    const int64_t blocks = (int64_t{CHECKPOINT_SECONDS} * player.mixRate + player.blockFrames - 1) / player.blockFrames;
    return blocks * player.blockFrames;
}

const EngineCheckpoint* checkpointAtOrBefore(const CheckpointList* list, int64_t frame) {
    const EngineCheckpoint* found = nullptr;
    // Items are appended as renderedFrames grows, so they are in frame order and the scan stops at
    // the first later one; nullptr for no list, an empty one, or a first checkpoint past the
    // frame.
    for (int32_t i = 0; list && i < list->count && list->items[i].frame <= frame; ++i) found = &list->items[i];
    return found;
}

bool checkpointsMatch(const CheckpointList* list, int32_t order, int32_t row, const RenderTiming& timing) {
    return list && list->order == order && list->row == row && list->tempoFactor == timing.tempoFactor &&
           list->pitchFactor == timing.pitchFactor;
}

// An allocation failure leaves the player with no list and returns nullptr.
CheckpointList* checkpointsOfPass(Player& player, int32_t order, int32_t row) {
    CheckpointList* list = player.checkpoints;
    if (checkpointsMatch(list, order, row, player.timing)) return list;
    freeCheckpointList(list);
    player.checkpoints = newCheckpointList(order, row, player.timing);
    return player.checkpoints;
}

void leaveCheckpoint(Player& player, CheckpointList& list) {
    // Checkpoint k (counted from 1) is taken only at exactly k spacings, so none is at frame 0,
    // and a second call at the same frame adds nothing once the count has moved on.
    if (player.renderedFrames != int64_t{list.count + 1} * checkpointSpacing(player)) return;
    if (list.count == MAX_CHECKPOINTS) return;
    if (list.count == list.capacity) {
        const int32_t grown = std::min(MAX_CHECKPOINTS, list.capacity ? 2 * list.capacity : FIRST_CAPACITY);
        void* items = std::realloc(list.items, sizeof(EngineCheckpoint) * static_cast<size_t>(grown));
        // On a failed realloc the old items stay valid and this checkpoint is skipped, so later
        // ones never match the spacing test and the list ends here.
        if (!items) return;
        list.items = static_cast<EngineCheckpoint*>(items);
        list.capacity = grown;
    }
    saveEngineState(player, list.items[list.count++]);
}

CheckpointList* buildCheckpoints(const Player& like, const Song& start, int32_t order, int32_t row, int64_t until) {
    const RenderTiming timing{like.tempoFactor.load(), like.pitchFactor.load(), false};
    CheckpointList* list = newCheckpointList(order, row, timing);
    auto* walk = new (std::nothrow) WalkState;
    if (!list || !walk) {
        freeCheckpointList(list);
        delete walk;
        return nullptr;
    }
    Player& player = walk->player;
    initPlayer(player);
    player.mixRate = like.mixRate;
    player.bufferLengthMs = like.bufferLengthMs;
    player.tempoFactor = timing.tempoFactor;
    player.pitchFactor = timing.pitchFactor;
    player.timing = timing;
    computeDerivedSizes(player);
    walk->song = start;
    player.song = &walk->song;
    resetVoicePool(player.voices);
    resetPlaybackState(player);
    startSongAt(player.song, order, row);
    player.renderedFrames = 0;
    // Whole blocks move the song and the voices on without mixing, exactly as rendering them would.
    while (player.renderedFrames + player.blockFrames <= until) {
        leaveCheckpoint(player, *list);
        skipBlock(player);
    }
    // Catches a checkpoint that falls on the last block start the loop reached.
    leaveCheckpoint(player, *list);
    delete walk;
    return list;
}

void offerCheckpoints(Player& player, CheckpointList* list, bool threadRuns) {
    // With no rendering thread the list replaces the current one at once.
    if (!threadRuns) {
        freeCheckpointList(player.checkpoints);
        player.checkpoints = list;
        return;
    }
    // A list offered before and not taken up yet is replaced: the thread never saw it.
    freeCheckpointList(player.offeredCheckpoints.exchange(list, std::memory_order_acq_rel));
}

void adoptOfferedCheckpoints(Player& player) {
    // The exchange hands the offered list to this thread alone.
    CheckpointList* offered = player.offeredCheckpoints.exchange(nullptr, std::memory_order_acq_rel);
    if (!offered) return;
    CheckpointList* used = player.checkpoints;
    player.checkpoints = offered;
    if (!used) return;
    // Put aside, not freed: this thread renders, and frees nothing.
    used->next = player.retiredCheckpoints.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads the current head into used->next, so the push
    // retries against the latest stack.
    while (!player.retiredCheckpoints.compare_exchange_weak(used->next, used, std::memory_order_release,
                                                             std::memory_order_relaxed)) {
    }
}

void freeRetiredCheckpoints(Player& player) {
    // Takes the whole stack at once; acquire pairs with the release of the push.
    CheckpointList* list = player.retiredCheckpoints.exchange(nullptr, std::memory_order_acquire);
    while (list) {
        CheckpointList* next = list->next;
        freeCheckpointList(list);
        list = next;
    }
}

void dropCheckpoints(Player& player) {
    freeCheckpointList(player.checkpoints);
    player.checkpoints = nullptr;
    freeCheckpointList(player.offeredCheckpoints.exchange(nullptr, std::memory_order_acq_rel));
    freeRetiredCheckpoints(player);
}

void freeCheckpointList(CheckpointList* list) {
    if (!list) return;
    std::free(list->items);
    std::free(list);
}

}  // namespace xmplayer
