// The per-tick pass: what the volume column and the effects do on every tick of a row but the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/channel_steps.h"
#include "player/effects.h"
#include "player/row.h"
#include "tests/support/engine_harness.h"

using namespace xmplayer;

namespace {

constexpr uint8_t NOTE_C4 = 49;  // Channel.note 48, period 4608 with the linear table
constexpr uint8_t FILE_KEY_OFF = 97;

XmCell effect(uint8_t number, uint8_t param) { return cell(0, 0, 0, number, param); }

// Plays the first tick of row 0, then returns `read` after each later tick of the row.
template <typename Read>
auto perTick(Engine& engine, Read read) {
    engine.tick();
    std::vector<decltype(read())> values;
    while (engine.song->tick != 0) {
        engine.tick();
        values.push_back(read());
    }
    return values;
}

using Values = std::vector<int32_t>;

TEST(Arpeggio, PeriodOffsetsCycleThroughTheNoteAndItsTwoSteps) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_ARPEGGIO, 0x37));
    Engine linear(module);
    EXPECT_EQ(perTick(linear, [&] { return linear.channel(0).periodOffset; }), (Values{192, 448, 0, 192, 448}));

    module.flags = 0;
    Engine amiga(module);
    const int32_t up3 = notePeriod(51, 0) - notePeriod(48, 0);
    const int32_t up7 = notePeriod(55, 0) - notePeriod(48, 0);
    EXPECT_EQ(perTick(amiga, [&] { return amiga.channel(0).periodOffset; }), (Values{up3, up7, 0, up3, up7}));
    EXPECT_TRUE(amiga.channel(0).updateFlags & UPDATE_FREQUENCY);
}

// Up stops at period 56, also from below it; down has no limit beyond the engine's overflow guard.
TEST(Portamento, UpStopsAtFiftySixDownDoesNot) {
    struct Case {
        std::string name;
        uint8_t note;
        int8_t relativeNote;  // note 96 with +24 has period 64, with +25 period 0
        uint8_t effect;
        uint8_t param;
        Values periods;
    };
    const std::vector<Case> cases = {
        {"up 2 from 64", 96, 24, EFFECT_PORTA_UP, 0x01, {60, 56, 56, 56, 56}},
        {"up from 0, below the floor", 96, 25, EFFECT_PORTA_UP, 0x01, {56, 56, 56, 56, 56}},
        {"down FF from 4608", NOTE_C4, 0, EFFECT_PORTA_DOWN, 0xFF, {5628, 6648, 7668, 8688, 9708}},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        module.instruments[0].samples[0].relativeNote = c.relativeNote;
        put(module, 0, 0, 0, cell(c.note, 1, 0, c.effect, c.param));
        Engine engine(module);
        EXPECT_EQ(perTick(engine, [&] { return engine.channel(0).period; }), c.periods) << c.name;
    }
}

TEST(Portamento, MemoryAndTheOverflowGuard) {
    XmModule module = engineModule(1, 64);
    module.speed = 31;
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_PORTA_DOWN, 0x03));
    for (int row = 1; row < 64; ++row) put(module, 0, row, 0, effect(EFFECT_PORTA_DOWN, 0x00));
    Engine engine(module);
    engine.tick(31 * 2);
    EXPECT_EQ(engine.channel(0).period, 4608 + 60 * 12);  // 200 reuses 203

    // Sliding on for ever stays inside the bound, so the sums formed from the period cannot overflow.
    engine.song->patterns[0].cells[0] = NoteCell{0, 0, 0, EFFECT_PORTA_DOWN, 0xFF};
    engine.tick(31 * 64 * 10);
    EXPECT_EQ(engine.channel(0).period, UNLIMITED_SLIDE_BOUND);
}

// Only the high nibble acts when both are set; 5, 6 and A share one memory; the slide limits after
// applying, so a volume above 64 (from Cxx) slides up to 64.
TEST(VolumeSlide, NibblesMemoryAndLimits) {
    struct Case {
        std::string name;
        uint8_t setVolume;
        XmCell row1;
        Values volumes;
    };
    const std::vector<Case> cases = {
        {"A35 adds 3", 32, effect(EFFECT_VOLUME_SLIDE, 0x35), {35, 38, 41, 44, 47}},
        {"A05 from 3", 3, effect(EFFECT_VOLUME_SLIDE, 0x05), {0, 0, 0, 0, 0}},
        {"A00 repeats A05", 40, effect(EFFECT_VOLUME_SLIDE, 0x00), {35, 30, 25, 20, 15}},
        {"600 repeats it", 40, effect(EFFECT_VIBRATO_VOLUME_SLIDE, 0x00), {35, 30, 25, 20, 15}},
        {"500 repeats it", 40, effect(EFFECT_TONE_PORTA_VOLUME_SLIDE, 0x00), {35, 30, 25, 20, 15}},
        {"A10 from C80", 0x80, effect(EFFECT_VOLUME_SLIDE, 0x10), {64, 64, 64, 64, 64}},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_VOLUME_SLIDE, 0x05));
        put(module, 0, 1, 0, c.row1);
        Engine engine(module);
        engine.tick(6);
        engine.channel(0).volume = c.setVolume;
        EXPECT_EQ(perTick(engine, [&] { return engine.channel(0).volume; }), c.volumes) << c.name;
        EXPECT_TRUE(engine.channel(0).updateFlags & UPDATE_VOLUME) << c.name;
    }
}

