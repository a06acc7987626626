// The XM reader: what a module's bytes become in the Song, and how malformed modules are refused or
// limited. Fixtures are built in memory with the XM builder.
#include "player/xm_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "player/player.h"
#include "player/player_record.h"
#include "player/sequencer.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xm_builder.h"

using namespace xmplayer;

namespace {

struct SongDeleter {
    // Lets a unique_ptr release a loaded Song through freeSong, so each song is released when it
    // leaves scope, including after a failed assertion.
    void operator()(Song* song) const { freeSong(song); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

SongPtr load(const std::vector<uint8_t>& bytes, SampleLoadCallback callback = nullptr) {
    // A failed load returns null, which becomes an empty SongPtr, so the tests check success with
    // bool(song).
    return SongPtr(loadSongFromBytes(bytes, callback));
}

// With no patterns stored, the first instrument starts right after the 276-byte header.
constexpr size_t FIRST_INSTRUMENT = 336;

void patchU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    // Writes the value little-endian, low byte first, over four existing bytes; offset + 4 must
    // lie within the vector.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

XmSample sampleOf(std::vector<int16_t> pcm, bool sixteenBit = false) {
    // The other XmSample fields keep their defaults; sixteenBit selects the stored width.
    XmSample sample;
    sample.pcm = std::move(pcm);
    sample.sixteenBit = sixteenBit;
    return sample;
}

// A small complete module: a pattern with cells, an instrument without samples and one with an 8-bit
// and a 16-bit looping sample.
XmModule richModule() {
    // Orders 0 and 1 play both patterns; the second pattern has no cells but is stored anyway, and
    // the voiced instrument has a forward-looping 8-bit sample and a ping-pong 16-bit one, so a
    // load covers both widths, both loop kinds and an instrument without samples.
    XmModule module;
    module.channels = 2;
    module.orders = {0, 1};
    XmPattern first;
    first.rows = 4;
    setCell(first, 2, 0, 0, cell(49, 2, 0x40, 0x0F, 3));
    setCell(first, 2, 3, 1, cell(97));
    XmPattern second;
    second.rows = 2;
    second.storeEmpty = true;
    module.patterns = {first, second};
    XmInstrument silent;
    XmInstrument voiced = simpleInstrument(squareSample(40, 100, 8));
    voiced.samples[0].loopType = 1;
    voiced.samples[0].loopStart = 4;
    voiced.samples[0].loopLength = 20;
    XmSample wide = squareSample(30, 3000, 6, true);
    wide.loopType = 2;
    wide.loopStart = 2;
    wide.loopLength = 10;
    voiced.samples.push_back(wide);
    voiced.volumeEnvelope.points = {{0, 64}, {10, 32}};
    voiced.volumeEnvelope.type = 1;
    voiced.fadeout = 300;
    module.instruments = {silent, voiced};
    return module;
}

// --- Loading and releasing ---

TEST(LoadSong, FailsWithoutAStreamTableOrWhenTheSourceCannotBeOpened) {
    // With an empty table loadSong has nothing to open with and returns null.
    setStreamCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(loadSong("song", nullptr), nullptr);
    // A complete table whose open returns no handle: the table is installed, yet the load still
    // fails.
    setStreamCallbacks([](const char*) -> void* { return nullptr; }, [](void*) {},
                       [](void*, int32_t, void*) { return int32_t{0}; }, [](void*, int32_t, uint8_t) {},
                       [](void*) { return int32_t{0}; });
    EXPECT_EQ(loadSong("song", nullptr), nullptr);  // the Song record is released (leak checker)
}

TEST(LoadSong, SetsTheFixedFieldsAndLeavesPlaybackStateZero) {
    XmModule module = richModule();
    module.restartPosition = 1;
    module.flags = 0;
    module.speed = 3;
    module.bpm = 140;
    // A captureless lambda converts to the callback type; the test compares the stored pointer and
    // never calls it.
    const SampleLoadCallback callback = [](uint8_t*, int32_t, int32_t, int32_t, int32_t) {};
    SongPtr song = load(buildXm(module), callback);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->tickHandler, songTick);
    EXPECT_EQ(song->sampleLoadCallback, callback);
    EXPECT_EQ(song->defaultGlobalVolume, 64);
    EXPECT_EQ(song->songLength, 2);
    EXPECT_EQ(song->restartPosition, 1);
    EXPECT_EQ(song->channelCount, 2);
    EXPECT_EQ(song->instrumentCount, 2);
    EXPECT_EQ(song->flags, 0);
    EXPECT_EQ(song->defaultSpeed, 3);
    EXPECT_EQ(song->defaultBpm, 140);
    // Playback fields stay zero after a load; only the defaults are filled from the file.
    EXPECT_EQ(song->framesToTick, 0);
    EXPECT_EQ(song->framesPerTick, 0);
    EXPECT_EQ(song->globalVolume, 0);
    EXPECT_EQ(song->speed, 0);
    EXPECT_EQ(song->bpm, 0);
    EXPECT_EQ(song->nextRow, 0);
    EXPECT_EQ(song->nextOrder, 0);
    EXPECT_EQ(song->timeMs, 0);
}

TEST(FreeSong, ReturnsWhetherItReleasedASong) {
    // Releasing nothing reports false.
    EXPECT_FALSE(freeSong(nullptr));
    Song* song = loadSongFromBytes(buildXm(richModule()));
    ASSERT_NE(song, nullptr);
    EXPECT_TRUE(freeSong(song));
}

TEST(FreeSong, WaitsWhileABlockIsBeingMixed) {
    Song* song = loadSongFromBytes(buildXm(richModule()));
    ASSERT_NE(song, nullptr);
    std::atomic<bool> blockFinished{false};
    // Marks the shared player as mid-block; freeSong must then wait until the thread clears the
    // flag about 50 ms later.
    defaultPlayer().mixing = true;
    std::thread renderer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        blockFinished = true;
        defaultPlayer().mixing = false;
    });
    EXPECT_TRUE(freeSong(song));
    // The thread sets blockFinished before it clears mixing, so seeing it true shows freeSong
    // returned only after the block ended.
    EXPECT_TRUE(blockFinished.load());
    renderer.join();
}

// --- Module header ---

