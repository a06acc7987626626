// Hostile modules beyond the reader's own tests: every input the fuzzer ever failed on, an allocation that
// fails at any point of a load, sizes that claim far more memory than the file holds, the memory real
// modules take, and the loudest voice a file can ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/mixer.h"
#include "player/player.h"
#include "player/player_record.h"
#include "player/sequencer.h"
#include "player/song.h"
#include "tests/player/heap_meter.h"
#include "tests/support/engine_harness.h"
#include "tests/support/xm_builder.h"

using namespace xmplayer;

namespace {

namespace fs = std::filesystem;

// --- A stream over bytes that allocates nothing, so that the heap counts only what the library does. ---
struct ByteStream {
    const uint8_t* data = nullptr;
    int64_t length = 0;
    int64_t position = 0;
};
ByteStream byteStream;

void* openBytes(const char*) {
    byteStream.position = 0;
    return &byteStream;
}
void closeBytes(void*) {}
int32_t readBytes(void* buffer, int32_t count, void*) {
    const int64_t n = std::clamp<int64_t>(count, 0, byteStream.length - byteStream.position);
    if (n > 0) std::memcpy(buffer, byteStream.data + byteStream.position, static_cast<size_t>(n));
    byteStream.position += n;
    return static_cast<int32_t>(n);
}
void seekBytes(void*, int32_t offset, uint8_t mode) {
    int64_t target = byteStream.position;
    if (mode == 0) target = offset;
    if (mode == 1) target = byteStream.position + offset;
    if (mode == 2) target = byteStream.length + offset;
    byteStream.position = std::clamp<int64_t>(target, 0, byteStream.length);
}
int32_t tellBytes(void*) { return static_cast<int32_t>(byteStream.position); }

// The bytes must outlive the load.
Song* loadBytes(const std::vector<uint8_t>& bytes, SampleLoadCallback callback = nullptr) {
    byteStream = ByteStream{bytes.data(), static_cast<int64_t>(bytes.size()), 0};
    setStreamCallbacks(openBytes, closeBytes, readBytes, seekBytes, tellBytes);
    return loadSong("bytes", callback);
}

void plainSampleData(uint8_t* buffer, int32_t byteCount, int32_t, int32_t, int32_t) {
    for (int32_t i = 0; i < byteCount; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
}

// Two seconds offline, as the fuzz target plays them.
void renderTwoSeconds(Song* song) {
    std::vector<int16_t> pcm(static_cast<size_t>(renderBlockFrames()) * 2);
    ASSERT_TRUE(beginRender(song));
    for (int block = 0; block < 100; ++block) ASSERT_TRUE(renderNextBlock(pcm.data(), nullptr));
    stopSong(song);
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What the reader may allocate for a stream of `bytes` bytes: 16 bytes per stream byte plus 16 MiB.
int64_t loadBudget(size_t bytes) { return 16 * static_cast<int64_t>(bytes) + (int64_t{16} << 20); }

}  // namespace

// Every input that ever made the fuzz target fail is kept in tests/fuzz/regressions; each loads and plays
// two seconds, or fails to load, without a sanitizer report, with and without a sample-load callback.
TEST(FuzzRegressions, EveryRecordedInputLoadsAndPlaysOrFailsSafely) {
    const char* source = std::getenv("XMPLAYER_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path folder = fs::path(source) / "tests" / "fuzz" / "regressions";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<fs::path> inputs;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "README.md") inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const std::vector<uint8_t> bytes = fileBytes(input);
        if (Song* song = loadBytes(bytes)) {
            ASSERT_NO_FATAL_FAILURE(renderTwoSeconds(song));
            freeSong(song);
        }
        freeSong(loadBytes(bytes, plainSampleData));
    }
}

namespace {

// Patterns with cells, one the order list names but the file lacks, an instrument without samples and one
// with an 8-bit and a 16-bit sample: a load that allocates in every way the reader does.
XmModule everyKindOfAllocation() {
    XmModule module = engineModule(3, 8, 2, 64);
    module.orders = {0, 1, 3};
    put(module, 0, 0, 0, cell(49, 1, 0x40));
    module.instruments.insert(module.instruments.begin(), XmInstrument{});
    module.instruments.back().samples.push_back(squareSample(30, 2000, 6, true));
    return module;
}

}  // namespace

// Allocation failure: whichever allocation of a load fails, the load returns null and everything it had
// allocated is released. Needs the counting allocator, so not in sanitizer builds (their leak checker
// covers the other failure paths).
TEST(LoadFailures, AnAllocationFailingAnywhereFailsTheLoadAndLeaksNothing) {
    if (!heapCanFailAllocations) GTEST_SKIP() << "sanitizer builds keep their own allocator";
    const std::vector<uint8_t> bytes = buildXm(everyKindOfAllocation());
    const int64_t before = heapLiveBytes();
    int64_t allocations = 0;
    for (;; ++allocations) {
        ASSERT_LT(allocations, 1000) << "the load never succeeded";
        failAllocationsAfter(allocations);
        Song* song = loadBytes(bytes);
        stopFailingAllocations();
        if (song) {
            freeSong(song);
            break;
        }
        ASSERT_EQ(heapLiveBytes(), before) << "after failing allocation " << allocations;
    }
    EXPECT_GE(allocations, 10);  // the song, pattern and instrument arrays, cells, samples and their data
    EXPECT_EQ(heapLiveBytes(), before);
}

// Sizes that claim far more memory than the file holds fail the load, and on the way it allocates at
// most its budget (16 bytes per file byte plus 16 MiB), or, where the file's own bytes show the claim
// false before anything is allocated for it, next to nothing.
TEST(ResourceLimits, HugeSizesFailTheLoadWithinItsBudget) {
    const int64_t noBudget = -1;
    struct Case {
        const char* name;
        XmModule module;
        bool withCallback;
        int64_t peakLimit;  // bytes; noBudget: the load's budget
    };
    XmModule emptyPatterns;  // 256 patterns of 65535 empty rows of 32 channels: 2.7 GB in 2.6 KB
    emptyPatterns.channels = 32;
    XmPattern huge;
    huge.rows = 65535;
    huge.storeEmpty = true;
    emptyPatterns.patterns.assign(256, huge);

    XmModule claimedCells;  // a pattern of 65535 x 32 cells with one byte of cell data
    claimedCells.channels = 32;
    XmPattern claimed;
    claimed.rows = 65535;
    claimed.packedData = std::vector<uint8_t>{0x80};
    claimedCells.patterns = {claimed};

    XmModule hugeSample;  // a sample of 4 GiB - 1 bytes with 16 bytes of data
    XmSample sample = squareSample(16, 60, 4);
    sample.lengthBytes = 0xFFFFFFFFu;
    hugeSample.instruments = {simpleInstrument(sample)};
    XmModule hugeWideSample = hugeSample;
    hugeWideSample.instruments[0].samples[0].sixteenBit = true;

    XmModule manyInstruments;  // 32767 instruments declared, none present
    manyInstruments.instrumentCount = 32767;

    XmModule manyPatterns;  // 65535 patterns declared, none present
    manyPatterns.patternCount = 65535;

    const Case cases[] = {
        {"empty 65535-row patterns", emptyPatterns, false, noBudget},
        {"pattern cells claimed but missing", claimedCells, false, 64 << 10},
        {"4 GiB 8-bit sample", hugeSample, false, 64 << 10},
        {"4 GiB 16-bit sample through a callback", hugeWideSample, true, 64 << 10},
        {"32767 instruments claimed", manyInstruments, false, noBudget},
        {"65535 patterns claimed", manyPatterns, false, noBudget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = buildXm(c.module);
        const int64_t before = heapLiveBytes();
        resetHeapPeak();
        Song* song = loadBytes(bytes, c.withCallback ? plainSampleData : nullptr);
        const int64_t peak = heapPeakBytes() - before;
        EXPECT_EQ(song, nullptr);
        freeSong(song);
        EXPECT_LE(peak, c.peakLimit == noBudget ? loadBudget(bytes.size()) : c.peakLimit) << bytes.size() << " bytes";
        EXPECT_EQ(heapLiveBytes(), before);
    }
}

// A module that loads takes memory in proportion to its file: the song at most 5 times the file's bytes
// plus a little (8-bit samples double, packed cells unpack to 5 bytes each), the peak of the load no more,
// and playback a fixed amount besides (ring, one block of mix buffer and the records, about 410 KiB)
// whatever the song.
TEST(ResourceLimits, RealModulesTakeMemoryInProportionToTheirSize) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = corpusModules();
    const char* source = std::getenv("XMPLAYER_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path asset = fs::path(source) / "assets" / "song.xm";
    if (fs::is_regular_file(asset)) modules.emplace_back("song.xm", fileBytes(asset));
    if (modules.empty()) GTEST_SKIP() << "neither the corpus nor assets/song.xm is there";

    const int64_t playbackBuffers =
        88400 * 4 + 884 * 8 + 256 + 100 * int64_t{sizeof(PositionRecord) + sizeof(BlockStateRecord)};
    std::vector<int16_t> pcm(static_cast<size_t>(renderBlockFrames()) * 2);
    for (const auto& [name, bytes] : modules) {
        SCOPED_TRACE(name);
        const int64_t before = heapLiveBytes();
        resetHeapPeak();
        Song* song = loadBytes(bytes);
        ASSERT_NE(song, nullptr);
        const int64_t loadPeak = heapPeakBytes() - before;
        const int64_t songBytes = heapLiveBytes() - before;
        const int64_t allowed = 5 * static_cast<int64_t>(bytes.size()) + (64 << 10);
        EXPECT_LE(songBytes, allowed);
        EXPECT_LE(loadPeak, allowed);

        resetHeapPeak();
        ASSERT_TRUE(beginRender(song));
        for (int block = 0; block < 50; ++block) renderNextBlock(pcm.data(), nullptr);
        const int64_t playbackPeak = heapPeakBytes() - before - songBytes;
        stopSong(song);
        EXPECT_GE(playbackPeak, playbackBuffers);
        EXPECT_LE(playbackPeak, playbackBuffers + (4 << 10));
        freeSong(song);
        EXPECT_EQ(heapLiveBytes(), before);
        std::printf("%-16s file %7zu B, song %8lld B (%.2f x), load peak %8lld B, playback +%lld B\n", name.c_str(),
                    bytes.size(), static_cast<long long>(songBytes),
                    static_cast<double>(songBytes) / static_cast<double>(bytes.size()),
                    static_cast<long long>(loadPeak), static_cast<long long>(playbackPeak));
    }
}

// The loudest voice a file can ask for: sample volume 255, a volume envelope held at 65535, full fadeout
// and global volume. The product of the four factors is taken in double precision, so the voice volume
// comes out at 520192 (4096 times the usual 127) and its gains, volume x panning, at most 132648960: well
// inside 32 bits. The mix then clips at full scale. Envelope values of 32768 and more read as negative
// 16.16 values on the way between points: the voice plays inverted, with the same bound.
TEST(VoiceVolume, LargestFactorsAFileCanGiveStayInsideTheirBound) {
    for (const uint16_t value : {uint16_t{65535}, uint16_t{40000}}) {
        SCOPED_TRACE(value);
        XmModule module = engineModule(1, 4, 1, 64);
        XmInstrument& instrument = module.instruments[0];
        instrument.samples[0].volume = 255;
        instrument.samples[0].pan = 255;
        instrument.volumeEnvelope.points = {{0, 0}, {4, value}};
        instrument.volumeEnvelope.type = 1;
        put(module, 0, 0, 0, cell(49, 1));
        Engine engine(module);
        int32_t loudest = 0;
        for (int tick = 0; tick < 8; ++tick) {
            engine.tick();
            const Voice& voice = engine.voice(0);
            loudest = std::max({loudest, std::abs(voice.volume), std::abs(voice.volumeLeft)});
            ASSERT_LE(std::abs(voice.volume), 520192);
            std::vector<float> mix(2 * 882, 0.0f);
            mixVoices(defaultPlayer().mixer, defaultPlayer().voices, mix.data(), 882);
            std::vector<int16_t> pcm(2 * 882);
            floatToPcm16(defaultPlayer().mixer, pcm.data(), mix.data(), 882);
        }
        if (value == 65535) {
            EXPECT_EQ(loudest, 520192);
        }
        EXPECT_GT(loudest, 127);
    }
}