TEST(PanningSlide, LimitsAndNibbles) {
    struct Case {
        std::string name;
        int32_t pan;
        uint8_t param;
        Values pans;
    };
    const std::vector<Case> cases = {
        {"PF0 from 250", 250, 0xF0, {255, 255, 255, 255, 255}},
        {"P05 from 12", 12, 0x05, {7, 2, 0, 0, 0}},
        {"P31 uses the high nibble", 100, 0x31, {103, 106, 109, 112, 115}},
        {"P01 from an unlimited -3", -3, 0x01, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        put(module, 0, 0, 0, cell(NOTE_C4, 1));
        put(module, 0, 1, 0, effect(EFFECT_PAN_SLIDE, c.param));
        Engine engine(module);
        engine.tick(6);
        engine.channel(0).pan = c.pan;
        EXPECT_EQ(perTick(engine, [&] { return engine.channel(0).pan; }), c.pans) << c.name;
    }
}

// Applied once by every channel that holds it, with later channels seeing the change; no flag raised.
TEST(GlobalVolumeSlide, PerChannelAndLimited) {
    struct Case {
        std::string name;
        uint8_t start;
        std::vector<uint8_t> params;  // one channel each
        Values volumes;
    };
    const std::vector<Case> cases = {
        {"H21 from 58", 58, {0x21}, {60, 62, 64, 64, 64}},
        {"H0F from 20", 20, {0x0F}, {5, 0, 0, 0, 0}},
        {"H01 in two channels", 20, {0x01, 0x00}, {18, 16, 14, 12, 10}},
        {"H00 without memory", 20, {0x00}, {20, 20, 20, 20, 20}},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(2);
        for (size_t channel = 0; channel < c.params.size(); ++channel) {
            put(module, 0, 0, static_cast<int>(channel), effect(EFFECT_GLOBAL_VOLUME_SLIDE, c.params[channel]));
        }
        Engine engine(module);
        engine.song->globalVolume = c.start;
        EXPECT_EQ(perTick(engine, [&] { return engine.song->globalVolume; }), c.volumes) << c.name;
        EXPECT_FALSE(engine.channel(1).updateFlags & UPDATE_VOLUME) << c.name;
    }
}

// Which of ticks 1 to 5 (speed 6) raise the trigger.
std::vector<bool> triggers(Engine& engine, int channel = 0) {
    return perTick(engine, [&] { return bool(engine.channel(channel).updateFlags & UPDATE_TRIGGER); });
}

TEST(Retrigger, EveryXTicks) {
    struct Case {
        uint8_t param;
        std::vector<bool> triggered;
    };
    const std::vector<Case> cases = {
        {0x90, {false, false, false, false, false}},
        {0x93, {false, false, true, false, false}},
        {0x92, {false, true, false, true, false}},
        {0x91, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        module.instruments[0].volumeEnvelope.points = {{0, 64}, {100, 0}};
        module.instruments[0].volumeEnvelope.type = ENVELOPE_ON;
        put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_EXTENDED, c.param));
        Engine engine(module);
        EXPECT_EQ(triggers(engine), c.triggered) << std::hex << int(c.param);
        EXPECT_EQ(engine.channel(0).volumeEnvelopeState.tick, 6) << "the envelope is not reset";
    }
}

// Never on the first tick, so EC0 does not cut, nor does a cut as long as the row.
TEST(NoteCut, OnTickX) {
    struct Case {
        uint8_t param;
        Values volumes;
    };
    const std::vector<Case> cases = {
        {0xC0, {64, 64, 64, 64, 64}},
        {0xC3, {64, 64, 0, 0, 0}},
        {0xC6, {64, 64, 64, 64, 64}},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_EXTENDED, c.param));
        Engine engine(module);
        const Values volumes = perTick(engine, [&] { return engine.channel(0).volume; });
        EXPECT_EQ(volumes, c.volumes) << std::hex << int(c.param);
    }
}

