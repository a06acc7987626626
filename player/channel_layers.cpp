/*
 * Layers per-channel volumes, timed fades, panning offsets and instrument mutes over the gains the
 * voice update sets. The request functions write atomics in LayerControls and bump a change
 * counter. On the block side, takeChannelLayers copies them into ChannelLayerState when that
 * counter has moved. applyChannelLayers then rewrites each voice's left and right gains, and
 * advanceChannelFades moves running fades on by the frames just mixed. A volume request carries a
 * sequence number that is odd while it is being written, so the reader skips a volume and seconds
 * pair caught mid-write.
 */
#include "player/channel_layers.h"

#include <algorithm>
#include <cmath>

#include "player/mixer.h"
#include "player/player_record.h"
#include "player/song_position.h"

namespace xmplayer {

namespace {

// Layered panning is clamped to 0..255 before the gains are split.
constexpr int32_t MAX_PAN = 255;

// Requests are written and read like the shown position (block_renderer.cpp): each value stored with
// release after the odd sequence and loaded with acquire before the sequence is read again.
constexpr std::memory_order WRITE_ORDER = std::memory_order_release;
constexpr std::memory_order READ_ORDER = std::memory_order_acquire;

bool instrumentMuted(const ChannelLayerState& state, int32_t instrument) {
    if (instrument < 0 || instrument >= LAYER_INSTRUMENTS) return false;
    // Instruments are packed 32 to a word: instrument 37 is bit 5 of word 1.
    return (state.mutedInstruments[instrument / 32] >> (instrument % 32)) & 1u;
}

bool anyInstrumentMuted(const ChannelLayerState& state) {
    return std::any_of(std::begin(state.mutedInstruments), std::end(state.mutedInstruments),
                       [](uint32_t word) { return word != 0; });
}

bool channelNeutral(const ChannelLayer& layer) {
    // The comparisons are exact, so a volume of 0.999 or any running fade keeps the channel
    // layered.
    return layer.volume == 1.0 && layer.panOffset == 0 && layer.fadeSeconds == 0.0;
}

bool anyLayer(const ChannelLayerState& state) {
    return anyInstrumentMuted(state) ||
           std::any_of(std::begin(state.channels), std::end(state.channels),
                       [](const ChannelLayer& layer) { return !channelNeutral(layer); });
}

void bumpChanges(LayerControls& controls) { controls.changes.fetch_add(1, std::memory_order_release); }

// False when the request was being written: a later block takes it whole.
bool takeVolumeRequest(const ChannelVolumeRequest& request, ChannelLayer& layer) {
    const uint32_t before = request.sequence.load(READ_ORDER);
    // A request already taken counts as whole, so it never holds back takenChanges.
    if (before == layer.takenSequence) return true;
    // Odd: the writer is between its two sequence stores.
    if ((before & 1u) != 0) return false;
    const double volume = request.volume.load(READ_ORDER);
    const double seconds = request.seconds.load(READ_ORDER);
    // The sequence moved while the values were read, so they may belong to two different requests;
    // the caller retries on a later block.
    if (request.sequence.load(std::memory_order_relaxed) != before) return false;
    layer.takenSequence = before;
    // The fade starts from the current volume, even one left mid-fade. A fadeRate of 0 makes
    // advanceChannelFades start counting at its first rate without rescaling.
    if (seconds > 0.0) {
        layer.fadeFrom = layer.volume;
        layer.fadeTo = volume;
        layer.fadeSeconds = seconds;
        layer.fadeFrames = 0;
        layer.fadeRate = 0;
    } else {
        // An immediate volume cancels any running fade.
        layer.volume = volume;
        layer.fadeSeconds = 0.0;
    }
    return true;
}

// The gains the voice's volume and panning give (as the voice update sets them) with the channel's panning
// offset and volume: the panning moved and kept within 0..255, the gains scaled and truncated. A volume of 1
// with no offset gives the voice update's gains exactly.
void setLayeredGains(Voice& voice, const ChannelLayer& layer, bool muted) {
    // With a voice volume of 64, a pan of 128 and no offset, left = 8192/255 = 32 and right =
    // 8128/255 = 31; at a layer volume of 0.5 these become 16 and 15.
    const int32_t pan = std::clamp(voice.pan + layer.panOffset, 0, MAX_PAN);
    const int32_t left = voice.volume * pan / 255;
    const int32_t right = (255 - pan) * voice.volume / 255;
    const double scale = muted ? 0.0 : layer.volume;
    voice.volumeLeft = static_cast<int32_t>(static_cast<double>(left) * scale);
    voice.volumeRight = static_cast<int32_t>(static_cast<double>(right) * scale);
}

}  // namespace

void resetChannelLayers(LayerControls& controls, ChannelLayerState& state) {
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        ChannelVolumeRequest& request = controls.volumes[channel];
        request.sequence.store(0, std::memory_order_relaxed);
        request.volume.store(1.0, std::memory_order_relaxed);
        request.seconds.store(0.0, std::memory_order_relaxed);
        controls.panOffsets[channel].store(0, std::memory_order_relaxed);
    }
    for (std::atomic<uint32_t>& word : controls.mutedInstruments) word.store(0, std::memory_order_relaxed);
    controls.changes.store(0, std::memory_order_relaxed);
    // Resetting the controls and the state together keeps takenChanges and the sequence numbers
    // from pointing at requests that no longer exist.
    state = ChannelLayerState{};
}