TEST(ModuleHeader, SignatureMustMatchExactly) {
    struct Case {
        const char* name;
        size_t offset;  // byte to change, or the length to cut to when cut is set
        uint8_t value;
        bool cut;
    };
    // The signature is the first 17 bytes, the 17th a blank at offset 16; letters are compared
    // case for case, and a stream shorter than 17 bytes fails.
    const Case cases[] = {
        {"17th byte not a blank", 16, '_', false},
        {"first letter in lower case", 0, 'e', false},
        {"later letter in lower case", 9, 'm', false},
        {"16 bytes", 16, 0, true},
        {"empty stream", 0, 0, true},
    };
    const std::vector<uint8_t> good = buildXm(richModule());
    // The unchanged module loads, so each failure below comes from the single changed or cut byte.
    ASSERT_TRUE(load(good));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        if (c.cut)
            bytes.resize(c.offset);
        else
            bytes[c.offset] = c.value;
        EXPECT_FALSE(load(bytes));
    }
}

TEST(ModuleHeader, HeaderSizeLocatesTheFirstPattern) {
    struct Case {
        const char* name;
        uint32_t writtenSize;  // bytes the header really takes
        uint32_t declaredSize;
        bool loads;
    };
    // The header size field sits at offset 60 and counts from there, so the first pattern is at 60
    // + size: 336 for the standard 276, 83 for 23.
    const Case cases[] = {
        {"standard 276", 276, 276, true},
        {"larger: extra bytes skipped", 300, 300, true},
        {"short: only the orders in use, the first pattern inside the order table", 23, 23, true},
        {"past the end of the stream", 276, 0x7FFFFF00u, false},
        {"largest unsigned value", 276, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmModule module;
        module.headerSize = c.writtenSize;
        module.channels = 2;
        module.orders = {0, 1, 0};
        XmPattern pattern;
        pattern.rows = 2;
        setCell(pattern, 2, 1, 1, cell(30, 1, 0, 0, 0));
        module.patterns = {pattern};
        std::vector<uint8_t> bytes = buildXm(module);
        // For the 300-byte header this fills the 24 extra bytes from 336 to 359; for 23 and 276
        // the range is empty.
        for (size_t i = 336; i < 60 + c.writtenSize; ++i) bytes[i] = 0xEE;  // bytes the reader must skip
        // Overwrites the size field; only the last two cases declare more than was written,
        // sending the reader past the stream's end.
        patchU32(bytes, 60, c.declaredSize);
        SongPtr song = load(bytes);
        ASSERT_EQ(bool(song), c.loads);
        if (!song) continue;
        EXPECT_EQ(song->orderTable[1], 1);  // the order table is read from offset 80 whatever the size
        EXPECT_EQ(song->patterns[0].rows, 2);
        // With two channels cells[3] is row 1, channel 1, where the cell was set.
        EXPECT_EQ(song->patterns[0].cells[3].note, 30);
        EXPECT_EQ(song->patterns[0].cells[3].instrument, 1);
    }
}

// One second of the module rendered offline, or an empty vector when it does not load.
std::vector<int16_t> renderOneSecond(const std::vector<uint8_t>& bytes) {
    SongPtr song = load(bytes);
    if (!song) return {};
    // Room for renderFrameRate() frames at two values each; renderSong must report some output.
    std::vector<int16_t> pcm(static_cast<size_t>(renderFrameRate()) * 2);
    EXPECT_GT(renderSong(song.get(), pcm.data(), renderFrameRate(), nullptr, 0), 0);
    return pcm;
}

TEST(ModuleHeader, ShortHeaderRendersLikeTheFullHeader) {
    // A short header stores only the orders in use (header size 20 + song length); the patterns follow it
    // at once, inside the 256 bytes where a full order table would be.
    XmModule longOrderList = richModule();
    longOrderList.orders.assign(40, 0);
    // Forty orders with every third one, 0, 3, 6 and so on, playing pattern 1.
    for (size_t i = 0; i < longOrderList.orders.size(); i += 3) longOrderList.orders[i] = 1;
    XmModule tiny;  // ends before offset 336: one empty one-row pattern, no instruments
    tiny.channels = 1;
    tiny.patterns = {XmPattern{}};
    tiny.patterns[0].rows = 1;
    tiny.patterns[0].storeEmpty = true;
    const std::pair<const char*, XmModule> cases[] = {
        {"two orders, notes and samples", richModule()},
        {"forty orders", longOrderList},
        {"a module shorter than the full header", tiny},
    };
    for (const auto& [name, full] : cases) {
        SCOPED_TRACE(name);
        XmModule shortened = full;
        // 20 plus the song length, or the order count when no length is given: 22 for the two
        // orders of richModule.
        shortened.headerSize = 20 + static_cast<uint32_t>(full.songLength ? *full.songLength : full.orders.size());
        const std::vector<uint8_t> shortBytes = buildXm(shortened);
        // The short file lacks exactly the header bytes left out: 276 - 22 = 254 for two orders.
        ASSERT_EQ(buildXm(full).size() - shortBytes.size(), 276 - shortened.headerSize);
        const std::vector<int16_t> expected = renderOneSecond(buildXm(full));
        ASSERT_FALSE(expected.empty());
        // Matching output frame for frame shows the reader found the same patterns, instruments
        // and samples after the shorter header.
        EXPECT_EQ(renderOneSecond(shortBytes), expected);
    }
}

TEST(ModuleHeader, UsedPatternsAndPatternCountFollowTheOrderList) {
    struct Case {
        const char* name;
        int16_t songLength;
        std::vector<uint8_t> orders;
        int filePatterns;
        int32_t usedPatterns;
        int32_t patternCount;
    };
    // usedPatterns is one more than the highest pattern among the first songLength orders ({2, 0,
    // 5} gives 6, the 9 beyond the length is ignored); patternCount is the larger of that and the
    // patterns in the file, so 2 used and 5 stored give 5.
    const Case cases[] = {
        {"orders past the song length do not count", 3, {2, 0, 5, 9}, 4, 6, 6},
        {"the file has more patterns than used", 1, {1}, 5, 2, 5},
        {"song length 0", 0, {7}, 2, 0, 2},
        {"negative song length is taken as 0", -5, {7}, 2, 0, 2},
        {"song length above 256 is limited to 256", 300, {}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmModule module;
        module.songLength = c.songLength;
        module.orders = c.orders;
        for (int i = 0; i < c.filePatterns; ++i) {
            XmPattern pattern;
            // A distinct row count and first note per pattern show each pattern landed at its own
            // index.
            pattern.rows = static_cast<uint16_t>(8 + i);
            setCell(pattern, module.channels, 0, 0, cell(static_cast<uint8_t>(10 + i)));
            module.patterns.push_back(pattern);
        }
        SongPtr song = load(buildXm(module));
        ASSERT_TRUE(song);
        EXPECT_EQ(song->songLength, c.songLength < 0 ? 0 : std::min<int16_t>(c.songLength, 256));
        EXPECT_EQ(song->usedPatterns, c.usedPatterns);
        EXPECT_EQ(song->patternCount, c.patternCount);
        for (int i = 0; i < c.filePatterns; ++i) {
            EXPECT_EQ(song->patterns[i].rows, 8 + i);
            EXPECT_EQ(song->patterns[i].cells[0].note, 10 + i);
        }
        // Patterns the order list names but the file lacks are 64 empty rows.
        for (int i = c.filePatterns; i < c.patternCount; ++i) {
            ASSERT_EQ(song->patterns[i].rows, 64);
            const NoteCell* cells = song->patterns[i].cells;
            // 64 rows of channels cells each, every field zero.
            for (int k = 0; k < 64 * module.channels; ++k) {
                ASSERT_EQ(cells[k].note | cells[k].instrument | cells[k].volume | cells[k].effect | cells[k].param, 0);
            }
        }
    }
}

TEST(ModuleHeader, ChannelAndInstrumentCountsOutsideTheEngineRefuseTheFile) {
    struct Case {
        int16_t channels;
        int16_t instrumentCount;
        bool loads;
    };
    // 0 to 32 channels load; 33 or a negative count refuses the file, as does a negative
    // instrument count.
    const Case cases[] = {{0, 0, true}, {32, 0, true}, {33, 0, false}, {-1, 0, false}, {4, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.instrumentCount << " instruments");
        XmModule module;
        module.channels = c.channels;
        module.instrumentCount = c.instrumentCount;
        module.patterns = {XmPattern{}};
        EXPECT_EQ(bool(load(buildXm(module))), c.loads);
    }
}

TEST(ModuleHeader, RestartPositionSpeedAndTempoKeepTheFileValues) {
    XmModule module;
    // Out-of-range values are kept as stored: restart 200 in a short song, speed 0 and tempo -5.
    module.restartPosition = 200;
    module.speed = 0;
    module.bpm = -5;
    SongPtr song = load(buildXm(module));
    ASSERT_TRUE(song);
    EXPECT_EQ(song->restartPosition, 200);
    EXPECT_EQ(song->defaultSpeed, 0);
    EXPECT_EQ(song->defaultBpm, -5);
}

// --- Patterns ---

TEST(Patterns, PackedAndPlainCellsDecode) {
    XmModule module;
    module.channels = 2;
    XmPattern pattern;
    pattern.rows = 5;
    // A byte with the top bit set starts a packed cell whose low five bits say which of note,
    // instrument, volume, effect and parameter follow; any other byte is a plain cell's note with
    // the other four fields after it.
    pattern.packedData = std::vector<uint8_t>{
        0x80,                          // empty cell in one byte
        0x83, 49, 5,                   // note and instrument
        0x9F, 97, 200, 0x40, 15, 6,    // all five: key-off, instrument above 128 becomes 0
        48, 128, 0x10, 12, 0x20,       // plain cell; instrument 128 stays
        0x98, 10, 0x33,                // effect and parameter only
        0xE4, 0x22,                    // bits 5 and 6 are ignored: volume only
        0x81, 98,                      // notes 98..254 pass through
        0x81, 254,
        0x81, 96,
        0x82, 129,
    };
    // Its cell at row 0, channel 1 has all five fields set to 1.
    XmPattern after;  // proves the cells above consumed exactly their bytes
    after.rows = 1;
    setCell(after, 2, 0, 1, cell(1, 1, 1, 1, 1));
    module.patterns = {pattern, after};
    SongPtr song = load(buildXm(module));
    ASSERT_TRUE(song);
    struct Expected {
        uint8_t note, instrument, volume, effect, param;
    };
    // Ten cells, five rows of two channels in row order; the last is 0x82 with instrument 129,
    // above 128, which becomes 0.
    const Expected expected[] = {
        {0, 0, 0, 0, 0},           {49, 5, 0, 0, 0},   {0xFF, 0, 0x40, 15, 6}, {48, 128, 0x10, 12, 0x20},
        {0, 0, 0, 10, 0x33},       {0, 0, 0x22, 0, 0}, {98, 0, 0, 0, 0},       {254, 0, 0, 0, 0},
        {96, 0, 0, 0, 0},          {0, 0, 0, 0, 0},
    };
    ASSERT_EQ(song->patterns[0].rows, 5);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const NoteCell& got = song->patterns[0].cells[i];
        EXPECT_EQ(got.note, expected[i].note);
        EXPECT_EQ(got.instrument, expected[i].instrument);
        EXPECT_EQ(got.volume, expected[i].volume);
        EXPECT_EQ(got.effect, expected[i].effect);
        EXPECT_EQ(got.param, expected[i].param);
    }
    const NoteCell& check = song->patterns[1].cells[1];
    // A sum of 5 shows the reader began the next pattern exactly at its header.
    EXPECT_EQ(check.note + check.instrument + check.volume + check.effect + check.param, 5);
}

TEST(Patterns, HeaderIsAlwaysNineBytesAndEmptyPatternsReadNoCells) {
    XmModule module;
    module.channels = 3;
    module.orders = {0, 1, 2, 3};
    XmPattern longHeader;  // the length field says 10, but the header is 9 bytes
    longHeader.rows = 2;
    longHeader.headerLength = 10;
    setCell(longHeader, 3, 1, 2, cell(20));
    XmPattern empty;
    empty.rows = 5;
    empty.storeEmpty = true;
    XmPattern noRows;
    noRows.rows = 0;
    noRows.storeEmpty = true;
    XmPattern last;
    last.rows = 1;
    setCell(last, 3, 0, 0, cell(21, 2));
    module.patterns = {longHeader, empty, noRows, last};
    SongPtr song = load(buildXm(module));
    ASSERT_TRUE(song);
    // With three channels cells[5] is row 1, channel 2.
    EXPECT_EQ(song->patterns[0].cells[5].note, 20);
    EXPECT_EQ(song->patterns[1].rows, 5);
    // 5 rows x 3 channels = 15 cells.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(song->patterns[1].cells[i].note, 0);
    // A pattern without rows still has one empty row of cells to read.
    EXPECT_EQ(song->patterns[2].rows, 0);
    ASSERT_NE(song->patterns[2].cells, nullptr);
    // The single row of three cells is present and empty.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(song->patterns[2].cells[i].note, 0);
    EXPECT_EQ(song->patterns[3].cells[0].note, 21);
    EXPECT_EQ(song->patterns[3].cells[0].instrument, 2);
}

TEST(Patterns, CellDataMissingFromTheStreamFailsTheLoad) {
    XmModule module;
    module.channels = 4;
    XmPattern pattern;
    // 200 rows x 4 channels is 800 cells; the single byte covers one, so decoding runs out of
    // stream.
    pattern.rows = 200;  // 800 cells claimed, one byte present
    pattern.packedData = std::vector<uint8_t>{0x80};
    module.patterns = {pattern};
    EXPECT_FALSE(load(buildXm(module)));
}

TEST(Patterns, EmptyPatternsCannotClaimUnboundedMemory) {
    // Each empty pattern is 9 bytes in the file but 65535 rows x 32 channels x 5 bytes in memory.
    XmModule module;
    module.channels = 32;
    XmPattern huge;
    huge.rows = 65535;
    huge.storeEmpty = true;
    module.patterns.assign(2000, huge);
    // 65535 x 32 x 5 is 10485600 bytes per pattern, so 2000 of them would claim about 21 GB from
    // roughly 18 KB of pattern headers; the load must be refused.
    EXPECT_FALSE(load(buildXm(module)));

    // Within the format's usual limits the same shape loads.
    XmPattern usual;
    usual.rows = 256;
    usual.storeEmpty = true;
    module.patterns.assign(256, usual);
    // Order 255 makes all 256 stored patterns used, so usedPatterns and patternCount are both 256.
    module.orders = {255};
    SongPtr song = load(buildXm(module));
    ASSERT_TRUE(song);
    EXPECT_EQ(song->patternCount, 256);
}

// --- Instruments ---

TEST(Instruments, HeaderFieldsAreRead) {
    XmModule module;
    XmInstrument instrument = simpleInstrument(squareSample(10, 50, 4));
    instrument.samples.push_back(squareSample(10, 60, 4));
    instrument.samples.push_back(squareSample(10, 70, 4));
    // Notes map in turn to samples 0, 1 and 2, so note 4 maps to sample 1.
    for (int note = 0; note < 96; ++note) instrument.noteSampleMap[note] = static_cast<uint8_t>(note % 3);
    instrument.noteSampleMap[95] = 40;  // out-of-range slots are kept; the engine maps them to dummySample
    instrument.volumeEnvelope.points = {{0, 64}, {5, 40}, {300, 0}};
    instrument.volumeEnvelope.sustain = 1;
    instrument.volumeEnvelope.loopStart = 0;
    instrument.volumeEnvelope.loopEnd = 2;
    instrument.volumeEnvelope.type = 7;
    instrument.panEnvelope.points = {{0, 10}, {12, 50}};
    instrument.panEnvelope.sustain = 1;
    instrument.panEnvelope.loopStart = 1;
    instrument.panEnvelope.loopEnd = 1;
    instrument.panEnvelope.type = 3;
    instrument.vibratoType = 2;
    instrument.vibratoSweep = 20;
    instrument.vibratoDepth = 8;
    instrument.vibratoRate = 30;
    instrument.fadeout = 0x0FFF;
    module.instruments = {instrument};
    SongPtr song = load(buildXm(module));
    ASSERT_TRUE(song);
    const Instrument& got = song->instruments[0];
    EXPECT_EQ(got.sampleCount, 3);
    // Slots past the three stored samples point at the shared dummySample, never null.
    for (int slot = 3; slot < 16; ++slot) EXPECT_EQ(got.samples[slot], &dummySample);
    EXPECT_EQ(got.noteSampleMap[4], 1);
    EXPECT_EQ(got.noteSampleMap[95], 40);
    EXPECT_EQ(got.volumeEnvelope[2].tick, 300);
    EXPECT_EQ(got.volumeEnvelope[1].value, 40);
    EXPECT_EQ(got.panEnvelope[1].tick, 12);
    EXPECT_EQ(got.panEnvelope[1].value, 50);
    // The envelope arrays have room beyond the 12 points a file may supply, and slots 12 to 19
    // stay zero.
    for (int point = 12; point < 20; ++point) EXPECT_EQ(got.volumeEnvelope[point].tick, 0);
    EXPECT_EQ(got.volumePointCount, 3);
    EXPECT_EQ(got.panPointCount, 2);
    EXPECT_EQ(got.volumeSustain, 1);
    EXPECT_EQ(got.volumeLoopStart, 0);
    EXPECT_EQ(got.volumeLoopEnd, 2);
    EXPECT_EQ(got.panSustain, 1);
    EXPECT_EQ(got.panLoopStart, 1);
    EXPECT_EQ(got.panLoopEnd, 1);
    EXPECT_EQ(got.volumeType, 7);
    EXPECT_EQ(got.panType, 3);
    EXPECT_EQ(got.vibratoType, 2);
    EXPECT_EQ(got.vibratoSweep, 20);
    EXPECT_EQ(got.vibratoDepth, 8);
    EXPECT_EQ(got.vibratoRate, 30);
    // The stored fadeout is doubled: 0x0FFF becomes 0x1FFE.
    EXPECT_EQ(got.fadeout, 0x1FFE);
    // 8-bit data are widened to 16 bits, each value times 256.
    EXPECT_EQ(got.samples[2]->data[0], 70 * 256);
}

TEST(Instruments, FadeoutIsDoubledWithinSixteenBits) {
    // Doubling wraps modulo 65536: 0x7FFF gives 0xFFFE, 0x8000 gives 0 and 0x8001 gives 2.
    const std::pair<uint16_t, uint16_t> cases[] = {{0, 0}, {0x0FFF, 0x1FFE}, {0x7FFF, 0xFFFE}, {0x8000, 0}, {0x8001, 2}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        XmModule module;
        XmInstrument instrument = simpleInstrument(squareSample(4, 1, 2));
        instrument.fadeout = stored;
        module.instruments = {instrument};
        SongPtr song = load(buildXm(module));
        ASSERT_TRUE(song);
        EXPECT_EQ(song->instruments[0].fadeout, expected);
    }
}

TEST(Instruments, EnvelopePointCountsAreLimitedAndShortEnvelopesSwitchedOff) {
    struct Case {
        uint8_t stored;
        uint8_t count;
        uint8_t type;  // from a stored type of 7
    };
    // A point count above 12 is limited to 12; a stored count below 2 keeps the count but switches
    // the envelope off with type 0.
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 7}, {12, 12, 7}, {13, 12, 7}, {255, 12, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.stored));
        XmModule module;
        XmInstrument instrument = simpleInstrument(squareSample(4, 1, 2));
        instrument.volumeEnvelope.points = {{0, 64}, {4, 0}};
        instrument.volumeEnvelope.pointCount = c.stored;
        instrument.volumeEnvelope.type = 7;
        // The pan envelope copies the volume envelope, so both are limited the same way.
        instrument.panEnvelope = instrument.volumeEnvelope;
        module.instruments = {instrument};
        SongPtr song = load(buildXm(module));
        ASSERT_TRUE(song);
        EXPECT_EQ(song->instruments[0].volumePointCount, c.count);
        EXPECT_EQ(song->instruments[0].volumeType, c.type);
        EXPECT_EQ(song->instruments[0].panPointCount, c.count);
        EXPECT_EQ(song->instruments[0].panType, c.type);
    }
}

