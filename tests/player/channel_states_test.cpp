// What plays now, through the C interface: the position's pattern, speed, tempo, tick and seconds, and each
// channel's note, instrument, sample slot, volume, panning, cell effect, whether it is heard, the rate its
// sample plays at and its level, for the last block rendered and, during device playback, from another
// thread while the device plays.
#include "xmplayer/xmplayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/engine_harness.h"
#include "tests/support/xm_builder.h"

using namespace xmplayer;

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t BLOCK_FRAMES = 884;  // a rendered block at 44100 Hz
constexpr int32_t TICK_FRAMES = 882;   // a tick at bpm 125 and 44100 Hz

struct PlayerDeleter {
    void operator()(xmplayer_player* player) const { xmplayer_destroy(player); }
};
using PlayerPtr = std::unique_ptr<xmplayer_player, PlayerDeleter>;

PlayerPtr loadPlayer(const XmModule& module, int32_t device = XMPLAYER_DEVICE_NULL) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.rate = RATE;
    settings.device = device;
    xmplayer_player* player = nullptr;
    EXPECT_EQ(xmplayer_create(&settings, &player), XMPLAYER_OK);
    const std::vector<uint8_t> bytes = buildXm(module);
    EXPECT_EQ(xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    return PlayerPtr(player);
}

void renderBlocks(xmplayer_player* player, int32_t blocks) {
    std::vector<int16_t> pcm(static_cast<size_t>(BLOCK_FRAMES) * 2);
    for (int32_t block = 0; block < blocks; ++block)
        ASSERT_EQ(xmplayer_render(player, pcm.data(), pcm.size() * sizeof(int16_t), BLOCK_FRAMES), BLOCK_FRAMES);
}

std::vector<xmplayer_channel_state> channelStates(const xmplayer_player* player) {
    std::vector<xmplayer_channel_state> states(32);
    const int32_t count = xmplayer_get_channel_states(player, states.data(), 32);
    EXPECT_GE(count, 0);
    states.resize(static_cast<size_t>(std::max(count, 0)));
    return states;
}

// The rate a note plays at, from the frequency formula of the format: 8363 Hz at C-4 (note 49), a semitone
// per note and relative note, 1/128 semitone per finetune step.
double formulaRate(int note, int relativeNote, int finetune) {
    return 8363.0 * std::pow(2.0, (note - 49 + relativeNote) / 12.0 + finetune / 1536.0);
}

// Five channels: C-4 of instrument 1; A-4 of instrument 2, whose A-4 plays its second sample (relative note
// +2, finetune 32, volume 40, panning 200); C-4 of instrument 1 with a volume slide down (A0F); nothing;
// C-4 of instrument 3, a short sample without a loop that has ended by the third tick.
XmModule playingModule(bool linearTable) {
    XmModule module = engineModule(5, 16, 1);
    module.flags = linearTable ? 1 : 0;
    XmInstrument two = simpleInstrument(squareSample(1000, 100, 50));
    XmSample tuned = squareSample(1000, 100, 50);
    tuned.loopType = 1;
    tuned.loopLength = 1000;
    tuned.relativeNote = 2;
    tuned.finetune = 32;
    tuned.volume = 40;
    tuned.pan = 200;
    two.samples.push_back(tuned);
    two.noteSampleMap[57] = 1;
    module.instruments.push_back(two);
    module.instruments.push_back(simpleInstrument(squareSample(100, 100, 10)));
    put(module, 0, 0, 0, cell(49, 1));
    put(module, 0, 0, 1, cell(58, 2));
    put(module, 0, 0, 2, cell(49, 1, 0, 0x0A, 0x0F));
    put(module, 0, 0, 4, cell(49, 3));
    return module;
}

}  // namespace

