// The playing controls of the C interface: exact seek, repeat and the song's end, sub-songs, row timing,
// gain, fade-out, mute and solo. Everything is checked against a render from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "player/player.h"
#include "tests/support/engine_harness.h"
#include "tests/support/pull_render.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xm_builder.h"
#include "xmplayer/xmplayer.h"

using namespace xmplayer;

namespace {

namespace fs = std::filesystem;

constexpr int32_t RATE = 44100;

PlayerPtr playerWith(const std::vector<uint8_t>& bytes) { return nullDevicePlayer(bytes); }

std::vector<int16_t> slice(const std::vector<int16_t>& pcm, int64_t firstFrame, int64_t frames) {
    return std::vector<int16_t>(pcm.begin() + 2 * firstFrame, pcm.begin() + 2 * (firstFrame + frames));
}

std::vector<xmplayer_row_start> rowStarts(xmplayer_player* player) {
    const int32_t count = xmplayer_get_row_starts(player, nullptr, 0);
    EXPECT_GT(count, 0);
    std::vector<xmplayer_row_start> rows(static_cast<size_t>(std::max(count, 0)));
    EXPECT_EQ(xmplayer_get_row_starts(player, rows.data(), count), count);
    return rows;
}

TEST(Seek, LandsExactlyWhereARenderFromTheStartIs) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = corpusModules();
    modules.emplace_back("song.xm", embeddedSongBytes());
    std::mt19937 random(7);
    const int64_t span = 40 * int64_t{RATE};
    const int64_t compared = 3000;
    for (const auto& [name, bytes] : modules) {
        SCOPED_TRACE(name);
        PlayerPtr reference = playerWith(bytes);
        const std::vector<int16_t> whole = render(reference.get(), span + compared, 4096);
        ASSERT_EQ(whole.size(), static_cast<size_t>(span + compared) * 2);

        PlayerPtr player = playerWith(bytes);
        render(player.get(), 5000);  // seeks from the middle of a render, forward and back
        std::vector<int64_t> targets;
        for (int i = 0; i < 4; ++i) targets.push_back(std::uniform_int_distribution<int64_t>(0, span)(random));
        targets.push_back(0);
        targets.push_back(884 * 3);  // a block boundary
        for (int64_t target : targets) {
            SCOPED_TRACE(target);
            ASSERT_EQ(xmplayer_seek_frame(player.get(), target), XMPLAYER_OK);
            if (target == 884 * 3) {
                // The position shown at once is the block that holds the target, as a render through that
                // block shows it, on a block boundary too.
                PlayerPtr rendered = playerWith(bytes);
                render(rendered.get(), target + 884);
                xmplayer_position sought{}, reached{};
                ASSERT_EQ(xmplayer_get_position(player.get(), &sought), XMPLAYER_OK);
                ASSERT_EQ(xmplayer_get_position(rendered.get(), &reached), XMPLAYER_OK);
                EXPECT_EQ(std::make_tuple(sought.order, sought.row, sought.time_ms, sought.frame),
                          std::make_tuple(reached.order, reached.row, reached.time_ms, reached.frame));
            }
            EXPECT_TRUE(render(player.get(), compared, 777) == slice(whole, target, compared));
        }
        // Prepared for seeking in the middle of a render: the render goes on unchanged, and seeks anywhere
        // start from the checkpoints it left.
        PlayerPtr prepared = playerWith(bytes);
        EXPECT_TRUE(render(prepared.get(), compared, 500) == slice(whole, 0, compared));
        ASSERT_EQ(xmplayer_prepare_seeking(prepared.get()), XMPLAYER_OK);
        EXPECT_TRUE(render(prepared.get(), compared, 500) == slice(whole, compared, compared));
        for (int64_t target : {span, span / 3, int64_t{0}}) {
            ASSERT_EQ(xmplayer_seek_frame(prepared.get(), target), XMPLAYER_OK);
            EXPECT_TRUE(render(prepared.get(), compared, 777) == slice(whole, target, compared)) << "prepared, " << target;
        }
        // Back to a block boundary, which skips the blocks before it without rendering any, then just
        // before it: the block in the ring is an older one and must not be handed out.
        ASSERT_EQ(xmplayer_seek_frame(player.get(), 884 * 2), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_seek_frame(player.get(), 884 * 2 - 10), XMPLAYER_OK);
        EXPECT_TRUE(render(player.get(), compared, 777) == slice(whole, 884 * 2 - 10, compared));
        // Rows the song plays: to the first time it plays them.
        const std::vector<xmplayer_row_start> rows = rowStarts(player.get());
        for (int i = 0; i < 3; ++i) {
            const xmplayer_row_start& row = rows[std::uniform_int_distribution<size_t>(0, rows.size() - 1)(random)];
            if (row.frame > span) continue;
            SCOPED_TRACE(std::to_string(row.order) + ":" + std::to_string(row.row));
            ASSERT_EQ(xmplayer_seek_order(player.get(), row.order, row.row), XMPLAYER_OK);
            EXPECT_TRUE(render(player.get(), compared) == slice(whole, row.frame, compared));
            xmplayer_position position{};
            ASSERT_EQ(xmplayer_get_position(player.get(), &position), XMPLAYER_OK);
        }
    }
}

