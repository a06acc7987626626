/*
 * Moves song events from per-block staging areas into a lock-free ring that one rendering thread
 * writes and one reader drains. Rendering calls beginBlockEvents, then stageRowEvents for each row
 * start and stageEndEvent after the block's frames. Device playback later publishes a whole block
 * once it is heard. Pull rendering publishes block 0 piecemeal up to the pull frame, keeping
 * handedOutEvents so nothing goes out twice. The ring never waits for the reader: the writer
 * overwrites the oldest slot, and the reader counts what it missed.
 */
#include "player/events.h"

#include <cstdlib>
#include <new>

#include "player/player_record.h"
#include "player/song_position.h"

namespace xmplayer {

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

// The sequence goes odd before the fields change and even after, with release ordering around the
// stores. The fields are then ordered against both sequence stores. With capacity 4, event 5 lands
// in slot 1 with sequence 11 during the write and 12 after, overwriting event 1 whether or not it
// was taken.
void writeEvent(EventQueue& queue, const Event& event) {
    const uint64_t number = queue.written.load(RELAXED);
    EventSlot& slot = queue.slots[number % static_cast<uint64_t>(queue.capacity)];
    slot.sequence.store(2 * number + 1, RELAXED);
    std::atomic_thread_fence(std::memory_order_release);
    slot.type.store(event.type, RELAXED);
    slot.order.store(event.order, RELAXED);
    slot.row.store(event.row, RELAXED);
    slot.pattern.store(event.pattern, RELAXED);
    slot.frame.store(event.frame, RELAXED);
    slot.channel.store(event.channel, RELAXED);
    slot.param.store(event.param, RELAXED);
    slot.sequence.store(2 * number + 2, std::memory_order_release);
    queue.written.store(number + 1, std::memory_order_release);
}

// Event number `number`, when its slot still holds it whole.
bool readEvent(const EventQueue& queue, uint64_t number, Event& event) {
    const EventSlot& slot = queue.slots[number % static_cast<uint64_t>(queue.capacity)];
    const uint64_t expected = 2 * number + 2;
    // A sequence other than 2n + 2 means the slot is mid-write or already holds another event
    // number.
    if (slot.sequence.load(std::memory_order_acquire) != expected) return false;
    event = Event{slot.type.load(RELAXED),  slot.order.load(RELAXED),   slot.row.load(RELAXED),
                  slot.pattern.load(RELAXED), slot.frame.load(RELAXED), slot.channel.load(RELAXED),
                  slot.param.load(RELAXED)};
    // The fence keeps the field loads before the second sequence check, so a write that began
    // during them is caught.
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot.sequence.load(RELAXED) == expected;
}

// The oldest event still in the queue, given the events written.
uint64_t oldestKept(const EventQueue& queue, uint64_t written) {
    const auto capacity = static_cast<uint64_t>(queue.capacity);
    // With written 10 and capacity 4, the oldest kept is 6; below capacity, nothing has been
    // overwritten yet.
    return written > capacity ? written - capacity : 0;
}

void stage(Player& player, const Event& event) {
    StagedEvents& staged = player.stagedEvents[player.stagingBlock];
    // A full block drops the event and counts it instead. Callers must have checked that
    // stagingBlock is not -1.
    if (staged.count == EVENTS_PER_BLOCK) {
        ++staged.overflow;
        return;
    }
    staged.items[staged.count++] = event;
}

Event songEvent(const Song& song, int32_t type, int64_t frame) {
    // The pattern comes from the order table at the song's current order.
    return Event{type, song.order, song.row, song.orderTable[song.order], frame, -1, 0};
}

// Whether a pass ends at `frame` (a row start) and the song plays on from there.
bool passEndsAt(const Player& player, int64_t frame) {
    const int64_t first = player.passEndFrame.load(RELAXED);
    const int64_t later = player.passRepeatFrames.load(RELAXED);
    // A first frame of 0 or less means no pass end is set. With first 1000 and later 500, frames
    // 1000, 1500 and 2000 match, and 1200 does not.
    if (first <= 0 || frame < first) return false;
    return frame == first || (later > 0 && (frame - first) % later == 0);
}

void publish(Player& player, const StagedEvents& staged, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) writeEvent(*player.events, staged.items[i]);
}

}  // namespace

EventQueue* createEventQueue(int32_t capacity) {
    // Both allocations use nothrow, so failure returns null instead of throwing.
    if (capacity < 1) return nullptr;
    auto* queue = new (std::nothrow) EventQueue;
    auto* slots = new (std::nothrow) EventSlot[static_cast<size_t>(capacity)];
    if (!queue || !slots) {
        delete queue;
        delete[] slots;
        return nullptr;
    }
    queue->slots = slots;
    queue->capacity = capacity;
    return queue;
}

void freeEventQueue(EventQueue* queue) {
    if (!queue) return;
    delete[] queue->slots;
    delete queue;
}

