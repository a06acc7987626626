// Queued jumps through the C interface: a jump queued for the pattern's end plays exactly as the module with
// a position jump and pattern break in the last row played; next-row and counted jumps land where the rows
// say; a cancelled or forgotten jump changes nothing; during device playback the jump is heard where asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/engine_harness.h"
#include "tests/support/null_clock.h"
#include "tests/support/pull_render.h"
#include "tests/support/xm_builder.h"
#include "xmplayer/xmplayer.h"

using namespace xmplayer;

namespace {

constexpr int64_t ROW_FRAMES = 6 * 882;  // speed 6 at bpm 125 and 44100 Hz

PlayerPtr playerWith(const std::vector<uint8_t>& bytes) { return nullDevicePlayer(bytes); }

// Renders `frames` frames in calls of `call` and adds the rows that started in them to `rows`.
std::vector<int16_t> renderRows(xmplayer_player* player, int64_t frames, std::vector<xmplayer_row_start>& rows,
                                int32_t call = 1000) {
    std::vector<int16_t> out;
    for (int64_t done = 0; done < frames;) {
        const auto ask = static_cast<int32_t>(std::min<int64_t>(call, frames - done));
        const std::vector<int16_t> chunk = render(player, ask, ask);
        out.insert(out.end(), chunk.begin(), chunk.end());
        done += ask;
        xmplayer_row_start found[64];
        const int32_t count = xmplayer_get_rendered_row_starts(player, found, 64);
        rows.insert(rows.end(), found, found + std::min(count, 64));
    }
    return out;
}

// Four patterns of 16 rows in order, a note on every row of channel 0 (a pitch of its own per pattern and
// row), so that any row played in the wrong place is heard.
XmModule noteEveryRow() {
    XmModule module = engineModule(4, 16, 4);
    for (int pattern = 0; pattern < 4; ++pattern)
        for (int row = 0; row < 16; ++row)
            put(module, pattern, row, 0, cell(static_cast<uint8_t>(1 + 20 * pattern + row), 1, 0x30));
    return module;
}

// Both nibbles of a pattern break's parameter are decimal digits.
uint8_t breakParam(int row) { return static_cast<uint8_t>((row / 10) << 4 | (row % 10)); }

struct PatternEndCase {
    const char* name;
    int64_t queueAt;      // frames rendered before the jump is queued
    int32_t order, row;   // the target
    int lastPattern, lastRow;  // the last row played of the pattern playing, which the patch changes
    int32_t call;         // frames per render call
    int64_t comparedRows; // rows compared: until the patched row ends once more, where the patch jumps again
};

}  // namespace

// Queued for the pattern's end, the jump plays as the module does with Bxx (and Dxx for a row other than
// 0) in the last row played, whether that row is the pattern's last or leaves early with a break of its own.
TEST(QueuedJump, AtThePatternsEndPlaysAsAPositionJumpInTheLastRow) {
    XmModule module = noteEveryRow();
    put(module, 1, 9, 1, cell(0, 0, 0, 0x0D, 0));  // order 1 leaves after its row 9
    const PatternEndCase cases[] = {
        {"last row of the pattern", 3000, 2, 5, 0, 15, 1000, 40},
        {"queued in the last row itself", 15 * ROW_FRAMES + 100, 3, 0, 0, 15, 777, 40},
        {"queued exactly at a row start", 4 * ROW_FRAMES, 3, 12, 0, 15, 4096, 36},
        {"a row that breaks early", 17 * ROW_FRAMES, 0, 7, 1, 9, 1000, 40},
        {"back to the pattern playing", 2000, 0, 3, 0, 15, 333, 29},
    };
    for (const PatternEndCase& test : cases) {
        SCOPED_TRACE(test.name);
        XmModule patched = module;
        put(patched, test.lastPattern, test.lastRow, 2, cell(0, 0, 0, 0x0B, static_cast<uint8_t>(test.order)));
        if (test.row != 0) put(patched, test.lastPattern, test.lastRow, 3, cell(0, 0, 0, 0x0D, breakParam(test.row)));
        const int64_t span = 40 * ROW_FRAMES;
        PlayerPtr expected = playerWith(buildXm(patched));
        const std::vector<int16_t> want = render(expected.get(), span, test.call);

        PlayerPtr player = playerWith(buildXm(module));
        std::vector<int16_t> got = render(player.get(), test.queueAt, test.call);
        ASSERT_EQ(xmplayer_queue_jump(player.get(), test.order, test.row, XMPLAYER_JUMP_PATTERN_END), XMPLAYER_OK);
        const std::vector<int16_t> rest = render(player.get(), span - test.queueAt, test.call);
        got.insert(got.end(), rest.begin(), rest.end());
        const int64_t compared = test.comparedRows * ROW_FRAMES;
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2 * compared, want.begin()));
    }
}

