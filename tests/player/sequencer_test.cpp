// The tick sequencer: tempo, ticks per row, the default advance and the flow effects B, D, E6x, EEx, F.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "player/channel_steps.h"
#include "player/effects.h"
#include "player/player_record.h"
#include "player/row.h"
#include "player/sequencer.h"
#include "player/song_position.h"
#include "tests/support/engine_harness.h"

using namespace xmplayer;

namespace {

using Positions = std::vector<std::pair<int32_t, int32_t>>;

XmCell effect(uint8_t number, uint8_t param) { return cell(0, 0, 0, number, param); }
XmCell jump(uint8_t order) { return effect(EFFECT_POSITION_JUMP, order); }
XmCell patternBreak(uint8_t row) { return effect(EFFECT_PATTERN_BREAK, row); }

// setBpm on a song at the default player's rate, or on none.
void setBpmOf(Song* song, int32_t bpm) { setBpm(song, defaultPlayer().mixRate, bpm); }

TEST(SetBpm, FramesPerTickAreTwoAndAHalfSecondsOverBpm) {
    ASSERT_EQ(defaultPlayer().mixRate, 44100);
    Song song{};
    for (auto [bpm, frames] : std::vector<std::pair<int32_t, int32_t>>{{32, 3445}, {125, 882}, {255, 432}}) {
        setBpmOf(&song, bpm);
        EXPECT_EQ(song.bpm, bpm);
        EXPECT_EQ(song.framesPerTick, frames) << "bpm " << bpm;
    }
    for (int32_t bpm = 1; bpm <= 255; ++bpm) {
        setBpmOf(&song, bpm);
        EXPECT_EQ(song.framesPerTick, 110250 / bpm) << "bpm " << bpm;  // floor(44100 x 2.5 / bpm)
    }
}

// A tempo below 1 has no finite tick; it plays as bpm 1 instead of dividing by zero or going negative.
TEST(SetBpm, TempoBelowOneIsPlayedAsOne) {
    for (int32_t bpm : {0, -1, -32768}) {
        Song song{};
        setBpmOf(&song, bpm);
        EXPECT_EQ(song.bpm, 1);
        EXPECT_EQ(song.framesPerTick, 110250);
    }
    setBpmOf(nullptr, 125);  // no song: nothing happens
}

TEST(PlaybackState, DefaultTempoBelowOneStartsAtBpmOne) {
    for (int16_t bpm : {int16_t{0}, int16_t{-5}}) {
        XmModule module = engineModule();
        module.bpm = bpm;
        Engine engine(module);
        EXPECT_EQ(engine.song->bpm, 1);
        EXPECT_EQ(engine.song->framesPerTick, 110250);
        engine.tick(3);  // plays on
    }
}

TEST(PlaybackState, ResetClearsTheSongPositionAndTheChannels) {
    XmModule module = engineModule(3);
    module.speed = 5;
    module.bpm = 150;
    Engine engine(module);
    Song* song = engine.song;
    song->globalVolumeSlideMemory = 0x21;
    engine.tick(7);
    std::memset(defaultPlayer().channels, 0x5A, sizeof defaultPlayer().channels);
    song->globalVolume = 3;

    resetPlaybackState(engine.player);

    EXPECT_EQ(song->globalVolume, 64);
    EXPECT_EQ(song->nextOrder, -1);
    EXPECT_EQ(song->nextRow, -1);
    EXPECT_EQ(song->speed, 5);
    EXPECT_EQ(song->bpm, 150);
    EXPECT_EQ(song->framesPerTick, 735);
    EXPECT_EQ(song->row, 0);
    EXPECT_EQ(song->order, 0);
    EXPECT_EQ(song->tick, 0);
    EXPECT_EQ(song->patternDelay, 0);
    EXPECT_EQ(song->framesToTick, 0);
    EXPECT_EQ(song->timeMs, 0);
    EXPECT_EQ(song->globalVolumeSlideMemory, 0x21);  // kept from one playback to the next
    for (int i = 0; i < 3; ++i) {
        Channel expected{};
        expected.voice = &defaultPlayer().voices[i];
        EXPECT_EQ(std::memcmp(&defaultPlayer().channels[i], &expected, sizeof(Channel)), 0) << "channel " << i;
    }
}

TEST(SongTick, SpeedSixMakesRowsOfSixTicks) {
    Engine engine(engineModule());
    EXPECT_EQ(engine.song->framesPerTick, 882);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(engine.song->tick, 0);
        EXPECT_EQ(engine.rowLength(), 6);
        EXPECT_EQ(engine.song->row, row);
    }
}

