/*
 * Checks how updateVoice turns a channel's update flags into its mixer voice's state: the period
 * into a 32.32 step, volume and panning into left and right gains, and a trigger or rewind into
 * which voice plays the sample and from which frame. The voice pool and the song pointer belong to
 * the shared default player, so SetUp clears the pool and attaches the fixture's Song, and
 * TearDown detaches it again. Each check sets channel.updateFlags and runs one update through the
 * fixture's helpers. The trigger tests rely on a channel owning two voices 32 apart and
 * alternating between them when the current one is still sounding.
 */
#include "player/voice_update.h"

#include <gtest/gtest.h>

#include <cstring>

#include "player/mixer.h"
#include "player/player_record.h"

using namespace xmplayer;

namespace {

// The channel's own voice; the tests expect its partner 32 higher.
constexpr int32_t CHANNEL_VOICE = 3;
// The voice a trigger on a sounding voice 3 moves the channel to.
constexpr int32_t PARTNER_VOICE = CHANNEL_VOICE + 32;

// A fresh pool as playback starts it, one channel on voice 3, a song at full global volume.
class VoiceUpdate : public testing::Test {
protected:
    // Detaches the fixture's Song from the shared player before the Song member is destroyed with
    // the fixture.
    void TearDown() override { defaultPlayer().song = nullptr; }

    Channel channel{};
    Song song{};
    Sample sampleA{};
    Sample sampleB{};

    void SetUp() override {
        // Clears the shared pool left by earlier tests, then gives every voice its index and a
        // step of 1, the value the trigger tests expect to find unchanged in the old voice.
        std::memset(defaultPlayer().voices, 0, sizeof(defaultPlayer().voices));
        for (int32_t i = 0; i < VOICE_POOL_SIZE; ++i) {
            defaultPlayer().voices[i].index = i;
            defaultPlayer().voices[i].stepInteger = 1;
        }
        channel.voice = &defaultPlayer().voices[CHANNEL_VOICE];
        defaultPlayer().song = &song;
        song.globalVolume = 64;
        // Sample A's loop ends at 0x800 + 0x800 = 0x1000, the limit the start-offset test probes.
        sampleA.loopStart = 0x800;
        sampleA.loopLength = 0x800;
        sampleB.loopStart = 0;
        sampleB.loopLength = 300;
    }

    // Sets the flags and runs a single update; a null sample is what the frequency, volume and
    // panning tests pass.
    void update(uint8_t flags, Sample* sample = nullptr) {
        channel.updateFlags = flags;
        updateVoice(defaultPlayer(), &channel, sample);
    }

    // The rate behind the voice's step: the step is floor(rate x 2^32 / defaultPlayer().mixRate), so the rate is that
    // times defaultPlayer().mixRate / 2^32, rounded up.
    int64_t rateOfStep() const {
        const Voice& voice = *channel.voice;
        // For 8363 Hz at 44100 the fraction is 814485521; 814485521 x 44100 / 2^32 is just under
        // 8363, and adding 2^32 - 1 before the shift rounds it up to 8363, undoing the floor taken
        // when the step was made.
        const uint64_t fractionRate = (static_cast<uint64_t>(voice.stepFraction) * defaultPlayer().mixRate + 0xFFFFFFFFull) >> 32;
        return static_cast<int64_t>(voice.stepInteger) * defaultPlayer().mixRate + static_cast<int64_t>(fractionRate);
    }

