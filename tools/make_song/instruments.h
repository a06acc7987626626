// The song's instruments: the synthesised samples with their envelopes, auto-vibrato and fadeout.
#pragma once

#include <vector>

#include "tests/support/xm_builder.h"

namespace song {

// Instrument numbers as pattern cells name them (1-based, in the order of instruments()).
enum InstrumentNumber : uint8_t {
    KickDrum = 1,
    SnareDrum,
    HiHat,
    CrashCymbal,
    BassSynth,
    LeadSynth,
    LeadEcho,
    PadSynth,
    ChipSynth,
    BellSynth,
};

std::vector<XmInstrument> instruments();

}  // namespace song
