// Real modules: every .xm in $XMPLAYER_CORPUS_DIR loads, with the counts its own header bytes declare.
// The expected counts are read here straight from the file, walking it by its declared sizes. Rewritten
// with a short header, each module (and the embedded song) still plays the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "player/player.h"
#include "player/song.h"
#include "player/xm_reader.h"
#include "tests/support/memory_stream.h"

using namespace xmplayer;

namespace {

namespace fs = std::filesystem;

// Lets SongPtr release a loaded song with freeSong when it leaves scope, including when an ASSERT
// returns from a test early.
struct SongDeleter {
    void operator()(Song* song) const { freeSong(song); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

// Reads a little-endian 16-bit value; an offset whose two bytes would run past the end yields 0
// instead, so a truncated file gives zero counts and sizes rather than an out-of-range read. For
// example, bytes 0x34 0x12 give 0x1234.
uint32_t u16At(const std::vector<uint8_t>& bytes, size_t offset) {
    return offset + 2 <= bytes.size() ? bytes[offset] | bytes[offset + 1] << 8 : 0;
}

// Joins two 16-bit halves, low half first; each half falls to 0 on its own if it lies past the
// end.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
    return u16At(bytes, offset) | u16At(bytes, offset + 2) << 16;
}

struct HeaderCounts {
    int songLength = 0;
    int channels = 0;
    int patterns = 0;
    int instruments = 0;
    std::vector<int> samplesPerInstrument;
};

// Walks the module the way its writer laid it out: patterns by their packed sizes, instruments by their
// header sizes, samples by their declared byte lengths.
HeaderCounts countsFromBytes(const std::vector<uint8_t>& bytes) {
    HeaderCounts counts;
    counts.songLength = static_cast<int>(u16At(bytes, 64));
    counts.channels = static_cast<int>(u16At(bytes, 68));
    counts.patterns = static_cast<int>(u16At(bytes, 70));
    counts.instruments = static_cast<int>(u16At(bytes, 72));
    // The header size stored at offset 60 counts from offset 60 itself, so the first pattern
    // starts at 60 plus that size.
    size_t offset = 60 + size_t{u32At(bytes, 60)};
    // Each pattern header is 9 bytes, with its packed data size at offset 7; a packed size of 200
    // moves the offset by 209.
    for (int p = 0; p < counts.patterns; ++p) offset += 9 + u16At(bytes, offset + 7);
    for (int i = 0; i < counts.instruments; ++i) {
        // The instrument's sample count is read at offset 27 of its header, before the offset
        // moves on by the header size stored in the instrument's first four bytes.
        const int samples = static_cast<int>(u16At(bytes, offset + 27));
        counts.samplesPerInstrument.push_back(samples);
        offset += u32At(bytes, offset);
        size_t dataBytes = 0;
        // Sample headers are 40 bytes each and begin with their data length; every header comes
        // first, then all the sample data back to back, so the lengths are summed and skipped
        // together.
        for (int s = 0; s < samples; ++s, offset += 40) dataBytes += u32At(bytes, offset);
        offset += dataBytes;
    }
    return counts;
}

std::vector<fs::path> corpusModules() {
    std::vector<fs::path> modules;
    const char* folder = std::getenv("XMPLAYER_CORPUS_DIR");
    std::error_code error;
    // A missing variable or folder gives an empty list, which SetUp turns into a skip; the
    // error_code keeps filesystem failures from throwing.
    if (!folder || !fs::is_directory(folder, error)) return modules;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".xm") modules.push_back(entry.path());
    // Sorted so that the modules, and any failure traces, come in the same order on every run.
    std::sort(modules.begin(), modules.end());
    return modules;
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class CorpusTest : public ::testing::Test {
protected:
    void SetUp() override {
        modules = corpusModules();
        if (modules.empty())
            GTEST_SKIP() << "no XM modules: set XMPLAYER_CORPUS_DIR to the folder that scripts/fetch-corpus "
                            "prints (it is unset, missing or holds no .xm file)";
    }
    std::vector<fs::path> modules;
};

TEST_F(CorpusTest, EveryModuleLoadsWithTheCountsOfItsHeader) {
    for (const fs::path& path : modules) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> bytes = fileBytes(path);
        const HeaderCounts expected = countsFromBytes(bytes);
        SongPtr song(loadSongFromBytes(bytes));
        ASSERT_TRUE(song);
        // The loader keeps at most 256 orders, and its pattern count is expected to be at least
        // the header's and to cover usedPatterns.
        EXPECT_EQ(song->songLength, std::min(expected.songLength, 256));
        EXPECT_EQ(song->channelCount, expected.channels);
        EXPECT_EQ(song->patternCount, std::max(expected.patterns, song->usedPatterns));
        ASSERT_EQ(song->instrumentCount, expected.instruments);
        for (int i = 0; i < expected.instruments; ++i) {
            SCOPED_TRACE(i);
            const Instrument& instrument = song->instruments[i];
            ASSERT_EQ(instrument.sampleCount, expected.samplesPerInstrument[i]);
            for (int s = 0; s < instrument.sampleCount; ++s) {
                const Sample& sample = *instrument.samples[s];
                // Data is present exactly when the length is nonzero, and the loop must end within
                // the sample.
                EXPECT_EQ(sample.data != nullptr, sample.length != 0);
                EXPECT_LE(uint64_t{sample.loopStart} + sample.loopLength, sample.length);
            }
            // Slots past sampleCount are expected to point at the shared dummySample rather than
            // hold null.
            for (int s = instrument.sampleCount; s < MAX_INSTRUMENT_SAMPLES; ++s)
                EXPECT_EQ(instrument.samples[s], &dummySample);
        }
    }
}

// A callback that leaves the sample data as it is, so loading with it should change nothing else
// in the module.
void silentSampleData(uint8_t*, int32_t, int32_t, int32_t, int32_t) {}

TEST_F(CorpusTest, SampleLoadCallbackLeavesTheRestOfTheModuleUnchanged) {
    for (const fs::path& path : modules) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> bytes = fileBytes(path);
        SongPtr plain(loadSongFromBytes(bytes));
        SongPtr hooked(loadSongFromBytes(bytes, silentSampleData));
        ASSERT_TRUE(plain);
        ASSERT_TRUE(hooked);
        ASSERT_EQ(plain->instrumentCount, hooked->instrumentCount);
        for (int i = 0; i < plain->instrumentCount; ++i) {
            const Instrument& a = plain->instruments[i];
            const Instrument& b = hooked->instruments[i];
            ASSERT_EQ(a.sampleCount, b.sampleCount) << i;
            EXPECT_EQ(a.fadeout, b.fadeout) << i;
            EXPECT_EQ(std::memcmp(a.noteSampleMap, b.noteSampleMap, sizeof a.noteSampleMap), 0) << i;
            for (int s = 0; s < a.sampleCount; ++s) {
                EXPECT_EQ(a.samples[s]->length, b.samples[s]->length) << i << "/" << s;
                EXPECT_EQ(a.samples[s]->loopStart, b.samples[s]->loopStart) << i << "/" << s;
                EXPECT_EQ(a.samples[s]->volume, b.samples[s]->volume) << i << "/" << s;
            }
        }
    }
}

