// Queued jumps: a move to another order and row that the song takes at the end of a row, as a position
// jump and pattern break in that row would, with every channel playing on. The queued jump is engine
// state: it is saved and restored with the rest of it (checkpoints.h), so blocks rendered again from a
// saved state take it where the first rendering would have.
#pragma once

#include <cstdint>

namespace xmplayer {

struct Player;
struct Session;
struct Song;

// When a queued jump is taken: after the last row the pattern playing plays, or after a count of rows.
constexpr int32_t JUMP_AT_PATTERN_END = -1;

// What the steering thread asks of a refill thread (Player.jumpRequest).
constexpr int32_t JUMP_REQUEST_NONE = 0;
constexpr int32_t JUMP_REQUEST_QUEUE = 1;
constexpr int32_t JUMP_REQUEST_CANCEL = 2;

struct QueuedJump {
    bool queued;
    bool taken;         // taken at the row start being processed: its event is still to be reported
    int32_t order;      // where it goes
    int32_t row;
    int32_t when;       // JUMP_AT_PATTERN_END, or 0 and up (0 and 1 both: after the row playing)
    int32_t rowsLeft;   // with a count: the row ends still to pass, the one that takes it included
    int32_t endsToPass; // row ends before the point it was queued at, which do not count
};

// Queues a jump on the engine whose song is `song`, which may stand before the point the jump was asked at:
// `rowStarts` rows start from where the engine stands up to that point, both ends included. The row
// playing at that point is the one that counts first.
void queueJump(QueuedJump& jump, const Song& song, int32_t order, int32_t row, int32_t when, int32_t rowStarts);
void cancelJump(QueuedJump& jump);

// Whether the song's next tick starts a row.
bool rowStartsNext(const Song& song);

// The C interface's calls (xmplayer_result codes): in pull rendering the block in hand is rendered again
// with the change from the next frame handed out; during device playback the refill thread makes it.
int queueSessionJump(Session& session, int32_t order, int32_t row, int32_t when);
int cancelSessionJump(Session& session);

// On a row's first tick, before the song moves: the row that ends now has decided where the song goes
// (nextOrder, nextRow); a jump due at this row end replaces that with its own target.
void takeQueuedJump(Player& player);

}  // namespace xmplayer
