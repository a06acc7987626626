// Row processing: what a channel takes from its cell on a row's first tick, the period of a note, the
// volume column and the first-tick effects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/channel_steps.h"
#include "player/effects.h"
#include "player/row.h"
#include "tests/support/engine_harness.h"

using namespace xmplayer;

namespace {

constexpr uint8_t NOTE_C4 = 49;  // cell note: Channel.note 48, period 4608 with the linear table
constexpr uint8_t NOTE_C5 = 61;  // period 3840
constexpr uint8_t FILE_KEY_OFF = 97;

XmCell effect(uint8_t number, uint8_t param) { return cell(0, 0, 0, number, param); }

// A channel whose voice was not replaced still plays the sound it had: no trigger reached it.
TEST(ProcessRow, NoteWithInstrumentResetsAndTriggers) {
    XmModule module = engineModule(2);
    module.instruments[0].samples[0].volume = 40;
    module.instruments[0].samples[0].pan = 200;
    put(module, 0, 0, 1, cell(NOTE_C4, 1));
    Engine engine(module);
    engine.tick();
    const Channel& channel = engine.channel(1);
    EXPECT_EQ(channel.note, 48);
    EXPECT_EQ(channel.instrument, 0);
    EXPECT_EQ(channel.realNote, 48);
    EXPECT_EQ(channel.period, 4608);
    EXPECT_EQ(channel.notePeriod, 4608);
    EXPECT_EQ(channel.volume, 40);
    EXPECT_EQ(channel.pan, 200);
    EXPECT_EQ(channel.fadeoutVolume, 65536);
    EXPECT_EQ(channel.volumeEnvelopeState.out, 64);
    EXPECT_EQ(channel.panEnvelopeState.out, 32);
    EXPECT_EQ(channel.keyOff, 0);
    EXPECT_TRUE(channel.updateFlags & UPDATE_TRIGGER);
    EXPECT_EQ(engine.voice(1).sample, engine.song->instruments[0].samples[0]);
    EXPECT_EQ(engine.voice(1).position, 0);
}

// A note in a channel that never had an instrument number plays the first instrument, but silently: only
// an instrument number sets the fadeout volume.
TEST(ProcessRow, NoteWithoutAnyInstrumentNumberIsSilent) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4));
    Engine engine(module);
    engine.tick();
    EXPECT_EQ(engine.channel(0).instrument, 0);
    EXPECT_EQ(engine.channel(0).period, 4608);
    EXPECT_EQ(engine.channel(0).fadeoutVolume, 0);
    EXPECT_EQ(engine.channel(0).volume, 0);
}

TEST(ProcessRow, InstrumentNumberWithoutNoteResetsWithoutTrigger) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0x20));
    put(module, 0, 1, 0, cell(0, 1));
    Engine engine(module);
    engine.tick(6);
    Voice* playing = engine.channel(0).voice;
    EXPECT_EQ(engine.channel(0).volume, 16);
    engine.tick();
    EXPECT_EQ(engine.channel(0).volume, 64);
    EXPECT_FALSE(engine.channel(0).updateFlags & UPDATE_TRIGGER);
    EXPECT_EQ(engine.channel(0).voice, playing);
}

// Instrument numbers past the song's instruments, and cell notes past the 96 of the note map, select the
// empty sample: the channel falls silent and nothing outside the map is read.
TEST(ProcessRow, MissingInstrumentOrNoteBeyondTheMapPlaysTheEmptySample) {
    struct Case {
        uint8_t note;
        uint8_t instrument;
    };
    for (const Case& c : {Case{NOTE_C4, 5}, Case{98, 1}, Case{150, 1}, Case{254, 1}}) {
        XmModule module = engineModule(1);
        put(module, 0, 0, 0, cell(NOTE_C4, 1));
        put(module, 0, 1, 0, cell(c.note, c.instrument, 0, EFFECT_VOLUME_SLIDE, 0x01));
        Engine engine(module);
        engine.tick(7);
        const Channel& channel = engine.channel(0);
        EXPECT_EQ(channel.instrument, c.instrument - 1) << int(c.note);
        EXPECT_EQ(channel.note, c.note - 1) << int(c.note);
        EXPECT_EQ(channel.volume, 0) << int(c.note);
        EXPECT_TRUE(channel.updateFlags & UPDATE_TRIGGER) << int(c.note);
        EXPECT_EQ(engine.voice(0).sample, &dummySample) << int(c.note);
        engine.tick(5);  // later ticks resolve the same empty sample
        EXPECT_EQ(engine.voice(0).sample, &dummySample) << int(c.note);
    }
}

