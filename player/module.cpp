/*
 * Reference counting for a loaded module: retainModule adds a holder, and releaseModule drops one.
 * When the last holder goes, releaseModule frees each sample's data and record, the instrument
 * table, the stored instrument records, and the pattern cells and table, then destroys and frees
 * the module itself. startFromModule copies the loaded song into a song that plays it.
 */
#include "player/module.h"

#include <cstdlib>

namespace xmplayer {

void retainModule(const Module* module) {
    if (module) module->references.fetch_add(1, std::memory_order_relaxed);
}

void releaseModule(const Module* module) {
    // The acq_rel decrement lets only the caller that takes the count from 1 to 0 go on to free
    // the module.
    if (!module || module->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (module->instruments) {
        for (int32_t index = 0; index < module->song.instrumentCount; ++index) {
            const Instrument& instrument = module->instruments[index];
            for (int32_t slot = 0; slot < instrument.sampleCount; ++slot) {
                if (!instrument.samples[slot]) continue;
                free(instrument.samples[slot]->data);
                free(instrument.samples[slot]);
            }
        }
        free(module->instruments);
    }
    if (module->storedInstruments) {
        for (int32_t index = 0; index < module->song.instrumentCount; ++index)
            free(module->storedInstruments[index].samples);
        free(module->storedInstruments);
    }
    if (module->patterns) {
        for (int32_t index = 0; index < module->song.patternCount; ++index) free(module->patterns[index].cells);
        free(module->patterns);
    }
    // The tag is cleared before the memory is freed, so the record no longer carries MODULE_TAG.
    const_cast<Module*>(module)->tag = 0;
    module->~Module();
    free(const_cast<Module*>(module));
}

void startFromModule(Song& song, const Module& module) { song = module.song; }

}  // namespace xmplayer
