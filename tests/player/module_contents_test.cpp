// Reading the module through the C interface: the order list, the patterns' cells, the instruments with
// their envelopes, the samples' header values and their decoded frames, as the file stores them. A built
// module checks each field by value; a small walker of its own reads every module's bytes (the built one
// and the corpus) and expects what the interface returns. Bad arguments are refused with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/xm_builder.h"
#include "xmplayer/xmplayer.h"

namespace {

namespace fs = std::filesystem;

// Lets std::unique_ptr hand a loaded module back to xmplayer_module_release, so a test that stops
// early on a failed ASSERT still releases its module.
struct ModuleDeleter {
    void operator()(xmplayer_module* module) const { xmplayer_module_release(module); }
};
using ModulePtr = std::unique_ptr<xmplayer_module, ModuleDeleter>;

// A failed load counts as a non-fatal test failure and still returns. The result wraps whatever
// the loader left in the pointer, which starts as nullptr, so callers ASSERT_TRUE on it before any
// other call.
ModulePtr loadModule(const std::vector<uint8_t>& bytes) {
    xmplayer_module* module = nullptr;
    EXPECT_EQ(xmplayer_module_load_memory(bytes.data(), bytes.size(), &module, nullptr), XMPLAYER_OK);
    return ModulePtr(module);
}

// A row holds one cell per channel. A range of n rows therefore needs n * CHANNELS cells: for
// example, 4 rows need 8 cells, which the "capacity short by one" case below relies on.
constexpr int CHANNELS = 2;

// Takes the points by value and moves them into the builder's envelope. The remaining four bytes
// are written exactly as given, so the tests can expect them back unchanged.
XmEnvelope envelope(std::vector<std::array<uint16_t, 2>> points, uint8_t type, uint8_t sustain, uint8_t loopStart,
                    uint8_t loopEnd) {
    XmEnvelope built;
    built.points = std::move(points);
    built.type = type;
    built.sustain = sustain;
    built.loopStart = loopStart;
    built.loopEnd = loopEnd;
    return built;
}

// Two patterns stored, the order list naming a fourth; an instrument with an 8-bit and a 16-bit sample
// whose values wrap in the delta coding and whose loops the engine changes, and one without samples.
XmModule contentsModule() {
    XmModule module;
    module.channels = CHANNELS;
    // The highest order is 3 but only two patterns are stored. Patterns 2 and 3 must still exist,
    // with 64 empty rows, as the first test expects.
    module.orders = {1, 0, 3};
    XmPattern first;
    first.rows = 4;
    // The arguments after the channel count are row and then channel. This cell is row 0, channel
    // 0.
    setCell(first, CHANNELS, 0, 0, cell(49, 1, 0x40, 0x0F, 0x06));
    // Note 97 alone, at row 1, channel 1. It is read back as cells[1] of a two-row read that
    // starts at row 1.
    setCell(first, CHANNELS, 1, 1, cell(97));
    setCell(first, CHANNELS, 3, 0, cell(96, 2, 0, 35, 0xFF));
    setCell(first, CHANNELS, 3, 1, cell(0, 0, 0xC3));
    XmPattern second;
    second.rows = 2;
    // This pattern is written with full five-byte cells rather than packed ones. unpackCell takes
    // the branch where the first byte has no top bit.
    second.unpacked = true;
    setCell(second, CHANNELS, 1, 1, cell(1, 1, 0x10, 0x0E, 0x91));
    module.patterns = {first, second};

    XmSample eight;
    eight.name = "eight bit sample, 22 b";  // fills all 22 bytes
    // The neighbouring values are far apart, so their deltas wrap. From 127 to -128 the delta is
    // -255, which is stored in 8 bits as 1. Decoding gives int8(127 + 1) = -128.
    eight.pcm = {0, 127, -128, 1, -1, 64, -64, 100};
    eight.loopType = 1;
    eight.loopStart = 5;
    // The test still expects loop_length 9 back. The sample record reports the header's value, not
    // the shortened loop.
    eight.loopLength = 9;  // past the end: the engine cuts it to 3
    eight.volume = 48;
    eight.finetune = -77;
    eight.pan = 10;
    eight.relativeNote = -12;
    XmSample sixteen;
    sixteen.name = "sixteen";
    sixteen.sixteenBit = true;
    sixteen.pcm = {-32768, 32767, 0, -1, 12345, -23456};
    sixteen.typeByte = 0x13;  // both loop bits
    sixteen.loopStart = 2;
    sixteen.loopLength = 3;
    sixteen.volume = 64;
    sixteen.finetune = 127;
    sixteen.pan = 255;
    sixteen.relativeNote = 24;
    XmInstrument instrument;
    instrument.name = "lead";
    instrument.samples = {eight, sixteen};
    // Notes 0 to 47 are left at 0. The first test checks note 47 for 0 and note 48 for 1.
    for (int note = 48; note < 96; ++note) instrument.noteSampleMap[note] = 1;
    instrument.noteSampleMap[95] = 7;  // a slot the instrument does not have
    // Three points with a tick of 300, which needs more than a byte. The four settings bytes are
    // read back as flags 7, sustain 1 and loop end 2.
    instrument.volumeEnvelope = envelope({{0, 64}, {10, 32}, {300, 0}}, 7, 1, 0, 2);
    instrument.panEnvelope = envelope({{4, 40}}, 1, 0, 0, 0);  // one point: stored on, plays off
    instrument.vibratoType = 2;
    instrument.vibratoSweep = 17;
    instrument.vibratoDepth = 9;
    instrument.vibratoRate = 33;
    instrument.fadeout = 0x8123;  // the top bit, which the engine's doubled value loses
    // Has no samples, so instrumentAt below stops after the name and the count and leaves
    // everything else zero.
    XmInstrument empty;
    empty.name = "no samples";
    module.instruments = {instrument, empty};
    return module;
}

TEST(ModuleContents, ABuiltModuleReadsBackEveryFieldAsStored) {
    // Each test builds and loads its own copy of the module, so no state carries from one test to
    // the next.
    ModulePtr module = loadModule(buildXm(contentsModule()));
    ASSERT_TRUE(module);
    xmplayer_song_info song;
    ASSERT_EQ(xmplayer_module_get_info(module.get(), &song), XMPLAYER_OK);
    EXPECT_EQ(song.patterns, 4) << "two stored and the ones up to the highest the order list names";

    uint8_t orders[8] = {};
    // The return value is the full order count of 3, although the capacity of 2 lets only two
    // orders be written.
    EXPECT_EQ(xmplayer_module_get_orders(module.get(), orders, 2), 3);
    EXPECT_EQ(orders[0], 1);
    EXPECT_EQ(orders[1], 0);
    // The buffer was zeroed, so a 0 here shows the third order, 3, was not written.
    EXPECT_EQ(orders[2], 0) << "past the capacity";
    // A null buffer is accepted when the capacity is 0, which lets a caller ask for the count
    // first. A null buffer with capacity 8 is refused in the bad-argument cases.
    EXPECT_EQ(xmplayer_module_get_orders(module.get(), nullptr, 0), 3);

    // Patterns 0 and 1 have the rows they were built with. Patterns 2 and 3 exist only because the
    // order list names 3, and get 64 rows.
    const int32_t rows[] = {4, 2, 64, 64};
    for (int32_t pattern = 0; pattern < 4; ++pattern)
        EXPECT_EQ(xmplayer_module_get_pattern_rows(module.get(), pattern), rows[pattern]) << pattern;
    xmplayer_cell cells[4];
    // Rows 1 and 2 at two channels each give 4 cells. cells[1] is row 1, channel 1, and cells[2]
    // is row 2, channel 0, which was never set.
    ASSERT_EQ(xmplayer_module_get_pattern_cells(module.get(), 0, 1, 2, cells, 4), 4);
    EXPECT_EQ(cells[1].note, 97) << "key off";
    EXPECT_EQ(cells[2].note, 0);
    ASSERT_EQ(xmplayer_module_get_pattern_cells(module.get(), 0, 3, 1, cells, 4), 2);
    const xmplayer_cell last[] = {{96, 2, 0, 35, 0xFF}, {0, 0, 0xC3, 0, 0}};
    // Compares each whole cell as bytes, in the order note, instrument, volume and the last two
    // fields.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(&cells[i], &last[i], sizeof last[i]), 0) << i;
    // The last row of a pattern that is not stored reads as empty cells.
    ASSERT_EQ(xmplayer_module_get_pattern_cells(module.get(), 3, 63, 1, cells, 4), 2);
    // An OR of the two fields is 0 only when both are 0.
    EXPECT_EQ(cells[0].note | cells[1].volume, 0);

    xmplayer_instrument_info lead;
    ASSERT_EQ(xmplayer_module_get_instrument(module.get(), 0, &lead), XMPLAYER_OK);
    EXPECT_STREQ(lead.name, "lead");
    EXPECT_EQ(lead.samples, 2);
    EXPECT_EQ(lead.note_samples[47], 0);
    EXPECT_EQ(lead.note_samples[48], 1);
    // A slot of 7 on a two-sample instrument is reported as stored, not clamped.
    EXPECT_EQ(lead.note_samples[95], 7);
    EXPECT_EQ(lead.volume_envelope.flags, 7);
    EXPECT_EQ(lead.volume_envelope.point_count, 3);
    EXPECT_EQ(lead.volume_envelope.sustain_point, 1);
    EXPECT_EQ(lead.volume_envelope.loop_end, 2);
    EXPECT_EQ(lead.volume_envelope.points[2].tick, 300);
    EXPECT_EQ(lead.volume_envelope.points[1].value, 32);
    // The pan envelope has one point yet its flags read back as 1. The record gives the stored
    // flags, not whether the envelope plays.
    EXPECT_EQ(lead.panning_envelope.flags, 1);
    EXPECT_EQ(lead.panning_envelope.point_count, 1);
    EXPECT_EQ(lead.panning_envelope.points[0].value, 40);
    EXPECT_EQ(lead.vibrato_type, 2);
    EXPECT_EQ(lead.vibrato_sweep, 17);
    EXPECT_EQ(lead.vibrato_depth, 9);
    EXPECT_EQ(lead.vibrato_rate, 33);
    // All 16 bits come back, including the top bit.
    EXPECT_EQ(lead.fadeout, 0x8123);
    xmplayer_instrument_info empty;
    ASSERT_EQ(xmplayer_module_get_instrument(module.get(), 1, &empty), XMPLAYER_OK);
    EXPECT_STREQ(empty.name, "no samples");
    EXPECT_EQ(empty.samples, 0);

    xmplayer_sample_info eight;
    ASSERT_EQ(xmplayer_module_get_sample(module.get(), 0, 0, &eight), XMPLAYER_OK);
    EXPECT_STREQ(eight.name, "eight bit sample, 22 b");
    // The expected values are listed in the same order as eightRead below. Frames, loop start and
    // loop length are counts of frames, and the loop length of 9 is reported even though the
    // sample has only 8 frames.
    const int32_t eightFields[] = {8, XMPLAYER_LOOP_FORWARD, 5, 9, 8, 48, 10, -77, -12};
    const int32_t eightRead[] = {eight.frames, eight.loop,    eight.loop_start, eight.loop_length,  eight.bits,
                                 eight.volume, eight.panning, eight.finetune,   eight.relative_note};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(eightRead[i], eightFields[i]) << "field " << i;
    xmplayer_sample_info sixteen;
    ASSERT_EQ(xmplayer_module_get_sample(module.get(), 0, 1, &sixteen), XMPLAYER_OK);
    EXPECT_STREQ(sixteen.name, "sixteen");
    // For the 16-bit sample the lengths are in frames: 6 frames, loop from 2 for 3. Type byte 0x13
    // has both low bits set and reads as ping-pong.
    const int32_t sixteenFields[] = {6, XMPLAYER_LOOP_PINGPONG, 2, 3, 16, 64, 255, 127, 24};
    const int32_t sixteenRead[] = {sixteen.frames,      sixteen.loop,     sixteen.loop_start,
                                   sixteen.loop_length, sixteen.bits,     sixteen.volume,
                                   sixteen.panning,     sixteen.finetune, sixteen.relative_note};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sixteenRead[i], sixteenFields[i]) << "field " << i;
}

