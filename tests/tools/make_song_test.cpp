// The song generator and the song it wrote: the notation the music is written in, the committed
// assets/song.xm being exactly what make_song writes today, and that song being the one we mean: a looping
// piece of the right length that exercises the player's sample kinds, envelopes and effects, and plays
// neither silent nor clipped.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/player.h"
#include "player/song.h"
#include "tests/support/memory_stream.h"
#include "tools/make_song/notation.h"

using namespace xmplayer;

namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
    // The whole file as bytes; a missing or unreadable file gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Needs XMPLAYER_SOURCE_DIR in the environment, which the test environment support sets unless the
// caller already has.
std::string songPath() { return std::string(std::getenv("XMPLAYER_SOURCE_DIR")) + "/assets/song.xm"; }

struct SongDeleter {
    void operator()(Song* song) const { freeSong(song); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

TEST(Notation, NoteNamesCountSemitonesFromCZero) {
    // Note numbers count semitones with C-0 as 1: C-4 = 4 * 12 + 1 = 49 and A-4 = 49 + 9 = 58. The
    // rejected names cover an unknown letter, an octave past 7, a missing separator, a flat and
    // lower case.
    const std::vector<std::pair<const char*, int>> names = {
        {"C-0", 1}, {"C-4", 49}, {"A-4", 58}, {"G#5", 69}, {"B-7", 96}};
    for (const auto& [name, number] : names) EXPECT_EQ(song::note(name), number) << name;
    for (const char* bad : {"H-4", "C-8", "C4", "Cb4", "c-4"}) EXPECT_THROW(song::note(bad), std::invalid_argument) << bad;
}

TEST(Notation, MelodiesReadNotesRestsReleasesAndSlides) {
    // With bars of 6 rows, the first bar holds 4 + 2 rows and the second 1 + 3 + 2. Here ~ marks a
    // glide, _ legato, - a rest (note 0) and ^ a release, and a note without a length lasts 1 row,
    // which gives 12 rows in all.
    const song::Melody melody = song::melody("A-4:4 ~C-5:2 | _E-5 -:3 ^:2", 6);
    ASSERT_EQ(melody.size(), 5u);
    EXPECT_EQ(melody[0].note, 58);
    EXPECT_EQ(melody[0].rows, 4);
    EXPECT_TRUE(melody[1].glide);
    EXPECT_TRUE(melody[2].legato);
    EXPECT_EQ(melody[2].rows, 1);
    EXPECT_EQ(melody[3].note, 0);
    EXPECT_EQ(melody[4].note, song::kKeyOffNote);
    EXPECT_EQ(song::rowsOf(melody), 12);
    // A bar of the wrong length, or a length of 0, is a slip of the pen.
    EXPECT_THROW(song::melody("A-4:4 C-5:2 | E-5:8", 6), std::invalid_argument);
    EXPECT_THROW(song::melody("A-4:0"), std::invalid_argument);
}

TEST(Notation, MelodiesMoveInTheScaleAndInTime) {
    const song::Melody melody = song::melody("A-4:2 E-5:2 G-5:2 G#4:2");
    // Two scale steps up map A-4, E-5, G-5 and G#4 to C-5, G-5, B-5 and B-4, and seven steps down
    // move A-4 an octave to A-3.
    const song::Melody thirds = song::inScale(melody, 2);
    const std::vector<int> expected = {song::note("C-5"), song::note("G-5"), song::note("B-5"), song::note("B-4")};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(thirds[i].note, expected[i]) << i;
    EXPECT_EQ(song::inScale(melody, -7)[0].note, song::note("A-3"));

    const song::Melody late = song::delayed(melody, 3, 6);  // a rest of 3 rows, then 3 rows of the melody
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[0].note, 0);
    // The 3-row rest, A-4 for 2 rows and E-5 cut from 2 rows to 1 fill the 6 rows.
    EXPECT_EQ(late[2].rows, 1);
    EXPECT_EQ(song::rowsOf(late), 6);
}

TEST(MakeSong, WritesTheCommittedSongByteForByte) {
    // Runs the built make_song into a new temporary folder, reads what it wrote, and removes the
    // file and the folder before any check, so a failed assertion leaves nothing behind.
    char folder[] = "/tmp/make_song_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string output = std::string(folder) + "/song.xm";
    // Both paths are single-quoted for the shell, so spaces in them don't split the arguments.
    const std::string command = "'" + std::string(std::getenv("XMPLAYER_BINARY_DIR")) + "/bin/make_song' '" + output + "'";
    const int status = std::system(command.c_str());
    const std::vector<uint8_t> written = readBytes(output);
    std::remove(output.c_str());
    rmdir(folder);

    // If make_song wrote nothing, `written` is empty and the size check below fails with the hint
    // to regenerate.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    const std::vector<uint8_t> committed = readBytes(songPath());
    ASSERT_FALSE(committed.empty()) << songPath();
    // Sizes are compared first so that std::mismatch, which walks `written` against `committed`,
    // never reads past the end of `committed`.
    ASSERT_EQ(written.size(), committed.size()) << "regenerate assets/song.xm with make_song";
    const auto mismatch = std::mismatch(written.begin(), written.end(), committed.begin());
    EXPECT_TRUE(mismatch.first == written.end())
        << "first difference at byte " << (mismatch.first - written.begin()) << "; regenerate assets/song.xm";
}

TEST(MakeSong, RefusesAMissingOutputPath) {
    // With no output path, make_song must exit with a nonzero status; its error text is sent to
    // /dev/null.
    const std::string command = "'" + std::string(std::getenv("XMPLAYER_BINARY_DIR")) + "/bin/make_song' 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// The committed song as the player's reader loads it.
class CommittedSong : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loads once for the whole suite. The bytes are kept until teardown so that one test can
        // load them a second time with a sample hook.
        bytes = new std::vector<uint8_t>(readBytes(songPath()));
        song = loadSongFromBytes(*bytes);
    }
    static void TearDownTestSuite() {
        freeSong(song);
        delete bytes;
    }
    // A failed load leaves song null, and each test stops here rather than dereference it.
    void SetUp() override { ASSERT_NE(song, nullptr) << "the player cannot load " << songPath(); }