TEST(Instruments, WithoutSamplesTheHeaderEndsAfterTheSampleCount) {
    XmModule module;
    XmInstrument silent;
    silent.headerSize = 60;
    module.instruments = {silent, simpleInstrument(sampleOf({5, 6, 7}))};
    std::vector<uint8_t> bytes = buildXm(module);
    // Bytes 29..59 of the first header would read as a note map and envelopes; they must be skipped.
    for (size_t i = FIRST_INSTRUMENT + 29; i < FIRST_INSTRUMENT + 60; ++i) bytes[i] = 0x11;
    SongPtr song = load(bytes);
    ASSERT_TRUE(song);
    const Instrument& got = song->instruments[0];
    EXPECT_EQ(got.sampleCount, 0);
    for (int slot = 0; slot < 16; ++slot) EXPECT_EQ(got.samples[slot], &dummySample);
    for (uint8_t entry : got.noteSampleMap) EXPECT_EQ(entry, 0);
    EXPECT_EQ(got.volumeEnvelope[0].value, 0);
    EXPECT_EQ(got.volumePointCount, 0);
    // Every field after the sample count keeps its zero default, including the fadeout.
    EXPECT_EQ(got.fadeout, 0);
    ASSERT_EQ(song->instruments[1].sampleCount, 1);
    EXPECT_EQ(song->instruments[1].samples[0]->data[2], 7 * 256);
}