int32_t takeEvents(EventQueue& queue, Event* events, int32_t capacity) {
    uint64_t next = queue.taken.load(RELAXED);
    int32_t count = 0;
    while (count < capacity) {
        const uint64_t written = queue.written.load(std::memory_order_acquire);
        const uint64_t oldest = oldestKept(queue, written);
        // written is reloaded each turn, so events written while taking are taken too.
        if (next < oldest) {
            // The writer came round past the events not taken: they are lost.
            queue.dropped.fetch_add(static_cast<int64_t>(oldest - next), RELAXED);
            next = oldest;
        }
        if (next == written) break;
        if (readEvent(queue, next, events[count])) {
            ++count;
            ++next;
        }
        // Else overwritten while read: the loop finds the new oldest.
    }
    // taken is only written here, so a relaxed store is enough.
    queue.taken.store(next, RELAXED);
    return count;
}

int64_t droppedEvents(const EventQueue& queue) {
    const uint64_t next = queue.taken.load(RELAXED);
    const uint64_t oldest = oldestKept(queue, queue.written.load(std::memory_order_acquire));
    // These slots are overwritten but not yet passed over, so they are not yet in dropped.
    const int64_t passed = next < oldest ? static_cast<int64_t>(oldest - next) : 0;
    return queue.dropped.load(RELAXED) + passed;
}

bool allocateStagedEvents(Player& player) {
    player.stagingBlock = -1;
    player.handedOutEvents = 0;
    // A player without a queue stages nothing: stagedEvents stays unset and stagingBlock stays -1.
    if (!player.events) return true;
    player.stagedEvents =
        static_cast<StagedEvents*>(std::calloc(static_cast<size_t>(player.blockCount), sizeof(StagedEvents)));
    return player.stagedEvents != nullptr;
}

void freeStagedEvents(Player& player) {
    std::free(player.stagedEvents);
    player.stagedEvents = nullptr;
    player.stagingBlock = -1;
}

void beginBlockEvents(Player& player, int32_t block) {
    if (!player.stagedEvents || block < 0) {
        player.stagingBlock = -1;
        return;
    }
    player.stagingBlock = block;
    player.stagedEvents[block].count = 0;
    player.stagedEvents[block].overflow = 0;
    if (player.pullMode) player.handedOutEvents = 0;
}

void stageRowEvents(Player& player, int64_t frame, int32_t previousOrder) {
    QueuedJump& jump = player.jump;
    const bool jumped = jump.taken;
    // The flag is cleared even when nothing is staged, so a taken jump is never reported on a
    // later row.
    jump.taken = false;
    if (player.stagingBlock < 0) return;
    const int64_t end = player.endFrame.load(RELAXED);
    if (end >= 0 && frame >= end) return;  // silence after the end: nothing more happens
    const Song& song = *player.song;
    if (jumped) stage(player, songEvent(song, EVENT_JUMP, frame));
    if (passEndsAt(player, frame)) stage(player, songEvent(song, EVENT_LOOP, frame));
    // Order within a row is jump, loop, pattern, row, then one cue per matching channel.
    if (frame == 0 || song.order != previousOrder) stage(player, songEvent(song, EVENT_PATTERN, frame));
    stage(player, songEvent(song, EVENT_ROW, frame));
    const NoteCell* cells = currentRowCells(&song);
    if (player.cueEffect < 0 || !cells) return;
    const int32_t channels = activeChannelCount(&song);
    for (int32_t channel = 0; channel < channels; ++channel) {
        if (cells[channel].effect != player.cueEffect) continue;
        Event cue = songEvent(song, EVENT_CUE, frame);
        cue.channel = channel;
        cue.param = cells[channel].param;
        stage(player, cue);
    }
}

void stageEndEvent(Player& player, int64_t first, int32_t frames) {
    if (player.stagingBlock < 0) return;
    const int64_t end = player.endFrame.load(RELAXED);
    // With first 4096 and frames 1024, an end at 5000 is staged, and one at 5120 belongs to the
    // next block.
    if (end < first || end >= first + frames) return;
    stage(player, songEvent(*player.song, EVENT_END, end));
}

void publishBlockEvents(Player& player, int32_t block) {
    if (!player.stagedEvents || !player.events) return;
    const StagedEvents& staged = player.stagedEvents[block];
    publish(player, staged, 0, staged.count);
    // Overflow reaches dropped only when the block is heard, so a block rendered again does not
    // count it twice.
    player.events->dropped.fetch_add(staged.overflow, RELAXED);
}

void publishHandedOutEvents(Player& player) {
    if (!player.stagedEvents || !player.events || !player.pullBlockCurrent) return;
    const StagedEvents& staged = player.stagedEvents[0];
    int32_t to = player.handedOutEvents;
    // The song's end is reached once the frames before it are handed out.
    while (to < staged.count && (staged.items[to].frame < player.pullFrame ||
                                 (staged.items[to].type == EVENT_END && staged.items[to].frame <= player.pullFrame)))
        ++to;
    publish(player, staged, player.handedOutEvents, to);
    // The block's overflow is counted once, on its first publication.
    if (player.handedOutEvents == 0 && to > 0) player.events->dropped.fetch_add(staged.overflow, RELAXED);
    player.handedOutEvents = to;
}

void skipHandedOutEvents(Player& player) {
    if (!player.stagedEvents || !player.pullBlockCurrent) return;
    const StagedEvents& staged = player.stagedEvents[0];
    int32_t to = 0;
    while (to < staged.count && staged.items[to].frame < player.pullFrame) ++to;
    player.handedOutEvents = to;
}

}  // namespace xmplayer