TEST(ModuleContents, SampleFramesAreTheDecodedValuesCutAtTheEnd) {
    ModulePtr module = loadModule(buildXm(contentsModule()));
    ASSERT_TRUE(module);
    // 8-bit values are scaled by 256 into 16 bits, so 127 becomes 32512 and -128 becomes -32768.
    const std::vector<int16_t> eight = {0, 127 * 256, -128 * 256, 256, -256, 64 * 256, -64 * 256, 100 * 256};
    const std::vector<int16_t> sixteen = {-32768, 32767, 0, -1, 12345, -23456};
    const std::vector<int16_t>* expected[] = {&eight, &sixteen};
    for (int32_t slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        const std::vector<int16_t>& values = *expected[slot];
        const int32_t length = static_cast<int32_t>(values.size());
        // Four spare frames hold the canary value 0x5555. This shows that a request larger than
        // the sample writes only the sample's own frames.
        std::vector<int16_t> frames(values.size() + 4, 0x5555);
        // Asking for length + 4 frames returns only length, the number actually written.
        ASSERT_EQ(xmplayer_module_get_sample_frames_s16(module.get(), 0, slot, 0, frames.data(), length + 4), length);
        EXPECT_TRUE(std::equal(values.begin(), values.end(), frames.begin()));
        EXPECT_EQ(frames[values.size()], 0x5555) << "nothing past the sample's end";
        std::vector<float> floats(3, 9.0f);
        // Starting two frames before the end with room for 3 gives 2 floats. Each float is the
        // 16-bit frame divided by 32768: for example, 100 * 256 / 32768 = 0.78125.
        ASSERT_EQ(xmplayer_module_get_sample_frames_f32(module.get(), 0, slot, length - 2, floats.data(), 3), 2);
        EXPECT_EQ(floats[0], values[values.size() - 2] / 32768.0f);
        EXPECT_EQ(floats[1], values[values.size() - 1] / 32768.0f);
        EXPECT_EQ(floats[2], 9.0f);
        // A start exactly at the end is not an error; it yields 0 frames.
        EXPECT_EQ(xmplayer_module_get_sample_frames_s16(module.get(), 0, slot, length, frames.data(), 4), 0);
        // A start far past the end with a null buffer and capacity 0 also returns 0 rather than
        // being refused.
        EXPECT_EQ(xmplayer_module_get_sample_frames_s16(module.get(), 0, slot, 1 << 30, nullptr, 0), 0);
    }
}