    int64_t rateFor(bool linear, int32_t period, int32_t offset) {
        // The whole flag word is overwritten, so no song flag from an earlier case carries into
        // this one.
        song.flags = linear ? SONG_FLAG_LINEAR_TABLE : 0;
        channel.period = period;
        channel.periodOffset = offset;
        update(UPDATE_FREQUENCY);
        return rateOfStep();
    }
};

// ---------------------------------------------------------------------------------------------------------
// Frequency

TEST_F(VoiceUpdate, RatesFromBothTables) {
    // In the linear table 768 period units are an octave (4608 gives 8363, 3840 gives 16726); in
    // the Amiga table the rate is 14317056 over the period sum (1712 gives 8362). Every result is
    // held between 100 Hz and 256 x 44100 - 1.
    const struct {
        bool linear;
        int32_t period, offset;
        int64_t rate;
    } cases[] = {
        {true, 4608, 0, 8363},
        {true, 3840, 0, 16726},
        {true, 4672, 0, 7893},
        {true, 4608, 64, 8860},    // a positive offset raises the pitch
        {true, 4608, -64, 7893},
        {false, 1712, 0, 8362},
        {false, 856, 0, 16725},
        {false, 1712, 64, 8061},   // a positive offset lowers the pitch: 14317056 / 1776
        // The 100 Hz floor.
        {true, 30000, 0, 100},
        {false, 200000, 0, 100},
        {false, 5, -10, 100},      // negative period sum
        // The ceiling that keeps the step below 256.0: 256 x 44100 - 1.
        {false, 0, 1, 11289599},   // a channel without a note, plus auto-vibrato
        {false, 1, 0, 11289599},
        {true, -4000, 0, 11289599},
        {true, -20000, 0, 11289599},  // 8363 x 2^32: beyond a 32-bit integer
        {true, 4608, -2000000000, 100},
        {true, 4608, 2000000000, 11289599},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rateFor(c.linear, c.period, c.offset), c.rate)
            << (c.linear ? "linear " : "Amiga ") << c.period << " + " << c.offset;
    }
}

TEST_F(VoiceUpdate, StepIs32Dot32RateOverMixRate) {
    rateFor(true, 4608, 0);
    // 8363 x 2^32 / 44100 is 814485521 and a fraction, floored; the integer part is 0 because the
    // rate is below the mix rate.
    EXPECT_EQ(channel.voice->stepInteger, 0u);
    EXPECT_EQ(channel.voice->stepFraction, 814485521u);

    rateFor(true, 30000, 0);  // 100 Hz
    EXPECT_EQ(channel.voice->stepInteger, 0u);
    // 100 x 2^32 / 44100 is 9739154.8, floored to 9739154.
    EXPECT_EQ(channel.voice->stepFraction, 9739154u);

    rateFor(false, 1, 0);  // the ceiling: just below 256.0
    EXPECT_EQ(channel.voice->stepInteger, 255u);
    // The capped rate 256 x 44100 - 1 over 44100 is 255 plus 44099/44100, the largest step below
    // 256.
    EXPECT_EQ(channel.voice->stepFraction, static_cast<uint32_t>((44099ull << 32) / 44100));

    // The mix rate lives on the shared player, so it is put back right after the update, before
    // the later tests run at it.
    const int32_t savedMixRate = defaultPlayer().mixRate;
    defaultPlayer().mixRate = 8363;  // a rate equal to the mix rate is a step of exactly 1.0
    rateFor(true, 4608, 0);
    defaultPlayer().mixRate = savedMixRate;
    EXPECT_EQ(channel.voice->stepInteger, 1u);
    EXPECT_EQ(channel.voice->stepFraction, 0u);
}

TEST_F(VoiceUpdate, PeriodSumZeroKeepsTheStep) {
    for (bool linear : {true, false}) {
        // A step that a rewrite would replace.
        channel.voice->stepInteger = 2;
        channel.voice->stepFraction = 12345;
        // Period 64 with offset -64 sums to zero in both tables, and the update leaves the step as
        // it was.
        rateFor(linear, 64, -64);
        EXPECT_EQ(channel.voice->stepInteger, 2u);
        EXPECT_EQ(channel.voice->stepFraction, 12345u);
        EXPECT_EQ(channel.updateFlags, 0) << "the frequency flag is cleared in the channel";
    }
    channel.updateFlags = UPDATE_FREQUENCY | UPDATE_VOLUME;
    // The period sum is still zero here, so this checks that the zero path clears only the
    // frequency bit.
    updateVoice(defaultPlayer(), &channel, nullptr);
    EXPECT_EQ(channel.updateFlags, UPDATE_VOLUME) << "other flags stay";
}

