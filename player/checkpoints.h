// Checkpoints: the engine's state at block starts of a pass, left every few seconds of music, so that a
// seek restores the nearest one and moves on from there instead of from the start. A checkpoint is a plain
// copy of playback state (the song's playback fields, the channels, the voices), and any player of the
// same module and rate may go on from it.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/channel.h"
#include "player/mixer.h"
#include "player/queued_jump.h"
#include "player/render_settings.h"
#include "player/song.h"

namespace xmplayer {

struct Player;

// The engine's state at the start of one block: enough to go on from there as if every block before it had
// been rendered.
struct EngineCheckpoint {
    int64_t frame;  // the block's first frame
    Song song;      // the song's playback fields (it plays the module's patterns, instruments and samples)
    Channel channels[CHANNEL_COUNT];       // their voice pointers as the player that saved them had them
    int16_t channelVoices[CHANNEL_COUNT];  // the voice each channel plays, by index; -1 none
    Voice voices[MIXED_VOICES];
    RenderTiming timing;  // the factors the song's tick length and the voices' steps follow
    QueuedJump jump;
};

// The checkpoints of one pass, every checkpointSpacing() frames from its start, in order.
struct CheckpointList {
    EngineCheckpoint* items;
    int32_t count;
    int32_t capacity;
    int32_t order;  // the start of the pass: a fresh song from row `row` of order `order`
    int32_t row;
    double tempoFactor;  // the factors the pass was played at
    double pitchFactor;
    CheckpointList* next;  // in the player's list of retired lists
};

// Copies the engine's state at the current block start into `state`, and back.
void saveEngineState(const Player& player, EngineCheckpoint& state);
void restoreEngineState(Player& player, const EngineCheckpoint& state);

// Frames between two checkpoints at the player's rate: whole blocks, about five seconds.
int64_t checkpointSpacing(const Player& player);
// The last checkpoint of the list at or before `frame`, or null (also for a null list).
const EngineCheckpoint* checkpointAtOrBefore(const CheckpointList* list, int64_t frame);
// Whether the list is of the pass from (order, row) played at the factors of `timing`.
bool checkpointsMatch(const CheckpointList* list, int32_t order, int32_t row, const RenderTiming& timing);

// The player's own list for the pass from (order, row) at the player's factors (Player.timing), which a
// pull render's seeks extend: an empty one replaces a list of another pass. Null when memory runs out.
CheckpointList* checkpointsOfPass(Player& player, int32_t order, int32_t row);
// Adds the state at the current block start to the list when it is the list's next checkpoint. Nothing when
// memory runs out or the list is full: seeks then move on from the last one.
void leaveCheckpoint(Player& player, CheckpointList& list);

// The checkpoints of the pass from (order, row) of the song `start` (as a fresh start has it) up to frame
// `until`, made on a player and a song of its own with the settings of `like` (its rate and the factors
// its host set): nothing of `like` is touched, so it may go on playing meanwhile. Null when memory runs out.
CheckpointList* buildCheckpoints(const Player& like, const Song& start, int32_t order, int32_t row, int64_t until);

// Gives the player a list built for it. Without a refill thread it replaces the player's list at once;
// while one runs, the thread takes it up at its next request (adoptOfferedCheckpoints) and the list it
// used is kept aside until the thread has ended.
void offerCheckpoints(Player& player, CheckpointList* list, bool threadRuns);
// On the thread that uses the player's list: takes up a list offered meanwhile.
void adoptOfferedCheckpoints(Player& player);
// Frees every list of the player, offered and retired ones too. Only while no refill thread runs.
void dropCheckpoints(Player& player);
// Frees the lists the refill thread has put aside. Only while no refill thread runs.
void freeRetiredCheckpoints(Player& player);

void freeCheckpointList(CheckpointList* list);

}  // namespace xmplayer
