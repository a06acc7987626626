// The player record: everything one song needs to play, held by one player and handed to every function
// of the engine. Players share no mutable state, so separate players may render on separate threads at
// once. The global interface of player.h works on one default player.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio.h"
#include "player/channel.h"
#include "player/channel_state.h"
#include "player/mixer.h"
#include "player/queued_jump.h"
#include "player/render_settings.h"
#include "player/song.h"
#include "player/song_position.h"

namespace xmplayer {

struct PlatformThread;
// Held by pointer only, so the record does not include checkpoints.h: the checkpoints work on the record,
// and the record need not know them.
struct CheckpointList;
struct EngineCheckpoint;
struct EventQueue;
struct StagedEvents;

// Recent rates of the linear frequency table, one slot per period units value modulo the slot count: a
// vibrato swings between a few periods, so most ticks find their rate here instead of taking a power.
constexpr int32_t RATE_CACHE_SLOTS = 64;

struct LinearRateCache {
    int64_t units[RATE_CACHE_SLOTS];
    double rate[RATE_CACHE_SLOTS];
    bool filled[RATE_CACHE_SLOTS];
};

// What the block being heard had reached, as the queries report it; written by the rendering thread
// after each block that becomes audible, read from any thread. Every field is an atomic of its own, so
// none is ever read half written; the sequence lets a reader take them all from one block: it is odd
// while a block's values are written, and a reader that sees it odd or changed across its reads reads
// again (block_renderer.cpp).
struct ShownPosition {
    std::atomic<uint32_t> sequence{0};
    std::atomic<int32_t> order{0};
    std::atomic<int32_t> row{0};
    std::atomic<int32_t> timeMs{0};
    std::atomic<int64_t> frame{0};
    std::atomic<double> seconds{0.0};  // frame / rate
    std::atomic<int32_t> pattern{0};
    std::atomic<int32_t> speed{0};
    std::atomic<int32_t> tempo{0};
    std::atomic<int32_t> tick{0};
    std::atomic<uint16_t> levels[CHANNEL_COUNT] = {};
    std::atomic<int32_t> channels{0};
    std::atomic<uint64_t> channelFields[CHANNEL_COUNT] = {};  // the one-byte fields of each ChannelState
    std::atomic<double> frequencies[CHANNEL_COUNT] = {};
};

struct Player {
    // --- Settings. ---
    int32_t mixRate = 44100;         // output frames per second
    int32_t bufferLengthMs = 1000;   // half the ring's length
    int32_t audioBackend = AUDIO_BACKEND_DEFAULT;
    bool swapStereo = false;         // left and right exchanged in the output
    int32_t deviceLatencyMs = 0;     // how far ahead the device may queue; 0: the backend's own choice
    // Device playback keeps the engine's state at the start of every block in the ring, so that a change
    // of the output controls renders the ring again from the first block the device has not taken yet
    // (heard within the device's queue instead of a whole ring later).
    bool rerenderOnControl = false;
    // Music for games, fixed when the player is created: channels beside the song's for notes played on
    // demand, the effect number whose cells are reported as cues (-1: none), and the room of the event queue.
    int32_t extraChannels = 0;
    int32_t cueEffect = -1;
    int32_t eventCapacity = 1024;

    // --- Sizes derived from the settings by computeDerivedSizes (the built-in settings' values before). ---
    float invMixRate = static_cast<float>(1.0 / 44100);
    int32_t blockFrames = 884;
    int32_t ringFrames = 88400;
    int32_t blockCount = 100;

    // --- The engine. ---
    Song* song = nullptr;  // the song being played or rendered
    Channel channels[CHANNEL_COUNT] = {};
    Voice voices[VOICE_POOL_SIZE] = {};
    // The ramp length (derived from the rate with the sizes above), the mixer path, and the muted channels
    // as the block being mixed took them from the output controls.
    MixerSettings mixer;
    LinearRateCache rateCache = {};
    // The factors the song's tick length and the voices' steps follow (the rendering thread's).
    RenderTiming timing;
    QueuedJump jump = {};  // a jump the song takes at a row's end (queued_jump.h)

    // --- The ring and the buffers, from playback's start (or an offline render's) to its stop. ---
    int16_t* ringBuffer = nullptr;                 // ringFrames stereo 16-bit frames
    float* mixBuffer = nullptr;                    // one block of stereo float frames, 16-byte aligned
    void* mixAllocation = nullptr;                 // the allocation mixBuffer lies in
    PositionRecord* positionRecords = nullptr;     // blockCount records; fields accessed as relaxed atomics
    BlockStateRecord* stateRecords = nullptr;      // blockCount records: song, channel states and levels
    int32_t fillBlock = 0;                         // next block to render
    std::atomic<int32_t> shownBlock{0};            // block whose record the queries report
    int64_t renderedFrames = 0;                    // frames rendered since the song's start
    int64_t shownFrames = 0;                       // frames up to the end of the block shown
    ShownPosition shown;                           // what the queries report
    bool pullMode = false;                         // a pull render runs: a ring of one block
    int32_t pullOffset = 0;                        // frames of the ring's block already handed out
    bool pullBlockCurrent = false;                 // the ring holds the block that ends at renderedFrames
    EngineCheckpoint* pullBlockState = nullptr;    // the engine's state at the start of that block
    int64_t pullFrame = 0;                         // the next frame a pull render hands out
    int32_t startOrder = 0;                        // where a pull render starts the song
    int32_t startRow = 0;
    const Song* songAtStart = nullptr;             // when set, every pull start puts the song back to it