    // Every cell of the patterns that the order list plays.
    static std::vector<NoteCell> playedCells() {
        std::vector<NoteCell> cells;
        // The set drops repeats, so a pattern played by several orders is collected once, and
        // patterns outside the first songLength orders are left out.
        std::set<int> patterns(song->orderTable, song->orderTable + song->songLength);
        for (int index : patterns) {
            const Pattern& pattern = song->patterns[index];
            // Each pattern holds rows * channelCount cells, row by row.
            cells.insert(cells.end(), pattern.cells, pattern.cells + pattern.rows * song->channelCount);
        }
        return cells;
    }

    static std::vector<uint8_t>* bytes;
    static Song* song;
};

std::vector<uint8_t>* CommittedSong::bytes = nullptr;
Song* CommittedSong::song = nullptr;

TEST_F(CommittedSong, LoopsToALaterOrderWithTheLinearTable) {
    EXPECT_GE(song->channelCount, 6);
    EXPECT_LE(song->channelCount, 12);
    EXPECT_GT(song->restartPosition, 0);
    EXPECT_LT(song->restartPosition, song->songLength);
    EXPECT_TRUE(song->flags & SONG_FLAG_LINEAR_TABLE);
}

// Sample widths are only visible before the reader widens 8-bit data, so a load hook records them.
std::set<int> loadedWidths;
// Load hook: only the bit-depth argument is used.
void recordWidth(uint8_t*, int32_t, int32_t bits, int32_t, int32_t) { loadedWidths.insert(bits); }

TEST_F(CommittedSong, HasEverySampleKindAndEnvelopeMode) {
    loadedWidths.clear();
    // A second load with the hook; SongPtr frees it at the end of the test while the suite's song
    // stays loaded.
    SongPtr hooked(loadSongFromBytes(*bytes, recordWidth));
    ASSERT_NE(hooked, nullptr);
    EXPECT_EQ(loadedWidths, (std::set<int>{8, 16}));

    std::set<int> loopModes;
    std::set<int> volumeTypes;
    std::set<int> panTypes;
    bool autoVibrato = false;
    bool fadeout = false;
    for (int i = 0; i < song->instrumentCount; ++i) {
        const Instrument& instrument = song->instruments[i];
        // Loop modes come from every sample slot; the envelope types, auto-vibrato and fadeout
        // come from each instrument.
        for (int slot = 0; slot < instrument.sampleCount; ++slot) loopModes.insert(instrument.samples[slot]->loopMode);
        volumeTypes.insert(instrument.volumeType);
        panTypes.insert(instrument.panType);
        autoVibrato = autoVibrato || instrument.vibratoDepth != 0;
        fadeout = fadeout || instrument.fadeout != 0;
    }
    EXPECT_EQ(loopModes, (std::set<int>{LOOP_NONE, LOOP_FORWARD, LOOP_PINGPONG}));
    // Each envelope needs one instrument whose type is exactly on plus sustain and one that is
    // exactly on plus loop; a type with sustain and loop together counts for neither.
    for (int mode : {ENVELOPE_SUSTAIN, ENVELOPE_LOOP}) {
        EXPECT_TRUE(volumeTypes.count(ENVELOPE_ON | mode)) << "volume envelope mode " << mode;
        EXPECT_TRUE(panTypes.count(ENVELOPE_ON | mode)) << "panning envelope mode " << mode;
    }
    EXPECT_TRUE(autoVibrato);
    EXPECT_TRUE(fadeout);
}

