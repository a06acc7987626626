// The length of one pass: rows and frames for the flow effects, the song clock against the renderer's,
// the limits, and a song left exactly as a fresh playSong finds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/player.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_stream.h"

using namespace xmplayer;

namespace {

constexpr int64_t FRAMES_AT_125 = 882;  // one tick at bpm 125

SongLength lengthOf(const XmModule& module) {
    Song* song = loadSongFromBytes(buildXm(module));
    EXPECT_NE(song, nullptr);
    SongLength length{};
    EXPECT_TRUE(getSongLength(song, &length));
    freeSong(song);
    return length;
}

std::vector<int16_t> renderFrames(Song* song, int32_t frames) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    EXPECT_GT(renderSong(song, pcm.data(), frames, nullptr, 0), 0);
    return pcm;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FlowCase {
    const char* name;
    XmModule module;
    int32_t rows;
    int64_t ticks;  // at bpm 125 unless the case changes it
};

XmModule withCells(XmModule module, const std::vector<std::tuple<int, int, int, XmCell>>& cells) {
    for (const auto& [pattern, row, channel, value] : cells) put(module, pattern, row, channel, value);
    return module;
}

XmModule withRestart(XmModule module, int16_t restart) {
    module.restartPosition = restart;
    return module;
}

}  // namespace

// Every flow effect steers the pass exactly as it plays; the pass ends at the first row start seen before.
TEST(SongLength, FollowsJumpsBreaksLoopsAndTheRestartPosition) {
    const std::vector<FlowCase> cases = {
        {"plain pattern", engineModule(4, 16, 1), 16, 16 * 6},
        {"three orders", engineModule(4, 16, 3), 48, 48 * 6},
        {"restart at order 1", withRestart(engineModule(4, 16, 3), 1), 48, 48 * 6},
        // B00 on row 7: rows 0..7, then row 0 again.
        {"B back to the start", withCells(engineModule(4, 16, 2), {{0, 7, 0, cell(0, 0, 0, 0xB, 0x00)}}), 8, 8 * 6},
        // B02 on row 3 of order 0 skips order 1; order 2 ends the song.
        {"B skips an order", withCells(engineModule(4, 16, 3), {{0, 3, 2, cell(0, 0, 0, 0xB, 0x02)}}), 20, 20 * 6},
        // D10 on row 3: order 0 rows 0..3, order 1 rows 10..15, order 2 whole.
        {"D to row 10", withCells(engineModule(4, 16, 3), {{0, 3, 1, cell(0, 0, 0, 0xD, 0x10)}}), 26, 26 * 6},
        // D in the last order goes to order 0 (row 5), which was played: the pass ends there.
        {"D in the last order", withCells(engineModule(4, 16, 2), {{1, 15, 0, cell(0, 0, 0, 0xD, 0x05)}}), 32, 32 * 6},
        // E60 on row 4, E62 on row 7: rows 4..7 three times.
        {"E6x loop", withCells(engineModule(4, 16, 1), {{0, 4, 0, cell(0, 0, 0, 0xE, 0x60)}, {0, 7, 0, cell(0, 0, 0, 0xE, 0x62)}}),
         24, 24 * 6},
        // E60 on row 0 and E61 (channel 0), E62 (channel 1) on row 3: both counts move each time row 3 plays
        // and either one jumps, so rows 0..3 play six times before both counts are back at 0.
        {"loops in two channels",
         withCells(engineModule(4, 8, 1), {{0, 0, 0, cell(0, 0, 0, 0xE, 0x60)},
                                            {0, 0, 1, cell(0, 0, 0, 0xE, 0x60)},
                                            {0, 3, 0, cell(0, 0, 0, 0xE, 0x61)},
                                            {0, 3, 1, cell(0, 0, 0, 0xE, 0x62)}}),
         28, 28 * 6},
        // A loop start late in the song: at the restart the channel still holds loop row 4, yet with no loop
        // running the first row is a repeat, and the pass is one pass.
        {"late loop start and restart",
         withCells(engineModule(4, 16, 2), {{1, 4, 0, cell(0, 0, 0, 0xE, 0x60)}, {1, 7, 0, cell(0, 0, 0, 0xE, 0x61)}}),
         36, 36 * 6},
        // EE1 makes row 2 last 12 ticks; F03 from row 5 on makes rows 3 ticks long.
        {"pattern delay and speed",
         withCells(engineModule(4, 16, 1), {{0, 2, 0, cell(0, 0, 0, 0xE, 0xE1)}, {0, 5, 3, cell(0, 0, 0, 0xF, 0x03)}}),
         16, 5 * 6 + 6 + 11 * 3},
    };
    for (const FlowCase& c : cases) {
        const SongLength length = lengthOf(c.module);
        EXPECT_TRUE(length.complete) << c.name;
        EXPECT_EQ(length.rows, c.rows) << c.name;
        EXPECT_EQ(length.frames, c.ticks * FRAMES_AT_125) << c.name;
        EXPECT_DOUBLE_EQ(length.seconds, static_cast<double>(length.frames) / renderFrameRate()) << c.name;
    }
}