// The row before the delay plays C4 at volume 32 and panning 48 on instrument 1 (volume 64, panning 128).
XmModule noteDelayModule(const XmCell& delayed) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0x30, EFFECT_SET_PAN, 48));
    put(module, 0, 1, 0, delayed);
    return module;
}

// ED0, or a delay as long as the row, never comes: the first tick puts volume, period and panning back and
// later ticks send only frequency updates.
TEST(NoteDelay, ThatNeverComesSuppressesTheNote) {
    for (uint8_t param : {uint8_t{0xD0}, uint8_t{0xD6}, uint8_t{0xDF}}) {
        Engine engine(noteDelayModule(cell(61, 1, 0x10, EFFECT_EXTENDED, param)));
        engine.tick(6);
        Voice* playing = engine.channel(0).voice;
        engine.tick();
        const Channel& channel = engine.channel(0);
        EXPECT_EQ(channel.note, 60);
        EXPECT_EQ(channel.period, 4608);
        EXPECT_EQ(channel.volume, 32);
        EXPECT_EQ(channel.pan, 48);
        EXPECT_EQ(channel.updateFlags, UPDATE_FREQUENCY);  // the auto-vibrato's, raised after the effect
        for (int tick = 1; tick < 6; ++tick) {
            engine.tick();
            EXPECT_EQ(channel.updateFlags, UPDATE_FREQUENCY) << std::hex << int(param) << " tick " << tick;
        }
        EXPECT_EQ(channel.voice, playing);
    }
}

TEST(NoteDelay, TriggersOnTickX) {
    struct Case {
        std::string name;
        XmCell delayed;
        int32_t period;
        int32_t volume;
        int32_t pan;
    };
    const std::vector<Case> cases = {
        {"ED3 with a note", cell(61, 1, 0, EFFECT_EXTENDED, 0xD3), 3840, 64, 128},
        // Without a note the last note starts again, reset to the sample, then the cell's volume byte.
        {"ED3 without a note", cell(0, 0, 0x20, EFFECT_EXTENDED, 0xD3), 4608, 16, 128},
        {"ED3 with 0xC4", cell(0, 0, 0xC4, EFFECT_EXTENDED, 0xD3), 4608, 64, 64},
        // A key-off in the cell is undone by the reset on tick x.
        {"ED3 with a key-off", cell(FILE_KEY_OFF, 0, 0, EFFECT_EXTENDED, 0xD3), 4608, 64, 128},
    };
    for (const Case& c : cases) {
        Engine engine(noteDelayModule(c.delayed));
        engine.tick(6);
        Voice* playing = engine.channel(0).voice;
        const std::vector<bool> triggered = triggers(engine);
        EXPECT_EQ(triggered, (std::vector<bool>{false, false, true, false, false})) << c.name;
        const Channel& channel = engine.channel(0);
        EXPECT_NE(channel.voice, playing) << c.name;
        EXPECT_EQ(channel.period, c.period) << c.name;
        EXPECT_EQ(channel.volume, c.volume) << c.name;
        EXPECT_EQ(channel.pan, c.pan) << c.name;
        EXPECT_EQ(channel.keyOff, 0) << c.name;
        EXPECT_EQ(channel.fadeoutVolume, 65536) << c.name;
    }
}

// Until tick x the voice keeps its sound while the channel already holds the new note and instrument.
TEST(NoteDelay, VoiceKeepsItsSoundUntilTickX) {
    Engine engine(noteDelayModule(cell(61, 1, 0, EFFECT_EXTENDED, 0xD4)));
    engine.tick(6);
    Voice* playing = engine.channel(0).voice;
    const int32_t volume = playing->volume;
    engine.tick(4);
    EXPECT_EQ(engine.channel(0).voice, playing);
    EXPECT_EQ(playing->volume, volume);
    EXPECT_EQ(engine.channel(0).note, 60);
    EXPECT_EQ(engine.channel(0).notePeriod, 3840);
    engine.tick();
    EXPECT_NE(engine.channel(0).voice, playing);
}

