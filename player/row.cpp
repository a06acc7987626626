#include "player/row.h"

#include "player/channel_steps.h"
#include "player/effects.h"
#include "player/modulators.h"
#include "player/player_record.h"
#include "player/song_position.h"
#include "player/voice_update.h"

namespace xmplayer {

namespace {

// Linear table: 64 period units per semitone, 768 per octave, note 0 at this period.
constexpr int32_t LINEAR_NOTE0_PERIOD = 7680;
constexpr int32_t LINEAR_SEMITONE = 64;

bool isNote(uint8_t note) { return note != 0 && note != NOTE_KEY_OFF; }

bool isTonePortamento(const NoteCell* cell) {
    return cell->effect == EFFECT_TONE_PORTA || cell->effect == EFFECT_TONE_PORTA_VOLUME_SLIDE;
}

int32_t periodOfNote(const Song* song, int32_t realNote, int32_t finetune) {
    if (song->flags & SONG_FLAG_LINEAR_TABLE) {
        return LINEAR_NOTE0_PERIOD - LINEAR_SEMITONE * realNote - finetune / 2;
    }
    return notePeriod(realNote, finetune);
}

// The cell's instrument and note. A tone portamento slides toward the cell's note on the instrument already playing, so
// it takes up neither.
void takeInstrumentAndNote(Channel* channel, const NoteCell* cell) {
    if (isTonePortamento(cell)) return;
    if (cell->instrument != 0) channel->instrument = static_cast<uint8_t>(cell->instrument - 1);
    if (isNote(cell->note)) channel->note = static_cast<uint8_t>(cell->note - 1);
}

// Start of the channel's row: the tremolo carry-over, the tick's fresh flags and the note's period.
void startChannelRow(const Song* song, Channel* channel, const NoteCell* cell, const Sample* sample) {
    // When a tremolo ends, the offset of its last tick stays in the volume: songs rely on that level.
    if (channel->lastEffect == EFFECT_TREMOLO && cell->effect != EFFECT_TREMOLO) {
        channel->volume += channel->volumeOffset;
    }
    channel->volumeOffset = 0;
    channel->updateFlags = 0;
    channel->lastEffect = cell->effect;
    if (isNote(cell->note)) {
        channel->realNote = static_cast<uint8_t>(cell->note - 1 + sample->relativeNote);
        channel->notePeriod = periodOfNote(song, channel->realNote, sampleFinetune(*song, *sample));
        if (!isTonePortamento(cell)) channel->period = channel->notePeriod;
        channel->updateFlags = UPDATE_TRIGGER;
    }
    channel->periodOffset = 0;
    channel->updateFlags |= UPDATE_FREQUENCY | UPDATE_VOLUME;
}

// The key release, then the envelopes and the fadeout.
void releaseAndStepEnvelopes(Channel* channel, const NoteCell* cell, const Instrument* instrument) {
    if (cell->note == NOTE_KEY_OFF || cell->effect == EFFECT_KEY_OFF) channel->keyOff = 1;
    stepVolumeEnvelope(channel, instrument);
    // Without a volume envelope nothing would ever fade the note, so the key-off silences it at once.
    if (!(instrument->volumeType & ENVELOPE_ON) && channel->keyOff) channel->volumeEnvelopeState.out = 0;
    stepPanEnvelope(channel, instrument);
    stepFadeout(channel, instrument);
}

}  // namespace

void processChannelRow(Player& player, Channel* channel, const NoteCell* cell, bool* positionJumpMark) {
    Song* song = player.song;
    takeInstrumentAndNote(channel, cell);
    const Instrument* instrument = channelInstrument(song, channel);
    const Sample* sample = channelSample(instrument, channel);
    EffectContext context{&player,        song,            channel,      cell,      instrument,
                          sample,         channel->period, channel->volume, channel->pan, positionJumpMark};
    startChannelRow(song, channel, cell, sample);
    // An instrument number resets the channel even under a tone portamento and even without a note.
    if (cell->instrument != 0) resetChannelToSample(channel, sample);
    if (cell->volume != 0) volumeColumnRow(channel, cell->volume);
    releaseAndStepEnvelopes(channel, cell, instrument);
    applyRowEffect(&context);
    autoVibratoStep(channel, instrument);
    updateVoice(player, channel, sample);
}

void processRow(Player& player) {
    Song* song = player.song;
    if (song == nullptr) return;
    song->nextOrder = -1;
    song->nextRow = -1;
    bool positionJumpMark = false;
    const NoteCell* cells = currentRowCells(song);
    if (cells == nullptr) return;
    const int32_t channels = activeChannelCount(song);
    for (int32_t i = 0; i < channels; ++i) processChannelRow(player, &player.channels[i], &cells[i], &positionJumpMark);
}

}  // namespace xmplayer