TEST(NotePeriod, LinearTable) {
    struct Case {
        int8_t finetune;
        int8_t relativeNote;
        int32_t period;
    };
    const std::vector<Case> cases = {
        {0, 0, 4608}, {-1, 0, 4608}, {-3, 0, 4609}, {127, 0, 4545}, {0, 12, 3840}, {0, -48, 7680},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        module.instruments[0].samples[0].finetune = c.finetune;
        module.instruments[0].samples[0].relativeNote = c.relativeNote;
        put(module, 0, 0, 0, cell(NOTE_C4, 1));
        Engine engine(module);
        engine.tick();
        EXPECT_EQ(engine.channel(0).period, c.period) << int(c.finetune) << " " << int(c.relativeNote);
        EXPECT_EQ(engine.channel(0).realNote, 48 + c.relativeNote);
    }
}

TEST(NotePeriod, AmigaTable) {
    struct Case {
        int32_t note;
        int32_t finetune;
        int32_t period;
    };
    const std::vector<Case> cases = {
        {0, 0, 27392},    {12, 0, 13696},   {48, 0, 1712},  {48, 127, 1616}, {48, -128, 1813},
        {48, 64, 1664},   {48, -64, 1762},  {49, 0, 1615},  {96, 0, 107},
        {0, -64, 28161},  // note 0 with a negative finetune uses the gap above: the period rises
    };
    for (const Case& c : cases) EXPECT_EQ(notePeriod(c.note, c.finetune), c.period) << c.note << " " << c.finetune;

    XmModule module = engineModule(1);
    module.flags = 0;
    put(module, 0, 0, 0, cell(NOTE_C4, 1));
    Engine engine(module);
    engine.tick();
    EXPECT_EQ(engine.channel(0).period, 1712);
}

// Tone portamento keeps the channel's note, instrument and period; the target comes from the new note
// computed with the sample already playing; an instrument number still resets from that sample.
TEST(ProcessRow, TonePortamentoWithNoteAndOtherInstrument) {
    XmModule module = engineModule(1);
    module.instruments[0].samples[0].volume = 40;
    XmSample other = module.instruments[0].samples[0];
    other.volume = 20;
    other.relativeNote = 12;
    module.instruments.push_back(simpleInstrument(other));
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0x30));
    put(module, 0, 1, 0, cell(NOTE_C5, 2, 0, EFFECT_TONE_PORTA, 0x05));
    Engine engine(module);
    engine.tick(6);
    Voice* playing = engine.channel(0).voice;
    ASSERT_EQ(engine.channel(0).volume, 32);

    engine.tick();
    const Channel& channel = engine.channel(0);
    EXPECT_EQ(channel.instrument, 0);
    EXPECT_EQ(channel.note, 48);
    EXPECT_EQ(channel.period, 4608);
    EXPECT_EQ(channel.realNote, 60);
    EXPECT_EQ(channel.notePeriod, 3840);
    EXPECT_EQ(channel.portaTarget, 3840);
    EXPECT_EQ(channel.portaSpeed, 5);
    EXPECT_EQ(channel.volume, 40);  // reset from the first instrument's sample
    EXPECT_FALSE(channel.updateFlags & UPDATE_TRIGGER);
    EXPECT_EQ(channel.voice, playing);

    engine.tick(2);
    EXPECT_EQ(channel.period, 4608 - 2 * 20);
}

