// The block renderer: ticks the song and mixes its voices block by block into the player's ring, keeps each
// block's position, channel states and levels, and tells the queries which block is being heard. Device playback, the
// offline render and pull rendering all start, render and end through here.
#include "player/block_renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "player/channel_levels.h"
#include "player/checkpoints.h"
#include "player/events.h"
#include "player/channel_state.h"
#include "player/mixer.h"
#include "player/sequencer.h"
#include "player/song_position.h"
#include "player/voice_update.h"

namespace xmplayer {

namespace {

constexpr int32_t MIX_BUFFER_SLACK_BYTES = 256;

// The shown record as a sequence lock without fences: each value is stored with release after the odd
// sequence and loaded with acquire before the sequence is read again, so a reader that finds the sequence
// even and unchanged has read one block's values. A reader gives up after this many tries (a writer held
// up in the middle of a block) and keeps its last reading, each value of it whole.
constexpr std::memory_order WRITE_ORDER = std::memory_order_release;
constexpr std::memory_order READ_ORDER = std::memory_order_acquire;
constexpr int32_t SHOWN_READ_ATTEMPTS = 1000;

template <typename Read>
void readShown(const ShownPosition& shown, Read read) {
    for (int32_t attempt = 0; attempt < SHOWN_READ_ATTEMPTS; ++attempt) {
        const uint32_t before = shown.sequence.load(std::memory_order_acquire);
        read();
        if ((before & 1u) == 0 && shown.sequence.load(std::memory_order_relaxed) == before) return;
    }
}

template <typename T>
void freeAndForget(T*& allocation) {
    std::free(allocation);
    allocation = nullptr;
}

int32_t activeVoices(const Player& player) {
    int32_t count = 0;
    for (int32_t i = 0; i < MIXED_VOICES; ++i) count += player.voices[i].sample != nullptr;
    return count;
}

// Milliseconds a run of n frames adds to the song's time: single-precision 1/mixRate and 1000, double
// products, truncated. Truncating every run on its own makes the clock run about 5 % slow at bpm 125;
// the display shows this time, so it stays as it is.
int32_t runMilliseconds(const Player& player, int32_t frames) {
    return static_cast<int32_t>(static_cast<double>(frames) * player.invMixRate * 1000.0f);
}

// The block's records: where the song is, what its channels play and how loud they are.
void storeRecords(Player& player, int32_t block) {
    const Song& song = *player.song;
    PositionRecord& position = player.positionRecords[block];
    position.timeMs = song.timeMs;
    position.row = static_cast<uint8_t>(song.row);
    position.order = static_cast<uint8_t>(song.order);
    BlockStateRecord& state = player.stateRecords[block];
    storeSongState(song, state);
    storeChannelStates(song, player.channels, player.voices, player.mutedChannels.load(std::memory_order_relaxed),
                       player.mixRate, state);
    storeChannelLevels(player, state);
}

void swapLeftAndRight(int16_t* frames, int32_t count) {
    for (int32_t i = 0; i < count; ++i) std::swap(frames[2 * i], frames[2 * i + 1]);
}

// Notes a row that starts at `frame`, for the pull render's row queries: in the block's rows, and in the
// call's while there is room.
void noteRowStart(Player& player, int64_t frame) {
    if (!player.rowStarts || !player.blockRowStarts) return;
    const Song& song = *player.song;
    const RowStart row{song.order, song.row, frame};
    if (player.blockRowStartCount < player.blockFrames) player.blockRowStarts[player.blockRowStartCount++] = row;
    if (player.rowStartCount == player.rowStartCapacity) {
        player.rowStartsDropped = true;
        return;
    }
    player.rowStarts[player.rowStartCount++] = row;
}

// The factors as the host set them, for a song about to start afresh.
RenderTiming requestedTiming(const Player& player) {
    return RenderTiming{player.tempoFactor.load(std::memory_order_relaxed),
                        player.pitchFactor.load(std::memory_order_relaxed), false};
}

// `frameCount` frames of ticks and voices from the song's position: mixed into `mix` from its start, or with a
// null mix only moved on, exactly as mixing would move them, with the song clock. Runs end at tick starts
// and at the end of the frames.
void runFrames(Player& player, float* mix, int32_t frameCount) {
    // Read once per block: a channel muted or unmuted meanwhile is so from the next block on, as a whole,
    // and so is every render setting.
    player.mixer.mutedChannels = player.mutedChannels.load(std::memory_order_relaxed);
    takeRenderSettings(player);
    Song* song = player.song;
    int32_t done = 0;
    int32_t left = song->framesToTick;
    player.blockRowStartCount = 0;
    int32_t previousOrder = song->order;  // of the row playing, or before a row start of the row before
    while (done < frameCount) {
        // A tick starts when its first frame is about to be mixed, and the tempo it sets times that tick.
        if (left <= 0) {
            const bool rowStarts = song->tick == 0;
            if (song->tickHandler) song->tickHandler(player);
            if (rowStarts) {
                noteRowStart(player, player.renderedFrames + done);
                stageRowEvents(player, player.renderedFrames + done, previousOrder);
                previousOrder = song->order;
            }
            left = song->framesPerTick;
            // A tick without length would never let the block finish: let it fill the block instead.
            if (left <= 0) left = frameCount - done;
        }
        int32_t frames = std::min(left, frameCount - done);
        if (!mix) {
            advanceVoices(player.mixer, player.voices, frames);
        } else {
            if (player.countMixedVoiceFrames)
                player.mixedVoiceFrames += static_cast<uint64_t>(activeVoices(player)) * frames;
            mixVoices(player.mixer, player.voices, mix + static_cast<size_t>(done) * 2, frames);
        }
        done += frames;
        left -= frames;
        // Added in unsigned arithmetic: the clock wraps after 24.8 days instead of overflowing.
        song->timeMs = static_cast<int32_t>(static_cast<uint32_t>(song->timeMs) +
                                            static_cast<uint32_t>(runMilliseconds(player, frames)));
    }
    song->framesToTick = left;
}

// The ticks and voices of one block.
void runBlock(Player& player, float* mix) { runFrames(player, mix, player.blockFrames); }

// Stereo separation on the mixed block, as mid and side: each frame's side (half the difference of left
// and right) is scaled by percent / 100 around its mid (half their sum). Acting on the block rather than on
// each voice's panning keeps the voices, their gains and every saved engine state as they are, so a change
// is heard from the next block whatever the voices do and a checkpoint serves any separation. At 100 the
// block is not touched (the output stays as it is to the bit); at 0 both channels get the mid, equal to the
// bit; above 100 the output widens, and 16-bit output limits what goes past full scale.
void applySeparation(const Player& player, float* mix) {
    const int32_t percent = player.separation.load(std::memory_order_relaxed);
    if (percent == SEPARATION_NEUTRAL) return;
    const float width = static_cast<float>(percent) / static_cast<float>(SEPARATION_NEUTRAL);
    for (int32_t i = 0; i < player.blockFrames; ++i) {
        const float left = mix[2 * i];
        const float right = mix[2 * i + 1];
        const float mid = (left + right) * 0.5f;
        const float side = (left - right) * 0.5f * width;
        mix[2 * i] = mid + side;
        mix[2 * i + 1] = mid - side;
    }
}

// The master gain and a fade-out on the mixed block, which starts at frame `first`. At gain 1 outside a
// fade nothing is touched, so the output stays as it is to the bit.
void applyGain(const Player& player, float* mix, int64_t first) {
    const int32_t frames = player.blockFrames;
    const float gain = player.gain.load(std::memory_order_relaxed);
    const int64_t fadeStart = player.fadeStartFrame.load(std::memory_order_relaxed);
    const int64_t fadeEnd = player.fadeEndFrame.load(std::memory_order_relaxed);
    const int64_t end = player.endFrame.load(std::memory_order_relaxed);
    const bool fading = fadeEnd >= 0 && first + frames > fadeStart;
    const bool ending = end >= 0 && first + frames > end;
    if (gain == 1.0f && !fading && !ending) return;
    for (int32_t i = 0; i < frames; ++i) {
        float factor = gain;
        const int64_t frame = first + i;
        if (ending && frame >= end) {
            factor = 0.0f;  // the song has ended: what the device plays on is silence
        } else if (fading && frame >= fadeStart) {
            const int64_t left = fadeEnd - frame;
            const double length = static_cast<double>(fadeEnd - fadeStart);
            factor = left <= 0 ? 0.0f : static_cast<float>(gain * (static_cast<double>(left) / length));
        }
        mix[2 * i] *= factor;
        mix[2 * i + 1] *= factor;
    }
}

}  // namespace

void takeRenderSettings(Player& player) {
    player.mixer.interpolation = static_cast<Interpolation>(player.interpolation.load(std::memory_order_relaxed));
    const RenderTiming wanted = requestedTiming(player);
    RenderTiming& timing = player.timing;
    if (wanted.tempoFactor == timing.tempoFactor && wanted.pitchFactor == timing.pitchFactor) return;
    const double oldTempo = timing.tempoFactor;
    const bool pitchChanged = wanted.pitchFactor != timing.pitchFactor;
    timing.tempoFactor = wanted.tempoFactor;
    timing.pitchFactor = wanted.pitchFactor;
    if (!player.song) return;
    timing.mixedFactors = true;
    if (wanted.tempoFactor != oldTempo)
        retimeSong(player.song, player.mixRate, oldTempo, player.mixRate, wanted.tempoFactor);
    if (pitchChanged) retuneVoices(player);
}

void computeDerivedSizes(Player& player) {
    player.invMixRate = static_cast<float>(1.0 / player.mixRate);
    player.blockFrames = blockFramesAt(player.mixRate);
    player.ringFrames = (player.bufferLengthMs / 20) * player.blockFrames * 2;
    player.blockCount = player.blockFrames > 0 ? player.ringFrames / player.blockFrames : 0;
    player.mixer.rampLength = player.mixRate * 128 / 44100;
    player.mixer.invRampLength = static_cast<float>(1.0 / static_cast<uint32_t>(player.mixer.rampLength));
}

int32_t blockFramesAt(int32_t mixRate) { return (mixRate * 20 / 1000 + 3) & ~3; }

bool resetForPlayback(Player& player, Song* song) {
    computeDerivedSizes(player);
    if (player.blockFrames <= 0 || player.ringFrames <= 0 || player.blockCount <= 0) return false;
    resetVoicePool(player.voices);
    player.song = song;
    player.timing = requestedTiming(player);
    if (player.songAtStart) copyPlaybackFields(*song, *player.songAtStart);
    resetPlaybackState(player);
    startSongAt(song, player.startOrder, player.startRow);
    cancelJump(player.jump);
    player.renderedFrames = 0;
    player.shownFrames = 0;
    return true;
}

void restartSongAt(Player& player, int32_t order, int32_t row) {
    if (player.songAtStart) copyPlaybackFields(*player.song, *player.songAtStart);
    resetVoicePool(player.voices);
    player.timing = requestedTiming(player);
    resetPlaybackState(player);
    startSongAt(player.song, order, row);
    cancelJump(player.jump);
    player.startOrder = order;
    player.startRow = row;
    player.renderedFrames = 0;
}

bool allocateRecords(Player& player) {
    const auto count = static_cast<size_t>(player.blockCount);
    player.positionRecords = static_cast<PositionRecord*>(std::calloc(count, sizeof(PositionRecord)));
    player.stateRecords = static_cast<BlockStateRecord*>(std::calloc(count, sizeof(BlockStateRecord)));
    player.blockEndFrames = static_cast<int64_t*>(std::calloc(count, sizeof(int64_t)));
    return player.positionRecords != nullptr && player.stateRecords != nullptr && player.blockEndFrames != nullptr &&
           allocateStagedEvents(player);
}

bool allocateRing(Player& player) {
    player.ringBuffer = static_cast<int16_t*>(std::calloc(static_cast<size_t>(player.ringFrames), BYTES_PER_FRAME));
    return player.ringBuffer != nullptr;
}

// Two floats per frame of one block (every block is mixed there), starting at the first 16-byte boundary
// of an allocation with room to spare.
bool allocateMixBuffer(Player& player) {
    size_t bytes = static_cast<size_t>(player.blockFrames) * 2 * sizeof(float) + MIX_BUFFER_SLACK_BYTES;
    player.mixAllocation = std::calloc(1, bytes);
    if (!player.mixAllocation) return false;
    player.mixBuffer =
        reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(player.mixAllocation) + 15) & ~uintptr_t{15});
    return true;
}