// ---------------------------------------------------------------------------------------------------------
// Volume and panning

TEST_F(VoiceUpdate, VolumeFromFourFactors) {
    // Full volume 64, envelope 64, fadeout 65536 and global 64 give 127; halving any one factor
    // gives 63; a zero in any factor gives 0; the volume and its offset act as one sum, so 32 + 32
    // matches 64.
    const struct {
        int32_t volume, offset, envelope, fadeout, global, result;
    } cases[] = {
        {64, 0, 64, 65536, 64, 127},
        {32, 0, 64, 65536, 64, 63},
        {64, 0, 64, 32768, 64, 63},
        {32, 32, 64, 65536, 64, 127},   // tremolo offset added to the volume
        {40, -40, 64, 65536, 64, 0},    // tremor silence
        {255, 0, 64, 65536, 64, 508},   // Cxx stores up to 255
        {64, 0, 0, 65536, 64, 0},
        {64, 0, 64, 65536, 0, 0},
        {1, 0, 1, 1, 1, 0},
    };
    // Pan 255 puts the whole volume on the left, so in every case volumeLeft equals the volume and
    // volumeRight is 0.
    channel.voice->pan = 255;
    for (const auto& c : cases) {
        channel.volume = c.volume;
        channel.volumeOffset = c.offset;
        channel.volumeEnvelopeState.out = c.envelope;
        channel.fadeoutVolume = c.fadeout;
        song.globalVolume = c.global;
        update(UPDATE_VOLUME);
        EXPECT_EQ(channel.voice->volume, c.result) << c.volume << "+" << c.offset << " fadeout " << c.fadeout;
        EXPECT_EQ(channel.voice->volumeLeft, c.result) << "pan 255 is wholly left";
        EXPECT_EQ(channel.voice->volumeRight, 0);
    }
}

TEST_F(VoiceUpdate, PanningEnvelopeSwingsWidestAtTheCentre) {
    // The cases fit a swing of the pan's distance from the nearer edge, rounded down to a multiple
    // of 32, scaled by (envelope - 32) / 32: pan 100 is 100 from 0, giving 96, so envelope 0
    // yields 4 and 64 yields 196; envelope 32 leaves any pan as it is.
    const struct {
        int32_t pan, envelope, result;
    } cases[] = {
        {128, 0, 0}, {128, 32, 128}, {128, 64, 255},
        {100, 0, 4}, {100, 32, 100}, {100, 64, 196},
        {0, 0, 0}, {0, 64, 0}, {255, 0, 255}, {255, 64, 255},
        {96, 64, 192}, {95, 64, 159}, {31, 0, 31}, {32, 0, 0},
        // Channel panning beyond 0..255 (volume-column slides) is limited after the envelope.
        {300, 32, 255}, {-50, 0, 0}, {400, 0, 255}, {-40, 64, 0},
    };
    for (const auto& c : cases) {
        channel.pan = c.pan;
        channel.panEnvelopeState.out = c.envelope;
        update(UPDATE_PAN);
        EXPECT_EQ(channel.voice->pan, c.result) << "pan " << c.pan << " envelope " << c.envelope;
    }
}