TEST(MultiRetrigger, IntervalAndVolumeModes) {
    struct Case {
        std::string name;
        uint8_t param;
        int32_t volume;
        int speed;
        std::vector<int> triggerTicks;
        bool volumeFlag;  // raised on trigger ticks
        int32_t volumeAfterFirst;
    };
    const std::vector<Case> cases = {
        {"R00 interval 0", 0x00, 40, 6, {}, false, 40},
        {"R03", 0x03, 40, 7, {3, 6}, false, 40},
        {"R03 does not limit", 0x03, 100, 7, {3, 6}, false, 100},
        {"R83", 0x83, 100, 7, {3, 6}, true, 64},
        {"RF2 from 40", 0xF2, 40, 6, {2, 4}, true, 64},
        {"R12 from 0", 0x12, 0, 6, {2, 4}, true, 0},
        {"R62 from 40", 0x62, 40, 6, {2, 4}, true, 26},
        {"R72 from 41", 0x72, 41, 6, {2, 4}, true, 20},
        {"RE2 from 41", 0xE2, 41, 6, {2, 4}, true, 61},
        {"R52 from 40", 0x52, 40, 6, {2, 4}, true, 24},
        {"RD2 from 60", 0xD2, 60, 6, {2, 4}, true, 64},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        module.speed = static_cast<int16_t>(c.speed);
        put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_MULTI_RETRIG, c.param));
        Engine engine(module);
        engine.tick();
        engine.channel(0).volume = c.volume;
        std::vector<int> triggerTicks;
        int32_t volumeAfterFirst = c.volume;
        for (int tick = 1; tick < c.speed; ++tick) {
            engine.tick();
            const uint8_t flags = engine.channel(0).updateFlags;
            if (!(flags & UPDATE_TRIGGER)) continue;
            if (triggerTicks.empty()) volumeAfterFirst = engine.channel(0).volume;
            triggerTicks.push_back(tick);
            EXPECT_EQ(bool(flags & UPDATE_VOLUME), c.volumeFlag) << c.name << " tick " << tick;
        }
        EXPECT_EQ(triggerTicks, c.triggerTicks) << c.name;
        EXPECT_EQ(volumeAfterFirst, c.volumeAfterFirst) << c.name;
    }
}

// Both the volume column and effect 4 move the position in one tick; the effect's offset is the one
// that reaches the voice. Depth 4 (from 0xB4) at sine position 8 (181) gives 4 x floor(181 x 4 / 128).
TEST(Vibrato, VolumeColumnAndEffectBothStep) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0xB4, EFFECT_VIBRATO, 0x80));
    Engine engine(module);
    engine.tick();
    EXPECT_EQ(engine.channel(0).vibratoPos, 0);
    engine.tick();
    EXPECT_EQ(engine.channel(0).vibratoPos, 16);
    EXPECT_EQ(engine.channel(0).vibratoDepth, 4);
    EXPECT_EQ(engine.channel(0).periodOffset, -20);
}

// Without a valid instrument no envelope runs, and the fadeout subtracts nothing.
TEST(PerTickPass, MissingInstrumentRunsNoEnvelope) {
    XmModule module = engineModule(1);
    module.instruments[0].fadeout = 1000;
    module.instruments[0].volumeEnvelope.points = {{0, 64}, {4, 0}};
    module.instruments[0].volumeEnvelope.type = ENVELOPE_ON;
    put(module, 0, 0, 0, cell(NOTE_C4, 7, 0, EFFECT_KEY_OFF, 0));
    Engine engine(module);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).volumeEnvelopeState.tick, 0);
    EXPECT_EQ(engine.channel(0).volumeEnvelopeState.out, 0);  // the key-off without an envelope silenced it
    EXPECT_EQ(engine.channel(0).fadeoutVolume, 65536);
}

// The fadeout goes on every tick after key-off and keeps raising the volume update at 0.
TEST(PerTickPass, FadeoutAfterKeyOff) {
    XmModule module = engineModule(1);
    module.instruments[0].fadeout = 0x2000;  // 0x4000 per tick
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_KEY_OFF, 0));
    Engine engine(module);
    EXPECT_EQ(perTick(engine, [&] { return engine.channel(0).fadeoutVolume; }), (Values{0x8000, 0x4000, 0, 0, 0}));
    EXPECT_TRUE(engine.channel(0).updateFlags & UPDATE_VOLUME);
}

// Tone portamento on later ticks: 4 x speed per tick, never past the target.
TEST(PerTickPass, TonePortamentoReachesItsTarget) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1));
    put(module, 0, 1, 0, cell(50, 0, 0, EFFECT_TONE_PORTA, 0x05));
    put(module, 0, 2, 0, cell(NOTE_C4, 0, 0xF2));
    Engine engine(module);
    engine.tick(6);
    EXPECT_EQ(perTick(engine, [&] { return engine.channel(0).period; }), (Values{4588, 4568, 4548, 4544, 4544}));
    engine.tick(6);
    EXPECT_EQ(perTick(engine, [&] { return engine.channel(0).period; }), (Values{4608, 4608, 4608, 4608, 4608}));
}

}  // namespace