// The module as a tracker that saves short headers would write it: header size 20 + song length, only the
// orders in use stored, everything after the header unchanged.
std::vector<uint8_t> withShortHeader(const std::vector<uint8_t>& bytes) {
    const size_t headerSize = u32At(bytes, 60);
    const size_t songLength = std::min<size_t>(u16At(bytes, 64), 256);
    // With a song length of 10 the short header is 30 bytes, so bytes 60 to 89 are kept and the
    // original header's remainder is dropped.
    const size_t shortSize = 20 + songLength;
    // An empty result means the header is already no longer than the short size, or the file is
    // cut off inside its header.
    if (headerSize < shortSize || bytes.size() < 60 + headerSize) return {};
    std::vector<uint8_t> rewritten(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(60 + shortSize));
    rewritten.insert(rewritten.end(), bytes.begin() + static_cast<std::ptrdiff_t>(60 + headerSize), bytes.end());
    // Writes the new header size over offset 60, little-endian, byte by byte.
    for (int i = 0; i < 4; ++i) rewritten[60 + i] = static_cast<uint8_t>(shortSize >> (8 * i));
    return rewritten;
}

std::vector<int16_t> renderSeconds(const std::vector<uint8_t>& bytes, int32_t seconds) {
    SongPtr song(loadSongFromBytes(bytes));
    if (!song) return {};
    // Two interleaved channels, so each frame holds two int16 values.
    std::vector<int16_t> pcm(static_cast<size_t>(seconds) * static_cast<size_t>(renderFrameRate()) * 2);
    // A negative result from renderSong counts as a failure and gives an empty vector, which the
    // test asserts against.
    if (renderSong(song.get(), pcm.data(), seconds * renderFrameRate(), nullptr, 0) < 0) return {};
    return pcm;
}

TEST_F(CorpusTest, ModulesRewrittenWithAShortHeaderRenderLikeTheOriginals) {
    std::vector<fs::path> songs = modules;
    songs.push_back(fs::path(std::getenv("XMPLAYER_SOURCE_DIR")) / "assets/song.xm");
    for (const fs::path& path : songs) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> bytes = fileBytes(path);
        const std::vector<uint8_t> rewritten = withShortHeader(bytes);
        ASSERT_LT(rewritten.size(), bytes.size());
        const std::vector<int16_t> expected = renderSeconds(bytes, 10);
        ASSERT_FALSE(expected.empty());
        // The two renders must match sample for sample across the full ten seconds.
        EXPECT_TRUE(renderSeconds(rewritten, 10) == expected);
    }
}

}  // namespace