// 300 keeps the speed; 500 keeps the speed and the volume slide memory.
TEST(ProcessRow, TonePortamentoMemories) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_VOLUME_SLIDE, 0x02));
    put(module, 0, 1, 0, cell(NOTE_C5, 0, 0, EFFECT_TONE_PORTA, 0x08));
    put(module, 0, 2, 0, effect(EFFECT_TONE_PORTA, 0x00));
    put(module, 0, 3, 0, effect(EFFECT_TONE_PORTA_VOLUME_SLIDE, 0x00));
    Engine engine(module);
    engine.tick(6 * 2);
    EXPECT_EQ(engine.channel(0).period, 4608 - 5 * 32);
    EXPECT_EQ(engine.channel(0).volume, 64 - 5 * 2);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).portaSpeed, 8);
    EXPECT_EQ(engine.channel(0).period, 4608 - 10 * 32);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).portaSpeed, 8);
    EXPECT_EQ(engine.channel(0).volumeSlideMemory, 0x02);
    EXPECT_EQ(engine.channel(0).period, 4608 - 15 * 32);
    EXPECT_EQ(engine.channel(0).volume, 64 - 10 * 2);
}

// A key-off silences an instrument without volume envelope at once; with one, the envelope leaves its
// sustain point and the fadeout starts on the key-off tick itself.
TEST(ProcessRow, KeyOff) {
    struct Case {
        std::string name;
        XmCell keyOff;
        bool envelope;
    };
    const std::vector<Case> cases = {
        {"note 97, no envelope", cell(FILE_KEY_OFF), false},
        {"K00, no envelope", effect(EFFECT_KEY_OFF, 0x00), false},
        {"K05, no envelope", effect(EFFECT_KEY_OFF, 0x05), false},
        {"note 97, envelope", cell(FILE_KEY_OFF), true},
        {"K07, envelope", effect(EFFECT_KEY_OFF, 0x07), true},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        module.instruments[0].fadeout = 500;  // stored doubled: 1000 per tick
        if (c.envelope) {
            module.instruments[0].volumeEnvelope.points = {{0, 64}, {4, 48}, {8, 0}};
            module.instruments[0].volumeEnvelope.sustain = 1;
            module.instruments[0].volumeEnvelope.type = ENVELOPE_ON | ENVELOPE_SUSTAIN;
        }
        put(module, 0, 0, 0, cell(NOTE_C4, 1));
        put(module, 0, 1, 0, c.keyOff);
        Engine engine(module);
        engine.tick(6);
        EXPECT_EQ(engine.channel(0).volumeEnvelopeState.out, c.envelope ? 48 : 64) << c.name;
        EXPECT_EQ(engine.channel(0).fadeoutVolume, 65536) << c.name;
        engine.tick();
        const Channel& channel = engine.channel(0);
        EXPECT_EQ(channel.keyOff, 1) << c.name;
        EXPECT_EQ(channel.fadeoutVolume, 65536 - 1000) << c.name;
        EXPECT_EQ(channel.volumeEnvelopeState.out, c.envelope ? 48 : 0) << c.name;
        engine.tick(2);
        EXPECT_EQ(channel.fadeoutVolume, 65536 - 3000) << c.name;
        if (c.envelope) {
            EXPECT_LT(channel.volumeEnvelopeState.out, 48) << c.name;  // past the sustain point
        }
    }
}