TEST(ModuleContents, RecordsAreFilledAtTheCallersSize) {
    ModulePtr module = loadModule(buildXm(contentsModule()));
    ASSERT_TRUE(module);
    // The record is 16 bytes longer than this build's struct and filled with 0xEE. The sized call
    // is expected to zero the bytes it does not know about.
    std::vector<uint8_t> longer(sizeof(xmplayer_sample_info) + 16, 0xEE);
    ASSERT_EQ(xmplayer_module_get_sample_sized(module.get(), 0, 1,
                                               reinterpret_cast<xmplayer_sample_info*>(longer.data()), longer.size()),
              XMPLAYER_OK);
    // The name is read from the start of the buffer, so this check depends on the name being the
    // record's first field.
    EXPECT_STREQ(reinterpret_cast<const char*>(longer.data()), "sixteen");
    EXPECT_TRUE(std::all_of(longer.end() - 16, longer.end(), [](uint8_t byte) { return byte == 0; }));
    std::vector<uint8_t> shorter(sizeof(xmplayer_instrument_info), 0xEE);
    // `known` covers the bytes up to and including the samples count. A caller with this smaller
    // size gets just that prefix written.
    const size_t known = offsetof(xmplayer_instrument_info, samples) + sizeof(int32_t);
    ASSERT_EQ(xmplayer_module_get_instrument_sized(module.get(), 0,
                                                   reinterpret_cast<xmplayer_instrument_info*>(shorter.data()), known),
              XMPLAYER_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(shorter.data()), "lead");
    // Everything after the given size keeps its 0xEE, so no byte past the caller's stated size is
    // written.
    EXPECT_TRUE(std::all_of(shorter.begin() + static_cast<std::ptrdiff_t>(known), shorter.end(),
                            [](uint8_t byte) { return byte == 0xEE; }));
}