TEST(Instruments, SixteenSamplesLoadAndSeventeenFailTheLoad) {
    for (int count : {16, 17}) {
        SCOPED_TRACE(count);
        XmModule module;
        XmInstrument first = simpleInstrument(sampleOf({1, 2, 3}));  // owned data released on failure too
        XmInstrument many;
        for (int i = 0; i < count; ++i) many.samples.push_back(sampleOf({static_cast<int16_t>(i)}));
        // With 17 samples the load fails before reaching the third instrument; with 16 its value
        // shows the reader stayed aligned after the full instrument.
        module.instruments = {first, many, simpleInstrument(sampleOf({4}))};
        SongPtr song = load(buildXm(module));
        ASSERT_EQ(bool(song), count == 16);
        if (song) {
            EXPECT_EQ(song->instruments[1].sampleCount, 16);
            // Each sample's single value is its index, so slot 15 holds 15 x 256.
            EXPECT_EQ(song->instruments[1].samples[15]->data[0], 15 * 256);
            EXPECT_EQ(song->instruments[2].samples[0]->data[0], 4 * 256);
        }
    }
}

TEST(Instruments, HeaderSizeLocatesTheSampleHeaders) {
    // The builder writes the sample headers at the declared size, cutting the header's fields or padding
    // them; the reader must find them there, before or after the fields it has read.
    struct Case {
        const char* name;
        bool withSamples;
        uint32_t size;
    };
    // 241 bytes are what the reader takes for an instrument with samples and 29 for one without;
    // the other sizes place the sample headers inside or beyond those fields.
    const Case cases[] = {
        {"samples, size below the 241 bytes read", true, 33},
        {"samples, exactly the fields read", true, 241},
        {"samples, above the fields read", true, 400},
        {"no samples, size below the 29 bytes read", false, 4},
        {"no samples, above the fields read", false, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmModule module;
        XmInstrument first = c.withSamples ? simpleInstrument(sampleOf({9, -9})) : XmInstrument{};
        // Distinct fadeouts 10 and 30, read back doubled as 20 and 60, tell the two instruments
        // apart.
        first.fadeout = 10;
        XmInstrument second = simpleInstrument(sampleOf({3, 4}));
        second.fadeout = 30;
        first.headerSize = c.size;
        module.instruments = {first, second};
        SongPtr song = load(buildXm(module));
        ASSERT_TRUE(song);
        if (c.withSamples) {
            ASSERT_EQ(song->instruments[0].sampleCount, 1);
            EXPECT_EQ(song->instruments[0].samples[0]->length, 2u);
            EXPECT_EQ(song->instruments[0].samples[0]->data[1], -9 * 256);
            // Below 241 bytes the builder cuts the fadeout field, so its value is not checked.
            if (c.size >= 241) {
                EXPECT_EQ(song->instruments[0].fadeout, 20);
            }
        }
        ASSERT_EQ(song->instruments[1].sampleCount, 1);
        // The second instrument's fadeout shows the reader found its header after the first
        // instrument's samples.
        EXPECT_EQ(song->instruments[1].fadeout, 60);
        EXPECT_EQ(song->instruments[1].samples[0]->data[1], 4 * 256);
    }
}

TEST(Instruments, HeaderSizePastTheEndOfTheStreamFailsTheLoad) {
    // 5000 lies past this small file's end; the other two are the largest signed and unsigned
    // 32-bit sizes.
    for (uint32_t size : {5000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        XmModule module;
        module.instruments = {simpleInstrument(sampleOf({1, 2}))};
        std::vector<uint8_t> bytes = buildXm(module);
        // The instrument header size is the first instrument's first field, at offset 336.
        patchU32(bytes, FIRST_INSTRUMENT, size);
        EXPECT_FALSE(load(bytes));
    }
}

// --- Samples ---

TEST(Samples, HeaderFieldsAreRead) {
    XmModule module;
    XmSample sample = sampleOf({1, 2, 3, 4});
    sample.volume = 48;
    sample.finetune = -100;
    sample.pan = 200;
    sample.relativeNote = -12;
    module.instruments = {simpleInstrument(sample)};
    SongPtr song = load(buildXm(module));
    ASSERT_TRUE(song);
    const Sample& got = *song->instruments[0].samples[0];
    EXPECT_EQ(got.volume, 48);
    EXPECT_EQ(got.finetune, -100);
    EXPECT_EQ(got.pan, 200);
    EXPECT_EQ(got.relativeNote, -12);
    // Nonempty 8-bit samples report 16 bits because their data are widened; only empty samples
    // keep their stored width.
    EXPECT_EQ(got.bits, 16);
}

TEST(Samples, TypeLengthAndLoopBecomeFramesAndALoopMode) {
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t lengthBytes, loopStartBytes, loopLengthBytes;
        uint32_t dataFrames;  // frames written, so that the data take the bytes the reader consumes
        uint32_t length, loopStart, loopLength;
        uint8_t loopMode;
    };
    // 16-bit lengths and loop fields are halved to frames; without a loop the loop covers the
    // whole sample, start 0 and length equal to the sample's; a loop past the end is cut there (60
    // + 80 becomes 60 + 40), and one starting at or past the end is dropped.
    const Case cases[] = {
        {"no loop: loop fields replaced", 0x00, 100, 10, 50, 100, 100, 0, 100, LOOP_NONE},
        {"forward", 0x01, 100, 10, 50, 100, 100, 10, 50, LOOP_FORWARD},
        {"ping-pong", 0x02, 100, 10, 50, 100, 100, 10, 50, LOOP_PINGPONG},
        {"both loop bits: ping-pong", 0x03, 100, 10, 50, 100, 100, 10, 50, LOOP_PINGPONG},
        {"other type bits ignored", 0xE4, 100, 10, 50, 100, 100, 0, 100, LOOP_NONE},
        {"16-bit without loop", 0x10, 200, 0, 0, 100, 100, 0, 100, LOOP_NONE},
        {"16-bit forward: all halved", 0x11, 200, 20, 100, 100, 100, 10, 50, LOOP_FORWARD},
        {"16-bit odd length: one byte less consumed", 0x10, 201, 0, 0, 100, 100, 0, 100, LOOP_NONE},
        {"loop length 0: no loop", 0x01, 100, 30, 0, 100, 100, 0, 100, LOOP_NONE},
        {"16-bit loop length 1 halves to 0: no loop", 0x11, 200, 20, 1, 100, 100, 0, 100, LOOP_NONE},
        {"loop past the end is cut at the end", 0x01, 100, 60, 80, 100, 100, 60, 40, LOOP_FORWARD},
        {"loop start at the end: no loop", 0x02, 100, 100, 10, 100, 100, 0, 100, LOOP_NONE},
        {"huge loop fields", 0x01, 100, 0xFFFFFFF0u, 0x20, 100, 100, 0, 100, LOOP_NONE},
        {"huge loop length", 0x01, 100, 4, 0xFFFFFFFFu, 100, 100, 4, 96, LOOP_FORWARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmModule module;
        // Type bit 0x10 marks 16-bit data.
        XmSample sample = squareSample(c.dataFrames, 1000, 10, (c.type & 0x10) != 0);
        sample.typeByte = c.type;
        sample.lengthBytes = c.lengthBytes;
        sample.loopStartBytes = c.loopStartBytes;
        sample.loopLengthBytes = c.loopLengthBytes;
        XmInstrument instrument = simpleInstrument(sample);
        instrument.samples.push_back(sampleOf({7, 8}));  // its data start where the first sample's end
        module.instruments = {instrument};
        SongPtr song = load(buildXm(module));
        ASSERT_TRUE(song);
        const Sample& got = *song->instruments[0].samples[0];
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.loopStart, c.loopStart);
        EXPECT_EQ(got.loopLength, c.loopLength);
        EXPECT_EQ(got.loopMode, c.loopMode);
        EXPECT_EQ(got.bits, 16);
        const Sample& next = *song->instruments[0].samples[1];
        // The next sample's values show exactly the first sample's bytes were consumed; for the
        // odd length 201 that is 200.
        EXPECT_EQ(next.data[0], 7 * 256);
        EXPECT_EQ(next.data[1], 8 * 256);
    }
}

TEST(Samples, EmptySampleHasNoDataAndKeepsItsWidth) {
    XmModule module;
    XmSample eight = sampleOf({});
    eight.loopType = 1;
    XmSample sixteen = sampleOf({}, true);
    XmInstrument instrument = simpleInstrument(eight);
    instrument.samples.push_back(sixteen);
    instrument.samples.push_back(sampleOf({-3}));
    module.instruments = {instrument};
    SongPtr song = load(buildXm(module));
    ASSERT_TRUE(song);
    const Instrument& got = song->instruments[0];
    // Zero-length samples get no data buffer.
    EXPECT_EQ(got.samples[0]->data, nullptr);
    EXPECT_EQ(got.samples[0]->bits, 8);
    // A loop on an empty sample becomes no loop.
    EXPECT_EQ(got.samples[0]->loopMode, LOOP_NONE);
    EXPECT_EQ(got.samples[1]->data, nullptr);
    EXPECT_EQ(got.samples[1]->bits, 16);
    EXPECT_EQ(got.samples[2]->data[0], -3 * 256);
}

TEST(Samples, DeltaCodedDataDecode) {
    struct Case {
        const char* name;
        bool sixteenBit;
        std::vector<int16_t> pcm;   // the builder stores the differences
        std::vector<int16_t> data;  // values expected in Sample.data
    };
    // 8-bit values are widened times 256, so a first byte of 0x80, that is -128, gives -32768;
    // sums wrap modulo 256 or 65536 before widening.
    const Case cases[] = {
        {"8-bit 0x10, 0xF0", false, {16, 0}, {0x1000, 0x0000}},
        {"8-bit 0x80 first", false, {-128}, {-32768}},
        {"8-bit wraps modulo 256", false, {127, -128, 127}, {127 * 256, -128 * 256, 127 * 256}},
        {"16-bit", true, {1000, -1000, 20}, {1000, -1000, 20}},
        {"16-bit wraps modulo 65536", true, {32767, -32768, 32767}, {32767, -32768, 32767}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmModule module;
        module.instruments = {simpleInstrument(sampleOf(c.pcm, c.sixteenBit))};
        SongPtr song = load(buildXm(module));
        ASSERT_TRUE(song);
        const Sample& got = *song->instruments[0].samples[0];
        ASSERT_EQ(got.length, c.data.size());
        for (size_t k = 0; k < c.data.size(); ++k) EXPECT_EQ(got.data[k], c.data[k]) << k;
        // Eight zero frames follow the data.
        for (size_t k = c.data.size(); k < c.data.size() + 8; ++k) EXPECT_EQ(got.data[k], 0) << k;
    }
}

TEST(Samples, GuardValueFollowsTheLoop) {
    struct Case {
        const char* name;
        uint8_t loopType;
        uint32_t loopStart, loopLength;
        int64_t guardSource;  // frame whose value lands after the loop end; -1 for a zero
    };
    // A forward loop's guard is the loop start's value and a ping-pong loop's is its last frame
    // (49 for 0..50); without a loop it is zero; the loop 95 + 50 is cut to 95..100, so frame 95
    // lands at index 100.
    const Case cases[] = {
        {"forward to the end", 1, 10, 90, 10},
        {"forward ending early: the stored value is replaced", 1, 10, 20, 10},
        {"ping-pong", 2, 0, 50, 49},
        {"no loop", 0, 0, 0, -1},
        {"forward cut at the end", 1, 95, 50, 95},
    };
    for (bool sixteenBit : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (sixteenBit ? ", 16-bit" : ", 8-bit"));
            XmSample sample;
            sample.sixteenBit = sixteenBit;
            for (int k = 0; k < 100; ++k) sample.pcm.push_back(static_cast<int16_t>(k - 50));
            sample.loopType = c.loopType;
            sample.loopStart = c.loopStart;
            sample.loopLength = c.loopLength;
            XmModule module;
            module.instruments = {simpleInstrument(sample)};
            SongPtr song = load(buildXm(module));
            ASSERT_TRUE(song);
            const Sample& got = *song->instruments[0].samples[0];
            const int scale = sixteenBit ? 1 : 256;
            const uint32_t loopEnd = got.loopStart + got.loopLength;
            ASSERT_LE(loopEnd, got.length);
            // For no loop and for loops reaching the end, loopEnd equals the length, so the guard
            // sits in the first spare frame.
            EXPECT_EQ(got.data[loopEnd], c.guardSource < 0 ? 0 : (c.guardSource - 50) * scale);
            for (uint32_t k = 0; k < got.length; ++k) {
                if (k == loopEnd) continue;
                ASSERT_EQ(got.data[k], (int(k) - 50) * scale) << k;
            }
            // Starts after the length because index length may hold the guard.
            for (uint32_t k = got.length + 1; k < got.length + 8; ++k) EXPECT_EQ(got.data[k], 0) << k;
        }
    }
}