// The volume column on the first tick, and for the repeating slides over the whole row.
TEST(VolumeColumn, FirstTickAndWholeRow) {
    struct Case {
        uint8_t volume;
        int32_t afterFirstTick;
        int32_t afterRow;
    };
    // The channel starts the row at volume 40 (C28 on the row before).
    const std::vector<Case> cases = {
        {0x10, 0, 0},   {0x30, 32, 32}, {0x50, 64, 64}, {0x51, 40, 40}, {0x5F, 40, 40},
        {0x65, 35, 10},  // 5 on each of the 6 ticks
        {0x85, 35, 35},  // once
        {0x75, 45, 64}, {0x95, 45, 45}, {0x6F, 25, 0},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_SET_VOLUME, 40));
        put(module, 0, 1, 0, cell(0, 0, c.volume));
        Engine engine(module);
        engine.tick(7);
        EXPECT_EQ(engine.channel(0).volume, c.afterFirstTick) << std::hex << int(c.volume);
        engine.tick(5);
        EXPECT_EQ(engine.channel(0).volume, c.afterRow) << std::hex << int(c.volume);
    }
}

TEST(VolumeColumn, PanningAndVibratoSettings) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_SET_PAN, 2));
    put(module, 0, 1, 0, cell(0, 0, 0xD5));
    put(module, 0, 2, 0, cell(0, 0, 0xC8));
    put(module, 0, 3, 0, cell(0, 0, 0xA7));
    put(module, 0, 4, 0, cell(0, 0, 0xA0));
    put(module, 0, 5, 0, cell(0, 0, 0xEF));
    Engine engine(module);
    engine.tick(7);
    EXPECT_EQ(engine.channel(0).pan, -3);  // no lower limit
    engine.tick(5);
    EXPECT_EQ(engine.channel(0).pan, -28);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).pan, 128);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).vibratoSpeed, 7);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).vibratoSpeed, 0);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).pan, 128 + 6 * 15);  // no upper limit
}

// 0xF3 with a note: the new period at once, on the sample that keeps playing; speed 16 x 3.
TEST(VolumeColumn, TonePortamentoWithNoteChangesPitchWithoutTrigger) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1));
    put(module, 0, 1, 0, cell(NOTE_C5, 0, 0xF3));
    put(module, 0, 2, 0, cell(NOTE_C4, 0, 0, EFFECT_TONE_PORTA, 0x01));
    put(module, 0, 3, 0, cell(0, 0, 0xF0));
    Engine engine(module);
    engine.tick(6);
    Voice* playing = engine.channel(0).voice;
    engine.tick();
    const Channel& channel = engine.channel(0);
    EXPECT_EQ(channel.portaSpeed, 48);
    EXPECT_EQ(channel.period, 3840);
    EXPECT_EQ(channel.portaTarget, 3840);
    EXPECT_EQ(channel.note, 60);
    EXPECT_FALSE(channel.updateFlags & UPDATE_TRIGGER);
    EXPECT_TRUE(channel.updateFlags & UPDATE_FREQUENCY);
    EXPECT_EQ(channel.voice, playing);
    engine.tick(5);
    EXPECT_EQ(channel.period, 3840);

    engine.tick(6);  // row 2: 301 toward C4 leaves the period at 3840 + 5 x 4
    EXPECT_EQ(channel.period, 3860);
    engine.tick(3);  // row 3: 0xF0 slides on toward the last note read, at the remembered speed
    EXPECT_EQ(channel.portaSpeed, 1);
    EXPECT_EQ(channel.portaTarget, 4608);
    EXPECT_EQ(channel.period, 3868);
}

// Set volume stores its parameter up to 255; a later fine slide applies, then limits to 64. Global volume
// is limited to 64.
TEST(FirstTickEffects, SetVolumeAndGlobalVolume) {
    XmModule module = engineModule(2);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_SET_VOLUME, 0x80));
    put(module, 0, 0, 1, effect(EFFECT_GLOBAL_VOLUME, 0x80));
    put(module, 0, 1, 0, effect(EFFECT_EXTENDED, 0xA1));
    put(module, 0, 1, 1, effect(EFFECT_GLOBAL_VOLUME, 0x20));
    Engine engine(module);
    engine.tick();
    EXPECT_EQ(engine.channel(0).volume, 128);
    EXPECT_EQ(engine.song->globalVolume, 64);
    EXPECT_TRUE(engine.channel(1).updateFlags & UPDATE_VOLUME);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).volume, 64);
    EXPECT_EQ(engine.song->globalVolume, 32);
}