    // --- Controls of the output, applied to every block as it is mixed; another thread may set them
    // while the refill thread renders. ---
    std::atomic<float> gain{1.0f};            // master gain; 1 leaves the output as it is
    std::atomic<int64_t> fadeStartFrame{-1};  // a fade-out to silence over [start, end) frames; -1: none
    std::atomic<int64_t> fadeEndFrame{-1};
    std::atomic<uint32_t> mutedChannels{0};   // bit i: channel i is not heard
    std::atomic<int64_t> endFrame{-1};        // the song ends here (repeat count, fade): silence after it
    // The render settings as the host last set them (render_settings.h); each block takes them up as it
    // starts, the factors into `timing` below.
    std::atomic<int32_t> interpolation{INTERPOLATION_LINEAR};
    std::atomic<int32_t> separation{SEPARATION_NEUTRAL};  // percent
    std::atomic<double> tempoFactor{FACTOR_NEUTRAL};
    std::atomic<double> pitchFactor{FACTOR_NEUTRAL};

    // --- Checkpoints of one pass, one every few seconds of music (checkpoints.h): the list in use (the
    // refill thread's while it runs), one offered to the refill thread, and those it put aside. ---
    CheckpointList* checkpoints = nullptr;
    std::atomic<CheckpointList*> offeredCheckpoints{nullptr};
    std::atomic<CheckpointList*> retiredCheckpoints{nullptr};

    // --- The rows that start in the frames a pull render hands out (see pull rendering). ---
    RowStart* rowStarts = nullptr;      // rowStartCapacity entries, the oldest first
    int32_t rowStartCapacity = 0;
    int32_t rowStartCount = 0;
    bool rowStartsDropped = false;      // more rows started than the list holds
    // The rows that start in the block last rendered, which the next call (or one after a seek inside
    // that block) hands out from: blockFrames entries, a block holds at most one row start per frame.
    RowStart* blockRowStarts = nullptr;
    int32_t blockRowStartCount = 0;

    // --- Device playback. ---
    int64_t* blockEndFrames = nullptr;        // blockCount: the song frame each block of the ring ends at
    int64_t ringFramesWritten = 0;            // frames written into the ring since the device started
    // With rerenderOnControl: the engine's state at the start of each block of the ring (its `frame` the
    // song frame) and the ring frame the block started at; else null.
    EngineCheckpoint* blockStates = nullptr;
    int64_t* blockRingFrames = nullptr;
    // Requests to the refill thread of such a player, from the thread that steers it: render the blocks not
    // yet taken again (a control changed); render silence and hold the song (paused); move the song to a
    // frame of the pass from an order and row (pendingSeekFrame -1: none; order and row written first).
    std::atomic<bool> rerenderRequested{false};
    std::atomic<bool> devicePaused{false};
    std::atomic<int32_t> pendingSeekOrder{0};
    std::atomic<int32_t> pendingSeekRow{0};
    std::atomic<int64_t> pendingSeekFrame{-1};
    bool renderingSilence = false;            // the refill thread renders paused blocks
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> mixing{false};
    std::atomic<bool> threadDone{true};
    AudioDevice* audioDevice = nullptr;
    AudioBuffer ringHeader = {};
    PlatformThread* refillThreadHandle = nullptr;
    bool renderingOffline = false;  // an offline render's buffers are in place and no device or thread runs

    // --- Events (events.h): the queue a host takes them from (players of the C interface only; it lives
    // as long as the player), each ring block's staged events, the block being rendered (-1: its events
    // are not staged), and in pull rendering the ring block's events already published. ---
    EventQueue* events = nullptr;
    StagedEvents* stagedEvents = nullptr;
    int32_t stagingBlock = -1;
    int32_t handedOutEvents = 0;
    // Where the pass as written ends (-1: not known) and the frames of each later pass, for the events.
    std::atomic<int64_t> passEndFrame{-1};
    std::atomic<int64_t> passRepeatFrames{-1};
    // A queued jump asked of the refill thread (jumpRequest: JUMP_REQUEST_*, written last).
    std::atomic<int32_t> pendingJumpOrder{0};
    std::atomic<int32_t> pendingJumpRow{0};
    std::atomic<int32_t> pendingJumpWhen{0};
    std::atomic<int32_t> jumpRequest{0};

    // --- Measurement hooks for the benchmarks; they change nothing that is rendered. ---
    // While true, renderBlock adds the frames of every run times the voices playing at its start.
    bool countMixedVoiceFrames = false;
    uint64_t mixedVoiceFrames = 0;
};

// The player behind the global interface (playSong, renderSong, getOrder, ...).
Player& defaultPlayer();

// Sets up a fresh player's voice pool and mixer path; the settings keep their built-in values.
void initPlayer(Player& player);

}  // namespace xmplayer