// Each call is made on a buffer of canary bytes, which a refused call must leave as they are.
TEST(ModuleContents, BadArgumentsAreRefusedAndWriteNothing) {
    ModulePtr owned = loadModule(buildXm(contentsModule()));
    ASSERT_TRUE(owned);
    xmplayer_module* module = owned.get();
    // A zeroed, aligned static block posing as a module. Calls given it are expected to answer
    // INVALID_ARGUMENT and to write nothing.
    alignas(64) static const uint8_t notAModule[4096] = {};
    const auto* stranger = reinterpret_cast<const xmplayer_module*>(notAModule);
    constexpr size_t BUFFER_BYTES = 1024;
    using Call = std::function<int32_t(void* buffer)>;
    struct Case {
        const char* name;
        Call call;
        int32_t result;
    };
    const auto cellsOf = [](void* buffer) { return static_cast<xmplayer_cell*>(buffer); };
    const auto instrumentOf = [](void* buffer) { return static_cast<xmplayer_instrument_info*>(buffer); };
    const auto sampleOf = [](void* buffer) { return static_cast<xmplayer_sample_info*>(buffer); };
    const auto s16Of = [](void* buffer) { return static_cast<int16_t*>(buffer); };
    const auto f32Of = [](void* buffer) { return static_cast<float*>(buffer); };
    const auto ordersOf = [](void* buffer) { return static_cast<uint8_t*>(buffer); };
    constexpr int32_t INVALID = XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Each case pairs one bad argument with its expected code. Out-of-range values sit just past
    // the module's counts: pattern 4, instrument 2, sample slot 2, row 4, and row 3 with 2 rows.
    // Negative capacities are tried with a zero-row read so that nothing else is wrong. A buffer
    // that is merely too small gives BUFFER_TOO_SMALL instead: 4 rows need 8 cells but 7 are
    // offered, and one row of pattern 1 needs 2 cells but 0 are offered.
    const std::vector<Case> cases = {
        {"orders of null", [&](void* b) { return xmplayer_module_get_orders(nullptr, ordersOf(b), 8); }, INVALID},
        {"orders of a stranger", [&](void* b) { return xmplayer_module_get_orders(stranger, ordersOf(b), 8); },
         INVALID},
        {"orders, capacity -1", [&](void* b) { return xmplayer_module_get_orders(module, ordersOf(b), -1); }, INVALID},
        {"orders into null", [&](void*) { return xmplayer_module_get_orders(module, nullptr, 8); }, INVALID},
        {"rows of null", [&](void*) { return xmplayer_module_get_pattern_rows(nullptr, 0); }, INVALID},
        {"rows of pattern -1", [&](void*) { return xmplayer_module_get_pattern_rows(module, -1); }, INVALID},
        {"rows of pattern 4", [&](void*) { return xmplayer_module_get_pattern_rows(module, 4); }, INVALID},
        {"cells of null", [&](void* b) { return xmplayer_module_get_pattern_cells(nullptr, 0, 0, 1, cellsOf(b), 8); },
         INVALID},
        {"cells of a stranger",
         [&](void* b) { return xmplayer_module_get_pattern_cells(stranger, 0, 0, 1, cellsOf(b), 8); }, INVALID},
        {"cells of pattern -1",
         [&](void* b) { return xmplayer_module_get_pattern_cells(module, -1, 0, 1, cellsOf(b), 8); }, INVALID},
        {"cells of pattern 4",
         [&](void* b) { return xmplayer_module_get_pattern_cells(module, 4, 0, 1, cellsOf(b), 8); }, INVALID},
        {"cells from row -1",
         [&](void* b) { return xmplayer_module_get_pattern_cells(module, 0, -1, 1, cellsOf(b), 8); }, INVALID},
        {"cells of -1 rows",
         [&](void* b) { return xmplayer_module_get_pattern_cells(module, 0, 0, -1, cellsOf(b), 8); }, INVALID},
        {"cells past the end",
         [&](void* b) { return xmplayer_module_get_pattern_cells(module, 0, 3, 2, cellsOf(b), 8); }, INVALID},
        {"cells from row 4", [&](void* b) { return xmplayer_module_get_pattern_cells(module, 0, 4, 1, cellsOf(b), 8); },
         INVALID},
        {"cells, capacity -1",
         [&](void* b) { return xmplayer_module_get_pattern_cells(module, 0, 0, 0, cellsOf(b), -1); }, INVALID},
        {"cells into null", [&](void*) { return xmplayer_module_get_pattern_cells(module, 0, 0, 1, nullptr, 8); },
         INVALID},
        {"cells, capacity short by one",
         [&](void* b) { return xmplayer_module_get_pattern_cells(module, 0, 0, 4, cellsOf(b), 4 * CHANNELS - 1); },
         XMPLAYER_ERROR_BUFFER_TOO_SMALL},
        {"cells, capacity 0",
         [&](void* b) { return xmplayer_module_get_pattern_cells(module, 1, 0, 1, cellsOf(b), 0); },
         XMPLAYER_ERROR_BUFFER_TOO_SMALL},
        {"instrument of null", [&](void* b) { return xmplayer_module_get_instrument(nullptr, 0, instrumentOf(b)); },
         INVALID},
        {"instrument -1", [&](void* b) { return xmplayer_module_get_instrument(module, -1, instrumentOf(b)); },
         INVALID},
        {"instrument 2", [&](void* b) { return xmplayer_module_get_instrument(module, 2, instrumentOf(b)); }, INVALID},
        {"instrument into null", [&](void*) { return xmplayer_module_get_instrument(module, 0, nullptr); }, INVALID},
        {"instrument, size 0",
         [&](void* b) { return xmplayer_module_get_instrument_sized(module, 0, instrumentOf(b), 0); }, INVALID},
        {"sample of null", [&](void* b) { return xmplayer_module_get_sample(nullptr, 0, 0, sampleOf(b)); }, INVALID},
        {"sample of instrument -1", [&](void* b) { return xmplayer_module_get_sample(module, -1, 0, sampleOf(b)); },
         INVALID},
        {"sample of instrument 2", [&](void* b) { return xmplayer_module_get_sample(module, 2, 0, sampleOf(b)); },
         INVALID},
        {"sample slot -1", [&](void* b) { return xmplayer_module_get_sample(module, 0, -1, sampleOf(b)); }, INVALID},
        {"sample slot 2 of 2", [&](void* b) { return xmplayer_module_get_sample(module, 0, 2, sampleOf(b)); }, INVALID},
        {"sample slot 15 of 2", [&](void* b) { return xmplayer_module_get_sample(module, 0, 15, sampleOf(b)); },
         INVALID},
        {"sample slot 16", [&](void* b) { return xmplayer_module_get_sample(module, 0, 16, sampleOf(b)); }, INVALID},
        {"sample of an instrument without",
         [&](void* b) { return xmplayer_module_get_sample(module, 1, 0, sampleOf(b)); }, INVALID},
        {"sample into null", [&](void*) { return xmplayer_module_get_sample(module, 0, 0, nullptr); }, INVALID},
        {"sample, size 0", [&](void* b) { return xmplayer_module_get_sample_sized(module, 0, 0, sampleOf(b), 0); },
         INVALID},
        {"frames of null",
         [&](void* b) { return xmplayer_module_get_sample_frames_s16(nullptr, 0, 0, 0, s16Of(b), 4); }, INVALID},
        {"frames of a stranger",
         [&](void* b) { return xmplayer_module_get_sample_frames_f32(stranger, 0, 0, 0, f32Of(b), 4); }, INVALID},
        {"frames of slot 2",
         [&](void* b) { return xmplayer_module_get_sample_frames_s16(module, 0, 2, 0, s16Of(b), 4); }, INVALID},
        {"frames of instrument 2",
         [&](void* b) { return xmplayer_module_get_sample_frames_f32(module, 2, 0, 0, f32Of(b), 4); }, INVALID},
        {"frames from -1",
         [&](void* b) { return xmplayer_module_get_sample_frames_s16(module, 0, 0, -1, s16Of(b), 4); }, INVALID},
        {"frames from -1 as floats",
         [&](void* b) { return xmplayer_module_get_sample_frames_f32(module, 0, 0, -1, f32Of(b), 4); }, INVALID},
        {"-1 frames", [&](void* b) { return xmplayer_module_get_sample_frames_s16(module, 0, 1, 0, s16Of(b), -1); },
         INVALID},
        {"-1 frames as floats",
         [&](void* b) { return xmplayer_module_get_sample_frames_f32(module, 0, 1, 0, f32Of(b), -1); }, INVALID},
        {"frames into null", [&](void*) { return xmplayer_module_get_sample_frames_s16(module, 0, 0, 0, nullptr, 4); },
         INVALID},
        {"floats into null", [&](void*) { return xmplayer_module_get_sample_frames_f32(module, 0, 0, 0, nullptr, 4); },
         INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh canary buffer for each case, so one case cannot hide another's writes.
        std::vector<uint8_t> buffer(BUFFER_BYTES, 0xA5);
        EXPECT_EQ(c.call(buffer.data()), c.result);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t byte) { return byte == 0xA5; }));
    }
}