// Effect 9: an offset before the loop end starts the note there; at or past it the note does not start
// and the voice's current sample starts over. 900 reuses the memory; a fresh channel's 900 is offset 0.
TEST(FirstTickEffects, SampleOffset) {
    struct Case {
        std::vector<uint8_t> params;  // one row each, with a note
        uint32_t startFrame;          // of the last row's note
        bool triggered;
    };
    const std::vector<Case> cases = {
        {{0x1F}, 7936, true},  {{0x00}, 0, true},         {{0x10, 0x00}, 4096, true},
        {{0x20}, 0, false},    {{0x10, 0x20}, 0, false},
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1, 16, 1, 8192);
        module.instruments[0].samples[0].loopType = 0;
        for (size_t row = 0; row < c.params.size(); ++row) {
            put(module, 0, static_cast<int>(row), 0, cell(NOTE_C4, 1, 0, EFFECT_SAMPLE_OFFSET, c.params[row]));
        }
        Engine engine(module);
        engine.tick(6 * static_cast<int>(c.params.size() - 1));
        Voice* before = engine.channel(0).voice;
        if (before->sample != nullptr) before->position = 1234;  // as if it had played on
        engine.tick();
        const Channel& channel = engine.channel(0);
        EXPECT_EQ(bool(channel.updateFlags & UPDATE_TRIGGER), c.triggered);
        EXPECT_EQ(bool(channel.updateFlags & UPDATE_REWIND), !c.triggered);
        EXPECT_EQ(engine.voice(0).position, static_cast<int32_t>(c.startFrame));
        EXPECT_EQ(engine.voice(0).startOffset, 0u);
        if (!c.triggered) {
            EXPECT_EQ(channel.voice, before);
        }
    }
}

// E5x writes x itself into the sample, for every later note of it on any channel; this row's note keeps
// its period. The shared empty sample is never changed.
TEST(FirstTickEffects, SetFinetune) {
    XmModule module = engineModule(2);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_EXTENDED, 0x58));
    put(module, 0, 1, 1, cell(NOTE_C4, 1));
    put(module, 0, 2, 1, cell(NOTE_C4, 9, 0, EFFECT_EXTENDED, 0x5F));
    Engine engine(module);
    engine.tick();
    // The song keeps the change; the module's sample stays as loaded, for the other songs that play it.
    const Sample& sample = *engine.song->instruments[0].samples[0];
    EXPECT_EQ(sampleFinetune(*engine.song, sample), 8);
    EXPECT_EQ(sample.finetune, 0);
    EXPECT_EQ(engine.channel(0).period, 4608);
    engine.tick(6);
    EXPECT_EQ(engine.channel(1).period, 4604);
    engine.tick(6);
    EXPECT_EQ(dummySample.finetune, 0);
}