void releaseRenderBuffers(Player& player) {
    freeAndForget(player.mixAllocation);
    player.mixBuffer = nullptr;
    freeAndForget(player.ringBuffer);
    player.song = nullptr;
    freeAndForget(player.positionRecords);
    freeAndForget(player.blockEndFrames);
    freeAndForget(player.blockStates);
    freeAndForget(player.blockRingFrames);
    freeAndForget(player.stateRecords);
    freeAndForget(player.rowStarts);
    player.rowStartCapacity = 0;
    player.rowStartCount = 0;
    freeAndForget(player.blockRowStarts);
    player.blockRowStartCount = 0;
    freeAndForget(player.pullBlockState);
    freeStagedEvents(player);
    player.fillBlock = 0;
    clearShown(player);
    player.renderingOffline = false;
    player.pullMode = false;
    player.pullOffset = 0;
}

void renderBlock(Player& player) {
    Song* song = player.song;
    // Only ever called with the buffers in place; the test keeps a stray call from touching memory that
    // is not there.
    if (!song || !player.ringBuffer || !player.mixBuffer || !player.positionRecords || !player.stateRecords ||
        !player.blockEndFrames)
        return;
    const int32_t blockFrames = player.blockFrames;
    const int32_t block = player.fillBlock;
    int16_t* pcm = player.ringBuffer + static_cast<size_t>(block) * blockFrames * 2;
    if (player.renderingSilence) {
        // Paused: silence, and the song stays where it is.
        beginBlockEvents(player, block);
        player.stagingBlock = -1;
        std::memset(pcm, 0, static_cast<size_t>(blockFrames) * BYTES_PER_FRAME);
        storeRecords(player, block);
        silenceChannelStates(player.stateRecords[block]);
    } else {
        // Every block is mixed in the same buffer: it stays in the first-level cache.
        float* mix = player.mixBuffer;
        std::fill(mix, mix + static_cast<size_t>(blockFrames) * 2, 0.0f);
        beginBlockEvents(player, block);
        runBlock(player, mix);
        stageEndEvent(player, player.renderedFrames, blockFrames);
        player.stagingBlock = -1;
        applySeparation(player, mix);
        applyGain(player, mix, player.renderedFrames);
        storeRecords(player, block);
        floatToPcm16(player.mixer, pcm, mix, blockFrames);
        if (player.swapStereo) swapLeftAndRight(pcm, blockFrames);
        player.renderedFrames += blockFrames;
    }
    player.blockEndFrames[block] = player.renderedFrames;
    player.ringFramesWritten += blockFrames;
    player.fillBlock = nextBlock(player, block);
    player.pullBlockCurrent = true;
}