// The song clock at the end of the pass is the renderer's: a pass of 442 ticks of 882 frames ends exactly
// on the end of block 441, whose record holds the time the renderer reached.
TEST(SongLength, TimeIsTheRenderersClock) {
    XmModule module = engineModule(2, 221, 2);
    module.speed = 1;
    put(module, 0, 0, 0, cell(49, 1));
    Song* song = loadSongFromBytes(buildXm(module));
    ASSERT_NE(song, nullptr);
    SongLength length{};
    ASSERT_TRUE(getSongLength(song, &length));
    ASSERT_EQ(length.frames, 442 * FRAMES_AT_125);
    ASSERT_EQ(length.frames % renderBlockFrames(), 0);

    const int32_t blocks = static_cast<int32_t>(length.frames / renderBlockFrames());
    std::vector<int16_t> pcm(static_cast<size_t>(length.frames) * 2);
    std::vector<PositionRecord> records(static_cast<size_t>(blocks));
    ASSERT_EQ(renderSong(song, pcm.data(), static_cast<int32_t>(length.frames), records.data(), blocks), blocks);
    EXPECT_EQ(length.timeMs, records.back().timeMs);
    EXPECT_LT(length.timeMs, length.seconds * 1000);  // the clock rounds every run down
    freeSong(song);
}

// A song that never comes back within an hour is cut at the first row start past the hour: 256 orders of
// 64 rows at speed 31 and bpm 32 would last about eleven hours.
TEST(SongLength, LongSongIsCutAtTheLimit) {
    XmModule module = engineModule(1, 64, 1);
    module.speed = 31;
    module.bpm = 32;
    module.orders.assign(256, 0);  // the same pattern 256 times: every order's rows are new rows
    const SongLength length = lengthOf(module);
    const int64_t rowFrames = 31 * 3445;
    const int64_t limit = int64_t{SONG_LENGTH_LIMIT_SECONDS} * renderFrameRate();
    EXPECT_FALSE(length.complete);
    EXPECT_EQ(length.frames, (limit + rowFrames - 1) / rowFrames * rowFrames);
    EXPECT_EQ(length.rows, length.frames / rowFrames);
}

// What a pass changes and playSong does not reset (the finetune that E5x writes into the sample, the global
// volume slide memory) is put back: a song whose length was asked renders as one that was just loaded.
TEST(SongLength, LeavesTheSongAsAFreshPlaySongFindsIt) {
    XmModule module = engineModule(2, 16, 1);
    put(module, 0, 0, 0, cell(49, 1, 0, 0x11, 0x00));  // H00: slides by the memory, 0 after a load
    put(module, 0, 8, 0, cell(0, 0, 0, 0xE, 0x5F));     // E5F: finetune of the playing sample
    put(module, 0, 9, 1, cell(0, 0, 0, 0x11, 0x0F));    // H0F: fills the memory
    const std::vector<uint8_t> bytes = buildXm(module);
    const int32_t frames = renderFrameRate();

    Song* fresh = loadSongFromBytes(bytes);
    ASSERT_NE(fresh, nullptr);
    const std::vector<int16_t> expected = renderFrames(fresh, frames);
    freeSong(fresh);

    Song* measured = loadSongFromBytes(bytes);
    ASSERT_NE(measured, nullptr);
    SongLength first{}, second{};
    ASSERT_TRUE(getSongLength(measured, &first));
    ASSERT_TRUE(getSongLength(measured, &second));
    EXPECT_EQ(first.frames, second.frames);
    EXPECT_TRUE(renderFrames(measured, frames) == expected);
    freeSong(measured);
}

// The pools and the song's playback fields belong to the renderer while anything renders.
TEST(SongLength, RefusedWhilePlayingOrRendering) {
    const std::vector<uint8_t> bytes = buildXm(engineModule());
    Song* song = loadSongFromBytes(bytes);
    Song* other = loadSongFromBytes(bytes);
    ASSERT_NE(song, nullptr);
    ASSERT_NE(other, nullptr);
    SongLength length{};
    EXPECT_FALSE(getSongLength(nullptr, &length));
    EXPECT_FALSE(getSongLength(song, nullptr));

    ASSERT_TRUE(beginRender(song));
    EXPECT_FALSE(getSongLength(song, &length));
    EXPECT_FALSE(getSongLength(other, &length));
    stopSong(song);
    EXPECT_TRUE(getSongLength(other, &length));

    ASSERT_TRUE(selectAudioDevice(AUDIO_DEVICE_NULL));
    ASSERT_TRUE(playSong(song));
    EXPECT_FALSE(getSongLength(other, &length));
    stopSong(song);
    selectAudioDevice(AUDIO_DEVICE_DEFAULT);
    EXPECT_TRUE(getSongLength(song, &length));
    freeSong(other);
    freeSong(song);
}

// Real songs end their pass where they come back: the embedded song at its restart into the theme, every
// module of the corpus within the limits.
TEST(SongLength, RealSongsComeBack) {
    auto modules = corpusModules();
    const char* source = std::getenv("XMPLAYER_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    modules.emplace_back("assets/song.xm", readFile(std::filesystem::path(source) / "assets/song.xm"));
    for (const auto& [name, bytes] : modules) {
        Song* song = loadSongFromBytes(bytes);
        ASSERT_NE(song, nullptr) << name;
        SongLength length{};
        EXPECT_TRUE(getSongLength(song, &length)) << name;
        EXPECT_TRUE(length.complete) << name;
        EXPECT_GT(length.rows, 0) << name;
        freeSong(song);
    }
}