void requestChannelVolume(LayerControls& controls, int32_t channel, double volume, double seconds) {
    ChannelVolumeRequest& request = controls.volumes[channel];
    const uint32_t sequence = request.sequence.load(std::memory_order_relaxed);
    // The sequence goes odd, the values are stored, then it goes even: 4 becomes 5, then 6.
    request.sequence.store(sequence + 1, std::memory_order_relaxed);
    request.volume.store(volume, WRITE_ORDER);
    request.seconds.store(seconds, WRITE_ORDER);
    request.sequence.store(sequence + 2, std::memory_order_release);
    bumpChanges(controls);
}

void setChannelPanOffset(LayerControls& controls, int32_t channel, double offset) {
    // The offset is scaled by LAYER_PAN_RANGE and rounded to whole pan steps, which
    // setLayeredGains adds to the voice's panning.
    controls.panOffsets[channel].store(static_cast<int32_t>(std::lround(offset * LAYER_PAN_RANGE)),
                                       std::memory_order_relaxed);
    bumpChanges(controls);
}

void setInstrumentMuted(LayerControls& controls, int32_t instrument, bool muted) {
    const uint32_t bit = uint32_t{1} << (instrument % 32);
    std::atomic<uint32_t>& word = controls.mutedInstruments[instrument / 32];
    if (muted) {
        word.fetch_or(bit, std::memory_order_relaxed);
    } else {
        word.fetch_and(~bit, std::memory_order_relaxed);
    }
    bumpChanges(controls);
}

void takeChannelLayers(const LayerControls& controls, ChannelLayerState& state, int32_t channels) {
    // Most blocks find nothing new: one load.
    const uint32_t changes = controls.changes.load(std::memory_order_acquire);
    if (changes == state.takenChanges) return;
    bool whole = true;
    bool fading = false;
    for (int32_t channel = 0; channel < channels && channel < CHANNEL_COUNT; ++channel) {
        ChannelLayer& layer = state.channels[channel];
        // The call comes before && whole, so every channel is taken even after an earlier one
        // failed.
        whole = takeVolumeRequest(controls.volumes[channel], layer) && whole;
        layer.panOffset = controls.panOffsets[channel].load(std::memory_order_relaxed);
        fading = fading || layer.fadeSeconds > 0.0;
    }
    for (int32_t word = 0; word < LAYER_INSTRUMENT_WORDS; ++word)
        state.mutedInstruments[word] = controls.mutedInstruments[word].load(std::memory_order_relaxed);
    // If a request was caught mid-write, takenChanges stays behind, and the next block scans
    // again.
    if (whole) state.takenChanges = changes;
    state.layered = anyLayer(state);
    state.fading = fading;
}

void applyChannelLayers(Player& player) {
    ChannelLayerState& state = player.layers;
    // The applied flag gives one more pass after layering ends, which writes the voice update's
    // own gains back through the neutral layers.
    if (!state.layered && !state.applied) return;
    const int32_t channels = activeChannelCount(player.song);
    for (int32_t channel = 0; channel < channels && channel < CHANNEL_COUNT; ++channel) {
        const Channel& played = player.channels[channel];
        if (played.voice == nullptr) continue;
        setLayeredGains(*played.voice, state.channels[channel], instrumentMuted(state, played.instrument));
    }
    state.applied = state.layered;
}

void advanceChannelFades(ChannelLayerState& state, int32_t frames, int32_t mixRate) {
    if (!state.fading || frames <= 0 || mixRate <= 0) return;
    bool fading = false;
    for (ChannelLayer& layer : state.channels) {
        if (layer.fadeSeconds <= 0.0) continue;
        // Frames are counted whole, so the fade ends on the frame its length says; a change of rate
        // carries the count over.
        if (layer.fadeRate != mixRate) {
            // Switching rates rescales the frames counted so far: 22050 frames at 44100 Hz become
            // 24000 at 48000 Hz, which is still half a second.
            if (layer.fadeRate > 0)
                layer.fadeFrames = static_cast<int64_t>(
                    std::llround(static_cast<double>(layer.fadeFrames) * mixRate / layer.fadeRate));
            layer.fadeRate = mixRate;
        }
        layer.fadeFrames += frames;
        const double elapsed = static_cast<double>(layer.fadeFrames) / mixRate;
        // A 0.5-second fade at 44100 Hz in 1024-frame blocks ends on the 22nd block (22528 frames,
        // 0.511 s). Halfway through a fade from 1 to 0, at 0.25 s, the volume is 0.5.
        if (elapsed >= layer.fadeSeconds) {
            layer.volume = layer.fadeTo;
            layer.fadeSeconds = 0.0;
            continue;
        }
        layer.volume = layer.fadeFrom + (layer.fadeTo - layer.fadeFrom) * (elapsed / layer.fadeSeconds);
        fading = true;
    }
    state.fading = fading;
    // Once every fade has ended, the channels may be neutral again, for example after fading back
    // to 1, so layered is worked out afresh.
    if (!fading) state.layered = anyLayer(state);
}

}  // namespace xmplayer