// The default advance: next row, next order after the pattern's last row, restart order after the last.
TEST(SongTick, DefaultAdvanceContinuesAtTheRestartPosition) {
    struct Case {
        int16_t restart;
        Positions expected;
    };
    const std::vector<Case> cases = {
        {1, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {1, 0}, {1, 1}}},
        {0, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 0}, {0, 1}}},
        // A restart position that names no order continues at order 0.
        {3, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 0}, {0, 1}}},
        {-1, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 0}, {0, 1}}},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(2, 2, 3);
        module.restartPosition = c.restart;
        Engine engine(module);
        EXPECT_EQ(engine.playRows(8), c.expected) << "restart " << c.restart;
    }
}

struct FlowCase {
    std::string name;
    std::vector<std::pair<int, XmCell>> row0;  // (channel, cell) on order 0, row 0
    std::pair<int32_t, int32_t> next;          // position of the following row
};

// The consequences of the flow effects, for a song of 4 orders of 64 rows.
TEST(FlowEffects, NextPositionAfterTheRow) {
    const std::vector<FlowCase> cases = {
        {"no flow effect", {}, {0, 1}},
        {"B02", {{0, effect(EFFECT_POSITION_JUMP, 0x02)}}, {2, 0}},
        {"B05 past the last order", {{0, effect(EFFECT_POSITION_JUMP, 0x05)}}, {0, 0}},
        {"D32", {{0, effect(EFFECT_PATTERN_BREAK, 0x32)}}, {1, 32}},
        {"D64 above 63", {{0, effect(EFFECT_PATTERN_BREAK, 0x64)}}, {1, 0}},
        {"D9F above 63", {{0, effect(EFFECT_PATTERN_BREAK, 0x9F)}}, {1, 0}},
        {"D1F nibbles as they stand", {{0, effect(EFFECT_PATTERN_BREAK, 0x1F)}}, {1, 25}},
        {"B02 below D10", {{1, jump(0x02)}, {3, patternBreak(0x10)}}, {2, 10}},
        {"D10 below B02", {{1, patternBreak(0x10)}, {3, jump(0x02)}}, {2, 0}},
        {"two B", {{0, effect(EFFECT_POSITION_JUMP, 0x01)}, {2, effect(EFFECT_POSITION_JUMP, 0x03)}}, {3, 0}},
        {"two D", {{0, effect(EFFECT_PATTERN_BREAK, 0x05)}, {2, effect(EFFECT_PATTERN_BREAK, 0x07)}}, {1, 7}},
    };
    for (const FlowCase& c : cases) {
        XmModule module = engineModule(4, 64, 4);
        for (const auto& [channel, value] : c.row0) put(module, 0, 0, channel, value);
        Engine engine(module);
        const Positions rows = engine.playRows(2);
        EXPECT_EQ(rows[0], (std::pair<int32_t, int32_t>{0, 0})) << c.name;
        EXPECT_EQ(rows[1], c.next) << c.name;
    }
}

TEST(FlowEffects, BreakInTheLastOrderGoesToOrderZeroNotTheRestartPosition) {
    XmModule module = engineModule(1, 64, 3);
    module.restartPosition = 1;
    put(module, 0, 0, 0, effect(EFFECT_POSITION_JUMP, 0x02));
    put(module, 2, 0, 0, effect(EFFECT_PATTERN_BREAK, 0x10));
    Engine engine(module);
    EXPECT_EQ(engine.playRows(3), (Positions{{0, 0}, {2, 0}, {0, 10}}));
}