TEST_F(VoiceUpdate, GainsSplitTheVolumeByPanning) {
    const struct {
        // The gains fit left = volume x pan / 255 and right = volume x (255 - pan) / 255, rounded
        // down: at pan 64 with volume 127 that is 31 and 95.
        int32_t pan, left, right;
    } cases[] = {{128, 63, 63}, {0, 0, 127}, {255, 127, 0}, {64, 31, 95}};
    channel.volume = 64;
    channel.volumeEnvelopeState.out = 64;
    channel.fadeoutVolume = 65536;
    // Envelope 32 leaves the channel pan unchanged, so the voice pan equals channel.pan.
    channel.panEnvelopeState.out = 32;
    for (const auto& c : cases) {
        channel.pan = c.pan;
        update(UPDATE_VOLUME | UPDATE_PAN);  // the volume first uses the old panning, the panning then redoes it
        EXPECT_EQ(channel.voice->volumeLeft, c.left) << "pan " << c.pan;
        EXPECT_EQ(channel.voice->volumeRight, c.right) << "pan " << c.pan;
    }
    // A volume update alone splits by the panning stored last.
    channel.volume = 32;
    // Volume 32 makes a voice volume of 63; with the stored pan of 64 the split is 63 x 64 / 255 =
    // 15 left and 191 x 63 / 255 = 47 right.
    update(UPDATE_VOLUME);
    EXPECT_EQ(channel.voice->volumeLeft, 63 * 64 / 255);
    EXPECT_EQ(channel.voice->volumeRight, (255 - 64) * 63 / 255);
}

// ---------------------------------------------------------------------------------------------------------
// Trigger, hand-over and rewind

// A started or rewound voice plays its sample forward from the given frame, with no start offset pending.
void expectPlaysForwardFrom(const Voice& voice, const Sample* sample, int32_t position) {
    EXPECT_EQ(voice.sample, sample);
    EXPECT_EQ(voice.position, position);
    EXPECT_EQ(voice.positionFraction, 0u);
    EXPECT_EQ(voice.direction, VOICE_FORWARD);
    EXPECT_EQ(voice.startOffset, 0u);
}

TEST_F(VoiceUpdate, TriggerOnAnIdleVoiceStartsThatVoice) {
    Voice& voice = defaultPlayer().voices[CHANNEL_VOICE];
    // State left by an earlier note, every part of which the trigger must reset.
    voice.startOffset = 0x123;
    voice.positionFraction = 99;
    voice.direction = VOICE_BACKWARD;
    voice.rampVolumeLeft = 5;
    voice.rampVolumeRight = 6;
    voice.rampFramesLeft = 7;
    // Voice 3 has no sample, so it counts as idle and the trigger starts it in place; the pending
    // start offset becomes the position.
    update(UPDATE_TRIGGER, &sampleA);
    EXPECT_EQ(channel.voice, &voice);
    expectPlaysForwardFrom(voice, &sampleA, 0x123);
    EXPECT_EQ(voice.rampVolumeLeft, 0);
    EXPECT_EQ(voice.rampVolumeRight, 0);
    EXPECT_EQ(voice.rampFramesLeft, 0);
}

TEST_F(VoiceUpdate, StartOffsetAtOrPastTheLoopEndStartsAtZero) {
    const struct {
        uint32_t offset;
        int32_t position;
    } cases[] = {{0x1000, 0}, {0xFFF, 0xFFF}, {0xFFFFFFFF, 0}, {0, 0}};
    for (const auto& c : cases) {
        // Clearing the sample makes voice 3 idle again, so each case triggers in place instead of
        // on the partner.
        defaultPlayer().voices[CHANNEL_VOICE].sample = nullptr;
        channel.voice = &defaultPlayer().voices[CHANNEL_VOICE];
        channel.voice->startOffset = c.offset;
        update(UPDATE_TRIGGER, &sampleA);  // loop ends at 0x1000
        EXPECT_EQ(channel.voice->position, c.position) << std::hex << c.offset;
    }
}