// Two blocks (1768 frames) end in the third tick of row 0: the channels as the cells set them, the volume
// slide two ticks on, the one-shot sample over, and the rates the notes imply. The linear table plays the
// formula's rate in whole Hz; the Amiga table's periods are rounded and its finetune interpolates them
// linearly, which keeps them within 0.1 % of it.
TEST(ChannelStates, ReportTheNotesPlayingAndTheirRates) {
    for (bool linearTable : {true, false}) {
        SCOPED_TRACE(linearTable ? "linear table" : "Amiga table");
        PlayerPtr player = loadPlayer(playingModule(linearTable));
        renderBlocks(player.get(), 2);
        const std::vector<xmplayer_channel_state> states = channelStates(player.get());
        ASSERT_EQ(states.size(), 5u);

        struct Expected {
            int32_t note, instrument, sample, volume, panning, effect, param, sounding;
            double rate;
        };
        const Expected expected[] = {
            {49, 1, 0, 64, 128, 0, 0, 1, formulaRate(49, 0, 0)},
            {58, 2, 1, 40, 200, 0, 0, 1, formulaRate(58, 2, 32)},
            {49, 1, 0, 64 - 2 * 15, 128, 0x0A, 0x0F, 1, formulaRate(49, 0, 0)},
            {0, 0, -1, 0, 0, 0, 0, 0, 0.0},
            {0, 0, -1, 64, 128, 0, 0, 0, 0.0},
        };
        uint16_t levels[5];
        ASSERT_EQ(xmplayer_get_channel_levels(player.get(), levels, 5), 5);
        for (size_t i = 0; i < states.size(); ++i) {
            SCOPED_TRACE(i);
            const xmplayer_channel_state& state = states[i];
            const Expected& want = expected[i];
            EXPECT_EQ(state.note, want.note);
            EXPECT_EQ(state.instrument, want.instrument);
            EXPECT_EQ(state.sample, want.sample);
            EXPECT_EQ(state.volume, want.volume);
            EXPECT_EQ(state.panning, want.panning);
            EXPECT_EQ(state.effect, want.effect);
            EXPECT_EQ(state.param, want.param);
            EXPECT_EQ(state.sounding, want.sounding);
            EXPECT_EQ(state.level, levels[i]);
            if (want.rate == 0.0 || linearTable)
                EXPECT_NEAR(state.frequency, std::floor(want.rate), 0.001);
            else
                EXPECT_NEAR(state.frequency, want.rate, want.rate * 0.001);
        }
        EXPECT_GT(states[0].level, 0);
        EXPECT_EQ(states[3].level, 0);
    }
}

// A muted channel plays on unheard: its note stays, it is no longer sounding, and its level is 0.
TEST(ChannelStates, MutedChannelIsNotSounding) {
    PlayerPtr player = loadPlayer(playingModule(true));
    renderBlocks(player.get(), 1);
    ASSERT_EQ(xmplayer_mute_channel(player.get(), 0, 1), XMPLAYER_OK);
    renderBlocks(player.get(), 1);
    const std::vector<xmplayer_channel_state> states = channelStates(player.get());
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(states[0].note, 49);
    EXPECT_EQ(states[0].sounding, 0);
    EXPECT_EQ(states[0].level, 0);
    EXPECT_GT(states[0].frequency, 0.0);
    EXPECT_EQ(states[1].sounding, 1);
}

// The position follows the order list and F: order 0 plays pattern 2 at speed 3 (F03 on row 0) and
// changes to bpm 150 (F96) on row 2; order 1 plays pattern 0. Rows at bpm 125 last 3 x 882 frames, at
// bpm 150 3 x 735.
TEST(ChannelStates, PositionFollowsOrdersSpeedAndTempo) {
    XmModule module = engineModule(2, 4, 3);
    module.orders = {2, 0, 1};
    put(module, 2, 0, 1, cell(0, 0, 0, 0x0F, 3));
    put(module, 2, 2, 1, cell(0, 0, 0, 0x0F, 150));
    PlayerPtr player = loadPlayer(module);

    xmplayer_position position;
    std::memset(&position, 0xFF, sizeof position);
    ASSERT_EQ(xmplayer_get_position(player.get(), &position), XMPLAYER_OK);
    EXPECT_EQ(position.frame, 0);  // nothing rendered
    EXPECT_EQ(position.speed, 0);
    EXPECT_EQ(position.seconds, 0.0);

    struct Point {
        int32_t blocks;  // rendered so far
        int32_t order, row, pattern, speed, tempo, tick;
    };
    const Point points[] = {
        {1, 0, 0, 2, 3, 125, 1},   // ticks at 0 and 882
        {2, 0, 0, 2, 3, 125, 2},   // 1764
        {3, 0, 1, 2, 3, 125, 0},   // row 1 at 2646
        {7, 0, 2, 2, 3, 150, 1},   // row 2 at 5292, its tick 1 at 6027
        {11, 1, 0, 0, 3, 150, 0},  // row 3 at 7497, order 1 at 9702
    };
    int32_t rendered = 0;
    for (const Point& point : points) {
        SCOPED_TRACE(point.blocks);
        renderBlocks(player.get(), point.blocks - rendered);
        rendered = point.blocks;
        ASSERT_EQ(xmplayer_get_position(player.get(), &position), XMPLAYER_OK);
        EXPECT_EQ(position.order, point.order);
        EXPECT_EQ(position.row, point.row);
        EXPECT_EQ(position.pattern, point.pattern);
        EXPECT_EQ(position.speed, point.speed);
        EXPECT_EQ(position.tempo, point.tempo);
        EXPECT_EQ(position.tick, point.tick);
        EXPECT_EQ(position.frame, int64_t{point.blocks} * BLOCK_FRAMES);
        EXPECT_EQ(position.seconds, static_cast<double>(position.frame) / RATE);
    }
    static_assert(TICK_FRAMES * 3 == 2646, "the rows above last three ticks of 882 frames");
}