// --- An independent reading of the file's bytes. ---

uint32_t u16At(const std::vector<uint8_t>& bytes, size_t offset) {
    // Reads little-endian: bytes 0x34, 0x12 give 0x1234. If fewer than two bytes remain it gives 0
    // rather than throwing, so reads past the end of a truncated file come out as zeros.
    return offset + 2 <= bytes.size() ? bytes[offset] | bytes[offset + 1] << 8 : 0;
}

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
    // Two little-endian halves. Each half falls back to 0 on its own when it runs past the end.
    return u16At(bytes, offset) | u16At(bytes, offset + 2) << 16;
}

std::string nameAt(const std::vector<uint8_t>& bytes, size_t offset) {
    // Always takes the full 22-byte field and cuts it at the first zero. A name that fills all 22
    // bytes with no zero is kept whole.
    std::string name(reinterpret_cast<const char*>(bytes.data()) + offset, 22);
    return name.substr(0, name.find('\0'));
}

// What the interface should return for a module: the header's counts and orders, the patterns' cells, the
// instruments and samples as the walker reads them, and the sample frames decoded from the delta data.
struct Expected {
    int32_t channels = 0;
    std::vector<uint8_t> orders;
    std::vector<int32_t> patternRows;
    // One vector per pattern, with cells row by row: index = row * channels + channel.
    std::vector<std::vector<xmplayer_cell>> patternCells;
    std::vector<xmplayer_instrument_info> instruments;
    std::vector<std::vector<xmplayer_sample_info>> samples;
    // Indexed by instrument, then sample slot, then frame, matching samples.
    std::vector<std::vector<std::vector<int16_t>>> frames;
};

// One packed cell; a note 97 (or 255) is key off, instrument numbers above 128 cannot play and read 0.
xmplayer_cell unpackCell(const std::vector<uint8_t>& bytes, size_t& offset) {
    // Fields are in xmplayer_cell order: note, instrument, volume and the two effect bytes. A
    // field the packed form leaves out stays 0.
    uint8_t fields[5] = {};
    const uint8_t first = bytes.at(offset);
    // With the top bit set the byte is a flag mask, and bits 0 to 4 say which fields follow. For
    // example, 0x83 means a note and an instrument follow, and 0x80 means an empty cell.
    if (first & 0x80) {
        ++offset;
        for (int field = 0; field < 5; ++field)
            if (first & (1 << field)) fields[field] = bytes.at(offset++);
    } else {
        // Without the top bit the first byte is itself the note, and five bytes are read. bytes.at
        // throws on an overrun, which gtest reports as a failure.
        for (uint8_t& field : fields) field = bytes.at(offset++);
    }
    const uint8_t note = fields[0] == 255 ? 97 : fields[0];
    return xmplayer_cell{note, static_cast<uint8_t>(fields[1] > 128 ? 0 : fields[1]), fields[2], fields[3], fields[4]};
}

