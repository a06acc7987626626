#include "player/song.h"

#include <cstdlib>

namespace xmplayer {

namespace {

// Visits every sample of the song with its running number.
template <typename Visit>
void forEachSample(const Song* song, Visit visit) {
    int64_t number = 0;
    for (int32_t i = 0; song->instruments && i < song->instrumentCount; ++i)
        for (int32_t slot = 0; slot < song->instruments[i].sampleCount; ++slot)
            visit(*song->instruments[i].samples[slot], number++);
}

}  // namespace

int64_t sampleSlotsInUse(const Song* song) {
    int64_t slots = 0;
    for (int32_t i = 0; song->instruments && i < song->instrumentCount; ++i) slots += song->instruments[i].sampleCount;
    return slots;
}

void copyPlaybackFields(Song& to, const Song& from) {
    to.framesToTick = from.framesToTick;
    to.framesPerTick = from.framesPerTick;
    to.globalVolume = from.globalVolume;
    to.globalVolumeSlideMemory = from.globalVolumeSlideMemory;
    to.tick = from.tick;
    to.speed = from.speed;
    to.bpm = from.bpm;
    to.row = from.row;
    to.order = from.order;
    to.patternDelay = from.patternDelay;
    to.nextRow = from.nextRow;
    to.nextOrder = from.nextOrder;
    to.timeMs = from.timeMs;
}

void saveSampleFinetunes(const Song* song, int8_t* finetunes) {
    forEachSample(song, [finetunes](const Sample& sample, int64_t number) { finetunes[number] = sample.finetune; });
}

void restoreSampleFinetunes(Song* song, const int8_t* finetunes) {
    forEachSample(song, [finetunes](Sample& sample, int64_t number) { sample.finetune = finetunes[number]; });
}

SongSnapshot* takeSongSnapshot(const Song* song) {
    auto* snapshot = static_cast<SongSnapshot*>(calloc(1, sizeof(SongSnapshot)));
    if (!snapshot) return nullptr;
    snapshot->finetunes = static_cast<int8_t*>(calloc(static_cast<size_t>(sampleSlotsInUse(song)) + 1, 1));
    if (!snapshot->finetunes) {
        free(snapshot);
        return nullptr;
    }
    snapshot->song = *song;
    saveSampleFinetunes(song, snapshot->finetunes);
    return snapshot;
}

void restoreSongSnapshot(Song* song, const SongSnapshot* snapshot) {
    copyPlaybackFields(*song, snapshot->song);
    restoreSampleFinetunes(song, snapshot->finetunes);
}

void freeSongSnapshot(SongSnapshot* snapshot) {
    if (!snapshot) return;
    free(snapshot->finetunes);
    free(snapshot);
}

Sample dummySample{};
Instrument dummyInstrument{};

}  // namespace xmplayer