namespace {

// The packed patterns of an XM file, unpacked into cells and written back as five plain bytes each.
struct XmPatterns {
    size_t firstPattern = 0;  // offset of the first pattern header
    int channels = 0;
    struct Stored {
        size_t offset, length;  // of the whole pattern (header and data) in the file
        uint32_t headerLength;
        uint16_t rows;
        std::vector<uint8_t> cells;  // rows * channels * 5
    };
    std::vector<Stored> patterns;
};

uint32_t readLittle(const std::vector<uint8_t>& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

bool readPatterns(const std::vector<uint8_t>& bytes, XmPatterns& out) {
    if (bytes.size() < 80) return false;
    out.firstPattern = 60 + readLittle(bytes, 60, 4);
    out.channels = static_cast<int>(readLittle(bytes, 68, 2));
    const int count = static_cast<int>(readLittle(bytes, 70, 2));
    size_t at = out.firstPattern;
    for (int p = 0; p < count; ++p) {
        if (at + 9 > bytes.size()) return false;
        XmPatterns::Stored stored{};
        stored.offset = at;
        stored.headerLength = readLittle(bytes, at, 4);
        stored.rows = static_cast<uint16_t>(readLittle(bytes, at + 5, 2));
        const size_t packed = readLittle(bytes, at + 7, 2);
        stored.length = stored.headerLength + packed;
        if (stored.offset + stored.length > bytes.size()) return false;
        stored.cells.assign(static_cast<size_t>(stored.rows) * out.channels * 5, 0);
        size_t read = at + stored.headerLength;
        const size_t end = read + packed;
        for (size_t cellIndex = 0; packed > 0 && read < end && cellIndex < stored.cells.size() / 5; ++cellIndex) {
            uint8_t* cell = &stored.cells[cellIndex * 5];
            const uint8_t first = bytes[read];
            if (first & 0x80) {
                ++read;
                for (int field = 0; field < 5; ++field)
                    if (first & (1 << field)) cell[field] = read < end ? bytes[read++] : 0;
            } else {
                for (int field = 0; field < 5; ++field) cell[field] = read < end ? bytes[read++] : 0;
            }
        }
        out.patterns.push_back(stored);
        at = stored.offset + stored.length;
    }
    return true;
}

// The file with pattern `index` written back from its cells (false when they do not fit a pattern).
bool writePattern(const std::vector<uint8_t>& bytes, const XmPatterns::Stored& stored, std::vector<uint8_t>& out) {
    if (stored.cells.size() > 0xFFFF) return false;
    out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stored.offset + stored.headerLength));
    out[stored.offset + 7] = static_cast<uint8_t>(stored.cells.size() & 0xFF);
    out[stored.offset + 8] = static_cast<uint8_t>(stored.cells.size() >> 8);
    out.insert(out.end(), stored.cells.begin(), stored.cells.end());
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(stored.offset + stored.length), bytes.end());
    return true;
}

// A flow effect in the row's cells (position jump, pattern break, pattern loop) that a patch would meet.
bool rowSteers(const uint8_t* cells, int channels) {
    for (int channel = 0; channel < channels; ++channel) {
        const uint8_t effect = cells[channel * 5 + 3];
        const uint8_t param = cells[channel * 5 + 4];
        if (effect == 0x0B || effect == 0x0D || (effect == 0x0E && (param >> 4) == 6)) return true;
    }
    return false;
}

}  // namespace