TEST(FlowEffects, PatternLoopPlaysItsRowsXMoreTimes) {
    XmModule module = engineModule(2, 16);
    put(module, 0, 4, 1, effect(EFFECT_EXTENDED, 0x60));
    put(module, 0, 7, 1, effect(EFFECT_EXTENDED, 0x62));
    Engine engine(module);
    Positions expected;
    for (int row : {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 8, 9}) expected.emplace_back(0, row);
    EXPECT_EQ(engine.playRows(18), expected);
    EXPECT_EQ(engine.channel(1).loopCount, 0);
    EXPECT_EQ(engine.channel(1).loopRow, 4);
}

// The loop count is per channel and back at 0 when a loop ends, so the same loop plays again in full.
TEST(FlowEffects, PatternLoopCountRestartsForTheNextLoop) {
    XmModule module = engineModule(1, 4);
    put(module, 0, 1, 0, effect(EFFECT_EXTENDED, 0x60));
    put(module, 0, 2, 0, effect(EFFECT_EXTENDED, 0x61));
    Engine engine(module);
    Positions expected;
    for (int row : {0, 1, 2, 1, 2, 3, 0, 1, 2, 1, 2, 3}) expected.emplace_back(0, row);
    EXPECT_EQ(engine.playRows(12), expected);
}

TEST(FlowEffects, PatternLoopMeetsPatternBreak) {
    struct Case {
        std::string name;
        int loopChannel;
        int breakChannel;
        std::pair<int32_t, int32_t> next;
    };
    // The loop start is row 1; row 2 holds E61 and D05.
    for (const Case& c : {Case{"break below loop", 1, 0, {1, 1}}, Case{"loop below break", 0, 1, {1, 5}}}) {
        XmModule module = engineModule(2, 16, 2);
        put(module, 0, 1, c.loopChannel, effect(EFFECT_EXTENDED, 0x60));
        put(module, 0, 2, c.loopChannel, effect(EFFECT_EXTENDED, 0x61));
        put(module, 0, 2, c.breakChannel, effect(EFFECT_PATTERN_BREAK, 0x05));
        Engine engine(module);
        EXPECT_EQ(engine.playRows(4)[3], c.next) << c.name;
    }
}

// A row target that the pattern it lands in does not hold is played as that pattern's row 0.
TEST(FlowEffects, RowTargetPastTheLandingPatternIsRowZero) {
    XmModule module = engineModule(2, 16, 2);
    module.patterns[1].rows = 8;
    put(module, 0, 0, 0, effect(EFFECT_PATTERN_BREAK, 0x20));
    Engine engine(module);
    EXPECT_EQ(engine.playRows(3), (Positions{{0, 0}, {1, 0}, {1, 1}}));

    // A loop start on row 12, carried into the 8-row pattern by a break in a lower channel.
    XmModule loop = engineModule(2, 16, 2);
    loop.patterns[1].rows = 8;
    put(loop, 0, 12, 1, effect(EFFECT_EXTENDED, 0x60));
    put(loop, 0, 13, 0, effect(EFFECT_PATTERN_BREAK, 0x00));
    put(loop, 0, 13, 1, effect(EFFECT_EXTENDED, 0x61));
    Engine looping(loop);
    const Positions rows = looping.playRows(16);
    EXPECT_EQ(rows[13], (std::pair<int32_t, int32_t>{0, 13}));
    EXPECT_EQ(rows[14], (std::pair<int32_t, int32_t>{1, 0}));
    EXPECT_EQ(rows[15], (std::pair<int32_t, int32_t>{1, 1}));
}

TEST(SongTick, SpeedAndTempoEffects) {
    struct Case {
        uint8_t param;
        int32_t speed;
        int32_t bpm;
        int32_t framesPerTick;
    };
    for (const Case& c : {Case{0x1F, 31, 125, 882}, Case{0x20, 6, 32, 3445}, Case{0xFF, 6, 255, 432}}) {
        XmModule module = engineModule(1);
        put(module, 0, 0, 0, effect(EFFECT_SPEED_TEMPO, c.param));
        Engine engine(module);
        engine.tick();  // a new tempo already sets the length of the tick that read it
        EXPECT_EQ(engine.song->speed, c.speed);
        EXPECT_EQ(engine.song->bpm, c.bpm);
        EXPECT_EQ(engine.song->framesPerTick, c.framesPerTick);
    }
}

