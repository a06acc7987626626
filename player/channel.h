// The channel record: what one of the song's channels holds from tick to tick (note, instrument, period,
// volume, panning, envelope positions, effect memories), and the flags that tell the voice update what to
// take over at the end of a tick.
#pragma once

#include <cstdint>

namespace xmplayer {

struct Voice;

constexpr int32_t CHANNEL_COUNT = 32;

// What updateVoice must take over from the channel at the end of the tick.
constexpr uint8_t UPDATE_FREQUENCY = 0x01;
constexpr uint8_t UPDATE_VOLUME = 0x02;
constexpr uint8_t UPDATE_PAN = 0x04;
constexpr uint8_t UPDATE_TRIGGER = 0x08;
constexpr uint8_t UPDATE_REWIND = 0x20;

// How far a channel has run one of its note's envelopes (volume or panning). The points belong to the
// instrument; each channel keeps its own position in them.
struct EnvelopeState {
    int32_t tick;     // the envelope's clock: one up per step, back on a loop, frozen while a sustain holds
    int32_t point;    // the next point to reach; while a sustain holds, the point held
    int32_t value;    // 16.16
    int32_t out;      // what the voice update reads: volume 0..64, or panning 0..64 centred on 32
    int32_t delta;    // 16.16 per tick, the running segment's slope
    uint8_t stopped;  // the last point is reached; the envelope steps skip it from then on
};

struct Channel {
    uint8_t note;          // 0-based note that selects the sample
    uint8_t updateFlags;
    Voice* voice;          // voice i or its partner i + 32
    int32_t period;
    int32_t volume;        // 0..64; set volume stores up to 255
    int32_t pan;           // 0..255; volume-column slides may leave this range
    int32_t volumeOffset;  // this tick's tremolo or tremor change
    int32_t periodOffset;  // this tick's vibrato, arpeggio and auto-vibrato offset
    int64_t voiceRate;     // Hz the voice's step was last set from, before the pitch factor; 0: none yet
    EnvelopeState volumeEnvelopeState;
    EnvelopeState panEnvelopeState;
    int32_t fadeoutVolume;  // 0..65536
    int32_t autoVibratoPos;
    int32_t autoVibratoSweep;
    uint8_t keyOff;
    uint8_t instrument;  // 0-based; not below Song.instrumentCount means dummyInstrument
    uint8_t realNote;
    int32_t notePeriod;
    uint8_t lastEffect;
    int32_t sampleOffsetMemory;
    uint8_t portaDownMemory;
    uint8_t portaUpMemory;
    uint8_t xfinePortaDownMemory;
    uint8_t xfinePortaUpMemory;
    uint8_t volumeSlideMemory;
    uint8_t panSlideMemory;
    uint8_t retrigVolumeMode;
    uint8_t retrigInterval;
    int32_t portaTarget;
    uint8_t portaSpeed;
    int8_t vibratoPos;
    uint8_t vibratoSpeed;
    uint8_t vibratoDepth;
    int8_t tremoloPos;
    uint8_t tremoloSpeed;
    uint8_t tremoloDepth;
    uint8_t tremorCount;
    uint8_t tremorOn;
    uint8_t tremorOff;
    int32_t loopRow;
    int32_t loopCount;
    uint8_t waveControl;
    uint8_t fineVolumeSlideMemory;
    uint8_t finePortaUpMemory;
    uint8_t finePortaDownMemory;
};

}  // namespace xmplayer