TEST(Samples, DataMissingFromTheStreamFailsTheLoad) {
    for (SampleLoadCallback callback : {SampleLoadCallback{nullptr},
                                        SampleLoadCallback{[](uint8_t*, int32_t, int32_t, int32_t, int32_t) {}}}) {
        SCOPED_TRACE(callback ? "with callback" : "without callback");
        XmModule module;
        XmSample sample = sampleOf({1, 2, 3});
        // A million bytes claimed against the three written, with and without a callback.
        sample.lengthBytes = 1000000;
        module.instruments = {simpleInstrument(sample)};
        EXPECT_FALSE(load(buildXm(module), callback));
    }
}

// --- The sample-load callback ---

struct CallbackCall {
    int32_t byteCount, bits, instrument, sample;
    bool bufferWasZero;
};
// The callback gets no context, so its calls are recorded in this global, which the test clears
// first.
std::vector<CallbackCall> callbackCalls;

// Writes plain PCM: byte k is k + 1 for 8-bit samples, value k is 300 * (k + 1) for 16-bit ones, and
// scribbles over the spare room after the data, which the reader must clear.
void plainPcmCallback(uint8_t* buffer, int32_t byteCount, int32_t bits, int32_t instrument, int32_t sample) {
    // The buffer holds the widened data, two bytes per stored 8-bit byte or the stored 16-bit
    // bytes as they are, plus 16 spare bytes: 36 bytes for 10 8-bit bytes.
    const int32_t bufferBytes = (bits == 16 ? byteCount : 2 * byteCount) + 16;
    bool zero = true;
    for (int32_t i = 0; i < bufferBytes; ++i) zero = zero && buffer[i] == 0;
    callbackCalls.push_back({byteCount, bits, instrument, sample, zero});
    if (bits == 8) {
        for (int32_t k = 0; k < byteCount; ++k) buffer[k] = static_cast<uint8_t>(k + 1);
    } else {
        for (int32_t k = 0; k < byteCount / 2; ++k) {
            const uint16_t value = static_cast<uint16_t>(300 * (k + 1));
            buffer[2 * k] = static_cast<uint8_t>(value);
            buffer[2 * k + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
    // The last 16 bytes, the eight spare frames, are scribbled over so the test can check the
    // reader clears them.
    for (int32_t i = bufferBytes - 16; i < bufferBytes; ++i) buffer[i] = 0x7F;
}

TEST(SampleLoadCallback, SuppliesPlainDataAndLeavesTheStreamWhereTheFileDataEnd) {
    XmModule module;
    XmInstrument first = simpleInstrument(squareSample(10, 20, 4));
    XmSample wide = squareSample(5, 2000, 2, true);
    wide.lengthBytes = 11;  // odd: 5 frames, 10 bytes
    wide.loopType = 1;
    wide.loopStart = 1;
    wide.loopLength = 4;  // the loop ends at the last frame
    first.samples.push_back(wide);
    XmInstrument second = simpleInstrument(squareSample(3, 5, 2));
    second.fadeout = 77;
    XmInstrument third = simpleInstrument(squareSample(6, 5, 2, true));
    third.samples.insert(third.samples.begin(), sampleOf({}));  // length 0: no call
    third.fadeout = 99;
    // The empty instrument at index 1 gets no call and moves the others to 2 and 3.
    module.instruments = {first, XmInstrument{}, second, third};
    const std::vector<uint8_t> bytes = buildXm(module);

    callbackCalls.clear();
    SongPtr withCallback = load(bytes, plainPcmCallback);
    SongPtr without = load(bytes);
    ASSERT_TRUE(withCallback);
    ASSERT_TRUE(without);

    struct Expected {
        int32_t byteCount, bits, instrument, sample;
    };
    // Byte counts are the stored bytes: 10, 10 for the odd 11, 3, and 12 for six 16-bit frames.
    const Expected expected[] = {{10, 8, 0, 0}, {10, 16, 0, 1}, {3, 8, 2, 0}, {12, 16, 3, 1}};
    ASSERT_EQ(callbackCalls.size(), std::size(expected));
    for (size_t i = 0; i < callbackCalls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(callbackCalls[i].byteCount, expected[i].byteCount);
        EXPECT_EQ(callbackCalls[i].bits, expected[i].bits);
        EXPECT_EQ(callbackCalls[i].instrument, expected[i].instrument);
        EXPECT_EQ(callbackCalls[i].sample, expected[i].sample);
        EXPECT_TRUE(callbackCalls[i].bufferWasZero);
    }

    // Same headers either way: the stream position after each sample did not depend on the callback.
    for (int i = 0; i < 4; ++i) {
        const Instrument& a = withCallback->instruments[i];
        const Instrument& b = without->instruments[i];
        ASSERT_EQ(a.sampleCount, b.sampleCount);
        EXPECT_EQ(a.fadeout, b.fadeout);
        for (int s = 0; s < a.sampleCount; ++s) {
            EXPECT_EQ(a.samples[s]->length, b.samples[s]->length);
            EXPECT_EQ(a.samples[s]->loopStart, b.samples[s]->loopStart);
            EXPECT_EQ(a.samples[s]->loopMode, b.samples[s]->loopMode);
        }
    }
    // Fadeouts 77 and 99 read back doubled show the later instruments were found after the
    // callback samples.
    EXPECT_EQ(withCallback->instruments[2].fadeout, 154);
    EXPECT_EQ(withCallback->instruments[3].fadeout, 198);

    // No delta decoding: the callback's bytes are the PCM (8-bit widened).
    const Sample& eight = *withCallback->instruments[0].samples[0];
    for (int k = 0; k < 10; ++k) EXPECT_EQ(eight.data[k], (k + 1) * 256) << k;
    const Sample& sixteen = *withCallback->instruments[0].samples[1];
    for (int k = 0; k < 5; ++k) EXPECT_EQ(sixteen.data[k], 300 * (k + 1)) << k;
    // Guard value written on this path too, and the spare room cleared around it.
    EXPECT_EQ(sixteen.data[5], 300 * 2);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(eight.data[10 + k], 0) << k;
    // Starts at 1 because data[5] is the guard.
    for (uint32_t k = 1; k < 8; ++k) EXPECT_EQ(sixteen.data[5 + k], 0) << k;
}

// --- Malformed files ---

TEST(MalformedFiles, EveryTruncationFailsTheLoad) {
    const std::vector<uint8_t> bytes = buildXm(richModule());
    ASSERT_TRUE(load(bytes));
    // Every prefix, from empty up to one byte short, must fail.
    for (size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        ASSERT_FALSE(load(cut)) << "cut to " << length << " of " << bytes.size() << " bytes";
    }
}

// Checks what the engine relies on in any loaded song.
void expectSafeSong(const Song& song) {
    ASSERT_GE(song.channelCount, 0);
    ASSERT_LE(song.channelCount, 32);
    ASSERT_GE(song.songLength, 0);
    ASSERT_LE(song.songLength, 256);
    ASSERT_GE(song.patternCount, song.usedPatterns);
    for (int p = 0; p < song.patternCount; ++p) ASSERT_NE(song.patterns[p].cells, nullptr);
    for (int i = 0; i < song.instrumentCount; ++i) {
        const Instrument& instrument = song.instruments[i];
        ASSERT_LE(instrument.sampleCount, 16);
        ASSERT_LE(instrument.volumePointCount, 12);
        ASSERT_LE(instrument.panPointCount, 12);
        for (int s = instrument.sampleCount; s < 16; ++s) ASSERT_EQ(instrument.samples[s], &dummySample);
        for (int s = 0; s < instrument.sampleCount; ++s) {
            const Sample& sample = *instrument.samples[s];
            if (sample.length == 0) continue;
            ASSERT_NE(sample.data, nullptr);
            // A sample without a loop still has a loop covering its whole length, so the length is
            // never 0 here.
            ASSERT_GT(sample.loopLength, 0u);
            ASSERT_LE(uint64_t{sample.loopStart} + sample.loopLength, sample.length);
            // Reads the last frame and the spare room: out of bounds would show under the sanitizer.
            volatile int sum = 0;
            // Reads from the last frame through length + 7, the spare room every nonempty sample
            // must have.
            for (uint32_t k = sample.length - 1; k < sample.length + 8; ++k) sum = sum + sample.data[k];
        }
    }
}

TEST(MalformedFiles, RandomlyDamagedModulesLoadSafelyOrFail) {
    const std::vector<uint8_t> good = buildXm(richModule());
    // A fixed seed makes each round repeat exactly, so a failing round number can be rerun.
    uint32_t state = 12345;
    auto random = [&state] {
        // Linear congruential step; the low 8 bits are dropped.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            // Offsets from 17 on keep the signature intact, so the damage reaches the fields after
            // it instead of failing at the signature check.
            const size_t offset = 17 + random() % (bytes.size() - 17);
            // One change in four writes 0xFF, pushing counts and sizes toward their largest
            // values.
            bytes[offset] = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random());
        }
        // One round in eight also cuts the file short after the signature.
        if (random() % 8 == 0) bytes.resize(17 + random() % (bytes.size() - 17));
        SongPtr song = load(bytes);
        if (!song) continue;
        ++loaded;
        ASSERT_NO_FATAL_FAILURE(expectSafeSong(*song)) << "round " << round;
    }
    // At least one damaged module must load, so that expectSafeSong has run.
    EXPECT_GT(loaded, 0);
}

}  // namespace
