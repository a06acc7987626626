// Events through the C interface: rows, orders, passes, the end, jumps and cues as pull rendering hands
// their frames out; the queue drained from another thread while rendering; what a full queue drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/engine_harness.h"
#include "tests/support/pull_render.h"
#include "tests/support/xm_builder.h"
#include "xmplayer/xmplayer.h"

using namespace xmplayer;

namespace {

constexpr int64_t ROW_FRAMES = 6 * 882;  // speed 6 at bpm 125 and 44100 Hz
constexpr int32_t CUE_EFFECT = 35;       // an effect number that plays nothing

PlayerPtr playerWith(const std::vector<uint8_t>& bytes, int32_t capacity = XMPLAYER_EVENT_CAPACITY_DEFAULT) {
    xmplayer_settings settings;
    xmplayer_default_settings_sized(&settings, sizeof settings);
    settings.cue_effect = CUE_EFFECT;
    settings.event_capacity = capacity;
    return nullDevicePlayer(bytes, &settings);
}

std::vector<xmplayer_event> pollAll(xmplayer_player* player) {
    std::vector<xmplayer_event> all;
    xmplayer_event events[7];  // fewer than a row can bring: polls that stop in the middle
    for (int32_t count; (count = xmplayer_poll_events(player, events, 7)) > 0;) all.insert(all.end(), events, events + count);
    return all;
}

// Renders the whole song (it must end) in calls of `call` frames; the events polled after each call, which
// must all lie in frames handed out, and the rows the calls report.
struct Rendered {
    std::vector<xmplayer_event> events;
    std::vector<xmplayer_row_start> rows;
};

Rendered renderAll(xmplayer_player* player, int32_t call) {
    Rendered out;
    int64_t handedOut = 0;
    while (!xmplayer_has_ended(player)) {
        const std::vector<int16_t> pcm = render(player, call, call);
        if (pcm.empty()) break;
        handedOut += static_cast<int64_t>(pcm.size() / 2);
        xmplayer_row_start rows[64];
        const int32_t count = xmplayer_get_rendered_row_starts(player, rows, 64);
        out.rows.insert(out.rows.end(), rows, rows + std::min(count, 64));
        for (const xmplayer_event& event : pollAll(player)) {
            EXPECT_TRUE(event.frame < handedOut || (event.type == XMPLAYER_EVENT_END && event.frame == handedOut))
                << "an event ahead of the frames handed out: " << event.type << " at " << event.frame;
            out.events.push_back(event);
        }
    }
    return out;
}

std::vector<xmplayer_event> ofType(const std::vector<xmplayer_event>& events, int32_t type) {
    std::vector<xmplayer_event> found;
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [&](const xmplayer_event& event) { return event.type == type; });
    return found;
}

// Two patterns of 8 rows: the pass is 16 rows.
XmModule twoPatterns() {
    XmModule module = engineModule(2, 8, 2);
    put(module, 0, 0, 0, cell(49, 1, 0x40));
    return module;
}

}  // namespace

