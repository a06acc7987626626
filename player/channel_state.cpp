#include "player/channel_state.h"

#include <algorithm>
#include <iterator>

#include "player/channel_steps.h"
#include "player/mixer.h"
#include "player/song.h"
#include "player/song_position.h"

namespace xmplayer {

namespace {

constexpr int32_t PARTNER_DISTANCE = 32;  // channel i plays through voice i and voice i + 32
constexpr double STEP_FRACTION_SCALE = 1.0 / 4294967296.0;  // the step's fraction counts 2^-32 frames

// The voice holds a sample with frames to play: a note the engine started and the mixer has not ended.
bool playsSample(const Voice& voice) { return voice.sample != nullptr && voice.sample->length > 0; }

// Heard in the block just mixed: a sample to play and a gain on either side, now or ramping away.
bool heard(const Voice& voice) {
    return playsSample(voice) &&
           (voice.volumeLeft | voice.volumeRight | voice.rampVolumeLeft | voice.rampVolumeRight) != 0;
}

// The slot of the instrument whose sample the voice plays: the one the note maps to, else any that holds
// it (a tone portamento or an instrument number without a note leaves the voice on an earlier choice);
// -1 when the instrument has none.
int8_t sampleSlot(const Instrument& instrument, const Channel& channel, const Sample* playing) {
    if (channel.note < NOTE_MAP_ENTRIES) {
        const uint8_t slot = instrument.noteSampleMap[channel.note];
        if (slot < MAX_INSTRUMENT_SAMPLES && instrument.samples[slot] == playing) return static_cast<int8_t>(slot);
    }
    const int32_t slots = std::clamp(instrument.sampleCount, 0, MAX_INSTRUMENT_SAMPLES);
    for (int32_t slot = 0; slot < slots; ++slot)
        if (instrument.samples[slot] == playing) return static_cast<int8_t>(slot);
    return -1;
}

// Note, instrument, sample slot and rate of the channel's current voice; none of them while it plays
// nothing.
void storePlaying(const Song& song, const Channel& channel, int32_t mixRate, ChannelState& state) {
    const Voice* voice = channel.voice;
    state.note = 0;
    state.instrument = 0;
    state.sample = -1;
    state.frequency = 0.0;
    if (voice == nullptr || !playsSample(*voice)) return;
    if (channel.note < NOTE_MAP_ENTRIES) state.note = static_cast<uint8_t>(channel.note + 1);
    if (channel.instrument < song.instrumentCount && song.instruments != nullptr) {
        state.instrument = static_cast<uint8_t>(channel.instrument + 1);
        state.sample = sampleSlot(song.instruments[channel.instrument], channel, voice->sample);
    }
    const double step = voice->stepInteger + voice->stepFraction * STEP_FRACTION_SCALE;
    state.frequency = step * mixRate;
}

// The tick being played at the end of a block. The song counts the tick it starts next; the one before
// it, or the row's last when it starts a row. A row that EEx repeats counts its ticks again from 0.
int32_t tickPlaying(const Song& song) {
    if (song.speed <= 0) return 0;
    return song.tick > 0 ? (song.tick - 1) % song.speed : song.speed - 1;
}

}  // namespace

void storeSongState(const Song& song, BlockStateRecord& record) {
    record.pattern = song.order >= 0 && song.order < MAX_ORDERS ? song.orderTable[song.order] : 0;
    record.speed = song.speed;
    record.tempo = song.bpm;
    record.tick = tickPlaying(song);
}

void storeChannelStates(const Song& song, const Channel* channels, const Voice* voices, uint32_t mutedChannels,
                        int32_t mixRate, BlockStateRecord& record) {
    const int32_t count = activeChannelCount(&song);
    const NoteCell* cells = currentRowCells(&song);
    for (int32_t index = 0; index < count; ++index) {
        const Channel& channel = channels[index];
        ChannelState& state = record.states[index];
        storePlaying(song, channel, mixRate, state);
        state.volume = static_cast<uint8_t>(std::clamp(channel.volume, 0, MAX_VOLUME));
        state.panning = static_cast<uint8_t>(std::clamp(channel.pan, 0, MAX_PAN));
        state.effect = cells ? cells[index].effect : 0;
        state.param = cells ? cells[index].param : 0;
        const bool muted = (mutedChannels >> index & 1u) != 0;
        state.sounding = !muted && (heard(voices[index]) || heard(voices[index + PARTNER_DISTANCE]));
    }
    record.channels = count;
}

void silenceChannelStates(BlockStateRecord& record) {
    std::fill(std::begin(record.levels), std::end(record.levels), 0);
    for (ChannelState& state : record.states) state.sounding = 0;
}

}  // namespace xmplayer