TEST(Subsongs, TwoTunesSeparatedByAJumpAreFoundAndPlayed) {
    const std::vector<uint8_t> bytes = buildXm(twoTunesModule());
    PlayerPtr player = playerWith(bytes);
    xmplayer_subsong subsongs[4];
    ASSERT_EQ(xmplayer_get_subsongs(player.get(), subsongs, 4), 2);
    EXPECT_EQ(subsongs[0].start_order, 0);
    EXPECT_EQ(subsongs[1].start_order, 2);
    // Tune A: 32 rows of speed 6 at bpm 125 (882 frames a tick); tune B: 32 rows of speed 3.
    EXPECT_EQ(subsongs[0].frames, 32 * 6 * 882);
    EXPECT_EQ(subsongs[1].frames, 32 * 3 * 882);
    EXPECT_EQ(subsongs[0].complete, 1);

    ASSERT_EQ(xmplayer_select_subsong(player.get(), 1), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_get_subsong(player.get()), 1);
    const std::vector<xmplayer_row_start> rows = rowStarts(player.get());
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(rows.front().order, 2);
    EXPECT_EQ(rows.back().order, 3);
    xmplayer_song_length length{};
    ASSERT_EQ(xmplayer_get_song_length(player.get(), &length), XMPLAYER_OK);
    EXPECT_EQ(length.frames, subsongs[1].frames);
    // The sub-song plays as the song would from its order 2 afresh: a seek there gives the same frames.
    const std::vector<int16_t> selected = render(player.get(), 20000);
    PlayerPtr other = playerWith(bytes);
    ASSERT_EQ(xmplayer_seek_order(other.get(), 2, 0), XMPLAYER_OK);  // never reached from order 0
    EXPECT_TRUE(render(other.get(), 20000) == selected);
    EXPECT_NE(std::count(selected.begin(), selected.end(), 0), static_cast<long>(selected.size()));

    // A song loaded next starts at its own beginning, with the repeat count back at -1.
    ASSERT_EQ(xmplayer_set_repeat(player.get(), 0), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_load_memory(player.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_get_subsong(player.get()), 0);
    PlayerPtr fresh = playerWith(bytes);
    const std::vector<int16_t> tuneA = render(fresh.get(), subsongs[0].frames + 10000);
    EXPECT_TRUE(render(player.get(), subsongs[0].frames + 10000) == tuneA);
    EXPECT_EQ(xmplayer_has_ended(player.get()), 0);
}

TEST(Repeat, TheSongEndsAfterThePassesAsked) {
    // Restart position 1: the passes after the first play orders 1 and 2 only.
    XmModule module = engineModule(2, 16, 3);
    module.orders = {0, 1, 2};
    module.restartPosition = 1;
    put(module, 0, 0, 0, cell(49, 1, 0x40));
    const std::vector<uint8_t> bytes = buildXm(module);
    const int64_t pass = 48 * 6 * 882, later = 32 * 6 * 882;
    PlayerPtr forever = playerWith(bytes);
    const std::vector<int16_t> endless = render(forever.get(), pass + 2 * later + 5000, 4096);
    EXPECT_EQ(xmplayer_has_ended(forever.get()), 0);
    for (int32_t repeat : {0, 1, 2}) {
        SCOPED_TRACE(repeat);
        PlayerPtr player = playerWith(bytes);
        ASSERT_EQ(xmplayer_set_repeat(player.get(), repeat), XMPLAYER_OK);
        xmplayer_song_length length{};
        ASSERT_EQ(xmplayer_get_song_length(player.get(), &length), XMPLAYER_OK);
        EXPECT_EQ(length.frames - length.loop_frame, later);
        const int64_t end = pass + repeat * later;
        const std::vector<int16_t> pcm = render(player.get(), end + 5000, 3000);
        EXPECT_EQ(static_cast<int64_t>(pcm.size()) / 2, end);
        EXPECT_TRUE(pcm == slice(endless, 0, end));
        EXPECT_EQ(xmplayer_has_ended(player.get()), 1);
        int16_t frame[2];
        EXPECT_EQ(xmplayer_render(player.get(), frame, sizeof frame, 1), 0);
        // A seek back makes it play again; one past the end is refused.
        EXPECT_EQ(xmplayer_seek_frame(player.get(), end), XMPLAYER_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(xmplayer_seek_frame(player.get(), end - 10), XMPLAYER_OK);
        EXPECT_EQ(xmplayer_render(player.get(), frame, sizeof frame, 1), 1);
        EXPECT_EQ(xmplayer_has_ended(player.get()), 0);
    }
}

TEST(Repeat, OnePassOfEveryRealModuleEndsAtItsMeasuredLength) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = corpusModules();
    modules.emplace_back("song.xm", embeddedSongBytes());
    for (const auto& [name, bytes] : modules) {
        SCOPED_TRACE(name);
        Song* song = loadSongFromBytes(bytes);
        ASSERT_NE(song, nullptr);
        SongLength length{};
        ASSERT_TRUE(getSongLength(song, &length));
        freeSong(song);
        PlayerPtr player = playerWith(bytes);
        ASSERT_EQ(xmplayer_set_repeat(player.get(), 0), XMPLAYER_OK);
        // Just before the end, then past it: the render stops at the measured length.
        ASSERT_EQ(xmplayer_seek_frame(player.get(), length.frames - 5000), XMPLAYER_OK);
        EXPECT_EQ(render(player.get(), 100000, 4096).size(), 2u * 5000);
        EXPECT_EQ(xmplayer_has_ended(player.get()), 1);
    }
}

TEST(RowTiming, RowStartsAgreeWithThePositionRecordsAndTheRenders) {
    const std::vector<uint8_t> bytes = embeddedSongBytes();
    PlayerPtr player = playerWith(bytes);
    const std::vector<xmplayer_row_start> rows = rowStarts(player.get());
    EXPECT_EQ(rows.front().frame, 0);

    // The renderer's position records: at the end of each block, the row that started last.
    const int32_t blocks = 2000;
    Song* song = loadSongFromBytes(bytes);
    ASSERT_NE(song, nullptr);
    std::vector<int16_t> pcm(static_cast<size_t>(blocks) * 884 * 2);
    std::vector<PositionRecord> records(blocks);
    ASSERT_EQ(renderSong(song, pcm.data(), blocks * 884, records.data(), blocks), blocks);
    freeSong(song);
    size_t next = 0;
    for (int32_t block = 0; block < blocks; ++block) {
        const int64_t end = int64_t{block + 1} * 884;
        while (next + 1 < rows.size() && rows[next + 1].frame < end) ++next;
        ASSERT_EQ(records[block].order, rows[next].order & 0xFF) << block;
        ASSERT_EQ(records[block].row, rows[next].row & 0xFF) << block;
    }

    // Every render call tells the rows that started in its frames: together, the pass's rows.
    std::vector<xmplayer_row_start> seen;
    std::vector<int16_t> chunk(2 * 1500);
    const int64_t total = rows.back().frame + 1;
    for (int64_t done = 0; done < total; done += 1500) {
        ASSERT_EQ(xmplayer_render(player.get(), chunk.data(), chunk.size() * sizeof(int16_t), 1500), 1500);
        xmplayer_row_start found[64];
        const int32_t count = xmplayer_get_rendered_row_starts(player.get(), found, 64);
        ASSERT_LE(count, 64);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_GE(found[i].frame, done);
            EXPECT_LT(found[i].frame, done + 1500);
            seen.push_back(found[i]);
        }
    }
    ASSERT_GE(seen.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(seen[i].order, rows[i].order) << i;
        EXPECT_EQ(seen[i].row, rows[i].row) << i;
        EXPECT_EQ(seen[i].frame, rows[i].frame) << i;
    }

    // A seek inside the block just rendered hands out its rows again.
    const xmplayer_row_start& row = rows[rows.size() / 2];
    ASSERT_EQ(xmplayer_seek_frame(player.get(), row.frame), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_render(player.get(), chunk.data(), chunk.size() * sizeof(int16_t), 1), 1);
    ASSERT_EQ(xmplayer_seek_frame(player.get(), row.frame), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_render(player.get(), chunk.data(), chunk.size() * sizeof(int16_t), 1), 1);
    xmplayer_row_start found[4];
    ASSERT_EQ(xmplayer_get_rendered_row_starts(player.get(), found, 4), 1);
    EXPECT_EQ(found[0].frame, row.frame);
    EXPECT_EQ(found[0].order, row.order);
    EXPECT_EQ(found[0].row, row.row);
}