// Patterns follow the header; each is a 9-byte header (rows at 5, packed bytes at 7) and its cells.
size_t walkPatterns(const std::vector<uint8_t>& bytes, size_t offset, int32_t stored, Expected& expected) {
    int32_t used = 0;
    // `used` is one past the highest order. For orders {1, 0, 3} it is 4, so pattern 3 is counted
    // even though only two are stored.
    for (uint8_t order : expected.orders) used = std::max(used, order + 1);
    for (int32_t pattern = 0; pattern < std::max(stored, used); ++pattern) {
        // The row count comes from offset 5 of the pattern header. Patterns beyond those stored
        // get 64 rows of empty cells.
        const int32_t rows = pattern < stored ? static_cast<int32_t>(u16At(bytes, offset + 5)) : 64;
        std::vector<xmplayer_cell> cells(static_cast<size_t>(rows) * static_cast<size_t>(expected.channels));
        if (pattern < stored) {
            const size_t packedBytes = u16At(bytes, offset + 7);
            size_t cellOffset = offset + 9;
            // A packed size of 0 means a stored pattern with no cell data, and all its cells read
            // as empty.
            if (packedBytes > 0)
                for (xmplayer_cell& cell : cells) cell = unpackCell(bytes, cellOffset);
            // Decoding must consume exactly the packed byte count. Otherwise the packing and the
            // row and channel counts disagree.
            EXPECT_EQ(cellOffset, offset + 9 + packedBytes) << "pattern " << pattern;
            offset += 9 + packedBytes;
        }
        expected.patternRows.push_back(rows);
        expected.patternCells.push_back(cells);
    }
    return offset;
}

xmplayer_envelope envelopeAt(const std::vector<uint8_t>& bytes, size_t start, size_t points, size_t settings,
                             int which) {
    xmplayer_envelope envelope{};
    // `which` is 0 for volume and 1 for panning. From `settings` come the two point counts at +0
    // and +1, three bytes each for sustain, loop start and loop end from +2, and the two flag
    // bytes at +8 and +9.
    envelope.flags = bytes.at(settings + 8 + which);
    // A declared count above the record's capacity is capped, as in the 20-point case.
    envelope.point_count = std::min<int32_t>(bytes.at(settings + which), XMPLAYER_ENVELOPE_POINTS);
    envelope.sustain_point = bytes.at(settings + 2 + 3 * which);
    envelope.loop_start = bytes.at(settings + 3 + 3 * which);
    envelope.loop_end = bytes.at(settings + 4 + 3 * which);
    // Every point slot is filled from the file, not just the first point_count. Each point is 4
    // bytes: tick, then value.
    for (int point = 0; point < XMPLAYER_ENVELOPE_POINTS; ++point) {
        envelope.points[point].tick = static_cast<int32_t>(u16At(bytes, start + points + 4 * point));
        envelope.points[point].value = static_cast<int32_t>(u16At(bytes, start + points + 4 * point + 2));
    }
    return envelope;
}

// The instrument header: size at 0, name at 4, sample count at 27, then (with samples) the note map at 33,
// the envelope points at 129 and 177, their settings from 225, auto-vibrato at 235 and fadeout at 239.
xmplayer_instrument_info instrumentAt(const std::vector<uint8_t>& bytes, size_t start) {
    xmplayer_instrument_info info;
    std::memset(&info, 0, sizeof info);  // the padding too, for comparing as bytes
    const std::string name = nameAt(bytes, start + 4);
    // Copies the terminating zero too, which a 22-character name needs.
    std::memcpy(info.name, name.c_str(), name.size() + 1);
    info.samples = static_cast<int32_t>(u16At(bytes, start + 27));
    // Without samples the rest of the record stays zero, even when the file carries a whole
    // header, as in the "empty instrument with a whole header" case.
    if (info.samples == 0) return info;
    // The note map is copied byte for byte, with as many bytes as the record's array holds.
    std::memcpy(info.note_samples, bytes.data() + start + 33, sizeof info.note_samples);
    info.volume_envelope = envelopeAt(bytes, start, 129, start + 225, 0);
    info.panning_envelope = envelopeAt(bytes, start, 177, start + 225, 1);
    info.vibrato_type = bytes.at(start + 235);
    info.vibrato_sweep = bytes.at(start + 236);
    info.vibrato_depth = bytes.at(start + 237);
    info.vibrato_rate = bytes.at(start + 238);
    info.fadeout = static_cast<int32_t>(u16At(bytes, start + 239));
    return info;
}

// A 40-byte sample header: lengths in bytes at 0, 4 and 8, volume, finetune, type, panning and relative
// note at 12..16, the name at 18.
xmplayer_sample_info sampleAt(const std::vector<uint8_t>& bytes, size_t start) {
    xmplayer_sample_info info;
    std::memset(&info, 0, sizeof info);
    const std::string name = nameAt(bytes, start + 18);
    std::memcpy(info.name, name.c_str(), name.size() + 1);
    const uint8_t type = bytes.at(start + 14);
    // Bit 4 of the type byte selects 16-bit data. The header's lengths are in bytes and are
    // divided by this width to get frames.
    const uint32_t width = type & 0x10 ? 2 : 1;
    // An odd byte length rounds down: 11 bytes of 16-bit data give 5 frames.
    info.frames = static_cast<int32_t>(u32At(bytes, start) / width);
    // Both low bits set map to ping-pong. Otherwise the low two bits are used as they stand: 0x13
    // gives ping-pong, 1 gives forward.
    info.loop = (type & 3) == 3 ? XMPLAYER_LOOP_PINGPONG : type & 3;
    info.loop_start = static_cast<int32_t>(u32At(bytes, start + 4) / width);
    info.loop_length = static_cast<int32_t>(u32At(bytes, start + 8) / width);
    info.bits = 8 * static_cast<int32_t>(width);
    info.volume = bytes.at(start + 12);
    // Finetune and relative note are signed bytes: 0xB3 reads as -77.
    info.finetune = static_cast<int8_t>(bytes.at(start + 13));
    info.panning = bytes.at(start + 15);
    info.relative_note = static_cast<int8_t>(bytes.at(start + 16));
    return info;
}

