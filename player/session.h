// What a player of the C interface keeps besides the engine's player record: the module it plays and the
// song of it being played, the sub-songs and the measured pass, the repeat count and the fade that decide
// where the song ends, whether the device plays, and the start of the pass playback runs in. The C
// interface (c_interface.cpp) checks and converts arguments and calls these; they return xmplayer_result
// codes.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/module.h"
#include "player/player_record.h"
#include "player/song_length.h"

namespace xmplayer {

// A tune of the module: the song played from one order as a fresh song, and one pass of it.
struct Subsong {
    int32_t startOrder;
    int64_t frames;  // at the rate it was measured at
    double seconds;
    bool complete;   // false: it never came back within the limits, and the pass is cut there
};

struct Session {
    Player player;
    const Module* module = nullptr;  // the module played, one reference held
    Song playing{};                  // the song of it being played
    Song* song = nullptr;            // &playing while a module is set
    // The sub-songs, found once; the selected one; the pass of it, measured once.
    Subsong* subsongs = nullptr;
    int32_t subsongCount = 0;
    int32_t subsongRate = 0;          // the rate and tempo factor their passes were measured at
    double subsongTempoFactor = 1.0;
    int32_t subsong = 0;
    bool passKnown = false;
    PassScan pass{};
    bool seekingPrepared = false;  // the checkpoints of the selected sub-song's pass were built
    int32_t repeat = -1;
    bool fadeEndsSong = false;
    std::atomic<bool> devicePlaying{false};  // device playback runs, or is paused
    std::atomic<bool> paused{false};
    // The start of the pass that playback runs in, as last asked for: the engine's own copy belongs to the
    // refill thread while the device plays.
    int32_t originOrder = 0;
    int32_t originRow = 0;
};

// The sub-songs of a module at `rate` and a tempo factor: sub-song 0 is the song from order 0, and every
// order that no earlier sub-song plays starts another one. *list is allocated (free it with std::free).
int findSubsongs(const Module* module, int32_t rate, double tempoFactor, Subsong** list, int32_t* count);

// Stops playback and lets go of the module, and everything kept about its song.
void unloadSession(Session& session);
// The session plays the module from its start (one more reference held).
int setSessionModule(Session& session, const Module* module);

int ensurePass(Session& session);
int ensureSubsongs(Session& session);
int32_t subsongStartOrder(const Session& session);
int selectSubsong(Session& session, int32_t index);

int restartSession(Session& session);
int seekSessionFrame(Session& session, int64_t frame);  // checked against the song's end here
int seekSessionOrder(Session& session, int32_t order, int32_t row);
int prepareSessionSeeking(Session& session);

int setSessionRepeat(Session& session, int32_t count);
void setSessionGain(Session& session, float gain);
void fadeSessionOut(Session& session, double seconds, bool endSong);
bool validChannelMask(const Session& session, uint32_t mask);
void setSessionMutes(Session& session, uint32_t mask);
// During device playback the output controls are heard from the next block the device has not taken.
void renderAgainSoon(Session& session);

// The render settings (render_settings.h), checked by the caller. They act from the next block, during
// device playback too. A new tempo factor makes the pass, the sub-songs' lengths and the checkpoints be
// measured again when next needed; a new pitch factor the checkpoints.
void setSessionInterpolation(Session& session, int32_t interpolation);
void setSessionSeparation(Session& session, int32_t percent);
int setSessionTempoFactor(Session& session, double factor);
void setSessionPitchFactor(Session& session, double factor);
// The output rate, not while the device plays (XMPLAYER_ERROR_STATE): the song goes on from the next frame
// a pull render hands out (changePullRate), and everything counted in frames is counted at the new rate.
int setSessionRate(Session& session, int32_t rate);

// Pull rendering into 16-bit or float frames; the frames written or a negative result.
int32_t renderSession(Session& session, void* buffer, int32_t frames, bool floats);
// The same as floats into two buffers, left and right.
int32_t renderSessionPlanar(Session& session, float* left, float* right, int32_t frames);
bool sessionHasEnded(const Session& session);

int playSession(Session& session);
void stopSession(Session& session);
int pauseSession(Session& session);
int resumeSession(Session& session);

}  // namespace xmplayer