TEST(OutputControls, GainMuteAndFadeActOnTheOutputAndLeaveItAloneWhenOff) {
    const std::vector<uint8_t> bytes = embeddedSongBytes();
    const int64_t frames = 5 * int64_t{RATE};
    PlayerPtr plain = playerWith(bytes);
    const std::vector<int16_t> expected = render(plain.get(), frames);
    xmplayer_song_info info{};
    ASSERT_EQ(xmplayer_get_song_info(plain.get(), &info), XMPLAYER_OK);
    const uint32_t every = info.channels >= 32 ? ~0u : (1u << info.channels) - 1;

    // Controls that are back at their neutral values leave every bit as it was.
    PlayerPtr neutral = playerWith(bytes);
    ASSERT_EQ(xmplayer_set_gain(neutral.get(), 2.5), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_gain(neutral.get(), 1.0), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_muted_channels(neutral.get(), every), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_muted_channels(neutral.get(), 0), XMPLAYER_OK);
    EXPECT_TRUE(render(neutral.get(), frames) == expected);

    const std::vector<int16_t> silence(expected.size(), 0);
    PlayerPtr muted = playerWith(bytes);
    for (int32_t channel = 0; channel < info.channels; ++channel)
        ASSERT_EQ(xmplayer_mute_channel(muted.get(), channel, 1), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_get_muted_channels(muted.get()), every);
    EXPECT_TRUE(render(muted.get(), frames) == silence);
    // Muted channels show no level; heard ones do.
    uint16_t levels[32] = {};
    const int32_t channels = xmplayer_get_channel_levels(muted.get(), levels, 32);
    EXPECT_EQ(std::count(levels, levels + channels, 0), channels);
    ASSERT_EQ(xmplayer_set_muted_channels(muted.get(), 0), XMPLAYER_OK);
    render(muted.get(), 884);
    xmplayer_get_channel_levels(muted.get(), levels, 32);
    EXPECT_LT(std::count(levels, levels + channels, 0), channels);
    PlayerPtr quiet = playerWith(bytes);
    ASSERT_EQ(xmplayer_set_gain(quiet.get(), 0.0), XMPLAYER_OK);
    EXPECT_TRUE(render(quiet.get(), frames) == silence);

    // Muted channels move on unheard: soloing every channel in turn adds up to the whole mix (within the
    // rounding of each part).
    std::vector<int64_t> sum(expected.size(), 0);
    for (int32_t channel = 0; channel < info.channels; ++channel) {
        PlayerPtr solo = playerWith(bytes);
        ASSERT_EQ(xmplayer_solo_channel(solo.get(), channel), XMPLAYER_OK);
        const std::vector<int16_t> part = render(solo.get(), frames);
        for (size_t i = 0; i < part.size(); ++i) sum[i] += part[i];
    }
    int64_t worst = 0;
    for (size_t i = 0; i < sum.size(); ++i) worst = std::max(worst, std::abs(sum[i] - expected[i]));
    EXPECT_LE(worst, info.channels);

    // A fade that ends the song: one second, fading, then the end.
    PlayerPtr fading = playerWith(bytes);
    render(fading.get(), RATE);
    ASSERT_EQ(xmplayer_fade_out(fading.get(), 1.0, 1), XMPLAYER_OK);
    const std::vector<int16_t> faded = render(fading.get(), 3 * RATE);
    ASSERT_EQ(faded.size(), static_cast<size_t>(RATE) * 2);
    EXPECT_EQ(xmplayer_has_ended(fading.get()), 1);
    const std::vector<int16_t> unfaded = slice(expected, RATE, RATE);
    int64_t louder = 0;
    for (size_t i = 0; i < faded.size(); ++i) louder += std::abs(faded[i]) > std::abs(unfaded[i]) + 1;
    EXPECT_EQ(louder, 0);
    // ... and one that does not: zeros after it.
    PlayerPtr fadedOut = playerWith(bytes);
    ASSERT_EQ(xmplayer_fade_out(fadedOut.get(), 0.5, 0), XMPLAYER_OK);
    const std::vector<int16_t> after = render(fadedOut.get(), 2 * RATE);
    ASSERT_EQ(after.size(), static_cast<size_t>(2 * RATE) * 2);
    EXPECT_TRUE(slice(after, RATE / 2, RATE + RATE / 2) == std::vector<int16_t>(static_cast<size_t>(3 * RATE), 0));
    EXPECT_EQ(xmplayer_has_ended(fadedOut.get()), 0);
}

