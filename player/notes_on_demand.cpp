/*
 * Plays notes the host asks for on extra channels beside the song's. Host threads number each
 * start or release with an atomic counter and write it into a ring slot guarded by a sequence
 * stamp. On each tick the rendering thread reads the requests in number order and turns each into
 * a cell for one extra channel. It then steps every channel that has played a note with the same
 * row and tick functions as the song's. saveExtraChannels and restoreExtraChannels copy the
 * channels, their two voices and the applied-request count per block, so blocks rendered again
 * take the same requests again.
 */
#include "player/notes_on_demand.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "xmplayer/xmplayer.h"
#include "player/channel_steps.h"
#include "player/effects.h"
#include "player/player_record.h"
#include "player/row.h"
#include "player/voice_update.h"

namespace xmplayer {

namespace {

constexpr int32_t HIGHEST_NOTE = 96;
constexpr uint8_t VOLUME_COLUMN_SET = 0x10;  // volume-column bytes 0x10..0x50 set the volume 0..64

// --- The request ring. ---

void writeRequest(NoteRequests& requests, NoteRequestKind kind, int32_t id, int32_t instrument, int32_t note,
                  double volume, double panning) {
    // Each writer gets its own number even when several write at once. Request 300 lands in slot
    // 300 % 256 = 44, over request 44.
    const uint64_t number = requests.reserved.fetch_add(1, std::memory_order_relaxed);
    NoteRequest& slot = requests.slots[number % NOTE_REQUEST_SLOTS];
    // The stamp is zeroed first, with the release fence before the fields, so a reader that
    // catches any new field sees a changed stamp when it looks again.
    slot.sequence.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.kind.store(kind, std::memory_order_relaxed);
    slot.id.store(id, std::memory_order_relaxed);
    slot.instrument.store(instrument, std::memory_order_relaxed);
    slot.note.store(note, std::memory_order_relaxed);
    slot.volume.store(volume, std::memory_order_relaxed);
    slot.panning.store(panning, std::memory_order_relaxed);
    // Stamped number + 1, so that 0 keeps meaning "being written": request 0 is stamped 1.
    slot.sequence.store(number + 1, std::memory_order_release);
}

// A request as the rendering thread reads it.
struct ReadRequest {
    int32_t kind;
    int32_t id;
    int32_t instrument;
    int32_t note;
    double volume;
    double panning;
};

enum class SlotState { READ, NOT_YET, LOST };

// Reads request `number`: NOT_YET while it is not (fully) written, LOST when a later request took its slot.
SlotState readRequest(const NoteRequests& requests, uint64_t number, ReadRequest& out) {
    const NoteRequest& slot = requests.slots[number % NOTE_REQUEST_SLOTS];
    const uint64_t before = slot.sequence.load(std::memory_order_acquire);
    // A stamp below number + 1 is an older request still in the slot, as when reading 300 finds
    // request 44's stamp 45. A stamp above it means a later request has taken the slot.
    if (before == 0 || before < number + 1) return SlotState::NOT_YET;
    if (before > number + 1) return SlotState::LOST;
    out.kind = slot.kind.load(std::memory_order_relaxed);
    out.id = slot.id.load(std::memory_order_relaxed);
    out.instrument = slot.instrument.load(std::memory_order_relaxed);
    out.note = slot.note.load(std::memory_order_relaxed);
    out.volume = slot.volume.load(std::memory_order_relaxed);
    out.panning = slot.panning.load(std::memory_order_relaxed);
    // The fence keeps the field loads before the second stamp load; an unchanged stamp means no
    // writer touched the slot in between.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t after = slot.sequence.load(std::memory_order_relaxed);
    if (after == before) return SlotState::READ;
    // Rewritten while read: by a later request (this one is lost), or a writer has only begun.
    return after == 0 || after > number + 1 ? SlotState::LOST : SlotState::NOT_YET;
}

// --- The channels. ---

const Instrument* instrumentOf(const Song* song, int32_t instrument) {
    // Requests count instruments from 1 and channels from 0; the probe lets a request use the very
    // lookup the song's channels use.
    Channel probe{};
    probe.instrument = static_cast<uint8_t>(instrument - 1);
    return channelInstrument(song, &probe);
}

const Sample* sampleOf(const Instrument* instrument, int32_t note) {
    Channel probe{};
    probe.note = static_cast<uint8_t>(note - 1);
    return channelSample(instrument, &probe);
}

// Whether the channel's note is over: never started, its sample has ended, or its release has faded it out
// (or cut it, without a volume envelope).
bool noteEnded(const Player& player, const ExtraChannel& extra) {
    const Channel& channel = extra.channel;
    if (extra.noteId == 0 || channel.voice == nullptr || channel.voice->sample == nullptr) return true;
    if (!channel.keyOff) return false;
    // A keyed-off note is over once its fadeout reaches 0, or at once when the instrument has no
    // volume envelope.
    if (channel.fadeoutVolume == 0) return true;
    return !(channelInstrument(player.song, &channel)->volumeType & ENVELOPE_ON);
}

// The cells of this tick: a channel with one takes it as a row's first tick.
struct TickCells {
    NoteCell cells[EXTRA_CHANNELS_MAX];
    bool given[EXTRA_CHANNELS_MAX];
};

// The channel a new note takes: the first whose note is over (and that has no cell yet in this tick), else
// the one with the oldest note.
int32_t channelForNote(const Player& player, const TickCells& tick) {
    const ExtraChannels& extras = player.extras;
    int32_t oldest = 0;
    // Four playing channels started by requests 7, 3, 9 and 5 give channel 1. A cleared channel
    // counts as ended, so it is taken before any of them.
    for (int32_t i = 0; i < player.extraChannels; ++i) {
        if (!tick.given[i] && noteEnded(player, extras.channels[i])) return i;
        if (extras.channels[i].startedBy < extras.channels[oldest].startedBy) oldest = i;
    }
    return oldest;
}

// -1 when no channel holds the id any more, as when a later note took its channel; the release is
// then dropped.
int32_t channelOfNote(const Player& player, int32_t id) {
    for (int32_t i = 0; i < player.extraChannels; ++i)
        if (player.extras.channels[i].noteId == id) return i;
    return -1;
}

// The cell that starts a note: its volume as a volume-column byte and its panning as a set-panning effect,
// each only when it changes what the sample gives, so that a note at volume 1 and panning 0 is started by
// the very cell a pattern would hold.
NoteCell startCell(const Song* song, const ReadRequest& request) {
    NoteCell cell{static_cast<uint8_t>(request.note), static_cast<uint8_t>(request.instrument), 0, 0, 0};
    const Sample* sample = sampleOf(instrumentOf(song, request.instrument), request.note);
    // A volume of exactly 1 leaves the column empty. Otherwise the sample's volume is scaled and
    // rounded, capped at MAX_VOLUME: 48 at 0.5 gives 24, written as 0x10 + 24 = 0x28.
    if (request.volume != 1.0) {
        const auto volume = static_cast<int32_t>(std::lround(sample->volume * request.volume));
        cell.volume = static_cast<uint8_t>(VOLUME_COLUMN_SET + std::min(volume, MAX_VOLUME));
    }
    if (request.panning != 0.0) {
        // The offset, scaled to the pan range, is added to the sample's pan and clamped to
        // 0..MAX_PAN.
        const long pan = std::lround(sample->pan + request.panning * MAX_PAN);
        cell.effect = EFFECT_SET_PAN;
        cell.param = static_cast<uint8_t>(std::min<long>(std::max<long>(pan, 0), MAX_PAN));
    }
    return cell;
}

const NoteCell emptyCell{0, 0, 0, 0, 0};
const NoteCell keyOffCell{NOTE_KEY_OFF, 0, 0, 0, 0};

void takeRequest(Player& player, const ReadRequest& request, uint64_t number, TickCells& tick) {
    ExtraChannels& extras = player.extras;
    if (request.kind == NOTE_REQUEST_PLAY) {
        const int32_t i = channelForNote(player, tick);
        tick.cells[i] = startCell(player.song, request);
        tick.given[i] = true;
        extras.channels[i].noteId = request.id;
        extras.channels[i].startedBy = number;
        // Cleared so that a release deferred for the channel's previous note does not key off the
        // new one.
        extras.channels[i].releaseNext = 0;
        return;
    }
    const int32_t i = channelOfNote(player, request.id);
    if (i < 0) return;
    if (tick.given[i]) {
        // A release of a note started in this same tick is deferred; tickExtraChannels keys it off
        // on the next tick.
        extras.channels[i].releaseNext = 1;  // started in this tick: one cell per tick
        return;
    }
    if (noteEnded(player, extras.channels[i])) return;
    tick.cells[i] = keyOffCell;
    tick.given[i] = true;
}

void takeRequests(Player& player, TickCells& tick) {
    ExtraChannels& extras = player.extras;
    // Only requests numbered before this load are taken; later ones wait for the next tick.
    const uint64_t reserved = player.noteRequests.reserved.load(std::memory_order_acquire);
    while (extras.appliedRequests < reserved) {
        ReadRequest request{};
        const SlotState state = readRequest(player.noteRequests, extras.appliedRequests, request);
        // A request still being written stops the loop, so the ones behind it are not taken out of
        // order. A lost request is passed over.
        if (state == SlotState::NOT_YET) break;
        if (state == SlotState::READ) takeRequest(player, request, extras.appliedRequests, tick);
        ++extras.appliedRequests;
    }
}

Voice* voiceAt(ExtraChannels& extras, int32_t channel, bool partner) {
    return &extras.voices[channel + (partner ? EXTRA_CHANNELS_MAX : 0)];
}

}  // namespace

int queueNoteStart(Player& player, const Song& song, int32_t instrument, int32_t note, double volume, double panning,
                   int32_t* id) {
    // The ranges are written as negated conditions, so a NaN volume or panning fails them too.
    if (instrument < 1 || instrument > song.instrumentCount || note < 1 || note > HIGHEST_NOTE ||
        !(volume >= 0.0 && volume <= 1.0) || !(panning >= -1.0 && panning <= 1.0))
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Ids start at 1, so 0 can mean "no note" in ExtraChannel.
    const int32_t given = player.noteRequests.nextId.fetch_add(1, std::memory_order_relaxed);
    writeRequest(player.noteRequests, NOTE_REQUEST_PLAY, given, instrument, note, volume, panning);
    if (id) *id = given;
    return XMPLAYER_OK;
}

int queueNoteRelease(Player& player, int32_t id) {
    // An id at or above nextId was never handed out. A release of a note that has already ended is
    // still queued, and is ignored when taken.
    if (id < 1 || id >= player.noteRequests.nextId.load(std::memory_order_relaxed))
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    writeRequest(player.noteRequests, NOTE_REQUEST_RELEASE, id, 0, 0, 0.0, 0.0);
    return XMPLAYER_OK;
}

void clearExtraChannels(Player& player) {
    ExtraChannels& extras = player.extras;
    // Zeroing sets every noteId to 0, so ticks skip every channel until a new note. It also nulls
    // the voice pointers, which the last loop sets again.
    std::memset(extras.channels, 0, sizeof extras.channels);
    for (int32_t i = 0; i < MIXED_VOICES; ++i) {
        extras.voices[i] = Voice{};
        extras.voices[i].index = i;
        extras.voices[i].stepInteger = 1;
    }
    for (int32_t i = 0; i < EXTRA_CHANNELS_MAX; ++i) extras.channels[i].channel.voice = voiceAt(extras, i, false);
}

void dropNotes(Player& player) {
    clearExtraChannels(player);
    // Raising the applied count to the reserved count skips every queued request. nextId is
    // untouched, so ids go on counting.
    player.extras.appliedRequests = player.noteRequests.reserved.load(std::memory_order_acquire);
}

void tickExtraChannels(Player& player, bool rowTick) {
    if (player.extraChannels <= 0 || player.song == nullptr) return;
    TickCells tick{};
    takeRequests(player, tick);
    bool positionJumpMark = false;
    for (int32_t i = 0; i < player.extraChannels; ++i) {
        ExtraChannel& extra = player.extras.channels[i];
        if (extra.noteId == 0) continue;  // never played since the start: nothing to step
        // A deferred release becomes this tick's key-off, unless a new request already gave the
        // channel a cell.
        if (!tick.given[i] && extra.releaseNext) {
            tick.cells[i] = keyOffCell;
            tick.given[i] = true;
            extra.releaseNext = 0;
        }
        if (tick.given[i]) {
            // A cell is taken as a row's first tick, even between the song's rows.
            processChannelRow(player, &extra.channel, &tick.cells[i], &positionJumpMark);
        } else if (rowTick) {
            processChannelRow(player, &extra.channel, &emptyCell, &positionJumpMark);
        } else {
            updateChannelTick(player, &extra.channel, &emptyCell);
        }
    }
}

void mixExtraChannels(Player& player, float* mix, int32_t frames) {
    if (player.extraChannels <= 0) return;
    // The song's mutes name the song's channels; the extra channels are always heard.
    MixerSettings settings = player.mixer;
    // A copy, so the song's mute mask stays in player.mixer.
    settings.mutedChannels = 0;
    mixVoices(settings, player.extras.voices, mix, frames);
}

void retuneExtraChannels(Player& player) {
    for (int32_t i = 0; i < player.extraChannels; ++i) retuneChannel(player, player.extras.channels[i].channel);
}

bool allocateExtraChannelSaves(Player& player, int32_t blocks) {
    if (player.extraChannels <= 0) return true;
    const auto count = static_cast<size_t>(blocks);
    ExtraChannelSaves& saves = player.extraSaves;
    saves.channels = static_cast<SavedExtraChannel*>(
        std::calloc(count * static_cast<size_t>(player.extraChannels), sizeof(SavedExtraChannel)));
    saves.appliedRequests = static_cast<uint64_t*>(std::calloc(count, sizeof(uint64_t)));
    // After a partial failure the allocation that succeeded stays until freeExtraChannelSaves
    // frees both.
    return saves.channels != nullptr && saves.appliedRequests != nullptr;
}

void freeExtraChannelSaves(Player& player) {
    std::free(player.extraSaves.channels);
    std::free(player.extraSaves.appliedRequests);
    player.extraSaves = ExtraChannelSaves{};
}

void saveExtraChannels(Player& player, int32_t block) {
    ExtraChannelSaves& saves = player.extraSaves;
    if (!saves.channels || !saves.appliedRequests) return;
    ExtraChannels& extras = player.extras;
    saves.appliedRequests[block] = extras.appliedRequests;
    SavedExtraChannel* saved = saves.channels + static_cast<size_t>(block) * player.extraChannels;
    for (int32_t i = 0; i < player.extraChannels; ++i) {
        saved[i].extra = extras.channels[i];
        saved[i].voices[0] = *voiceAt(extras, i, false);
        saved[i].voices[1] = *voiceAt(extras, i, true);
        // The pointer is kept as a flag, because restoring rebuilds it to point into
        // extras.voices.
        saved[i].partnerPlays = extras.channels[i].channel.voice == voiceAt(extras, i, true);
    }
}

void restoreExtraChannels(Player& player, int32_t block) {
    ExtraChannelSaves& saves = player.extraSaves;
    if (!saves.channels || !saves.appliedRequests) return;
    ExtraChannels& extras = player.extras;
    // Rewinding the count makes the requests taken since this block began be taken again; any the
    // ring has overwritten since then read as lost.
    extras.appliedRequests = saves.appliedRequests[block];
    const SavedExtraChannel* saved = saves.channels + static_cast<size_t>(block) * player.extraChannels;
    for (int32_t i = 0; i < player.extraChannels; ++i) {
        extras.channels[i] = saved[i].extra;
        *voiceAt(extras, i, false) = saved[i].voices[0];
        *voiceAt(extras, i, true) = saved[i].voices[1];
        extras.channels[i].channel.voice = voiceAt(extras, i, saved[i].partnerPlays != 0);
    }
}

}  // namespace xmplayer