// Delta-coded values: 8-bit ones summed in 8 bits and scaled by 256, 16-bit ones summed in 16 bits.
std::vector<int16_t> decodeFrames(const std::vector<uint8_t>& bytes, size_t offset, const xmplayer_sample_info& info) {
    std::vector<int16_t> frames(static_cast<size_t>(info.frames));
    // The running sum carries from frame to frame. The casts make it wrap at the sample's width,
    // as the stored deltas expect.
    int32_t sum = 0;
    for (int16_t& frame : frames) {
        if (info.bits == 16) {
            // u16At gives 0 past the file's end, so missing 16-bit data decodes as zero deltas,
            // repeating the last value.
            sum = static_cast<int16_t>(sum + static_cast<int16_t>(u16At(bytes, offset)));
            offset += 2;
            frame = static_cast<int16_t>(sum);
        } else {
            sum = static_cast<int8_t>(sum + static_cast<int8_t>(bytes.at(offset++)));
            // The 8-bit sum is scaled into 16 bits: -128 gives -32768.
            frame = static_cast<int16_t>(sum * 256);
        }
    }
    return frames;
}

Expected walk(const std::vector<uint8_t>& bytes) {
    Expected expected;
    // The header fields are read at fixed offsets: channels at 68, song length at 64, stored
    // patterns at 70, instruments at 72, and the order list from 80.
    expected.channels = static_cast<int32_t>(u16At(bytes, 68));
    // The song length is capped at 256, the number of order bytes kept.
    const size_t songLength = std::min<size_t>(u16At(bytes, 64), 256);
    expected.orders.assign(bytes.begin() + 80, bytes.begin() + 80 + static_cast<std::ptrdiff_t>(songLength));
    // Patterns start right after the header, whose size is stored at offset 60 and counted from
    // there.
    size_t offset = walkPatterns(bytes, 60 + u32At(bytes, 60), static_cast<int32_t>(u16At(bytes, 70)), expected);
    const uint32_t instruments = u16At(bytes, 72);
    for (uint32_t instrument = 0; instrument < instruments; ++instrument) {
        const xmplayer_instrument_info info = instrumentAt(bytes, offset);
        expected.instruments.push_back(info);
        // Sample headers start where the instrument's own header size says. This holds even when
        // instrumentAt read further, as in the 40-byte header case.
        offset += u32At(bytes, offset);
        std::vector<xmplayer_sample_info> samples;
        // All of an instrument's 40-byte sample headers come first, then all of their data in the
        // same order.
        for (int32_t sample = 0; sample < info.samples; ++sample, offset += 40)
            samples.push_back(sampleAt(bytes, offset));
        std::vector<std::vector<int16_t>> frames;
        for (const xmplayer_sample_info& sample : samples) {
            frames.push_back(decodeFrames(bytes, offset, sample));
            // Advances by frames times width. An odd trailing byte of 16-bit data is not counted.
            offset += static_cast<size_t>(sample.frames) * static_cast<size_t>(sample.bits / 8);
        }
        expected.samples.push_back(samples);
        expected.frames.push_back(frames);
    }
    EXPECT_LE(offset, bytes.size()) << "the walk ends within the file";
    return expected;
}