// Rows at the frames the rendered row starts give, orders where the order changes, a loop where the pass
// ends and the song plays on, the end where the repeat count ends it; JUMP, LOOP, PATTERN, ROW within a
// frame, and nothing reported before its frame is handed out.
TEST(Events, FollowTheRowsThePassAndTheEnd) {
    for (int32_t call : {1000, 4096, 37}) {
        SCOPED_TRACE(call);
        PlayerPtr player = playerWith(buildXm(twoPatterns()));
        ASSERT_EQ(xmplayer_set_repeat(player.get(), 1), XMPLAYER_OK);
        const Rendered rendered = renderAll(player.get(), call);
        const std::vector<xmplayer_event> rows = ofType(rendered.events, XMPLAYER_EVENT_ROW);
        ASSERT_EQ(rows.size(), rendered.rows.size());
        ASSERT_EQ(rows.size(), 32u);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].order, rendered.rows[i].order);
            EXPECT_EQ(rows[i].row, rendered.rows[i].row);
            EXPECT_EQ(rows[i].frame, rendered.rows[i].frame);
            EXPECT_EQ(rows[i].pattern, rows[i].order);
            EXPECT_EQ(rows[i].channel, -1);
        }
        std::vector<int64_t> patternFrames;
        for (const xmplayer_event& event : ofType(rendered.events, XMPLAYER_EVENT_PATTERN)) patternFrames.push_back(event.frame);
        EXPECT_EQ(patternFrames, (std::vector<int64_t>{0, 8 * ROW_FRAMES, 16 * ROW_FRAMES, 24 * ROW_FRAMES}));
        const std::vector<xmplayer_event> loops = ofType(rendered.events, XMPLAYER_EVENT_LOOP);
        ASSERT_EQ(loops.size(), 1u);
        EXPECT_EQ(loops[0].frame, 16 * ROW_FRAMES);
        EXPECT_EQ(loops[0].order, 0);
        ASSERT_FALSE(rendered.events.empty());
        EXPECT_EQ(rendered.events.back().type, XMPLAYER_EVENT_END);
        EXPECT_EQ(rendered.events.back().frame, 32 * ROW_FRAMES);
        EXPECT_EQ(ofType(rendered.events, XMPLAYER_EVENT_END).size(), 1u);
        // At the loop: LOOP, then PATTERN, then ROW.
        const auto loop = std::find_if(rendered.events.begin(), rendered.events.end(),
                                       [](const xmplayer_event& event) { return event.type == XMPLAYER_EVENT_LOOP; });
        ASSERT_LE(loop + 3, rendered.events.end());
        EXPECT_EQ(loop[1].type, XMPLAYER_EVENT_PATTERN);
        EXPECT_EQ(loop[2].type, XMPLAYER_EVENT_ROW);
        EXPECT_EQ(xmplayer_get_dropped_events(player.get()), 0);
    }
}

// Cue cells are reported with their channel and parameter after the row; a jump taken comes first in its
// frame, with its target.
TEST(Events, CuesAndJumpsInTheirRows) {
    XmModule module = twoPatterns();
    put(module, 1, 2, 0, cell(0, 0, 0, CUE_EFFECT, 0x12));
    put(module, 1, 2, 1, cell(0, 0, 0, CUE_EFFECT, 0x34));
    put(module, 0, 5, 1, cell(0, 0, 0, CUE_EFFECT - 1, 0x56));  // another effect: no cue
    PlayerPtr player = playerWith(buildXm(module));
    render(player.get(), 100);
    ASSERT_EQ(xmplayer_queue_jump(player.get(), 1, 2, 3), XMPLAYER_OK);
    render(player.get(), 6 * ROW_FRAMES);
    const std::vector<xmplayer_event> events = pollAll(player.get());
    std::vector<xmplayer_event> landed;
    for (const xmplayer_event& event : events)
        if (event.frame == 3 * ROW_FRAMES) landed.push_back(event);
    ASSERT_EQ(landed.size(), 5u);
    const int32_t types[] = {XMPLAYER_EVENT_JUMP, XMPLAYER_EVENT_PATTERN, XMPLAYER_EVENT_ROW, XMPLAYER_EVENT_CUE,
                             XMPLAYER_EVENT_CUE};
    for (size_t i = 0; i < landed.size(); ++i) {
        EXPECT_EQ(landed[i].type, types[i]);
        EXPECT_EQ(landed[i].order, 1);
        EXPECT_EQ(landed[i].row, 2);
    }
    EXPECT_EQ(landed[3].channel, 0);
    EXPECT_EQ(landed[3].param, 0x12);
    EXPECT_EQ(landed[4].channel, 1);
    EXPECT_EQ(landed[4].param, 0x34);
    EXPECT_EQ(ofType(events, XMPLAYER_EVENT_CUE).size(), 2u);
}