TEST_F(VoiceUpdate, TriggerOnASoundingVoiceHandsOverToThePartner) {
    Voice& old = defaultPlayer().voices[CHANNEL_VOICE];
    // A sample makes voice 3 sounding, so the trigger moves the channel to voice 35 instead of
    // restarting voice 3.
    old.sample = &sampleA;
    old.position = 500;
    old.positionFraction = 77;
    old.volume = 100;
    old.pan = 200;
    old.volumeLeft = 78;
    old.volumeRight = 21;
    old.rampVolumeLeft = 78 * 256;
    old.rampVolumeRight = 21 * 256;
    old.stepInteger = 0;
    old.stepFraction = 814485521;
    old.startOffset = 40;

    update(UPDATE_TRIGGER, &sampleB);

    // Voice 3's partner is 3 + 32.
    Voice& fresh = defaultPlayer().voices[PARTNER_VOICE];
    EXPECT_EQ(channel.voice, &fresh);
    EXPECT_EQ(fresh.index, PARTNER_VOICE);
    expectPlaysForwardFrom(fresh, &sampleB, 40);  // the start offset travels with the copy
    EXPECT_EQ(fresh.rampVolumeLeft, 0) << "the new note ramps up from silence";
    EXPECT_EQ(fresh.rampVolumeRight, 0);
    EXPECT_EQ(fresh.volumeLeft, 78) << "targets, panning and step are the old voice's until updated";
    EXPECT_EQ(fresh.volumeRight, 21);
    EXPECT_EQ(fresh.pan, 200);
    EXPECT_EQ(fresh.stepFraction, 814485521u);

    EXPECT_EQ(old.index, CHANNEL_VOICE);
    EXPECT_EQ(old.sample, &sampleA) << "the old note plays on to fade out";
    EXPECT_EQ(old.position, 500);
    EXPECT_EQ(old.positionFraction, 77u);
    // The old voice's volume and gain targets drop to zero while its ramp keeps the current gain,
    // so the old note fades instead of cutting off.
    EXPECT_EQ(old.volume, 0);
    EXPECT_EQ(old.volumeLeft, 0);
    EXPECT_EQ(old.volumeRight, 0);
    EXPECT_EQ(old.rampVolumeLeft, 78 * 256) << "the fade-out starts from the current gain";
    EXPECT_EQ(old.pan, 200);
}

TEST_F(VoiceUpdate, TriggerWithVolumeAndFrequencyUpdatesOnlyTheNewVoice) {
    defaultPlayer().voices[CHANNEL_VOICE].sample = &sampleA;
    defaultPlayer().voices[CHANNEL_VOICE].pan = 128;
    channel.volume = 64;
    channel.volumeEnvelopeState.out = 64;
    channel.fadeoutVolume = 65536;
    channel.period = 4608;
    song.flags = SONG_FLAG_LINEAR_TABLE;
    // The hand-over comes first, so volume and frequency land on voice 35 (volume 127, step
    // 814485521 for 8363 Hz) while voice 3 keeps volume 0 and the step of 1 from SetUp.
    update(UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_FREQUENCY, &sampleB);
    EXPECT_EQ(defaultPlayer().voices[PARTNER_VOICE].volume, 127);
    EXPECT_EQ(defaultPlayer().voices[PARTNER_VOICE].stepFraction, 814485521u);
    EXPECT_EQ(defaultPlayer().voices[CHANNEL_VOICE].volume, 0);
    EXPECT_EQ(defaultPlayer().voices[CHANNEL_VOICE].stepInteger, 1u);
}