// F00 makes every tick a row start, as F01 does.
TEST(SongTick, SpeedZeroAndOneStartARowOnEveryTick) {
    for (uint8_t speed : {uint8_t{0}, uint8_t{1}}) {
        XmModule module = engineModule(1, 16);
        put(module, 0, 0, 0, effect(EFFECT_SPEED_TEMPO, speed));
        Engine engine(module);
        for (int row = 0; row < 5; ++row) {
            engine.tick();
            EXPECT_EQ(engine.song->row, row);
            EXPECT_EQ(engine.song->tick, 0);
        }
    }
}

TEST(SongTick, PatternDelayLengthensOnlyItsOwnRow) {
    struct Case {
        std::string name;
        std::vector<std::pair<int, XmCell>> row0;
        int32_t length;
        int32_t nextLength;
    };
    const std::vector<Case> cases = {
        {"EE2 at speed 6", {{0, effect(EFFECT_EXTENDED, 0xE2)}}, 18, 6},
        // The delay uses the speed current when its channel is processed.
        {"EE2 below F03", {{0, effect(EFFECT_EXTENDED, 0xE2)}, {1, effect(EFFECT_SPEED_TEMPO, 0x03)}}, 15, 3},
        {"F03 below EE2", {{0, effect(EFFECT_SPEED_TEMPO, 0x03)}, {1, effect(EFFECT_EXTENDED, 0xE2)}}, 9, 3},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(2);
        for (const auto& [channel, value] : c.row0) put(module, 0, 0, channel, value);
        Engine engine(module);
        EXPECT_EQ(engine.rowLength(), c.length) << c.name;
        EXPECT_EQ(engine.song->patternDelay, 0) << c.name;
        EXPECT_EQ(engine.rowLength(), c.nextLength) << c.name;
        EXPECT_EQ(engine.song->row, 1) << c.name;
    }
}

// The extra ticks of a pattern delay are later ticks: the row's first-tick actions happen once.
TEST(SongTick, PatternDelayDoesNotReadTheRowAgain) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(49, 1, 0x20, EFFECT_EXTENDED, 0xE1));
    put(module, 0, 1, 0, effect(EFFECT_EXTENDED, 0xA1));  // fine slide up once, on row 1's first tick
    Engine engine(module);
    std::vector<int32_t> ticks;
    for (int i = 0; i < 12; ++i) {
        ticks.push_back(engine.song->tick);
        engine.tick();
        EXPECT_EQ(engine.channel(0).volume, 16) << "tick " << i;
    }
    EXPECT_EQ(ticks, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    engine.tick();
    EXPECT_EQ(engine.song->row, 1);
    EXPECT_EQ(engine.channel(0).volume, 17);
}

// Rows without cells to read still advance: a song without channels, an empty stored pattern, and an order
// naming a pattern the song does not hold (64 rows).
TEST(SongTick, RowsWithoutCellsStillAdvance) {
    XmModule silent = engineModule(0, 4);
    Engine noChannels(silent);
    EXPECT_EQ(noChannels.playRows(5), (Positions{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}}));

    XmModule empty = engineModule(2, 4);
    empty.patterns[0].storeEmpty = true;
    Engine emptyPattern(empty);
    EXPECT_EQ(emptyPattern.playRows(5), (Positions{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}}));

    XmModule module = engineModule(2, 4, 2);
    Engine missing(module);
    missing.song->orderTable[1] = 200;  // past Song.patternCount
    const Positions played = missing.playRows(4 + 64 + 1);
    EXPECT_EQ(played[4], (std::pair<int32_t, int32_t>{1, 0}));
    EXPECT_EQ(played[4 + 63], (std::pair<int32_t, int32_t>{1, 63}));
    EXPECT_EQ(played[4 + 64], (std::pair<int32_t, int32_t>{0, 0}));
}