// A full queue drops its oldest events and counts them; what is left is the newest, in order.
TEST(Events, AFullQueueDropsTheOldest) {
    const std::vector<uint8_t> bytes = buildXm(twoPatterns());
    PlayerPtr reference = playerWith(bytes);
    PlayerPtr player = playerWith(bytes, XMPLAYER_EVENT_CAPACITY_MIN);
    std::vector<xmplayer_event> all;
    for (int i = 0; i < 30; ++i) {
        render(reference.get(), ROW_FRAMES);
        const std::vector<xmplayer_event> some = pollAll(reference.get());
        all.insert(all.end(), some.begin(), some.end());
    }
    render(player.get(), 30 * ROW_FRAMES);
    EXPECT_EQ(xmplayer_get_dropped_events(player.get()), static_cast<int64_t>(all.size()) - XMPLAYER_EVENT_CAPACITY_MIN);
    const std::vector<xmplayer_event> kept = pollAll(player.get());
    ASSERT_EQ(kept.size(), static_cast<size_t>(XMPLAYER_EVENT_CAPACITY_MIN));
    for (size_t i = 0; i < kept.size(); ++i) {
        const xmplayer_event& want = all[all.size() - kept.size() + i];
        EXPECT_EQ(kept[i].type, want.type);
        EXPECT_EQ(kept[i].frame, want.frame);
    }
    EXPECT_EQ(xmplayer_get_dropped_events(player.get()), static_cast<int64_t>(all.size()) - XMPLAYER_EVENT_CAPACITY_MIN);
}

// Another thread takes the events while this one renders (the sanitizer build checks the queue): it gets
// every event in order, less those dropped, which are counted.
TEST(Events, DrainedFromAnotherThreadWhileRendering) {
    XmModule module = twoPatterns();
    module.speed = 1;  // a row a tick: many events
    const std::vector<uint8_t> bytes = buildXm(module);
    PlayerPtr player = playerWith(bytes, XMPLAYER_EVENT_CAPACITY_MIN);
    std::atomic<bool> done{false};
    std::vector<xmplayer_event> taken;
    std::thread reader([&] {
        xmplayer_event events[5];
        while (true) {
            const bool last = done.load();
            for (int32_t count; (count = xmplayer_poll_events(player.get(), events, 5)) > 0;)
                taken.insert(taken.end(), events, events + count);
            if (last) break;
            std::this_thread::yield();
        }
    });
    int64_t rows = 0;
    for (int i = 0; i < 2000; ++i) {
        render(player.get(), 441, 441);
        rows += xmplayer_get_rendered_row_starts(player.get(), nullptr, 0);
    }
    done = true;
    reader.join();
    const int64_t dropped = xmplayer_get_dropped_events(player.get());
    // Each row brings a ROW event; each order change a PATTERN; each pass end a LOOP.
    const auto rowEvents = static_cast<int64_t>(ofType(taken, XMPLAYER_EVENT_ROW).size());
    EXPECT_LE(rowEvents, rows);
    EXPECT_GE(rowEvents + dropped, rows);
    EXPECT_GT(rowEvents, 0);
    for (size_t i = 1; i < taken.size(); ++i) EXPECT_LE(taken[i - 1].frame, taken[i].frame);
}

TEST(Events, RefusesBadArguments) {
    PlayerPtr player = playerWith(buildXm(twoPatterns()));
    xmplayer_event events[4];
    EXPECT_EQ(xmplayer_poll_events(nullptr, events, 4), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_poll_events(player.get(), events, -1), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_poll_events(player.get(), nullptr, 4), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_poll_events_sized(player.get(), events, 4, 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_poll_events(player.get(), nullptr, 0), 0);
    EXPECT_EQ(xmplayer_get_dropped_events(nullptr), 0);
    // A record shorter than the library's takes what fits.
    render(player.get(), 10);
    int32_t shortRecords[2 * 3] = {};
    EXPECT_EQ(xmplayer_poll_events_sized(player.get(), reinterpret_cast<xmplayer_event*>(shortRecords), 2,
                                         3 * sizeof(int32_t)),
              2);
    EXPECT_EQ(shortRecords[0], XMPLAYER_EVENT_PATTERN);
    EXPECT_EQ(shortRecords[3], XMPLAYER_EVENT_ROW);
}
