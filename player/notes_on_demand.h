// Notes on demand: channels beside the song's on which the host plays notes of the song's instruments.
// Each extra channel is a Channel stepped with the song's ticks by the same row and tick functions as the
// song's channels, and plays through a voice pool of its own, mixed after the song's voices. The host's
// requests come from another thread through a ring of request slots; the rendering thread takes them up
// at the next tick it mixes.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/channel.h"
#include "player/mixer.h"

namespace xmplayer {

struct Player;
struct Song;

constexpr int32_t EXTRA_CHANNELS_MAX = 32;
// Requests kept for taking up: a request is read again when device playback renders its blocks again, so
// the ring holds more than a ring of blocks is likely to see. A request overwritten before it was read is
// lost (never misread).
constexpr int32_t NOTE_REQUEST_SLOTS = 256;

enum NoteRequestKind : int32_t { NOTE_REQUEST_PLAY = 1, NOTE_REQUEST_RELEASE = 2 };

// One request in its slot. `sequence` is the request's number plus one once its fields are written and 0
// while they are being written, so a reader that finds it the same before and after reading the fields
// has read one request whole.
struct NoteRequest {
    std::atomic<uint64_t> sequence{0};
    std::atomic<int32_t> kind{0};
    std::atomic<int32_t> id{0};
    std::atomic<int32_t> instrument{0};  // from 1
    std::atomic<int32_t> note{0};        // 1..96
    std::atomic<double> volume{1.0};     // 0..1, scales the sample's volume
    std::atomic<double> panning{0.0};    // -1..1, an offset to the sample's panning
};

// The requests, written by the host's threads and read by the rendering thread.
struct NoteRequests {
    NoteRequest slots[NOTE_REQUEST_SLOTS];
    std::atomic<uint64_t> reserved{0};  // requests numbered so far
    std::atomic<int32_t> nextId{1};     // the id the next note gets
};

struct ExtraChannel {
    Channel channel;       // its voice is one of ExtraChannels.voices
    int32_t noteId;        // the note it plays or played last; 0: none since it was cleared
    uint64_t startedBy;    // the number of the request that started the note: lower is older
    uint8_t releaseNext;   // a release came in the tick the note started: it is keyed off on the next
};

// What the extra channels hold from tick to tick; the rendering thread's. A device player keeps it at each
// block start (ExtraChannelSaves), so that rendering the blocks again keeps the notes as they were.
struct ExtraChannels {
    ExtraChannel channels[EXTRA_CHANNELS_MAX];
    Voice voices[MIXED_VOICES];  // extra channel i plays voice i or its partner i + 32
    uint64_t appliedRequests;    // requests taken up so far, counted from the first
};

// One extra channel at a block's start, with its two voices.
struct SavedExtraChannel {
    ExtraChannel extra;
    Voice voices[2];      // voice i and i + 32
    uint8_t partnerPlays; // the channel plays voice i + 32
};

// The extra channels at the start of each block of a device ring: `channels` holds Player.extraChannels
// entries per block, so the copies are as large as the channels the player has.
struct ExtraChannelSaves {
    SavedExtraChannel* channels = nullptr;
    uint64_t* appliedRequests = nullptr;
};

// --- The host's side. ---
// Queues a note of `instrument` (from 1) of the song; checks every argument against it.
// XMPLAYER_OK, or XMPLAYER_ERROR_INVALID_ARGUMENT with nothing queued.
int queueNoteStart(Player& player, const Song& song, int32_t instrument, int32_t note, double volume, double panning,
                   int32_t* id);
// Queues the release of note `id`; XMPLAYER_ERROR_INVALID_ARGUMENT for an id never given.
int queueNoteRelease(Player& player, int32_t id);

// --- The rendering thread's side. ---
// Ends every note at once and gives the voices their pool indices; requests not yet taken up stay queued.
void clearExtraChannels(Player& player);
// Ends every note and forgets the requests not yet taken up (the ids go on counting). Only while nothing
// renders.
void dropNotes(Player& player);
// One tick of the extra channels, after the song's: the requests queued since, then every channel that
// has played a note, as the song's channels step on a row's first tick (`rowTick`) or a later one.
void tickExtraChannels(Player& player, bool rowTick);
// Mixes `frames` frames of the extra channels' voices into `mix` after the song's, which they add to.
void mixExtraChannels(Player& player, float* mix, int32_t frames);
// Sets the steps of the extra channels' voices again, as retuneVoices does for the song's.
void retuneExtraChannels(Player& player);

// --- Saved states of a device ring. ---
bool allocateExtraChannelSaves(Player& player, int32_t blocks);
void freeExtraChannelSaves(Player& player);
void saveExtraChannels(Player& player, int32_t block);
void restoreExtraChannels(Player& player, int32_t block);

}  // namespace xmplayer