void skipBlock(Player& player) {
    if (!player.song) return;
    runBlock(player, nullptr);
    player.renderedFrames += player.blockFrames;
    player.pullBlockCurrent = false;
}

void skipFrames(Player& player, int32_t frames) {
    if (!player.song || frames <= 0) return;
    runFrames(player, nullptr, frames);
    player.renderedFrames += frames;
    player.pullBlockCurrent = false;
}

int32_t nextBlock(const Player& player, int32_t block) { return block + 1 == player.blockCount ? 0 : block + 1; }

void showBlock(Player& player, int32_t block, int64_t framesAtEnd) {
    player.shownBlock.store(block, std::memory_order_relaxed);
    player.shownFrames = framesAtEnd;
    const PositionRecord& position = player.positionRecords[block];
    const BlockStateRecord& state = player.stateRecords[block];
    ShownPosition& shown = player.shown;
    const uint32_t sequence = shown.sequence.load(std::memory_order_relaxed);
    shown.sequence.store(sequence + 1, std::memory_order_relaxed);
    shown.order.store(position.order, WRITE_ORDER);
    shown.row.store(position.row, WRITE_ORDER);
    shown.timeMs.store(position.timeMs, WRITE_ORDER);
    shown.frame.store(framesAtEnd, WRITE_ORDER);
    shown.seconds.store(static_cast<double>(framesAtEnd) / player.mixRate, WRITE_ORDER);
    shown.pattern.store(state.pattern, WRITE_ORDER);
    shown.speed.store(state.speed, WRITE_ORDER);
    shown.tempo.store(state.tempo, WRITE_ORDER);
    shown.tick.store(state.tick, WRITE_ORDER);
    for (int32_t channel = 0; channel < state.channels; ++channel) {
        const ChannelState& channelState = state.states[channel];
        uint64_t fields = 0;
        std::memcpy(&fields, &channelState, CHANNEL_STATE_FIELD_BYTES);
        shown.levels[channel].store(state.levels[channel], WRITE_ORDER);
        shown.channelFields[channel].store(fields, WRITE_ORDER);
        shown.frequencies[channel].store(channelState.frequency, WRITE_ORDER);
    }
    shown.channels.store(state.channels, WRITE_ORDER);
    shown.sequence.store(sequence + 2, std::memory_order_release);
    if (!player.pullMode) publishBlockEvents(player, block);
}