// The same on every corpus module, at a few pattern ends where the last row played has a free effect
// column and has not played before: a jump to row 0 of another order equals the module with Bxx there.
TEST(QueuedJump, AtThePatternsEndPlaysAsThePatchedCorpusModule) {
    const auto modules = corpusModules();
    if (modules.empty()) GTEST_SKIP() << "no corpus: run scripts/fetch-corpus";
    for (const auto& [name, bytes] : modules) {
        SCOPED_TRACE(name);
        XmPatterns stored;
        ASSERT_TRUE(readPatterns(bytes, stored));
        PlayerPtr probe = playerWith(bytes);
        const int32_t rowCount = xmplayer_get_row_starts(probe.get(), nullptr, 0);
        std::vector<xmplayer_row_start> pass(static_cast<size_t>(rowCount));
        xmplayer_get_row_starts(probe.get(), pass.data(), rowCount);
        uint8_t orders[256];
        const int32_t orderCount = xmplayer_module_get_orders(xmplayer_get_module(probe.get()), orders, 256);
        // Candidates: the last row of each run of one order, first played there, with a free effect column.
        std::set<std::pair<int, int>> seen;
        std::vector<size_t> candidates;
        for (size_t i = 0; i + 1 < pass.size(); ++i) {
            const int pattern = orders[pass[i].order];
            const bool fresh = seen.insert({pattern, pass[i].row}).second;
            if (!fresh || pass[i + 1].order == pass[i].order || pattern >= static_cast<int>(stored.patterns.size()))
                continue;
            const uint8_t* cells = &stored.patterns[static_cast<size_t>(pattern)].cells[static_cast<size_t>(pass[i].row) *
                                                                                       stored.channels * 5];
            if (!rowSteers(cells, stored.channels)) candidates.push_back(i);
        }
        std::vector<size_t> chosen;
        if (!candidates.empty()) chosen = {candidates.front(), candidates[candidates.size() / 2], candidates.back()};
        for (size_t last : chosen) {
            const xmplayer_row_start& row = pass[last];
            SCOPED_TRACE(testing::Message() << "order " << row.order << " row " << row.row);
            const int pattern = orders[row.order];
            XmPatterns::Stored changed = stored.patterns[static_cast<size_t>(pattern)];
            uint8_t* cells = &changed.cells[static_cast<size_t>(row.row) * stored.channels * 5];
            int free = -1;
            for (int channel = stored.channels - 1; channel >= 0 && free < 0; --channel)
                if (cells[channel * 5 + 3] == 0 && cells[channel * 5 + 4] == 0) free = channel;
            if (free < 0) continue;
            const int32_t target = (row.order + orderCount / 2 + 1) % orderCount;
            cells[free * 5 + 3] = 0x0B;
            cells[free * 5 + 4] = static_cast<uint8_t>(target);
            std::vector<uint8_t> patchedBytes;
            if (!writePattern(bytes, changed, patchedBytes)) continue;

            // From a little before the pattern's run starts, to three seconds after the jump or the patched
            // row's next start, whichever comes first.
            size_t runStart = last;
            while (runStart > 0 && pass[runStart - 1].order == row.order) --runStart;
            const int64_t from = std::max<int64_t>(pass[runStart].frame - 3000, 0);
            const int64_t jumpFrame = pass[last + 1].frame;
            const int64_t queueAt = pass[runStart].frame + 10;
            PlayerPtr player = playerWith(bytes);
            ASSERT_EQ(xmplayer_seek_frame(player.get(), from), XMPLAYER_OK);
            std::vector<xmplayer_row_start> rows;
            std::vector<int16_t> got = renderRows(player.get(), queueAt - from, rows);
            ASSERT_EQ(xmplayer_queue_jump(player.get(), target, 0, XMPLAYER_JUMP_PATTERN_END), XMPLAYER_OK);
            const int64_t span = jumpFrame - from + 3 * 44100;
            const std::vector<int16_t> rest = renderRows(player.get(), span - (queueAt - from), rows);
            got.insert(got.end(), rest.begin(), rest.end());
            int64_t until = from + span;
            bool jumped = false;
            for (const xmplayer_row_start& started : rows) {
                if (started.frame == jumpFrame) {
                    EXPECT_EQ(started.order, target);
                    EXPECT_EQ(started.row, 0);
                    jumped = true;
                } else if (started.frame > jumpFrame && orders[started.order] == pattern && started.row == row.row) {
                    until = std::min(until, started.frame);
                }
            }
            EXPECT_TRUE(jumped);
            PlayerPtr expected = playerWith(patchedBytes);
            ASSERT_EQ(xmplayer_seek_frame(expected.get(), from), XMPLAYER_OK);
            const std::vector<int16_t> want = render(expected.get(), span, 4096);
            ASSERT_EQ(got.size(), want.size());
            const auto compared = static_cast<std::ptrdiff_t>(2 * (until - from));
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + compared, want.begin()));
        }
    }
}