// A zero parameter or nibble repeats the last one of its memory; EAx and EBx share theirs.
TEST(FirstTickEffects, FineSlideMemories) {
    struct Case {
        std::string name;
        uint8_t effect;
        uint8_t first;
        uint8_t second;
        int32_t volumeAfter[2];  // after each of the two rows
        int32_t periodAfter[2];
    };
    const std::vector<Case> cases = {
        {"EA3 EA0", EFFECT_EXTENDED, 0xA3, 0xA0, {35, 38}, {4608, 4608}},
        {"EB3 EB0", EFFECT_EXTENDED, 0xB3, 0xB0, {29, 26}, {4608, 4608}},
        {"EA3 EB0", EFFECT_EXTENDED, 0xA3, 0xB0, {35, 32}, {4608, 4608}},
        {"E12 E10", EFFECT_EXTENDED, 0x12, 0x10, {32, 32}, {4600, 4592}},
        {"E22 E20", EFFECT_EXTENDED, 0x22, 0x20, {32, 32}, {4616, 4624}},
        {"X13 X10", EFFECT_EXTRA_FINE_PORTA, 0x13, 0x10, {32, 32}, {4605, 4602}},
        {"X23 X20", EFFECT_EXTRA_FINE_PORTA, 0x23, 0x20, {32, 32}, {4611, 4614}},
        {"X13 X20", EFFECT_EXTRA_FINE_PORTA, 0x13, 0x20, {32, 32}, {4605, 4605}},  // separate memories
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        put(module, 0, 0, 0, cell(NOTE_C4, 1, 0x30));
        put(module, 0, 1, 0, effect(c.effect, c.first));
        put(module, 0, 2, 0, effect(c.effect, c.second));
        Engine engine(module);
        engine.tick(6);
        for (int row = 0; row < 2; ++row) {
            engine.tick();
            EXPECT_EQ(engine.channel(0).volume, c.volumeAfter[row]) << c.name << " row " << row;
            EXPECT_EQ(engine.channel(0).period, c.periodAfter[row]) << c.name << " row " << row;
            engine.tick(5);  // first tick only
            EXPECT_EQ(engine.channel(0).volume, c.volumeAfter[row]) << c.name << " row " << row;
            EXPECT_EQ(engine.channel(0).period, c.periodAfter[row]) << c.name << " row " << row;
        }
    }
}

// T00 keeps the lengths and still steps the counter on the first tick.
TEST(FirstTickEffects, TremorMemory) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_TREMOR, 0x12));
    put(module, 0, 1, 0, effect(EFFECT_TREMOR, 0x00));
    Engine engine(module);
    engine.tick();
    EXPECT_EQ(engine.channel(0).tremorOn, 2);
    EXPECT_EQ(engine.channel(0).tremorOff, 3);
    EXPECT_EQ(engine.channel(0).tremorCount, 1);
    engine.tick(5);
    EXPECT_EQ(engine.channel(0).tremorCount, 6 % 5);
    engine.tick();
    EXPECT_EQ(engine.channel(0).tremorOn, 2);
    EXPECT_EQ(engine.channel(0).tremorOff, 3);
    EXPECT_EQ(engine.channel(0).tremorCount, 2);
}

// L sets the volume envelope as if it had run to tick t; past the last point it rests there.
TEST(FirstTickEffects, EnvelopePosition) {
    struct Case {
        uint8_t param;
        bool envelopeOn;
        int32_t out;
        int32_t point;
        uint8_t stopped;
        int32_t outNextTick;
    };
    const std::vector<Case> cases = {
        {5, true, 48, 1, 0, 44},   // 64 x 65536 + 5 x -209715 = 3145729
        {10, true, 32, 1, 0, 32},  // on point 1: the next step starts the segment from there
        {30, true, 0, 3, 1, 0},
        {255, true, 0, 3, 1, 0},
        {5, false, 64, 0, 0, 64},  // envelope off: L does nothing
    };
    for (const Case& c : cases) {
        XmModule module = engineModule(1);
        module.instruments[0].volumeEnvelope.points = {{0, 64}, {10, 32}, {20, 0}};
        module.instruments[0].volumeEnvelope.type = c.envelopeOn ? ENVELOPE_ON : 0;
        put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_ENVELOPE_POSITION, c.param));
        Engine engine(module);
        engine.tick();
        const Channel& channel = engine.channel(0);
        EXPECT_EQ(channel.volumeEnvelopeState.out, c.out) << int(c.param);
        EXPECT_EQ(channel.volumeEnvelopeState.stopped, c.stopped) << int(c.param);
        if (c.envelopeOn && !c.stopped) {
            EXPECT_EQ(channel.volumeEnvelopeState.point, c.point) << int(c.param);  // the next point to reach
            EXPECT_EQ(channel.volumeEnvelopeState.tick, c.param) << int(c.param);
        }
        engine.tick();
        EXPECT_EQ(channel.volumeEnvelopeState.out, c.outNextTick) << int(c.param);
    }
}