void clearShown(Player& player) {
    player.shownBlock.store(0, std::memory_order_relaxed);
    ShownPosition& shown = player.shown;
    const uint32_t sequence = shown.sequence.load(std::memory_order_relaxed);
    shown.sequence.store(sequence + 1, std::memory_order_relaxed);
    shown.order.store(0, WRITE_ORDER);
    shown.row.store(0, WRITE_ORDER);
    shown.timeMs.store(0, WRITE_ORDER);
    shown.frame.store(0, WRITE_ORDER);
    shown.seconds.store(0.0, WRITE_ORDER);
    shown.pattern.store(0, WRITE_ORDER);
    shown.speed.store(0, WRITE_ORDER);
    shown.tempo.store(0, WRITE_ORDER);
    shown.tick.store(0, WRITE_ORDER);
    shown.channels.store(0, WRITE_ORDER);
    shown.sequence.store(sequence + 2, std::memory_order_release);
}

PositionRecord shownPosition(const Player& player) {
    PositionRecord record{};
    record.order = static_cast<uint8_t>(player.shown.order.load(std::memory_order_relaxed));
    record.row = static_cast<uint8_t>(player.shown.row.load(std::memory_order_relaxed));
    record.timeMs = player.shown.timeMs.load(std::memory_order_relaxed);
    return record;
}