// Bad calls are refused and write nothing; a record smaller than this header's is filled up to its size,
// entries that size apart; nothing is reported before a render or after a stop.
TEST(ChannelStates, ErrorsAndCallerSizes) {
    xmplayer_channel_state states[8];
    EXPECT_EQ(xmplayer_get_channel_states(nullptr, states, 8), XMPLAYER_ERROR_INVALID_ARGUMENT);
    PlayerPtr player = loadPlayer(playingModule(true));
    EXPECT_EQ(xmplayer_get_channel_states(player.get(), states, -1), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_get_channel_states(player.get(), nullptr, 8), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_get_channel_states_sized(player.get(), states, 8, 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_get_channel_states(player.get(), nullptr, 0), 0);  // nothing rendered yet

    renderBlocks(player.get(), 2);
    EXPECT_EQ(xmplayer_get_channel_states(player.get(), nullptr, 0), 5);
    const std::vector<xmplayer_channel_state> full = channelStates(player.get());
    ASSERT_EQ(full.size(), 5u);

    // Only the fields before the frequency, three entries of that size back to back, the rest untouched.
    constexpr size_t small = offsetof(xmplayer_channel_state, frequency);
    std::vector<uint8_t> bytes(sizeof states, 0xAB);
    EXPECT_EQ(xmplayer_get_channel_states_sized(player.get(), reinterpret_cast<xmplayer_channel_state*>(bytes.data()),
                                                3, small),
              5);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&bytes[i * small], &full[i], small), 0) << i;
    for (size_t i = 3 * small; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xAB) << i;

    // A larger record: this header's fields, zeros beyond.
    std::vector<uint8_t> large(2 * (sizeof(xmplayer_channel_state) + 16), 0xAB);
    EXPECT_EQ(xmplayer_get_channel_states_sized(player.get(), reinterpret_cast<xmplayer_channel_state*>(large.data()),
                                                2, sizeof(xmplayer_channel_state) + 16),
              5);
    // Compared up to the last field: the record's tail padding holds nothing.
    constexpr size_t fields = offsetof(xmplayer_channel_state, level) + sizeof(int32_t);
    const uint8_t* second = large.data() + sizeof(xmplayer_channel_state) + 16;
    EXPECT_EQ(std::memcmp(second, &full[1], fields), 0);
    for (size_t i = sizeof(xmplayer_channel_state); i < sizeof(xmplayer_channel_state) + 16; ++i)
        EXPECT_EQ(second[i], 0) << i;

    ASSERT_EQ(xmplayer_unload(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_get_channel_states(player.get(), states, 8), 0);
}

// During device playback on the null device another thread reads the states and the position all along:
// every reading belongs to one block (its seconds are its frame over the rate, a channel heard plays a
// note), the values lie in their ranges and the frames never go back.
TEST(ChannelStates, ReadFromAnotherThreadWhileTheDevicePlays) {
    XmModule module = playingModule(true);
    for (int row = 0; row < 16; row += 2) {
        put(module, 0, row, 0, cell(static_cast<uint8_t>(37 + row), 1));
        put(module, 0, row, 1, cell(58, 2, 0, 0x0F, static_cast<uint8_t>(row < 8 ? 3 : 140)));
    }
    PlayerPtr player = loadPlayer(module);
    ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);

    std::atomic<bool> done{false};
    int64_t readings = 0;
    int64_t playingReadings = 0;
    std::thread reader([&] {
        int64_t lastFrame = 0;
        xmplayer_channel_state states[32];
        while (!done.load()) {
            xmplayer_position position;
            ASSERT_EQ(xmplayer_get_position(player.get(), &position), XMPLAYER_OK);
            EXPECT_GE(position.frame, lastFrame);
            lastFrame = position.frame;
            EXPECT_EQ(position.seconds, static_cast<double>(position.frame) / RATE);
            if (position.frame > 0) {
                EXPECT_GE(position.speed, 3);
                EXPECT_LT(position.tick, position.speed);
                EXPECT_TRUE(position.tempo == 125 || position.tempo == 140) << position.tempo;
                EXPECT_EQ(position.pattern, 0);
            }
            const int32_t count = xmplayer_get_channel_states(player.get(), states, 32);
            ASSERT_TRUE(count == 0 || count == 5) << count;
            for (int32_t i = 0; i < count; ++i) {
                const xmplayer_channel_state& state = states[i];
                EXPECT_TRUE(state.note >= 0 && state.note <= 96);
                EXPECT_TRUE(state.volume >= 0 && state.volume <= 64);
                EXPECT_TRUE(state.panning >= 0 && state.panning <= 255);
                EXPECT_TRUE(std::isfinite(state.frequency) && state.frequency >= 0.0);
                EXPECT_TRUE(state.level >= 0 && state.level <= 32767);
                if (state.sounding) {
                    EXPECT_GT(state.note, 0);
                }
                EXPECT_EQ(state.frequency > 0.0, state.note > 0);
            }
            ++readings;
            playingReadings += count == 5 && states[0].sounding;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    done = true;
    reader.join();
    EXPECT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);
    EXPECT_GT(readings, 0);
    EXPECT_GT(playingReadings, 0);
}