// A point count past the record's 20 points (the reader limits it to 12; a record can hold more) and
// values far above 64 read nothing outside the record.
TEST(FirstTickEffects, EnvelopePositionWithMalformedEnvelope) {
    for (uint8_t param : {uint8_t{5}, uint8_t{255}}) {
        XmModule module = engineModule(1);
        module.instruments[0].volumeEnvelope.points = {{0, 0}, {10, 0xFFFF}, {20, 0x8000}};
        module.instruments[0].volumeEnvelope.type = ENVELOPE_ON;
        put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_ENVELOPE_POSITION, param));
        Engine engine(module);
        // The loaded module is read-only to the engine; the test breaks it behind the engine's back.
        const_cast<Instrument&>(engine.song->instruments[0]).volumePointCount = 200;
        engine.tick(6);
        if (param == 255) {
            EXPECT_EQ(engine.channel(0).volumeEnvelopeState.stopped, 1);
            EXPECT_EQ(engine.channel(0).volumeEnvelopeState.point, 20);
            EXPECT_EQ(engine.channel(0).volumeEnvelopeState.out, 0);  // the record's last point
        }
    }
}

// The tremolo offset of a row's last tick stays in the volume when the tremolo ends; a row that keeps the
// tremolo starts from the unchanged volume.
TEST(FirstTickEffects, TremoloCarryOver) {
    for (bool keep : {false, true}) {
        XmModule module = engineModule(1);
        put(module, 0, 0, 0, cell(NOTE_C4, 1, 0x30, EFFECT_TREMOLO, 0x4F));
        put(module, 0, 1, 0, keep ? effect(EFFECT_TREMOLO, 0x00) : effect(EFFECT_SET_PAN, 0x80));
        Engine engine(module);
        engine.tick(6);
        const int32_t lastOffset = engine.channel(0).volumeOffset;
        ASSERT_NE(lastOffset, 0);
        engine.tick();
        EXPECT_EQ(engine.channel(0).volume, keep ? 32 : 32 + lastOffset) << keep;
        EXPECT_EQ(engine.channel(0).volumeOffset, 0) << keep;
    }
}

TEST(FirstTickEffects, MemoriesAndSettings) {
    XmModule module = engineModule(1);
    put(module, 0, 0, 0, cell(NOTE_C4, 1, 0, EFFECT_VIBRATO, 0x48));
    put(module, 0, 1, 0, effect(EFFECT_VIBRATO, 0x05));
    put(module, 0, 2, 0, effect(EFFECT_EXTENDED, 0x46));
    put(module, 0, 3, 0, effect(EFFECT_EXTENDED, 0x75));
    put(module, 0, 4, 0, effect(EFFECT_EXTENDED, 0x8C));
    put(module, 0, 5, 0, effect(EFFECT_PAN_SLIDE, 0x00));
    put(module, 0, 6, 0, effect(EFFECT_MULTI_RETRIG, 0x00));
    put(module, 0, 7, 0, effect(EFFECT_MULTI_RETRIG, 0x93));
    Engine engine(module);
    engine.tick();
    EXPECT_EQ(engine.channel(0).vibratoSpeed, 4);
    EXPECT_EQ(engine.channel(0).vibratoDepth, 8);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).vibratoSpeed, 4);
    EXPECT_EQ(engine.channel(0).vibratoDepth, 5);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).waveControl, 0x06);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).waveControl, 0x56);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).pan, 0xC0);
    EXPECT_TRUE(engine.channel(0).updateFlags & UPDATE_PAN);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).panSlideMemory, 0);
    EXPECT_FALSE(engine.channel(0).updateFlags & UPDATE_PAN);  // P00 raises nothing
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).retrigInterval, 0);
    engine.tick(6);
    EXPECT_EQ(engine.channel(0).retrigVolumeMode, 9);
    EXPECT_EQ(engine.channel(0).retrigInterval, 3);
}

}  // namespace