TEST_F(CommittedSong, PatternsUseTheEffectsAndVolumeColumn) {
    // effect(n) matches effect n only with a nonzero parameter, and extended(a) matches effect 14
    // with a as the high nibble, such as 9 for retrigger. Effect 15 counts as speed for parameters
    // 1 to 31 and as tempo from 32 up.
    auto effect = [](int number) { return [number](const NoteCell& c) { return c.effect == number && c.param; }; };
    auto extended = [](int action) { return [action](const NoteCell& c) { return c.effect == 14 && c.param >> 4 == action; }; };
    auto volumeRange = [](int from, int to) { return [from, to](const NoteCell& c) { return c.volume >= from && c.volume <= to; }; };
    const std::vector<std::pair<const char*, std::function<bool(const NoteCell&)>>> uses = {
        {"arpeggio", effect(0)},
        {"portamento up", effect(1)},
        {"portamento down", effect(2)},
        {"tone portamento", effect(3)},
        {"vibrato", effect(4)},
        {"tremolo", effect(7)},
        {"set panning", effect(8)},
        {"sample offset", effect(9)},
        {"volume slide", [](const NoteCell& c) { return c.effect == 10; }},
        {"speed", [](const NoteCell& c) { return c.effect == 15 && c.param > 0 && c.param < 32; }},
        {"tempo", [](const NoteCell& c) { return c.effect == 15 && c.param >= 32; }},
        {"key-off effect", [](const NoteCell& c) { return c.effect == 20; }},
        {"panning slide", effect(25)},
        {"multi-retrigger", effect(27)},
        {"pattern loop start", [](const NoteCell& c) { return c.effect == 14 && c.param == 0x60; }},
        {"pattern loop", [](const NoteCell& c) { return c.effect == 14 && c.param > 0x60 && c.param <= 0x6F; }},
        {"retrigger", extended(9)},
        {"note cut", extended(12)},
        {"note delay", extended(13)},
        {"key-off note", [](const NoteCell& c) { return c.note == NOTE_KEY_OFF; }},
        {"volume-column volume", volumeRange(0x10, 0x50)},
        {"volume-column slide", volumeRange(0x60, 0x7F)},
        {"volume-column fine slide", volumeRange(0x80, 0x9F)},
        {"volume-column vibrato", volumeRange(0xA0, 0xBF)},
        {"volume-column panning", volumeRange(0xC0, 0xCF)},
        {"volume-column panning slide", volumeRange(0xD0, 0xEF)},
        {"volume-column tone portamento", volumeRange(0xF0, 0xFF)},
    };
    // Only patterns that the order list plays count, so an effect in an unplayed pattern does not
    // satisfy a check.
    const std::vector<NoteCell> cells = playedCells();
    for (const auto& [name, used] : uses) EXPECT_TRUE(std::any_of(cells.begin(), cells.end(), used)) << name;
}

// Renders the song from its start until it has come back to the restart position.
TEST_F(CommittedSong, PlaysThirtyToNinetySecondsBeforeRestartingAndNeverClips) {
    constexpr int32_t kRate = 44100;
    constexpr int32_t kSeconds = 95;
    // Positions are recorded once per render block, so the restart is found to within one block's
    // length.
    const int32_t blockFrames = renderBlockFrames();
    std::vector<int16_t> pcm(2 * static_cast<size_t>(kRate) * kSeconds);
    // One record for each whole block of the 95 s, plus one for a last partial block.
    std::vector<PositionRecord> records(static_cast<size_t>(kRate) * kSeconds / blockFrames + 1);
    const int32_t blocks = renderSong(song, pcm.data(), kRate * kSeconds, records.data(),
                                      static_cast<int32_t>(records.size()));
    ASSERT_GT(blocks, 0);

    // The first block back at the restart order after the last order has played.
    int32_t restartBlock = -1;
    bool reachedEnd = false;
    for (int32_t block = 0; block < blocks && restartBlock < 0; ++block) {
        // Requiring the last order first skips the song's first pass through the restart order,
        // which comes before its end.
        reachedEnd = reachedEnd || records[static_cast<size_t>(block)].order == song->songLength - 1;
        if (reachedEnd && records[static_cast<size_t>(block)].order == song->restartPosition) restartBlock = block;
    }
    ASSERT_GE(restartBlock, 0) << "no restart within " << kSeconds << " seconds";
    const double seconds = static_cast<double>(restartBlock) * blockFrames / kRate;
    // The song must loop after 30 to 90 s; rendering 95 s leaves room to find a restart as late as
    // 90 s.
    EXPECT_GE(seconds, 30.0);
    EXPECT_LE(seconds, 90.0);

    // Every second of the first pass sounds, and no output value reaches full scale.
    const size_t second = 2 * static_cast<size_t>(kRate);
    // Steps through the interleaved stereo values of the first pass one second (88200 values) at a
    // time; a trailing part of a second is not checked. Each second needs a peak above 1000 in
    // either channel.
    for (size_t start = 0; start + second <= static_cast<size_t>(restartBlock) * blockFrames * 2; start += second) {
        const auto [low, high] = std::minmax_element(pcm.begin() + start, pcm.begin() + start + second);
        EXPECT_GT(std::max(-*low, +*high), 1000) << "silent second at " << start / second << " s";
    }
    const auto [low, high] = std::minmax_element(pcm.begin(), pcm.end());
    // The whole 95 s render, past the restart too, must stay strictly inside the 16-bit range; a
    // value at either end of it counts as clipping.
    EXPECT_GT(*low, -32768);
    EXPECT_LT(*high, 32767);
}

}  // namespace