// What must hold after every tick of any song; empty when all of it does.
std::string brokenInvariant(const Song* song) {
    const bool rowInside = song->row == 0 || (song->row > 0 && song->row < orderRows(song, song->order));
    const bool orderInside = song->order == 0 || (song->order > 0 && song->order < playableOrderCount(song));
    if (!rowInside || !orderInside) {
        return "position " + std::to_string(song->order) + "/" + std::to_string(song->row);
    }
    if (song->globalVolume < 0 || song->globalVolume > 64) return "global volume";
    if (song->framesPerTick < 1 || song->tick < 0) return "tick";
    for (int32_t i = 0; i < activeChannelCount(song); ++i) {
        const Channel& channel = defaultPlayer().channels[i];
        const std::string name = "channel " + std::to_string(i) + ": ";
        if (channel.volume < 0 || channel.volume > 255) return name + "volume " + std::to_string(channel.volume);
        if (channel.fadeoutVolume < 0 || channel.fadeoutVolume > 65536) return name + "fadeout";
        if (std::abs(channel.pan) > UNLIMITED_SLIDE_BOUND) return name + "pan";
        if (std::abs(channel.period) > UNLIMITED_SLIDE_BOUND) return name + "period";
        if (channel.voice != &defaultPlayer().voices[i] && channel.voice != &defaultPlayer().voices[i + 32]) return name + "voice";
    }
    return "";
}

void playChecked(Engine& engine, int ticks, const std::string& name) {
    for (int tick = 0; tick < ticks; ++tick) {
        engine.tick();
        const std::string broken = brokenInvariant(engine.song);
        ASSERT_EQ(broken, "") << name << " tick " << tick;
    }
}

// A module of random cells over instruments with envelopes, auto-vibrato and every loop kind, and a
// missing instrument number: whatever the bytes, the engine stays in bounds (run it under the sanitizers).
XmModule randomModule(uint32_t seed) {
    std::mt19937 random(seed);
    XmModule module = engineModule(8, 32, 4, 300);
    module.orders = {0, 1, 2, 3, 1, 2};
    module.restartPosition = 1;
    XmSample pingPong = squareSample(500, 2000, 30, true);
    pingPong.loopType = 2;
    pingPong.loopStart = 100;
    pingPong.loopLength = 200;
    pingPong.relativeNote = -30;
    pingPong.finetune = -100;
    XmInstrument shaped = simpleInstrument(pingPong);
    shaped.samples.push_back(squareSample(200, 50, 20));  // no loop
    for (size_t note = 48; note < 96; ++note) shaped.noteSampleMap[note] = note < 80 ? 1 : 7;
    shaped.volumeEnvelope = {{{0, 64}, {5, 20}, {10, 50}, {20, 0}}, std::nullopt, 1, 1, 2, 7};
    shaped.panEnvelope = {{{0, 0}, {8, 64}, {8, 32}, {30, 10}}, std::nullopt, 3, 0, 3, 7};
    shaped.vibratoType = 2;
    shaped.vibratoSweep = 3;
    shaped.vibratoDepth = 15;
    shaped.vibratoRate = 40;
    shaped.fadeout = 300;
    module.instruments.push_back(shaped);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int pattern = 0; pattern < 4; ++pattern) {
        for (int row = 0; row < 32; ++row) {
            for (int channel = 0; channel < 8; ++channel) {
                // Notes up to 127 only: the builder writes a full cell unpacked, where a note byte with bit 7
                // set would read as a packing mask.
                const int note = byte(random) < 160 ? byte(random) % 98 : byte(random) % 128;
                put(module, pattern, row, channel,
                    cell(static_cast<uint8_t>(note), static_cast<uint8_t>(byte(random) % 4), static_cast<uint8_t>(byte(random)),
                         static_cast<uint8_t>(byte(random) % 40), static_cast<uint8_t>(byte(random))));
            }
        }
    }
    return module;
}

TEST(Robustness, RandomCellsKeepTheEngineInBounds) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        for (uint16_t flags : {uint16_t{1}, uint16_t{0}}) {
            XmModule module = randomModule(seed);
            module.flags = flags;
            Engine engine(module);
            playChecked(engine, 20000, "seed " + std::to_string(seed) + " flags " + std::to_string(flags));
        }
    }
}

TEST(Robustness, RealModulesPlayInBounds) {
    const auto modules = corpusModules();
    if (modules.empty()) GTEST_SKIP() << "no XM modules in $XMPLAYER_CORPUS_DIR (scripts/fetch-corpus)";
    for (const auto& [name, bytes] : modules) {
        Engine engine(bytes);
        playChecked(engine, 30000, name);  // ten minutes at bpm 125
    }
}

}  // namespace
