#include "player/modulators.h"

#include <cmath>

namespace xmplayer {

namespace {

// Vibrato and tremolo sine: 2 * pos * this is pos * pi / 32, slightly short of it, so the peak at
// pos 16 comes out as 255 rather than 256.
constexpr double vibratoSineStep = 0.049087375;
// Auto-vibrato sine: pos * this is pos * 2 pi / 256. Stored in single precision, used in double.
constexpr float autoVibratoSineStep = 0.024543688f;

constexpr int32_t WAVE_SINE = 0;
constexpr int32_t WAVE_RAMP = 1;

int32_t vibratoSine(int32_t pos) { return static_cast<int32_t>(std::fabs(256.0 * std::sin(2.0 * pos * vibratoSineStep))); }

int32_t autoVibratoSine(int32_t pos) {
    return static_cast<int32_t>(64.0 * std::sin(pos * static_cast<double>(autoVibratoSineStep)));
}

// The sine values of every position a channel's 8-bit vibrato or tremolo position and its auto-vibrato
// position (0..255) can hold, computed once at start-up by the functions above, so they are the values a
// call per tick would give; a position outside a table is computed as it comes.
constexpr int32_t SINE_TABLE_SIZE = 256;
constexpr int32_t VIBRATO_TABLE_FIRST = -128;

struct SineTables {
    int16_t vibrato[SINE_TABLE_SIZE];     // positions -128..127
    int8_t autoVibrato[SINE_TABLE_SIZE];  // positions 0..255
};

SineTables computeSineTables() {
    SineTables tables{};
    for (int32_t i = 0; i < SINE_TABLE_SIZE; ++i) {
        tables.vibrato[i] = static_cast<int16_t>(vibratoSine(i + VIBRATO_TABLE_FIRST));
        tables.autoVibrato[i] = static_cast<int8_t>(autoVibratoSine(i));
    }
    return tables;
}

const SineTables sineTables = computeSineTables();

// Envelope values are 16.16; a segment's delta and the running value wrap like 32-bit registers, so that a
// file with values far above 64 cannot make the arithmetic undefined.
int32_t wrapToInt32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

int32_t envelopeFixed(uint16_t pointValue) { return wrapToInt32(static_cast<int64_t>(pointValue) << 16); }

// The position must stay in -32..31; the step past 31 folds back by a whole period of 64.
int8_t advancePosition(int8_t pos, uint8_t speed) {
    int32_t next = pos + speed;
    if (next > 31) next -= 64;
    return static_cast<int8_t>(next);
}

}  // namespace

int32_t vibratoWaveValue(int32_t waveform, int32_t pos) {
    if (waveform == WAVE_SINE) {
        const int32_t index = pos - VIBRATO_TABLE_FIRST;
        return index >= 0 && index < SINE_TABLE_SIZE ? sineTables.vibrato[index] : vibratoSine(pos);
    }
    if (waveform == WAVE_RAMP) {
        int32_t ramp = (8 * pos) & 0xFF;
        return pos < 0 ? 255 - ramp : ramp;
    }
    return 255;  // square
}

int32_t autoVibratoWaveValue(uint8_t type, int32_t pos) {
    switch (type) {
        case 0:
            return pos >= 0 && pos < SINE_TABLE_SIZE ? sineTables.autoVibrato[pos] : autoVibratoSine(pos);
        case 1:
            return pos < 128 ? 64 : -64;
        case 2:
            return (128 - ((pos + 128) & 0xFF)) >> 1;
        case 3:
            return (128 - ((384 - pos) & 0xFF)) >> 1;
        default:
            // The format defines types 0 to 3 only; an unknown type leaves the pitch alone rather than
            // guessing at a waveform (the sweep and position still move, as for a known type).
            return 0;
    }
}

// Bounds for any byte values an instrument may hold: the point count is limited to the record's 20 points,
// and point indices at or past that count (loop start, loop end, sustain, or a point index set from
// outside) name no point. A loop whose start names no point is not taken, a sustain index past the points
// never holds, and a point index outside the points counts as past the last point: the value keeps still.
// Since the last point always ends the step, the segment start reads point P + 1 only while P + 1 < N.
void envelopeStep(EnvelopeState* state, EnvelopeShape shape, bool keyOff) {
    const EnvelopePoint* points = shape.points;
    const int32_t count = shape.pointCount < ENVELOPE_POINTS ? shape.pointCount : ENVELOPE_POINTS;
    int32_t p = state->point;

    const bool onPoints = p >= 0 && p < count;
    if (onPoints && state->tick == points[p].tick) {
        if ((shape.type & ENVELOPE_LOOP) && p == shape.loopEnd && shape.loopStart < count) {
            p = shape.loopStart;
            state->tick = points[p].tick;
        }
        if (p == count - 1) {
            state->point = p;
            state->out = points[p].value;
            state->stopped = 1;
            return;
        }
        if ((shape.type & ENVELOPE_SUSTAIN) && p == shape.sustain && !keyOff) {
            state->point = p;
            state->out = points[p].value;
            return;
        }
        // Each segment starts exactly on its first point's value, so truncated deltas never accumulate.
        const int32_t ticks = points[p + 1].tick - points[p].tick;
        const int32_t rise = wrapToInt32(static_cast<int64_t>(envelopeFixed(points[p + 1].value)) -
                                         envelopeFixed(points[p].value));
        state->delta = ticks == 0 ? 0 : wrapToInt32(static_cast<int64_t>(rise) / ticks);
        state->value = envelopeFixed(points[p].value);
        state->point = p + 1;
    } else if (onPoints) {
        state->value = wrapToInt32(static_cast<int64_t>(state->value) + state->delta);
    }

    state->out = state->value >> 16;
    state->tick = wrapToInt32(static_cast<int64_t>(state->tick) + 1);
}

void vibratoStep(Channel* channel) {
    const int32_t pos = channel->vibratoPos;
    const int32_t wave = vibratoWaveValue(channel->waveControl & 0x03, pos);
    const int32_t depth = ((wave * channel->vibratoDepth) >> 5) & ~3;
    channel->periodOffset = pos >= 0 ? -depth : depth;
    channel->updateFlags |= UPDATE_FREQUENCY;
}

void vibratoAdvance(Channel* channel) {
    channel->vibratoPos = advancePosition(channel->vibratoPos, channel->vibratoSpeed);
}

void tremoloStep(Channel* channel) {
    const int32_t pos = channel->tremoloPos;
    // Tremolo waveform 3 is a sine, where the vibrato's waveform 3 is a square.
    int32_t waveform = (channel->waveControl >> 4) & 0x03;
    if (waveform == 3) waveform = WAVE_SINE;
    int32_t change = (vibratoWaveValue(waveform, pos) * channel->tremoloDepth) >> 6;

    const int32_t volume = channel->volume;
    if (pos >= 0) {
        if (volume + change > 64) change = 64 - volume;
        channel->volumeOffset = change;
    } else {
        if (volume - change < 0) change = volume;
        channel->volumeOffset = -change;
    }
    channel->tremoloPos = advancePosition(channel->tremoloPos, channel->tremoloSpeed);
    channel->updateFlags |= UPDATE_VOLUME;
}

void tremorStep(Channel* channel) {
    if (channel->tremorCount >= channel->tremorOn) channel->volumeOffset = -channel->volume;
    int32_t count = channel->tremorCount + 1;
    if (count >= channel->tremorOn + channel->tremorOff) count = 0;
    channel->tremorCount = static_cast<uint8_t>(count);
    channel->updateFlags |= UPDATE_VOLUME;
}

void autoVibratoStep(Channel* channel, const Instrument* instrument) {
    if (instrument == nullptr) instrument = &dummyInstrument;
    int32_t amount = autoVibratoWaveValue(instrument->vibratoType, channel->autoVibratoPos) * instrument->vibratoDepth;
    // The sweep counter is read before it moves: the first step after a reset adds nothing.
    if (instrument->vibratoSweep != 0) amount = amount * channel->autoVibratoSweep / instrument->vibratoSweep;
    channel->periodOffset += amount >> 6;

    channel->autoVibratoSweep += 1;
    if (channel->autoVibratoSweep > instrument->vibratoSweep) channel->autoVibratoSweep = instrument->vibratoSweep;

    channel->autoVibratoPos += instrument->vibratoRate;
    if (channel->autoVibratoPos > 255) channel->autoVibratoPos -= 256;
    channel->updateFlags |= UPDATE_FREQUENCY;
}

}  // namespace xmplayer
