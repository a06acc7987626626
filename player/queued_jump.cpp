#include "player/queued_jump.h"

#include "player/player_record.h"
#include "player/pull_render.h"
#include "player/session.h"
#include "player/song.h"
#include "player/song_position.h"
#include "xmplayer/xmplayer.h"

namespace xmplayer {

namespace {

// A song that has played no row yet: its first row start ends no row.
bool freshSong(const Song& song) { return song.nextRow == -1 && song.nextOrder == -1; }

}  // namespace

void queueJump(QueuedJump& jump, const Song& song, int32_t order, int32_t row, int32_t when, int32_t rowStarts) {
    // Each row start up to the point ends a row before the row playing there, except the song's first.
    const int32_t ends = rowStarts > 0 && freshSong(song) ? rowStarts - 1 : rowStarts;
    jump = QueuedJump{true, false, order, row, when, when > 1 ? when : 1, ends};
}

void cancelJump(QueuedJump& jump) {
    jump.queued = false;
    jump.taken = false;
}

bool rowStartsNext(const Song& song) { return song.framesToTick <= 0 && song.tick == 0; }

namespace {

// Whether the row that ends now is the one the jump waits for. A song's first row start ends no row
// (the song has decided nothing yet).
bool dueAtThisRowEnd(QueuedJump& jump, const Song& song) {
    if (freshSong(song)) return false;
    if (jump.endsToPass > 0) {
        --jump.endsToPass;
        return false;
    }
    // A row leaves its pattern when it sends the song to an order: at the pattern's last row, or with
    // a position jump or pattern break of its own.
    if (jump.when == JUMP_AT_PATTERN_END) return song.nextOrder >= 0;
    return --jump.rowsLeft == 0;
}

}  // namespace

void takeQueuedJump(Player& player) {
    QueuedJump& jump = player.jump;
    Song* song = player.song;
    if (!jump.queued || !dueAtThisRowEnd(jump, *song)) return;
    song->nextOrder = jump.order;
    song->nextRow = jump.row;
    jump.queued = false;
    jump.taken = true;
    // The song no longer follows its pass: a seek must go back to a state of the pass.
    player.timing.mixedFactors = true;
}

namespace {

// Row starts in the ring's block from its start up to the next frame handed out, both included.
int32_t rowStartsBeforeHandOut(const Player& player) {
    int32_t count = 0;
    for (int32_t i = 0; i < player.blockRowStartCount; ++i) count += player.blockRowStarts[i].frame <= player.pullFrame;
    return count;
}

// Makes `change` to the queued jump: through the refill thread during device playback, else on the pull
// render's block in hand (or on the engine, when it stands at the next frame handed out).
template <typename Change>
int changeSessionJump(Session& session, int32_t request, Change change) {
    Player& engine = session.player;
    if (session.devicePlaying) {
        engine.jumpRequest.store(request, std::memory_order_release);
        return XMPLAYER_OK;
    }
    if (!pullRendering(engine) && !beginPullRender(engine, session.song)) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    if (restorePullBlockStart(engine)) {
        change(rowStartsBeforeHandOut(engine));
        renderPullBlockAgain(engine);
    } else {
        change(rowStartsNext(*engine.song) ? 1 : 0);
    }
    return XMPLAYER_OK;
}

}  // namespace

int queueSessionJump(Session& session, int32_t order, int32_t row, int32_t when) {
    const Song* song = session.song;
    if (!song) return XMPLAYER_ERROR_STATE;
    if (order < 0 || order >= playableOrderCount(song) || row < 0 || row >= orderRows(song, order) ||
        when < JUMP_AT_PATTERN_END)
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    Player& engine = session.player;
    engine.pendingJumpOrder.store(order, std::memory_order_relaxed);
    engine.pendingJumpRow.store(row, std::memory_order_relaxed);
    engine.pendingJumpWhen.store(when, std::memory_order_relaxed);
    return changeSessionJump(session, JUMP_REQUEST_QUEUE, [&](int32_t rowStarts) {
        queueJump(engine.jump, *engine.song, order, row, when, rowStarts);
    });
}

int cancelSessionJump(Session& session) {
    if (!session.song) return XMPLAYER_ERROR_STATE;
    Player& engine = session.player;
    return changeSessionJump(session, JUMP_REQUEST_CANCEL, [&](int32_t) { cancelJump(engine.jump); });
}

}  // namespace xmplayer