// A jump after the row playing, or after n rows counted from it, lands where the rendered rows say,
// whether it is queued inside a row or exactly at a row's first frame.
TEST(QueuedJump, AfterRowsLandsAfterThatManyRows) {
    const std::vector<uint8_t> bytes = buildXm(noteEveryRow());
    struct Case {
        int64_t queueAt;
        int32_t when;
        int32_t rowsPlayed;  // rows that start from the row playing on, before the target
    };
    const Case cases[] = {
        {3 * ROW_FRAMES + 100, XMPLAYER_JUMP_NEXT_ROW, 1}, {3 * ROW_FRAMES + 100, 1, 1},
        {3 * ROW_FRAMES + 100, 4, 4}, {3 * ROW_FRAMES, XMPLAYER_JUMP_NEXT_ROW, 1},
        {3 * ROW_FRAMES, 2, 2},       {0, 3, 3},
        {14 * ROW_FRAMES + 5, 5, 5},  // across the pattern's end
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "at " << test.queueAt << " when " << test.when);
        PlayerPtr player = playerWith(bytes);
        std::vector<xmplayer_row_start> rows;
        renderRows(player.get(), test.queueAt, rows, 700);
        ASSERT_EQ(xmplayer_queue_jump(player.get(), 2, 5, test.when), XMPLAYER_OK);
        renderRows(player.get(), 30 * ROW_FRAMES, rows, 700);
        const int64_t playing = test.queueAt / ROW_FRAMES;  // rows are equally long: the row playing
        ASSERT_GT(rows.size(), static_cast<size_t>(playing + test.rowsPlayed));
        const xmplayer_row_start& landed = rows[static_cast<size_t>(playing + test.rowsPlayed)];
        EXPECT_EQ(landed.order, 2);
        EXPECT_EQ(landed.row, 5);
        EXPECT_EQ(landed.frame, (playing + test.rowsPlayed) * ROW_FRAMES);
        // The song plays on from there, the channels untouched.
        const xmplayer_row_start& after = rows[static_cast<size_t>(playing + test.rowsPlayed + 1)];
        EXPECT_EQ(after.order, 2);
        EXPECT_EQ(after.row, 6);
    }
}

// A jump cancelled, or forgotten by a seek or a restart, leaves the song as written; a new one replaces
// the one queued.
TEST(QueuedJump, CancelledOrForgottenChangesNothing) {
    const std::vector<uint8_t> bytes = buildXm(noteEveryRow());
    const int64_t span = 40 * ROW_FRAMES;
    PlayerPtr reference = playerWith(bytes);
    const std::vector<int16_t> want = render(reference.get(), span);

    PlayerPtr player = playerWith(bytes);
    std::vector<int16_t> got = render(player.get(), 2000);
    ASSERT_EQ(xmplayer_queue_jump(player.get(), 3, 0, 2), XMPLAYER_OK);
    std::vector<int16_t> more = render(player.get(), 2000);  // within the row: not taken yet
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_EQ(xmplayer_cancel_jump(player.get()), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_cancel_jump(player.get()), XMPLAYER_OK);  // nothing queued
    more = render(player.get(), span - 4000);
    got.insert(got.end(), more.begin(), more.end());
    EXPECT_EQ(got, want);

    ASSERT_EQ(xmplayer_queue_jump(player.get(), 3, 0, XMPLAYER_JUMP_NEXT_ROW), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_seek_frame(player.get(), 1000), XMPLAYER_OK);
    EXPECT_EQ(render(player.get(), 20000), std::vector<int16_t>(want.begin() + 2000, want.begin() + 42000));
    ASSERT_EQ(xmplayer_queue_jump(player.get(), 3, 0, XMPLAYER_JUMP_NEXT_ROW), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_restart(player.get()), XMPLAYER_OK);
    EXPECT_EQ(render(player.get(), 20000), std::vector<int16_t>(want.begin(), want.begin() + 40000));

    // A jump taken, then a seek: the seek lands in the song as written.
    ASSERT_EQ(xmplayer_queue_jump(player.get(), 3, 0, XMPLAYER_JUMP_NEXT_ROW), XMPLAYER_OK);
    render(player.get(), 3 * ROW_FRAMES);
    ASSERT_EQ(xmplayer_seek_frame(player.get(), 10 * ROW_FRAMES), XMPLAYER_OK);
    EXPECT_EQ(render(player.get(), 5000), std::vector<int16_t>(want.begin() + 20 * ROW_FRAMES,
                                                               want.begin() + 20 * ROW_FRAMES + 10000));

    // The second jump replaces the first.
    ASSERT_EQ(xmplayer_restart(player.get()), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_queue_jump(player.get(), 3, 0, XMPLAYER_JUMP_NEXT_ROW), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_queue_jump(player.get(), 2, 1, XMPLAYER_JUMP_NEXT_ROW), XMPLAYER_OK);
    std::vector<xmplayer_row_start> rows;
    renderRows(player.get(), 2 * ROW_FRAMES + 10, rows);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].order, 2);
    EXPECT_EQ(rows[1].row, 1);
}

