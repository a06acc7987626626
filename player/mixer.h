// Voices and the float mixer: linear interpolation (or nearest, cubic, windowed sinc), click-free gain
// ramps, forward and ping-pong loops, and the conversion of the float block to 16-bit PCM.
#pragma once

#include <cstdint>

#include "player/song.h"

struct xmplayer_player;

namespace xmplayer {

constexpr int32_t VOICE_POOL_SIZE = 256;
constexpr int32_t MIXED_VOICES = 64;  // voices 0..63 are mixed; channel i uses i and i + 32

constexpr int32_t VOICE_FORWARD = 1;
constexpr int32_t VOICE_BACKWARD = 2;

struct Voice {
    int32_t index;
    int32_t volume;  // 0..127 for channel volumes up to 64
    int32_t pan;     // 0..255
    uint32_t startOffset;
    const Sample* sample;  // null: idle
    int32_t volumeLeft;   // target gains on a scale of 255
    int32_t volumeRight;
    int32_t position;  // 32.32 play position
    uint32_t positionFraction;
    uint32_t stepFraction;  // 32.32 step
    uint32_t stepInteger;
    int32_t direction;
    int32_t rampTargetLeft;
    int32_t rampTargetRight;
    int32_t rampVolumeLeft;  // current gains times 256
    int32_t rampVolumeRight;
    float rampStepLeft;
    float rampStepRight;
    int32_t rampFramesLeft;
};

struct MixerKernels;

// How a voice's value between two sample frames is found. Linear is the mixer as it has always sounded;
// the others are choices of the player's host. The numbers are those of the C interface.
enum Interpolation : int32_t {
    INTERPOLATION_LINEAR = 0,   // two frames, weighted by the fraction
    INTERPOLATION_NEAREST = 1,  // the frame the position is in, unfiltered
    INTERPOLATION_CUBIC = 2,    // four frames
    INTERPOLATION_SINC = 3,     // eight frames, a windowed sinc that cuts lower for faster steps
};
constexpr int32_t INTERPOLATION_COUNT = 4;

// Builds what an interpolation needs before its first mix (the sinc's tables, once per process), so that
// no mix has to: whoever selects an interpolation for a player calls it first, outside any rendering.
void prepareInterpolation(int32_t interpolation);

// What the mixer takes from whoever owns the voices: the ramp length at the output rate, the path, and the
// channels not heard. The renderer sets the sizes with the rate, the path when asked, and the muted
// channels from its output controls once per block, so that a block is muted or heard as a whole.
struct MixerSettings {
    int32_t rampLength = 128;                // frames over which a change of gain is spread
    float invRampLength = 0.0078125f;        // 1 / rampLength, in single precision
    const MixerKernels* kernels = nullptr;   // the mixer path; null until the first mix takes the fastest
    uint32_t mutedChannels = 0;              // bit i: the voices of channel i move on unheard
    Interpolation interpolation = INTERPOLATION_LINEAR;
};

// Zeroes the VOICE_POOL_SIZE voices of a pool, then gives each its index and a step of 1.0.
void resetVoicePool(Voice* voices);

// Adds `frames` stereo frames of voices 0..63 of the pool into out (left, right; 16-bit scale) in voice
// order and advances them. Nothing for frames <= 0 or a null buffer. Whatever a voice holds, nothing
// outside Sample.data[0 .. length + 7] is read:
// - a voice whose sample has no data (dummySample) or breaks the loader's guarantees stops unread;
// - a step of 256.0 or more plays as the largest step below 256.0;
// - the frame before a loop that starts at 0 (position -1.xxx) reads frame 0's value as its own;
// - a run that would leave the data is cut short, and a position outside it stops the voice (neither
//   happens with a voice the engine set up).
// Uses the settings' ramp length, mixer path and interpolation (linear for a number outside the enum);
// the voices of muted channels move on without being heard. The interpolation changes only the values
// added: positions, loops, ramps and ends are the same with all of them. Taps that fall outside the played
// frames read what playback implies (see TapSource in mixer_kernels.h).
// One mix at a time per pool, on its rendering thread.
void mixVoices(MixerSettings& settings, Voice* voices, float* out, int32_t frames);
// Moves the voices on by `frames` frames exactly as mixVoices would (positions, loops, ramps, voices that
// end), without mixing anything.
void advanceVoices(MixerSettings& settings, Voice* voices, int32_t frames);
// Converts 2 * frames floats to 16-bit values, rounding to nearest (ties to even) and limiting to
// -32768..32767, through the settings' mixer path (the fastest without one). Nothing for frames <= 0 or a
// null pointer.
void floatToPcm16(const MixerSettings& settings, int16_t* dst, const float* src, int32_t frames);

// The ways of computing the mix and the conversion. All give the same bytes; they differ in speed.
enum MixerPath : int32_t {
    MIXER_PATH_REFERENCE = 0,  // the plain scalar loops: every voice mixed, every frame
    MIXER_PATH_BASELINE = 1,   // scalar mixing that skips runs at gain 0; SSE2 conversion on x86-64
    MIXER_PATH_AVX2 = 2,       // four frames at a time with AVX2, where the processor has it
    MIXER_PATH_AVX512 = 3,     // eight frames at a time with AVX-512F at constant gains, else as AVX2
    MIXER_PATH_WASM_SIMD = 4,  // four frames at a time with WebAssembly SIMD, in the wasm build that has it
};
// A new player mixes with the fastest path this processor runs.
bool mixerPathAvailable(MixerPath path);
MixerPath fastestMixerPath();
// Selects a path for the mixes and conversions that follow; false, and no change, when the processor cannot
// run it. Not while the settings' owner renders.
bool selectMixerPath(MixerSettings& settings, MixerPath path);
MixerPath selectedMixerPath(const MixerSettings& settings);

// The same for whole players, for the project's own tools that compare paths; defined with the players.
// The default player's (default_player.cpp):
bool selectMixerPath(MixerPath path);
MixerPath selectedMixerPath();
// The interpolation of the default player's mixes, from the next block it renders on (and for mixes of its
// voices called directly).
void selectInterpolation(Interpolation interpolation);
// A player of the C interface (xmplayer.h, c_interface.cpp); false also for null or while the player plays
// on the device.
bool selectMixerPath(xmplayer_player* player, MixerPath path);

}  // namespace xmplayer