int64_t shownFrame(const Player& player) { return player.shown.frame.load(std::memory_order_relaxed); }

int32_t shownChannelLevels(const Player& player, uint16_t* levels, int32_t capacity) {
    if (capacity < 0 || (capacity > 0 && !levels)) return 0;
    const int32_t channels = player.shown.channels.load(std::memory_order_relaxed);
    for (int32_t channel = 0; channel < channels && channel < capacity; ++channel)
        levels[channel] = player.shown.levels[channel].load(std::memory_order_relaxed);
    return channels;
}

ShownSong shownSong(const Player& player) {
    const ShownPosition& shown = player.shown;
    ShownSong song{};
    readShown(shown, [&] {
        song.order = shown.order.load(READ_ORDER);
        song.row = shown.row.load(READ_ORDER);
        song.timeMs = shown.timeMs.load(READ_ORDER);
        song.frame = shown.frame.load(READ_ORDER);
        song.seconds = shown.seconds.load(READ_ORDER);
        song.pattern = shown.pattern.load(READ_ORDER);
        song.speed = shown.speed.load(READ_ORDER);
        song.tempo = shown.tempo.load(READ_ORDER);
        song.tick = shown.tick.load(READ_ORDER);
    });
    return song;
}

int32_t shownChannelStates(const Player& player, ChannelState* states, uint16_t* levels) {
    const ShownPosition& shown = player.shown;
    int32_t channels = 0;
    readShown(shown, [&] {
        channels = std::clamp(shown.channels.load(READ_ORDER), 0, CHANNEL_COUNT);
        for (int32_t channel = 0; channel < channels; ++channel) {
            const uint64_t fields = shown.channelFields[channel].load(READ_ORDER);
            std::memcpy(&states[channel], &fields, CHANNEL_STATE_FIELD_BYTES);
            states[channel].frequency = shown.frequencies[channel].load(READ_ORDER);
            levels[channel] = shown.levels[channel].load(READ_ORDER);
        }
    });
    return channels;
}

}  // namespace xmplayer