TEST(QueuedJump, RefusesWhatTheSongDoesNotHave) {
    XmModule module = noteEveryRow();
    module.patterns[1].rows = 8;
    module.patterns[1].cells.resize(8 * 4);
    PlayerPtr player = playerWith(buildXm(module));
    const std::vector<int16_t> before = render(player.get(), 100);
    struct Case {
        int32_t order, row, when;
    };
    for (const Case& bad : {Case{-1, 0, 0}, Case{4, 0, 0}, Case{1, 8, 0}, Case{0, -1, 0}, Case{0, 16, 0},
                            Case{0, 0, -2}, Case{0, 0, INT32_MIN}}) {
        SCOPED_TRACE(testing::Message() << bad.order << " " << bad.row << " " << bad.when);
        EXPECT_EQ(xmplayer_queue_jump(player.get(), bad.order, bad.row, bad.when), XMPLAYER_ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(xmplayer_queue_jump(player.get(), 1, 7, INT32_MAX), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_queue_jump(nullptr, 0, 0, 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_cancel_jump(nullptr), XMPLAYER_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(xmplayer_unload(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_queue_jump(player.get(), 0, 0, 0), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_cancel_jump(player.get()), XMPLAYER_ERROR_STATE);
}

namespace {

std::vector<xmplayer_event> pollAll(xmplayer_player* player) {
    std::vector<xmplayer_event> all;
    xmplayer_event events[64];
    for (int32_t count; (count = xmplayer_poll_events(player, events, 64)) > 0;) all.insert(all.end(), events, events + count);
    return all;
}

}  // namespace

// During device playback the jump counts from the row being heard and is heard at that row's end, though
// the blocks after the one heard were rendered before it was queued; a row that has ended in blocks the
// device has taken already makes the jump heard from the first block it has not, the target row starting
// there.
TEST(QueuedJump, DuringDevicePlaybackLandsAtTheRowAskedFor) {
    struct Case {
        int64_t heardFrame;  // where the device stands when the jump is queued
        int32_t when;
        int64_t landsAt;
    };
    const Case cases[] = {
        {0, 2, 2 * ROW_FRAMES},                   // rows 0 and 1 end first
        {ROW_FRAMES + 5, XMPLAYER_JUMP_NEXT_ROW, 6188},  // row 0 was heard to its end: the block after next
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.heardFrame);
        FakeNullClock clock;
        PlayerPtr player = playerWith(buildXm(noteEveryRow()));
        ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);
        auto moveTo = [](int64_t frame) { fakeNowNs = 1000 + static_cast<uint64_t>((frame * 1'000'000'000 + 44099) / 44100); };
        moveTo(test.heardFrame);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the refill thread shows the block
        std::vector<xmplayer_event> events = pollAll(player.get());
        // Events arrive when heard: up to the end of the block the device is in.
        for (const xmplayer_event& event : events) EXPECT_LT(event.frame, (test.heardFrame / 884 + 1) * 884);
        ASSERT_EQ(xmplayer_queue_jump(player.get(), 2, 5, test.when), XMPLAYER_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the refill thread takes the request
        for (int step = 1; step <= 20; ++step) {
            moveTo(test.heardFrame + step * 2205);  // 50 ms of playing a step
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::vector<xmplayer_event> more = pollAll(player.get());
            events.insert(events.end(), more.begin(), more.end());
        }
        EXPECT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);
        std::vector<xmplayer_event> rows;
        for (const xmplayer_event& event : events)
            if (event.type == XMPLAYER_EVENT_ROW) rows.push_back(event);
        ASSERT_GE(rows.size(), 4u);
        EXPECT_EQ(rows[1].order, 0);
        EXPECT_EQ(rows[1].row, 1);
        EXPECT_EQ(rows[2].order, 2);
        EXPECT_EQ(rows[2].row, 5);
        EXPECT_EQ(rows[2].frame, test.landsAt);
        EXPECT_EQ(rows[3].row, 6);
        const bool jumpReported = std::any_of(events.begin(), events.end(), [&](const xmplayer_event& event) {
            return event.type == XMPLAYER_EVENT_JUMP && event.order == 2 && event.row == 5 && event.frame == test.landsAt;
        });
        EXPECT_TRUE(jumpReported);
    }
}