TEST(OutputControls, BadValuesAreRefusedAndChangeNothing) {
    const std::vector<uint8_t> bytes = buildXm(twoTunesModule());
    PlayerPtr reference = playerWith(bytes);
    const std::vector<int16_t> expected = render(reference.get(), 30000);

    PlayerPtr player = playerWith(bytes);
    ASSERT_EQ(xmplayer_set_repeat(player.get(), 0), XMPLAYER_OK);
    xmplayer_song_length length{};
    ASSERT_EQ(xmplayer_get_song_length(player.get(), &length), XMPLAYER_OK);
    const std::vector<int16_t> first = render(player.get(), 10000);
    struct Case {
        const char* name;
        int (*call)(xmplayer_player*, int64_t end);
    };
    const Case cases[] = {
        {"seek before the start", [](xmplayer_player* p, int64_t) { return xmplayer_seek_frame(p, -1); }},
        {"seek to the end", [](xmplayer_player* p, int64_t end) { return xmplayer_seek_frame(p, end); }},
        {"seek to NaN seconds", [](xmplayer_player* p, int64_t) { return xmplayer_seek_seconds(p, std::nan("")); }},
        {"order past the song", [](xmplayer_player* p, int64_t) { return xmplayer_seek_order(p, 4, 0); }},
        {"negative order", [](xmplayer_player* p, int64_t) { return xmplayer_seek_order(p, -1, 0); }},
        {"row past the pattern", [](xmplayer_player* p, int64_t) { return xmplayer_seek_order(p, 0, 16); }},
        {"gain below 0", [](xmplayer_player* p, int64_t) { return xmplayer_set_gain(p, -0.1); }},
        {"gain above 4", [](xmplayer_player* p, int64_t) { return xmplayer_set_gain(p, 4.01); }},
        {"gain NaN", [](xmplayer_player* p, int64_t) { return xmplayer_set_gain(p, std::nan("")); }},
        {"fade of negative length", [](xmplayer_player* p, int64_t) { return xmplayer_fade_out(p, -1.0, 1); }},
        {"mute channel 2 of 2", [](xmplayer_player* p, int64_t) { return xmplayer_mute_channel(p, 2, 1); }},
        {"mute channel -1", [](xmplayer_player* p, int64_t) { return xmplayer_mute_channel(p, -1, 1); }},
        {"solo channel 5", [](xmplayer_player* p, int64_t) { return xmplayer_solo_channel(p, 5); }},
        {"mask with channel 3", [](xmplayer_player* p, int64_t) { return xmplayer_set_muted_channels(p, 8); }},
        {"sub-song 2 of 2", [](xmplayer_player* p, int64_t) { return xmplayer_select_subsong(p, 2); }},
        {"sub-song -1", [](xmplayer_player* p, int64_t) { return xmplayer_select_subsong(p, -1); }},
        {"repeat -2", [](xmplayer_player* p, int64_t) { return xmplayer_set_repeat(p, -2); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(player.get(), length.frames), XMPLAYER_ERROR_INVALID_ARGUMENT) << c.name;
    EXPECT_EQ(xmplayer_get_muted_channels(player.get()), 0u);
    EXPECT_EQ(xmplayer_get_subsong(player.get()), 0);
    const std::vector<int16_t> rest = render(player.get(), 20000);
    std::vector<int16_t> both = first;
    both.insert(both.end(), rest.begin(), rest.end());
    EXPECT_TRUE(both == expected);

    xmplayer_player* none = nullptr;
    EXPECT_EQ(xmplayer_seek_frame(none, 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_set_gain(none, 1.0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_get_subsongs(none, nullptr, 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_has_ended(none), 0);
}

// The controls that act during device playback may come from another thread while the refill thread
// renders and a third asks where the music is (run under the thread sanitizer in its build).
TEST(OutputControls, GainFadeAndMuteDuringDevicePlayback) {
    PlayerPtr player = playerWith(embeddedSongBytes());
    ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            xmplayer_position position{};
            xmplayer_get_position(player.get(), &position);
            uint16_t levels[32];
            xmplayer_get_channel_levels(player.get(), levels, 32);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread controller([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(xmplayer_set_gain(player.get(), (i % 5) * 0.5), XMPLAYER_OK);
            EXPECT_EQ(xmplayer_mute_channel(player.get(), i % 4, i % 2), XMPLAYER_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(xmplayer_fade_out(player.get(), 0.1, 0), XMPLAYER_OK);
    });
    controller.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    watcher.join();
    EXPECT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);
}

// With a repeat count the device plays silence after the song's end, and says it has ended.
TEST(DeviceControls, TheSongEndsOnTheDeviceToo) {
    XmModule module = engineModule(2, 16, 1);
    put(module, 0, 0, 0, cell(49, 1, 0x40));
    PlayerPtr player = playerWith(buildXm(module));
    ASSERT_EQ(xmplayer_set_repeat(player.get(), 0), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_has_ended(player.get()), 0);
    // The pass lasts 16 rows of 6 ticks: 1.92 s; from 0.1 s before its end the device goes past it.
    ASSERT_EQ(xmplayer_seek_frame(player.get(), 16 * 6 * 882 - 4410), XMPLAYER_OK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!xmplayer_has_ended(player.get()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(xmplayer_has_ended(player.get()), 1);
    EXPECT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);
}

// Waits up to two seconds for the position heard to satisfy `test`; returns the last position read.
template <typename Test>
xmplayer_position positionWhen(xmplayer_player* player, Test test) {
    xmplayer_position position{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        xmplayer_get_position(player, &position);
        if (test(position)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    return position;
}

// Seek, pause and resume during device playback: the device plays on, and what it plays moves to where it
// is asked to within a few blocks (the null device takes nothing ahead).
TEST(DeviceControls, SeekPauseAndResumeMoveThePlayback) {
    PlayerPtr player = playerWith(embeddedSongBytes());
    ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);
    // The device holds while the pass is walked, and its seeks start from the checkpoints left.
    ASSERT_EQ(xmplayer_prepare_seeking(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_is_playing(player.get()), 1);
    const int64_t target = 20 * int64_t{RATE};
    ASSERT_EQ(xmplayer_seek_frame(player.get(), target), XMPLAYER_OK);
    const xmplayer_position sought = positionWhen(player.get(), [&](const xmplayer_position& p) { return p.frame >= target; });
    EXPECT_GE(sought.frame, target);
    EXPECT_LT(sought.frame, target + RATE);
    EXPECT_GT(sought.time_ms, 15000);  // the song clock went with it

    ASSERT_EQ(xmplayer_pause(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_is_paused(player.get()), 1);
    EXPECT_EQ(xmplayer_is_playing(player.get()), 1);
    int16_t frame[2];
    EXPECT_EQ(xmplayer_render(player.get(), frame, sizeof frame, 1), XMPLAYER_ERROR_STATE);
    // Once the pause is heard the position holds (the same over five blocks), and every channel is silent.
    xmplayer_position held{}, later{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        ASSERT_EQ(xmplayer_get_position(player.get(), &held), XMPLAYER_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(xmplayer_get_position(player.get(), &later), XMPLAYER_OK);
    } while (later.frame != held.frame && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(later.frame, held.frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(xmplayer_get_position(player.get(), &later), XMPLAYER_OK);
    EXPECT_EQ(later.frame, held.frame);
    EXPECT_LT(held.frame, sought.frame + RATE);
    uint16_t levels[32] = {};
    const int32_t channels = xmplayer_get_channel_levels(player.get(), levels, 32);
    for (int32_t channel = 0; channel < channels; ++channel) EXPECT_EQ(levels[channel], 0) << "channel " << channel;
    xmplayer_channel_state states[32] = {};
    ASSERT_EQ(xmplayer_get_channel_states(player.get(), states, 32), channels);
    for (int32_t channel = 0; channel < channels; ++channel) {
        EXPECT_EQ(states[channel].sounding, 0) << "channel " << channel;
        EXPECT_EQ(states[channel].level, 0) << "channel " << channel;
    }

    ASSERT_EQ(xmplayer_resume(player.get()), XMPLAYER_OK);
    const xmplayer_position resumed =
        positionWhen(player.get(), [&](const xmplayer_position& p) { return p.frame > held.frame; });
    EXPECT_GT(resumed.frame, held.frame);
    EXPECT_LT(resumed.frame, held.frame + RATE);

    ASSERT_EQ(xmplayer_seek_order(player.get(), 1, 0), XMPLAYER_OK);
    const xmplayer_position row = positionWhen(player.get(), [](const xmplayer_position& p) { return p.order == 1; });
    EXPECT_EQ(row.order, 1);
    ASSERT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_is_paused(player.get()), 0);
    EXPECT_EQ(xmplayer_pause(player.get()), XMPLAYER_ERROR_STATE);
}

}  // namespace
