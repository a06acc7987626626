/*
 * Copies the state that playing a song changes, and keeps each song's E5x finetune changes in the
 * song's own table, indexed by the sample's finetuneSlot, so the module's samples stay unwritten.
 */
#include "player/song.h"

#include <cstring>

namespace xmplayer {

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
    // sizeof on the array copies all FINETUNE_SLOTS entries, one byte each.
    std::memcpy(to.sampleFinetunes, from.sampleFinetunes, sizeof to.sampleFinetunes);
}

int32_t sampleFinetune(const Song& song, const Sample& sample) {
    // A slot of -1 falls back to the finetune loaded into the sample.
    return sample.finetuneSlot >= 0 ? song.sampleFinetunes[sample.finetuneSlot] : sample.finetune;
}

void setSampleFinetune(Song& song, const Sample& sample, int8_t finetune) {
    // For a sample with slot -1 the change is dropped, so later reads still return its loaded
    // finetune.
    if (sample.finetuneSlot >= 0) song.sampleFinetunes[sample.finetuneSlot] = finetune;
}

// finetuneSlot -1 keeps every song's finetune table untouched for this sample.
Sample dummySample{nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};
Instrument dummyInstrument{};

}  // namespace xmplayer
