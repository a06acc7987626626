// Events: what the song does as it plays (rows and orders that start, queued jumps taken, passes that end,
// the song's end, cue cells), reported to the host through a bounded queue. Rendering stages each block's
// events with the block; they are published when the block's frames are handed out (pull rendering) or
// heard (device playback), so a block rendered again replaces its events and none arrives twice. The
// queue is filled by the rendering thread and drained by one thread at a time, without a lock; when it is
// full the oldest events are dropped and counted.
#pragma once

#include <atomic>
#include <cstdint>

namespace xmplayer {

struct Player;

enum EventType : int32_t {
    EVENT_ROW = 0,
    EVENT_PATTERN = 1,
    EVENT_JUMP = 2,
    EVENT_LOOP = 3,
    EVENT_END = 4,
    EVENT_CUE = 5,
};

struct Event {
    int32_t type;  // EventType
    int32_t order;
    int32_t row;
    int32_t pattern;
    int64_t frame;    // the song frame it happens at
    int32_t channel;  // a cue's channel; -1 for the others
    int32_t param;    // a cue's effect parameter; 0 for the others
};

// Events a block can hold; more in one block are dropped and counted.
constexpr int32_t EVENTS_PER_BLOCK = 128;

struct StagedEvents {
    int32_t count;
    int32_t overflow;  // events that found the block full
    Event items[EVENTS_PER_BLOCK];
};

// One slot of the queue: event number n is written with sequence 2n + 1 while it is written and 2n + 2
// once whole, so a reader that finds the sequence it expects before and after its reads has read it whole.
struct EventSlot {
    std::atomic<uint64_t> sequence{0};
    std::atomic<int32_t> type{0};
    std::atomic<int32_t> order{0};
    std::atomic<int32_t> row{0};
    std::atomic<int32_t> pattern{0};
    std::atomic<int64_t> frame{0};
    std::atomic<int32_t> channel{0};
    std::atomic<int32_t> param{0};
};

struct EventQueue {
    EventSlot* slots;
    int32_t capacity;
    std::atomic<uint64_t> written{0};  // events ever written (the writer's)
    std::atomic<uint64_t> taken{0};    // the next event to take (the reader's)
    std::atomic<int64_t> dropped{0};   // dropped events the reader has passed over, and the blocks' overflow
};

// The queue of `capacity` events (null when memory runs out), and its end.
EventQueue* createEventQueue(int32_t capacity);
void freeEventQueue(EventQueue* queue);

// Takes up to `capacity` of the oldest events, oldest first; returns how many.
int32_t takeEvents(EventQueue& queue, Event* events, int32_t capacity);
// Events dropped so far: passed over by the reader, or overwritten and not yet passed over.
int64_t droppedEvents(const EventQueue& queue);

// The staging areas of the ring's blocks, with the ring (only for a player with a queue), and their end.
bool allocateStagedEvents(Player& player);
void freeStagedEvents(Player& player);

// Rendering block `block` stages its events there (its earlier ones are forgotten); -1: none staged.
void beginBlockEvents(Player& player, int32_t block);
// A row started at song frame `frame`; the row before was of order `previousOrder` (-1: none).
void stageRowEvents(Player& player, int64_t frame, int32_t previousOrder);
// After the block's frames [first, first + frames): the song's end, when it lies there.
void stageEndEvent(Player& player, int64_t first, int32_t frames);

// Device playback: block `block` is now heard, and its events are published.
void publishBlockEvents(Player& player, int32_t block);
// Pull rendering: the events of the ring's block before the next frame handed out are published (the
// ones published before and those a seek passed over are not published again).
void publishHandedOutEvents(Player& player);
// Pull rendering: the events of the block before the next frame handed out count as published already.
void skipHandedOutEvents(Player& player);

}  // namespace xmplayer
