// Channel layers: what a host lays over the song's channels while it plays. A volume (0..1) and a panning
// offset per channel, instruments muted, and fades of channel volumes over a stretch of music. They act on
// the gains of each channel's voice, after the song has set them, so the song plays on as written; the
// mixer's gain ramp glides every change. At their neutral values nothing here touches a voice.
//
// The host's thread writes LayerControls; the rendering thread takes them up at each block's start into
// ChannelLayerState, which is engine state (a fade moves on as the music plays) and is saved with the
// engine's state at block starts (checkpoints.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "player/channel.h"

namespace xmplayer {

struct Player;

constexpr int32_t LAYER_INSTRUMENTS = 128;  // instruments a song may have, each mutable
constexpr int32_t LAYER_INSTRUMENT_WORDS = LAYER_INSTRUMENTS / 32;
constexpr int32_t LAYER_PAN_RANGE = 255;  // an offset of 1 moves the panning this far on its 0..255 scale

// What the host last asked of one channel's volume: go to `volume` over `seconds` of music (0: at once).
// The host writes it as a sequence lock (odd while written); the renderer takes a new one up at a block's
// start, and reads it again at a later block when it finds it half written.
struct ChannelVolumeRequest {
    std::atomic<uint32_t> sequence{0};
    std::atomic<double> volume{1.0};
    std::atomic<double> seconds{0.0};
};

// The host's side of the layers: written by the steering thread, read at a block's start when `changes`
// has moved since the renderer last took them all up.
struct LayerControls {
    std::atomic<uint32_t> changes{0};  // one up after every change the host makes
    ChannelVolumeRequest volumes[CHANNEL_COUNT];
    std::atomic<int32_t> panOffsets[CHANNEL_COUNT] = {};  // -255..255, added to the voice's panning
    std::atomic<uint32_t> mutedInstruments[LAYER_INSTRUMENT_WORDS] = {};  // bit i of word w: instrument 32w + i
};

// One channel's volume layer as rendering has it.
struct ChannelLayer {
    uint32_t takenSequence = 0;  // the host's request this state follows
    double volume = 1.0;         // 0..1, applied to the voice's gains
    double fadeFrom = 1.0;       // a fade runs from fadeFrom to fadeTo over fadeSeconds; fadeSeconds 0: none
    double fadeTo = 1.0;
    double fadeSeconds = 0.0;
    int64_t fadeFrames = 0;  // frames of the fade played, at fadeRate (0: none yet)
    int32_t fadeRate = 0;
    int32_t panOffset = 0;  // as taken at the block's start
};

// The layers as rendering has them: engine state.
struct ChannelLayerState {
    ChannelLayer channels[CHANNEL_COUNT] = {};
    uint32_t mutedInstruments[LAYER_INSTRUMENT_WORDS] = {};
    uint32_t takenChanges = 0;  // LayerControls.changes when everything was last taken up
    bool layered = false;  // some layer is away from its neutral value, so the voices' gains are set here
    bool applied = false;  // the gains were last set here: once more at neutral puts them back as the song has them
    bool fading = false;   // some channel's fade runs
};

// Everything neutral, host side and engine side: on a load and an unload (not while the player renders).
void resetChannelLayers(LayerControls& controls, ChannelLayerState& state);

// The host's side, from the steering thread; the caller has checked the arguments. A volume request
// replaces the channel's fade; seconds 0 sets the volume at once (still glided by the mixer's ramp).
void requestChannelVolume(LayerControls& controls, int32_t channel, double volume, double seconds);
void setChannelPanOffset(LayerControls& controls, int32_t channel, double offset);
void setInstrumentMuted(LayerControls& controls, int32_t instrument, bool muted);  // 0-based

// At a block's start, on the rendering thread: takes up what the host asked since the last block, for the
// song's `channels`.
void takeChannelLayers(const LayerControls& controls, ChannelLayerState& state, int32_t channels);
// Sets the gains of the song channels' voices from their volume and panning and the layers; nothing while
// every layer is neutral and was so when last applied. Called at a block's start and after every tick.
void applyChannelLayers(Player& player);
// Moves the running fades on by `frames` frames of music at `mixRate`.
void advanceChannelFades(ChannelLayerState& state, int32_t frames, int32_t mixRate);

}  // namespace xmplayer