bool sameBytes(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

void expectPatterns(xmplayer_module* module, const Expected& expected) {
    for (size_t pattern = 0; pattern < expected.patternRows.size(); ++pattern) {
        SCOPED_TRACE("pattern " + std::to_string(pattern));
        const int32_t rows = expected.patternRows[pattern];
        ASSERT_EQ(xmplayer_module_get_pattern_rows(module, static_cast<int32_t>(pattern)), rows);
        const std::vector<xmplayer_cell>& cells = expected.patternCells[pattern];
        // One spare cell, so a return equal to the exact count shows the call neither fills the
        // spare nor reports more.
        std::vector<xmplayer_cell> read(cells.size() + 1);
        ASSERT_EQ(xmplayer_module_get_pattern_cells(module, static_cast<int32_t>(pattern), 0, rows, read.data(),
                                                    static_cast<int32_t>(read.size())),
                  static_cast<int32_t>(cells.size()));
        EXPECT_TRUE(sameBytes(read.data(), cells.data(), cells.size() * sizeof(xmplayer_cell)));
    }
    // One past the last pattern must be refused, so the interface reports no extra patterns.
    EXPECT_EQ(xmplayer_module_get_pattern_rows(module, static_cast<int32_t>(expected.patternRows.size())),
              XMPLAYER_ERROR_INVALID_ARGUMENT);
}

void expectInstruments(xmplayer_module* module, const Expected& expected) {
    for (size_t instrument = 0; instrument < expected.instruments.size(); ++instrument) {
        SCOPED_TRACE("instrument " + std::to_string(instrument));
        const auto index = static_cast<int32_t>(instrument);
        xmplayer_instrument_info info;
        ASSERT_EQ(xmplayer_module_get_instrument(module, index, &info), XMPLAYER_OK);
        // A byte comparison of the whole record. This expects the interface to write every byte,
        // padding included, the way instrumentAt's memset does.
        EXPECT_TRUE(sameBytes(&info, &expected.instruments[instrument], sizeof info));
        for (size_t sample = 0; sample < expected.samples[instrument].size(); ++sample) {
            SCOPED_TRACE("sample " + std::to_string(sample));
            const auto slot = static_cast<int32_t>(sample);
            xmplayer_sample_info read;
            ASSERT_EQ(xmplayer_module_get_sample(module, index, slot, &read), XMPLAYER_OK);
            EXPECT_TRUE(sameBytes(&read, &expected.samples[instrument][sample], sizeof read));
            const std::vector<int16_t>& frames = expected.frames[instrument][sample];
            std::vector<int16_t> values(frames.size());
            const auto count = static_cast<int32_t>(frames.size());
            // Reads exactly the expected frame count, which must come back in full.
            ASSERT_EQ(xmplayer_module_get_sample_frames_s16(module, index, slot, 0, values.data(), count), count);
            EXPECT_TRUE(values == frames);
        }
    }
}

// Compares the interface with the walker's reading; zero-initialised records on both sides, so that the
// records compare as bytes.
void expectAsWalked(const std::vector<uint8_t>& bytes) {
    // Walks the bytes before loading, so the walker's expectations do not depend on the loader.
    const Expected expected = walk(bytes);
    ModulePtr module = loadModule(bytes);
    ASSERT_TRUE(module);
    xmplayer_song_info song;
    ASSERT_EQ(xmplayer_module_get_info(module.get(), &song), XMPLAYER_OK);
    EXPECT_EQ(song.patterns, static_cast<int32_t>(expected.patternRows.size()));
    // ASSERT because expectInstruments indexes by the walker's count.
    ASSERT_EQ(song.instruments, static_cast<int32_t>(expected.instruments.size()));
    // 256 fits any order list, since the walker caps the song length at 256.
    std::vector<uint8_t> orders(256);
    ASSERT_EQ(xmplayer_module_get_orders(module.get(), orders.data(), 256),
              static_cast<int32_t>(expected.orders.size()));
    orders.resize(expected.orders.size());
    EXPECT_TRUE(orders == expected.orders);
    expectPatterns(module.get(), expected);
    expectInstruments(module.get(), expected);
}

// The built module, and variations of it that load although a tracker would not write them.
TEST(ModuleContents, BuiltModulesReadAsTheirBytesSay) {
    struct Case {
        const char* name;
        // Changes the built model before it is turned into bytes. Each case starts from a fresh
        // contentsModule.
        std::function<void(XmModule&)> bend;
    };
    const std::vector<Case> cases = {
        {"as built", [](XmModule&) {}},
        {"a pattern of 0 rows", [](XmModule& module) { module.patterns[1].rows = 0; }},
        {"a pattern stored without cells", [](XmModule& module) { module.patterns[0].storeEmpty = true; }},
        {"no channels", [](XmModule& module) { module.channels = 0; }},
        {"32 channels",
         [](XmModule& module) {
             module.channels = 32;
             // Cells set for 2 channels would be laid out wrongly at 32, so they are dropped
             // before one cell is set at row 3, channel 31.
             for (XmPattern& pattern : module.patterns) pattern.cells.clear();
             setCell(module.patterns[0], 32, 3, 31, cell(12, 1, 0x20, 1, 2));
         }},
        {"note 255, note 120 and instrument 200",
         [](XmModule& module) {
             // Pattern 1 has 2 rows of 2 channels, so 4 cells. First 0x83 with note 255 and
             // instrument 200, which read as 97 and 0. Then a raw cell starting with note 120,
             // kept as is. Then two empty cells.
             module.patterns[1].packedData = std::vector<uint8_t>{0x83, 255, 200, 120, 1, 2, 3, 4, 0x80, 0x80};
         }},
        {"20 envelope points declared", [](XmModule& module) { module.instruments[0].volumeEnvelope.pointCount = 20; }},
        {"an instrument header that ends inside its body",
         [](XmModule& module) {
             module.instruments[0].headerSize = 40;  // the body read runs on into the sample headers
             // Gives the empty second instrument a full header, so the walk also covers one
             // without samples.
             module.instruments[1].headerSize = 263;
         }},
        {"an empty instrument with a whole header", [](XmModule& module) { module.instruments[1].headerSize = 263; }},
        {"a 16-bit sample of an odd byte length",
         [](XmModule& module) {
             module.instruments[0].samples[1].lengthBytes = 11;  // 5 frames, then the rest of the file
             // Dropping the second instrument makes this sample's data the last bytes of the file.
             module.instruments.pop_back();
         }},
        {"a loop start past the sample", [](XmModule& module) { module.instruments[0].samples[0].loopStart = 100; }},
        {"a loop on a sample of no frames",
         [](XmModule& module) {
             module.instruments[0].samples[0].pcm.clear();
             // The sample has 0 frames, so the walker reads no data for it and the frame reads
             // return nothing.
             module.instruments[0].samples[0].loopStart = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so one case's change does not reach the next.
        XmModule module = contentsModule();
        c.bend(module);
        expectAsWalked(buildXm(module));
    }
}

std::vector<fs::path> corpusModules() {
    std::vector<fs::path> modules;
    // Without the variable, or when it does not name a directory, the list is empty and the corpus
    // test is skipped.
    const char* folder = std::getenv("XMPLAYER_CORPUS_DIR");
    std::error_code error;
    // The error_code overloads report failures through `error` instead of throwing.
    if (!folder || !fs::is_directory(folder, error)) return modules;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".xm") modules.push_back(entry.path());
    // Sorted so the traces and any failures come in the same order on every run.
    std::sort(modules.begin(), modules.end());
    return modules;
}

TEST(ModuleContents, EveryCorpusModuleReadsAsItsBytesSay) {
    const std::vector<fs::path> modules = corpusModules();
    if (modules.empty())
        GTEST_SKIP() << "no XM modules: set XMPLAYER_CORPUS_DIR to the folder that scripts/fetch-corpus prints";
    for (const fs::path& path : modules) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream file(path, std::ios::binary);
        // Reads the whole file as raw bytes and checks the interface against the walker.
        expectAsWalked(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    }
}

}  // namespace