TEST_F(VoiceUpdate, RepeatedTriggersUseOnlyTheChannelsTwoVoices) {
    Voice before[VOICE_POOL_SIZE];
    // Snapshot of the whole pool, compared afterwards to show that no voice outside the pair
    // changes.
    std::memcpy(before, defaultPlayer().voices, sizeof(before));
    channel.volume = 64;
    channel.volumeEnvelopeState.out = 64;
    channel.fadeoutVolume = 65536;
    // The first round finds voice 3 idle and restarts it in place; each later round hands over to
    // the other voice of the pair.
    for (int i = 0; i < 4; ++i) update(UPDATE_TRIGGER | UPDATE_VOLUME, &sampleB);
    EXPECT_EQ(channel.voice, &defaultPlayer().voices[PARTNER_VOICE]) << "3 (idle, restarted), then 35, 3, 35";
    EXPECT_EQ(defaultPlayer().voices[PARTNER_VOICE].volume, 127);
    EXPECT_EQ(defaultPlayer().voices[CHANNEL_VOICE].sample, &sampleB);
    EXPECT_EQ(defaultPlayer().voices[CHANNEL_VOICE].volume, 0);
    for (int32_t i = 0; i < VOICE_POOL_SIZE; ++i) {
        if (i == CHANNEL_VOICE || i == PARTNER_VOICE) continue;
        EXPECT_EQ(std::memcmp(&defaultPlayer().voices[i], &before[i], sizeof(Voice)), 0) << "voice " << i << " touched";
    }

    // From the partner side, the partner is 32 below.
    channel.voice = &defaultPlayer().voices[PARTNER_VOICE];
    update(UPDATE_TRIGGER, &sampleA);
    EXPECT_EQ(channel.voice, &defaultPlayer().voices[CHANNEL_VOICE]);
}

TEST_F(VoiceUpdate, TriggerWithTheEmptySampleSilencesTheChannel) {
    defaultPlayer().voices[CHANNEL_VOICE].sample = &sampleA;
    defaultPlayer().voices[CHANNEL_VOICE].volumeLeft = 50;
    defaultPlayer().voices[CHANNEL_VOICE].startOffset = 10;
    // The empty sample is handled like any sample: voice 3 is sounding, so the channel moves to
    // its partner and voice 3 fades.
    update(UPDATE_TRIGGER, &dummySample);
    EXPECT_EQ(channel.voice->sample, &dummySample);
    EXPECT_EQ(channel.voice->position, 0) << "any offset is past the empty sample's end";
    EXPECT_EQ(defaultPlayer().voices[CHANNEL_VOICE].volumeLeft, 0) << "the old note fades out";

    update(UPDATE_TRIGGER, nullptr);  // no sample given: taken as the empty sample
    EXPECT_EQ(channel.voice->sample, &dummySample);
}

TEST_F(VoiceUpdate, RewindPlaysOnForwardFromFrameZero) {
    Voice& voice = defaultPlayer().voices[CHANNEL_VOICE];
    voice.sample = &sampleB;
    voice.position = 40;
    voice.positionFraction = 1234;
    voice.direction = VOICE_BACKWARD;  // a ping-pong voice on its way back
    voice.startOffset = 0x4000;
    voice.stepInteger = 1;
    voice.stepFraction = 5;
    voice.volumeLeft = 30;
    // Unlike a trigger, a rewind stays on the same voice even though it is sounding, and drops the
    // pending start offset instead of jumping to it.
    update(UPDATE_REWIND);
    EXPECT_EQ(channel.voice, &voice);
    expectPlaysForwardFrom(voice, &sampleB, 0);
    EXPECT_EQ(voice.stepFraction, 5u) << "step and gains are kept";
    EXPECT_EQ(voice.volumeLeft, 30);
}

TEST_F(VoiceUpdate, MissingVoiceOrSongDoesNothing) {
    // With no voice every flag is ignored; the second half keeps the voice but removes the song,
    // and the trigger must then not start sample A.
    channel.voice = nullptr;
    update(UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_PAN | UPDATE_FREQUENCY | UPDATE_REWIND, &sampleA);
    channel.voice = &defaultPlayer().voices[CHANNEL_VOICE];
    channel.updateFlags = UPDATE_TRIGGER;
    defaultPlayer().song = nullptr;
    updateVoice(defaultPlayer(), &channel, &sampleA);
    EXPECT_EQ(defaultPlayer().voices[CHANNEL_VOICE].sample, nullptr);
}

}  // namespace
