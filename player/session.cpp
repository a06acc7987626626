#include "player/session.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/thread.h"
#include "player/checkpoints.h"
#include "player/block_renderer.h"
#include "player/device_playback.h"
#include "player/notes_on_demand.h"
#include "player/pull_render.h"
#include "player/song_position.h"
#include "xmplayer/xmplayer.h"

namespace xmplayer {

namespace {

// Music of the pass over which the preparation for seeking leaves checkpoints, at most.
constexpr int32_t PREPARED_SECONDS = 20 * 60;

void forgetPass(Session& session) {
    freePassScan(&session.pass);
    session.passKnown = false;
    session.player.passEndFrame = -1;
}

// The frames of the first pass and of each later one: where the events report the passes' ends.
int64_t laterPassFrames(const PassScan& pass) {
    const int64_t first = pass.length.frames;
    return pass.loopStartFrame >= 0 ? first - pass.loopStartFrame : first;
}

void showPassToEvents(Session& session) {
    Player& engine = session.player;
    engine.passEndFrame = -1;
    if (!session.passKnown) return;
    engine.passRepeatFrames = laterPassFrames(session.pass);
    engine.passEndFrame = session.pass.length.complete ? session.pass.length.frames : -1;
}

// Where the song ends: after the passes the repeat count asks for, or where a fade that ends the song is
// over, whichever comes first.
void updateEndFrame(Session& session) {
    int64_t end = -1;
    showPassToEvents(session);
    if (session.passKnown && session.repeat >= 0)
        end = session.pass.length.frames + int64_t{session.repeat} * laterPassFrames(session.pass);
    const int64_t fadeEnd = session.player.fadeEndFrame.load();
    if (session.fadeEndsSong && fadeEnd >= 0) end = end < 0 ? fadeEnd : std::min(end, fadeEnd);
    session.player.endFrame = end;
    renderAgainSoon(session);
}

void endFade(Session& session) {
    session.player.fadeStartFrame = -1;
    session.player.fadeEndFrame = -1;
    session.fadeEndsSong = false;
    updateEndFrame(session);
}

// The start of the block being heard; while paused, the frame the song waits at once the pause is heard.
int64_t heardFrame(const Session& session) {
    if (session.paused) return shownFrame(session.player);
    return std::max<int64_t>(shownFrame(session.player) - session.player.blockFrames, 0);
}

// Device playback, started afresh from `frame` of the pass that starts at (order, row) (paused: silent,
// with the song waiting there). False when the device cannot start; the player is then back to pull
// rendering.
bool playDeviceFrom(Session& session, int32_t order, int32_t row, int64_t frame) {
    Player& engine = session.player;
    stopSong(engine);  // the refill thread is gone: the start fields are ours
    engine.startOrder = order;
    engine.startRow = row;
    session.originOrder = order;
    session.originRow = row;
    engine.devicePaused = session.paused.load();
    if (playSong(engine, session.song, frame)) return true;
    stopSong(engine);
    session.devicePlaying = false;
    session.paused = false;
    engine.devicePaused = false;
    beginPullRender(engine, session.song);
    return false;
}

// Playback goes on from `frame` of the pass that starts at (order, row). The device moves there without
// stopping: its refill thread carries the request out and renders the blocks not yet taken again. A pull
// render seeks.
int moveTo(Session& session, int32_t order, int32_t row, int64_t frame) {
    Player& engine = session.player;
    session.originOrder = order;
    session.originRow = row;
    // A pass from elsewhere: a pull render's seeks there replace the prepared checkpoints.
    if (order != subsongStartOrder(session) || row != 0) session.seekingPrepared = false;
    if (session.devicePlaying) {
        // A seek forgets a queued jump.
        engine.jumpRequest.store(JUMP_REQUEST_CANCEL, std::memory_order_relaxed);
        engine.pendingSeekOrder.store(order, std::memory_order_relaxed);
        engine.pendingSeekRow.store(row, std::memory_order_relaxed);
        engine.pendingSeekFrame.store(frame, std::memory_order_release);
        return XMPLAYER_OK;
    }
    if (!pullRendering(engine) && !beginPullRender(engine, session.song)) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    // From a start: everything afresh, the block in hand included (controls may have changed since).
    // A seek forgets a queued jump; a block rendered after one was taken follows no pass.
    cancelJump(engine.jump);
    if (engine.jump.leftPass) engine.pullBlockCurrent = false;
    if (engine.startOrder != order || engine.startRow != row || frame == 0) restartPull(engine, order, row);
    if (frame > 0) seekPull(engine, frame);
    return XMPLAYER_OK;
}

// The song's end after the pass was forgotten (a new rate or tempo): measured again where the player ends
// the song, then set.
int findSongEndAgain(Session& session) {
    if (session.song && session.repeat >= 0) {
        const int scanned = ensurePass(session);
        if (scanned != XMPLAYER_OK) return scanned;
    }
    updateEndFrame(session);
    return XMPLAYER_OK;
}

}  // namespace

int findSubsongs(const Module* module, int32_t rate, double tempoFactor, Subsong** list, int32_t* count) {
    const int32_t orders = std::max(playableOrderCount(&module->song), 1);
    auto* found = static_cast<Subsong*>(std::calloc(static_cast<size_t>(orders), sizeof(Subsong)));
    if (!found) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    bool played[MAX_ORDERS] = {};
    int32_t foundCount = 0;
    for (int32_t order = 0; order < orders; ++order) {
        if (order > 0 && played[order]) continue;
        PassScan scan{};
        if (!scanPass(module, rate, tempoFactor, order, 0, &scan)) {
            std::free(found);
            return XMPLAYER_ERROR_OUT_OF_MEMORY;
        }
        for (int32_t i = 0; i < MAX_ORDERS; ++i) played[i] = played[i] || scan.visitedOrders[i];
        found[foundCount++] = Subsong{order, scan.length.frames, scan.length.seconds, scan.length.complete};
        freePassScan(&scan);
    }
    *list = found;
    *count = foundCount;
    return XMPLAYER_OK;
}

void unloadSession(Session& session) {
    Player& engine = session.player;
    stopSong(engine);
    dropCheckpoints(engine);  // they belong to the song
    dropNotes(engine);        // so do the notes on demand, played and queued
    session.devicePlaying = false;
    session.paused = false;  // a pause ends with the playback it paused
    engine.devicePaused = false;
    engine.songAtStart = nullptr;
    session.song = nullptr;
    releaseModule(session.module);
    session.module = nullptr;
    session.seekingPrepared = false;
    forgetPass(session);
    std::free(session.subsongs);
    session.subsongs = nullptr;
    session.subsongCount = 0;
    session.subsong = 0;
    session.fadeEndsSong = false;
    session.repeat = -1;  // the song's count: kept for the next song, it would act only once a scan measured it
    engine.fadeStartFrame = -1;
    engine.fadeEndFrame = -1;
    engine.endFrame = -1;
    engine.passEndFrame = -1;
    engine.mutedChannels = 0;
    resetChannelLayers(engine.layerControls, engine.layers);
    engine.startOrder = 0;
    engine.startRow = 0;
    session.originOrder = 0;
    session.originRow = 0;
}

int setSessionModule(Session& session, const Module* module) {
    retainModule(module);  // first: the module may be the one the session lets go of now
    unloadSession(session);
    session.module = module;
    startFromModule(session.playing, *module);
    session.song = &session.playing;
    // Every start puts the song back to the module's as loaded.
    session.player.songAtStart = &module->song;
    if (!beginPullRender(session.player, session.song)) {
        unloadSession(session);
        return XMPLAYER_ERROR_OUT_OF_MEMORY;
    }
    updateEndFrame(session);
    return XMPLAYER_OK;
}

// The pass of the playing sub-song, measured when first asked for, on a song of its own over the read-only
// module: device playback goes on untouched meanwhile.
int ensurePass(Session& session) {
    if (!session.song) return XMPLAYER_ERROR_STATE;
    if (session.passKnown) return XMPLAYER_OK;
    const Player& engine = session.player;
    if (!scanPass(session.module, engine.mixRate, engine.tempoFactor.load(), subsongStartOrder(session), 0,
                  &session.pass))
        return XMPLAYER_ERROR_OUT_OF_MEMORY;
    session.passKnown = true;
    showPassToEvents(session);
    return XMPLAYER_OK;
}

// The sub-songs, found once; their lengths measured again at the player's rate and tempo factor when
// those changed since.
int ensureSubsongs(Session& session) {
    if (!session.song) return XMPLAYER_ERROR_STATE;
    const int32_t rate = session.player.mixRate;
    const double tempoFactor = session.player.tempoFactor.load();
    if (!session.subsongs) {
        const int found = findSubsongs(session.module, rate, tempoFactor, &session.subsongs, &session.subsongCount);
        if (found != XMPLAYER_OK) return found;
    } else if (session.subsongRate != rate || session.subsongTempoFactor != tempoFactor) {
        for (int32_t i = 0; i < session.subsongCount; ++i) {
            Subsong& subsong = session.subsongs[i];
            PassScan scan{};
            if (!scanPass(session.module, rate, tempoFactor, subsong.startOrder, 0, &scan))
                return XMPLAYER_ERROR_OUT_OF_MEMORY;
            subsong = Subsong{subsong.startOrder, scan.length.frames, scan.length.seconds, scan.length.complete};
            freePassScan(&scan);
        }
    }
    session.subsongRate = rate;
    session.subsongTempoFactor = tempoFactor;
    return XMPLAYER_OK;
}

int32_t subsongStartOrder(const Session& session) {
    return session.subsongs && session.subsong < session.subsongCount ? session.subsongs[session.subsong].startOrder : 0;
}

int selectSubsong(Session& session, int32_t index) {
    const int result = ensureSubsongs(session);
    if (result != XMPLAYER_OK) return result;
    if (index < 0 || index >= session.subsongCount) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    session.subsong = index;
    session.seekingPrepared = false;
    forgetPass(session);
    endFade(session);
    if (session.repeat >= 0) {
        const int scanned = ensurePass(session);
        if (scanned != XMPLAYER_OK) return scanned;
        updateEndFrame(session);
    }
    return moveTo(session, subsongStartOrder(session), 0, 0);
}

int restartSession(Session& session) {
    if (!session.song) return XMPLAYER_ERROR_STATE;
    endFade(session);
    return moveTo(session, subsongStartOrder(session), 0, 0);
}

int seekSessionFrame(Session& session, int64_t frame) {
    if (!session.song) return XMPLAYER_ERROR_STATE;
    const int64_t end = session.player.endFrame.load();
    if (end >= 0 && frame >= end) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return moveTo(session, session.originOrder, session.originRow, frame);
}

int seekSessionOrder(Session& session, int32_t order, int32_t row) {
    const Song* song = session.song;
    if (!song) return XMPLAYER_ERROR_STATE;
    if (order < 0 || order >= playableOrderCount(song) || row < 0 || row >= orderRows(song, order))
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const int result = ensurePass(session);
    if (result != XMPLAYER_OK) return result;
    const RowStart* found = nullptr;
    for (int32_t i = 0; i < session.pass.rowCount && !found; ++i)
        if (session.pass.rows[i].order == order && session.pass.rows[i].row == row) found = &session.pass.rows[i];
    // A row the sub-song plays is sought from the sub-song's start, where its pass was measured; one it
    // never plays starts there afresh.
    const int32_t originOrder = found ? subsongStartOrder(session) : order;
    const int32_t originRow = found ? 0 : row;
    return moveTo(session, originOrder, originRow, found ? found->frame : 0);
}

int prepareSessionSeeking(Session& session) {
    const int result = ensurePass(session);
    if (result != XMPLAYER_OK) return result;
    if (session.seekingPrepared) return XMPLAYER_OK;
    // The walk runs on a song of its own over the module, on this thread; the render in progress or the
    // device playback goes on untouched and takes the checkpoints up for its next seek.
    Player& engine = session.player;
    const int64_t until =
        std::min<int64_t>(session.pass.length.frames - 1, int64_t{PREPARED_SECONDS} * engine.mixRate);
    CheckpointList* list = buildCheckpoints(engine, session.module->song, subsongStartOrder(session), 0, until);
    if (!list) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    offerCheckpoints(engine, list, session.devicePlaying);
    session.seekingPrepared = true;
    return XMPLAYER_OK;
}

int setSessionRepeat(Session& session, int32_t count) {
    if (!session.song) return XMPLAYER_ERROR_STATE;
    if (count >= 0) {
        const int result = ensurePass(session);
        if (result != XMPLAYER_OK) return result;
    }
    session.repeat = count;
    updateEndFrame(session);
    return XMPLAYER_OK;
}

void setSessionGain(Session& session, float gain) {
    session.player.gain = gain;
    renderAgainSoon(session);
}

void fadeSessionOut(Session& session, double seconds, bool endSong) {
    Player& engine = session.player;
    // From the next frame heard: the next one handed out, or during device playback the end of the block
    // being heard.
    const int64_t start = session.devicePlaying ? shownFrame(engine) : engine.pullFrame;
    engine.fadeStartFrame = start;
    engine.fadeEndFrame = start + static_cast<int64_t>(std::floor(seconds * engine.mixRate));
    session.fadeEndsSong = endSong;
    updateEndFrame(session);
}

bool validChannelMask(const Session& session, uint32_t mask) {
    const int32_t channels = activeChannelCount(session.song);
    return channels >= 32 || (mask >> channels) == 0;
}

void renderAgainSoon(Session& session) {
    if (session.devicePlaying) session.player.rerenderRequested.store(true, std::memory_order_release);
}

void setSessionMutes(Session& session, uint32_t mask) {
    session.player.mutedChannels = mask;
    renderAgainSoon(session);
}

void setSessionInterpolation(Session& session, int32_t interpolation) {
    prepareInterpolation(interpolation);
    session.player.interpolation = interpolation;
    renderAgainSoon(session);
}

void setSessionSeparation(Session& session, int32_t percent) {
    session.player.separation = percent;
    renderAgainSoon(session);
}

int setSessionTempoFactor(Session& session, double factor) {
    Player& engine = session.player;
    if (engine.tempoFactor.load() == factor) return XMPLAYER_OK;
    engine.tempoFactor = factor;
    session.seekingPrepared = false;
    forgetPass(session);
    // The song's end moves with the pass's length at the new tempo.
    return findSongEndAgain(session);
}

void setSessionPitchFactor(Session& session, double factor) {
    if (session.player.pitchFactor.load() == factor) return;
    session.player.pitchFactor = factor;
    session.seekingPrepared = false;
    renderAgainSoon(session);
}

int setSessionRate(Session& session, int32_t rate) {
    if (session.devicePlaying) return XMPLAYER_ERROR_STATE;
    Player& engine = session.player;
    const int32_t oldRate = engine.mixRate;
    if (rate == oldRate) return XMPLAYER_OK;
    dropCheckpoints(engine);
    session.seekingPrepared = false;
    forgetPass(session);
    // A fade keeps its place in the music; the song's end is found again at the new rate below.
    if (engine.fadeEndFrame.load() >= 0) {
        engine.fadeStartFrame = rescaleFrame(engine.fadeStartFrame.load(), oldRate, rate);
        engine.fadeEndFrame = rescaleFrame(engine.fadeEndFrame.load(), oldRate, rate);
    }
    engine.endFrame = -1;
    if (session.song && pullRendering(engine)) {
        if (!changePullRate(engine, rate)) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    } else {
        engine.mixRate = rate;
        computeDerivedSizes(engine);
    }
    return findSongEndAgain(session);
}

namespace {

// A pull render that can hand out frames now, or why there is none.
int readyToPull(Session& session) {
    if (!session.song || session.devicePlaying) return XMPLAYER_ERROR_STATE;
    // Set up at load, restart and stop; only a failed allocation there leaves it to be done here.
    if (!pullRendering(session.player) && !beginPullRender(session.player, session.song))
        return XMPLAYER_ERROR_OUT_OF_MEMORY;
    return XMPLAYER_OK;
}

}  // namespace

int32_t renderSession(Session& session, void* buffer, int32_t frames, bool floats) {
    const int ready = readyToPull(session);
    if (ready != XMPLAYER_OK) return ready;
    if (floats) return pullFrames(session.player, static_cast<float*>(buffer), frames);
    return pullFrames(session.player, static_cast<int16_t*>(buffer), frames);
}

int32_t renderSessionPlanar(Session& session, float* left, float* right, int32_t frames) {
    const int ready = readyToPull(session);
    if (ready != XMPLAYER_OK) return ready;
    return pullFrames(session.player, left, right, frames);
}

bool sessionHasEnded(const Session& session) {
    if (!session.song) return false;
    if (!session.devicePlaying) return pullEnded(session.player);
    // On the device: once the frame heard is past the end (what plays on is silence).
    const int64_t end = session.player.endFrame.load();
    return end >= 0 && heardFrame(session) >= end;
}

int playSession(Session& session) {
    if (!threadsAvailable()) return XMPLAYER_ERROR_UNSUPPORTED;
    if (!session.song) return XMPLAYER_ERROR_STATE;
    session.devicePlaying = true;
    session.paused = false;
    return playDeviceFrom(session, subsongStartOrder(session), 0, 0) ? XMPLAYER_OK : XMPLAYER_ERROR_DEVICE;
}

void stopSession(Session& session) {
    if (!session.devicePlaying) return;
    stopSong(session.player);
    session.devicePlaying = false;
    session.paused = false;
    session.player.devicePaused = false;
    // Ready to pull again from the song's start.
    if (session.song) beginPullRender(session.player, session.song);
}

int pauseSession(Session& session) {
    if (!session.devicePlaying) return XMPLAYER_ERROR_STATE;
    if (session.paused) return XMPLAYER_OK;
    // The device plays on: silence from the first block it has not taken, the song waiting there.
    session.paused = true;
    session.player.devicePaused.store(true, std::memory_order_release);
    return XMPLAYER_OK;
}

int resumeSession(Session& session) {
    if (!session.devicePlaying) return XMPLAYER_ERROR_STATE;
    if (!session.paused) return XMPLAYER_OK;
    session.paused = false;
    session.player.devicePaused.store(false, std::memory_order_release);
    return XMPLAYER_OK;
}

}  // namespace xmplayer
