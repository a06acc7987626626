/*
 * Builds an XM module in memory for the benchmarks, so they need no file. A helper fills looping
 * samples with a waveform, and four instruments are made from them. Two 64-row patterns over
 * BUILT_CHANNELS channels are added, and the order list alternates between them. buildXm then
 * turns the module into file bytes.
 */
#include "bench/busy_module.h"

#include <cmath>
#include <numbers>

#include "tests/support/xm_builder.h"

namespace xmplayer {

namespace {

// Fills `frames` samples with a sine plus a third harmonic at 0.3 weight, spanning exactly
// `cycles` periods (lead: 2048 frames, 8 cycles, so 256 frames per period). The sum never exceeds
// `amplitude` in magnitude, so 12000 fits int16.
XmSample loopedSample(const char* name, uint32_t frames, bool sixteenBit, uint8_t loopType, uint32_t loopStart,
                      double cycles, double amplitude) {
    XmSample sample;
    sample.name = name;
    sample.sixteenBit = sixteenBit;
    sample.pcm.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double phase = 2 * std::numbers::pi * cycles * i / frames;
        sample.pcm[i] = static_cast<int16_t>(amplitude * (0.7 * std::sin(phase) + 0.3 * std::sin(3 * phase)));
    }
    sample.loopStart = loopStart;
    // The loop always ends at the last frame; loopStart must not exceed `frames`, or this unsigned
    // length wraps.
    sample.loopLength = frames - loopStart;
    sample.loopType = loopType;
    return sample;
}

}  // namespace

std::vector<uint8_t> buildBusyModule(int orders) {
    XmModule module;
    module.name = "32 busy channels";
    module.channels = BUILT_CHANNELS;
    module.speed = 6;
    module.bpm = 125;
    module.orders.clear();
    // Orders alternate between patterns 0 and 1; for example, orders = 3 gives 0, 1, 0.
    for (int order = 0; order < orders; ++order) module.orders.push_back(static_cast<uint8_t>(order % 2));

    XmInstrument lead = simpleInstrument(loopedSample("lead", 2048, true, 1, 0, 8, 9000));
    XmInstrument pad = simpleInstrument(loopedSample("pad", 1500, false, 2, 300, 5, 90));
    pad.volumeEnvelope.points = {{0, 20}, {16, 64}, {48, 40}, {96, 48}};
    pad.volumeEnvelope.type = 1 | 2;
    pad.volumeEnvelope.sustain = 2;
    pad.vibratoType = 0;
    pad.vibratoDepth = 6;
    pad.vibratoRate = 12;
    pad.vibratoSweep = 8;
    XmInstrument bass = simpleInstrument(loopedSample("bass", 700, true, 2, 0, 2, 12000));
    XmInstrument bell = simpleInstrument(loopedSample("bell", 4000, false, 1, 1000, 31, 70));
    module.instruments = {lead, pad, bass, bell};

    const XmCell effects[] = {cell(0, 0, 0, 0x4, 0x46), cell(0, 0, 0, 0xA, 0x01), cell(0, 0, 0, 0x0, 0x37),
                              cell(0, 0, 0, 0x7, 0x34), cell(0, 0, 0, 0x1, 0x02), cell(0, 0, 0, 0x2, 0x03),
                              cell(0, 0, 0, 0x19, 0x21), cell(0, 0, 0, 0xA, 0x10)};
    for (int patternIndex = 0; patternIndex < 2; ++patternIndex) {
        XmPattern pattern;
        pattern.rows = 64;
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < BUILT_CHANNELS; ++channel) {
                // Channels are staggered: channel 3 starts notes on rows 13, 29, 45 and 61.
                const bool noteRow = (row + channel) % 16 == 0;
                if (noteRow) {
                    // Notes fall in 30..69. For example, channel 1, pattern 0, row 15 gives 30 +
                    // 22 = 52. Instruments cycle 1..4 across channels.
                    const uint8_t note = static_cast<uint8_t>(30 + (channel * 7 + patternIndex * 5 + row) % 40);
                    setCell(pattern, BUILT_CHANNELS, row, channel,
                            cell(note, static_cast<uint8_t>(1 + channel % 4), 0x10 + 40));
                } else {
                    // Adding patternIndex shifts each channel's effect by one in pattern 1.
                    setCell(pattern, BUILT_CHANNELS, row, channel, effects[(channel + patternIndex) % 8]);
                }
            }
        }
        module.patterns.push_back(pattern);
    }
    return buildXm(module);
}

}  // namespace xmplayer
