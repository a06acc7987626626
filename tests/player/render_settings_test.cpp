// The render settings of the C interface: interpolation, stereo separation, tempo and pitch factors, the
// output rate of a player that already plays, and planar float output. Neutral values must leave every
// render as the block renderer makes it; the others are checked against what they mean in the music.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/player.h"
#include "tests/support/engine_harness.h"
#include "tests/support/pull_render.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xm_builder.h"
#include "xmplayer/xmplayer.h"

// The library's functions behind the header's two settings wrappers, as programs built against its first
// version call them.
extern "C" void firstDefaultSettings(xmplayer_settings* settings) __asm__("xmplayer_default_settings");
extern "C" int firstGetSettings(const xmplayer_player* player, xmplayer_settings* settings) __asm__(
    "xmplayer_get_settings");

using namespace xmplayer;

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t BLOCK = 884;  // frames of a block at 44100 Hz

// The engine's own stereo orientation, so that 16-bit renders compare with the block renderer's.
xmplayer_settings baseSettings(int32_t rate = RATE, int32_t format = XMPLAYER_FORMAT_S16) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.rate = rate;
    settings.format = format;
    settings.stereo = XMPLAYER_STEREO_REVERSED;
    settings.device = XMPLAYER_DEVICE_NULL;
    return settings;
}

PlayerPtr playerWith(const xmplayer_settings& settings, const std::vector<uint8_t>& bytes) {
    xmplayer_player* player = nullptr;
    EXPECT_EQ(xmplayer_create(&settings, &player), XMPLAYER_OK);
    if (player && !bytes.empty()) {
        EXPECT_EQ(xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    }
    return PlayerPtr(player);
}

// The block renderer's frames from the song's start: what the golden hashes pin.
std::vector<int16_t> blockRender(const std::vector<uint8_t>& bytes, int64_t frames) {
    Song* song = loadSongFromBytes(bytes);
    EXPECT_NE(song, nullptr);
    if (!song) return {};
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    EXPECT_GT(renderSong(song, pcm.data(), static_cast<int32_t>(frames), nullptr, 0), 0);
    freeSong(song);
    return pcm;
}

std::vector<int16_t> slice(const std::vector<int16_t>& pcm, int64_t first, int64_t frames) {
    return std::vector<int16_t>(pcm.begin() + 2 * first, pcm.begin() + 2 * (first + frames));
}

xmplayer_settings settingsOf(xmplayer_player* player) {
    xmplayer_settings settings{};
    EXPECT_EQ(xmplayer_get_settings(player, &settings), XMPLAYER_OK);
    return settings;
}

xmplayer_song_length lengthOf(xmplayer_player* player) {
    xmplayer_song_length length{};
    EXPECT_EQ(xmplayer_get_song_length(player, &length), XMPLAYER_OK);
    return length;
}

xmplayer_position positionOf(xmplayer_player* player) {
    xmplayer_position position{};
    EXPECT_EQ(xmplayer_get_position(player, &position), XMPLAYER_OK);
    return position;
}

// A tone: one looped square wave of period 50 frames (167 Hz at C-4) on channel 0 from the first row, over
// 4 patterns of 16 rows at speed 6 and `bpm`.
std::vector<uint8_t> toneModule(int16_t bpm = 125) {
    XmModule module = engineModule(2, 16, 4);
    module.bpm = bpm;
    put(module, 0, 0, 0, cell(49, 1));
    return buildXm(module);
}

// Sign changes of the left channel over the frames (float output).
int64_t zeroCrossings(const std::vector<float>& frames) {
    int64_t crossings = 0;
    for (size_t i = 2; i < frames.size(); i += 2) crossings += (frames[i] > 0.0f) != (frames[i - 2] > 0.0f);
    return crossings;
}

TEST(NeutralSettings, GiveTheBlockRenderersFramesHoweverTheyAreSet) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = corpusModules();
    modules.emplace_back("song.xm", embeddedSongBytes());
    const int64_t frames = 20 * int64_t{RATE};
    for (const auto& [name, bytes] : modules) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> golden = blockRender(bytes, frames);

        // Set explicitly in the record.
        xmplayer_settings neutral = baseSettings();
        neutral.interpolation = XMPLAYER_INTERPOLATION_LINEAR;
        neutral.separation = 100;
        neutral.tempo_factor = 1.0;
        neutral.pitch_factor = 1.0;
        PlayerPtr explicitly = playerWith(neutral, bytes);
        EXPECT_TRUE(render<int16_t>(explicitly.get(), frames, 4096) == golden);

        // Created otherwise and set back through the setters before rendering.
        xmplayer_settings other = baseSettings();
        other.interpolation = XMPLAYER_INTERPOLATION_CUBIC;
        other.separation = 0;
        other.tempo_factor = 2.0;
        other.pitch_factor = 0.5;
        PlayerPtr setBack = playerWith(other, bytes);
        ASSERT_EQ(xmplayer_set_interpolation(setBack.get(), XMPLAYER_INTERPOLATION_LINEAR), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_separation(setBack.get(), 100), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_tempo_factor(setBack.get(), 1.0), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_pitch_factor(setBack.get(), 1.0), XMPLAYER_OK);
        EXPECT_TRUE(render<int16_t>(setBack.get(), frames, 777) == golden);

        // Mid-song: the separation and the interpolation act on the blocks they are set for and on none
        // after; after the factors went elsewhere and back, the length is the song's own again, and a seek
        // to the start plays the song as it is.
        PlayerPtr midSong = playerWith(baseSettings(), bytes);
        EXPECT_TRUE(render<int16_t>(midSong.get(), 100 * BLOCK, BLOCK) == slice(golden, 0, 100 * BLOCK));
        const xmplayer_song_length own = lengthOf(midSong.get());
        ASSERT_EQ(xmplayer_set_separation(midSong.get(), 0), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_interpolation(midSong.get(), XMPLAYER_INTERPOLATION_SINC), XMPLAYER_OK);
        render<int16_t>(midSong.get(), 50 * BLOCK, BLOCK);
        ASSERT_EQ(xmplayer_set_separation(midSong.get(), 100), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_interpolation(midSong.get(), XMPLAYER_INTERPOLATION_LINEAR), XMPLAYER_OK);
        EXPECT_TRUE(render<int16_t>(midSong.get(), 50 * BLOCK, BLOCK) == slice(golden, 150 * BLOCK, 50 * BLOCK));
        ASSERT_EQ(xmplayer_set_tempo_factor(midSong.get(), 2.0), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_pitch_factor(midSong.get(), 2.0), XMPLAYER_OK);
        render<int16_t>(midSong.get(), 30 * BLOCK, 500);
        ASSERT_EQ(xmplayer_set_tempo_factor(midSong.get(), 1.0), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_pitch_factor(midSong.get(), 1.0), XMPLAYER_OK);
        render<int16_t>(midSong.get(), 30 * BLOCK, 500);
        const xmplayer_song_length back = lengthOf(midSong.get());
        EXPECT_EQ(back.frames, own.frames);
        EXPECT_EQ(back.loop_frame, own.loop_frame);
        ASSERT_EQ(xmplayer_seek_frame(midSong.get(), 0), XMPLAYER_OK);
        EXPECT_TRUE(render<int16_t>(midSong.get(), 200 * BLOCK, 999) == slice(golden, 0, 200 * BLOCK));
    }
}

TEST(RenderSettings, BadValuesAreRefusedAndChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        void (*change)(xmplayer_settings&, double);
        int (*set)(xmplayer_player*, double);
        double value;
    };
    auto interpolation = [](xmplayer_settings& s, double v) { s.interpolation = static_cast<int32_t>(v); };
    auto separation = [](xmplayer_settings& s, double v) { s.separation = static_cast<int32_t>(v); };
    auto tempo = [](xmplayer_settings& s, double v) { s.tempo_factor = v; };
    auto pitch = [](xmplayer_settings& s, double v) { s.pitch_factor = v; };
    auto setInterpolation = [](xmplayer_player* p, double v) { return xmplayer_set_interpolation(p, static_cast<int32_t>(v)); };
    auto setSeparation = [](xmplayer_player* p, double v) { return xmplayer_set_separation(p, static_cast<int32_t>(v)); };
    const Case cases[] = {
        {"interpolation -1", interpolation, setInterpolation, -1},
        {"interpolation 4", interpolation, setInterpolation, 4},
        {"separation -1", separation, setSeparation, -1},
        {"separation 201", separation, setSeparation, 201},
        {"tempo 0.2499", tempo, xmplayer_set_tempo_factor, 0.2499},
        {"tempo 4.0001", tempo, xmplayer_set_tempo_factor, 4.0001},
        {"tempo NaN", tempo, xmplayer_set_tempo_factor, nan},
        {"tempo infinity", tempo, xmplayer_set_tempo_factor, infinity},
        {"pitch 0", pitch, xmplayer_set_pitch_factor, 0.0},
        {"pitch NaN", pitch, xmplayer_set_pitch_factor, nan},
        {"pitch -1", pitch, xmplayer_set_pitch_factor, -1.0},
    };
    const std::vector<uint8_t> song = embeddedSongBytes();
    const std::vector<int16_t> golden = blockRender(song, 40 * BLOCK);
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.name);
        xmplayer_settings settings = baseSettings();
        bad.change(settings, bad.value);
        xmplayer_player* refused = reinterpret_cast<xmplayer_player*>(&settings);
        EXPECT_EQ(xmplayer_create(&settings, &refused), XMPLAYER_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(refused, nullptr);

        PlayerPtr player = playerWith(baseSettings(), song);
        EXPECT_TRUE(render<int16_t>(player.get(), 20 * BLOCK, BLOCK) == slice(golden, 0, 20 * BLOCK));
        const xmplayer_settings before = settingsOf(player.get());
        EXPECT_EQ(bad.set(player.get(), bad.value), XMPLAYER_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(bad.set(nullptr, 1.0), XMPLAYER_ERROR_INVALID_ARGUMENT);
        const xmplayer_settings after = settingsOf(player.get());
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        EXPECT_TRUE(render<int16_t>(player.get(), 20 * BLOCK, BLOCK) == slice(golden, 20 * BLOCK, 20 * BLOCK));
    }
    PlayerPtr player = playerWith(baseSettings(), {});
    for (int32_t rate : {7999, 192001, -44100}) EXPECT_EQ(xmplayer_set_rate(player.get(), rate), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_set_rate(nullptr, RATE), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(settingsOf(player.get()).rate, RATE);

    // A record that ends inside a factor was never declared.
    xmplayer_settings halfFactor = baseSettings();
    halfFactor.size = offsetof(xmplayer_settings, tempo_factor) + 4;
    xmplayer_player* none = nullptr;
    EXPECT_EQ(xmplayer_create(&halfFactor, &none), XMPLAYER_ERROR_INVALID_ARGUMENT);
}

TEST(RenderSettings, TheSettingsReadBackAsSetAndAnEarlierRecordTakesTheDefaults) {
    xmplayer_settings earlier = baseSettings(48000);
    earlier.separation = 7;  // beyond an earlier caller's record: not read
    earlier.size = offsetof(xmplayer_settings, interpolation);
    PlayerPtr player = playerWith(earlier, {});
    xmplayer_settings read = settingsOf(player.get());
    EXPECT_EQ(read.size, sizeof(xmplayer_settings));
    EXPECT_EQ(read.rate, 48000);
    EXPECT_EQ(read.interpolation, XMPLAYER_INTERPOLATION_LINEAR);
    EXPECT_EQ(read.separation, 100);
    EXPECT_EQ(read.tempo_factor, 1.0);
    EXPECT_EQ(read.pitch_factor, 1.0);

    ASSERT_EQ(xmplayer_set_rate(player.get(), 22050), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_interpolation(player.get(), XMPLAYER_INTERPOLATION_SINC), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_separation(player.get(), 200), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_tempo_factor(player.get(), 0.25), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_pitch_factor(player.get(), 4.0), XMPLAYER_OK);
    read = settingsOf(player.get());
    EXPECT_EQ(read.rate, 22050);
    EXPECT_EQ(read.interpolation, XMPLAYER_INTERPOLATION_SINC);
    EXPECT_EQ(read.separation, 200);
    EXPECT_EQ(read.tempo_factor, 0.25);
    EXPECT_EQ(read.pitch_factor, 4.0);
    EXPECT_EQ(read.format, XMPLAYER_FORMAT_S16);

    // An earlier caller's record gets what it knows and nothing beyond.
    struct Guarded {
        xmplayer_settings record;
        uint8_t guard[8];
    } guarded;
    constexpr size_t FIRST_SIZE = offsetof(xmplayer_settings, interpolation);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&guarded.record);
    std::memset(&guarded, 0xAB, sizeof guarded);
    ASSERT_EQ(xmplayer_get_settings_sized(player.get(), &guarded.record, FIRST_SIZE), XMPLAYER_OK);
    EXPECT_EQ(guarded.record.size, FIRST_SIZE);
    EXPECT_EQ(guarded.record.rate, 22050);
    EXPECT_EQ(bytes[FIRST_SIZE], 0xAB);

    // Programs built against the first version call the library's own functions of the wrappers' names,
    // which fill the first version's record and nothing beyond.
    std::memset(&guarded, 0xAB, sizeof guarded);
    firstDefaultSettings(&guarded.record);
    EXPECT_EQ(guarded.record.size, FIRST_SIZE);
    EXPECT_EQ(guarded.record.rate, XMPLAYER_RATE_DEFAULT);
    EXPECT_EQ(bytes[FIRST_SIZE], 0xAB);
    std::memset(&guarded, 0xAB, sizeof guarded);
    ASSERT_EQ(firstGetSettings(player.get(), &guarded.record), XMPLAYER_OK);
    EXPECT_EQ(guarded.record.size, FIRST_SIZE);
    EXPECT_EQ(guarded.record.rate, 22050);
    EXPECT_EQ(bytes[FIRST_SIZE], 0xAB);
}

TEST(Separation, ZeroIsMonoAndTwoHundredWidens) {
    const std::vector<uint8_t> song = embeddedSongBytes();
    const int64_t frames = 3 * int64_t{RATE};
    PlayerPtr normal = playerWith(baseSettings(RATE, XMPLAYER_FORMAT_F32), song);
    const std::vector<float> wide100 = render<float>(normal.get(), frames);
    int64_t differing = 0;
    for (size_t i = 0; i < wide100.size(); i += 2) differing += wide100[i] != wide100[i + 1];
    ASSERT_GT(differing, frames / 2);  // the song has stereo to lose

    xmplayer_settings monoSettings = baseSettings(RATE, XMPLAYER_FORMAT_F32);
    monoSettings.separation = 0;
    PlayerPtr mono = playerWith(monoSettings, song);
    const std::vector<float> mixed = render<float>(mono.get(), frames, 333);
    ASSERT_EQ(mixed.size(), wide100.size());
    int64_t unequal = 0, sounding = 0;
    for (size_t i = 0; i < mixed.size(); i += 2) {
        unequal += mixed[i] != mixed[i + 1];
        sounding += mixed[i] != 0.0f;
        // The mid of the frame as it was.
        EXPECT_FLOAT_EQ(mixed[i], (wide100[i] + wide100[i + 1]) * 0.5f);
        if (HasFailure()) break;
    }
    EXPECT_EQ(unequal, 0);
    EXPECT_GT(sounding, frames / 2);

    // Twice the side: the left and right move apart, and 16-bit output limits what passes full scale.
    PlayerPtr widened = playerWith(baseSettings(RATE, XMPLAYER_FORMAT_F32), song);
    ASSERT_EQ(xmplayer_set_separation(widened.get(), 200), XMPLAYER_OK);
    const std::vector<float> wide200 = render<float>(widened.get(), frames);
    double side100 = 0.0, side200 = 0.0;
    for (size_t i = 0; i < wide200.size(); i += 2) {
        side100 += std::fabs(wide100[i] - wide100[i + 1]);
        side200 += std::fabs(wide200[i] - wide200[i + 1]);
    }
    EXPECT_NEAR(side200 / side100, 2.0, 1e-3);
    // A loud tone panned hard to one side: half of it again on that side is past full scale.
    XmModule module = engineModule(2, 16, 4);
    module.instruments[0].samples[0].pan = 0;
    put(module, 0, 0, 0, cell(49, 1));
    const std::vector<uint8_t> hardPanned = buildXm(module);
    xmplayer_settings loud = baseSettings(RATE, XMPLAYER_FORMAT_F32);
    loud.separation = 200;
    PlayerPtr loudFloats = playerWith(loud, hardPanned);
    loud.format = XMPLAYER_FORMAT_S16;
    PlayerPtr loudShorts = playerWith(loud, hardPanned);
    for (xmplayer_player* player : {loudFloats.get(), loudShorts.get()}) ASSERT_EQ(xmplayer_set_gain(player, 2.0), XMPLAYER_OK);
    const std::vector<float> beyond = render<float>(loudFloats.get(), frames);
    const std::vector<int16_t> shorts = render<int16_t>(loudShorts.get(), frames);
    int64_t limited = 0, mismatches = 0;
    for (size_t i = 0; i < beyond.size(); ++i) {
        const float scaled = std::nearbyint(beyond[i] * 32768.0f);
        limited += scaled > 32767.0f || scaled < -32768.0f;
        mismatches += static_cast<int16_t>(std::fmin(std::fmax(scaled, -32768.0f), 32767.0f)) != shorts[i];
    }
    EXPECT_GT(limited, 0);
    EXPECT_EQ(mismatches, 0);
}

TEST(TempoFactor, ScalesThePassAndTheRenderOfItAtTheSamePitch) {
    // bpm 127: 20 ms is no whole number of frames, so each tick rounds.
    const std::vector<uint8_t> tone = toneModule(127);
    PlayerPtr plain = playerWith(baseSettings(), tone);
    const xmplayer_song_length own = lengthOf(plain.get());
    const int64_t ticks = int64_t{own.rows} * 6;
    ASSERT_EQ(own.complete, 1);
    for (double factor : {2.0, 0.5, 4.0, 0.25}) {
        SCOPED_TRACE(factor);
        xmplayer_settings settings = baseSettings(RATE, XMPLAYER_FORMAT_F32);
        settings.tempo_factor = factor;
        PlayerPtr player = playerWith(settings, tone);
        const xmplayer_song_length length = lengthOf(player.get());
        EXPECT_EQ(length.rows, own.rows);
        EXPECT_NEAR(static_cast<double>(length.frames), own.frames / factor, static_cast<double>(ticks));
        EXPECT_NEAR(length.seconds, static_cast<double>(length.frames) / RATE, 1e-9);
        // The render of one pass ends where the length says.
        ASSERT_EQ(xmplayer_set_repeat(player.get(), 0), XMPLAYER_OK);
        const std::vector<float> pass = render<float>(player.get(), 2 * length.frames + RATE, 4096);
        EXPECT_EQ(static_cast<int64_t>(pass.size() / 2), length.frames);
        EXPECT_EQ(xmplayer_has_ended(player.get()), 1);
        // The same pitch: the tone's crossings per frame over the first half second.
        const std::vector<float> head(pass.begin(), pass.begin() + RATE);
        PlayerPtr reference = playerWith(baseSettings(RATE, XMPLAYER_FORMAT_F32), tone);
        EXPECT_NEAR(static_cast<double>(zeroCrossings(head)),
                    static_cast<double>(zeroCrossings(render<float>(reference.get(), RATE / 2))), 2.0);
        // The row starts follow the factor, and a player set to it before rendering is the one created so.
        xmplayer_row_start rows[4];
        ASSERT_EQ(xmplayer_get_row_starts(player.get(), rows, 4), own.rows);
        EXPECT_NEAR(static_cast<double>(rows[3].frame), 3 * 6 * std::floor(RATE * 2.5 / 127) / factor, 18.0);
        PlayerPtr setLater = playerWith(baseSettings(RATE, XMPLAYER_FORMAT_F32), tone);
        ASSERT_EQ(xmplayer_set_tempo_factor(setLater.get(), factor), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_repeat(setLater.get(), 0), XMPLAYER_OK);
        EXPECT_TRUE(render<float>(setLater.get(), 2 * length.frames + RATE, 777) == pass);
    }
}

TEST(TempoFactor, AChangeMidSongGoesOnFromWhereTheMusicIs) {
    const std::vector<uint8_t> tone = toneModule(125);  // a row is 6 x 882 frames
    PlayerPtr player = playerWith(baseSettings(), tone);
    render<int16_t>(player.get(), 5 * 5292 + 1000, 1000);  // in row 5
    const xmplayer_position before = positionOf(player.get());
    ASSERT_EQ(before.row, 5);
    ASSERT_EQ(xmplayer_set_tempo_factor(player.get(), 2.0), XMPLAYER_OK);
    // From the next block (at 32 x 884 frames) the rest of row 5 takes half the frames it had, and the rows
    // after it half their 5292.
    render<int16_t>(player.get(), 4 * 5292, 4 * 5292);
    xmplayer_row_start rows[8];
    ASSERT_EQ(xmplayer_get_rendered_row_starts(player.get(), rows, 8), 8);
    EXPECT_EQ(rows[0].order * 16 + rows[0].row, 6);
    EXPECT_NEAR(static_cast<double>(rows[0].frame), 32 * BLOCK + (6 * 5292 - 32 * BLOCK) / 2.0, 1.0);
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(rows[i].frame - rows[i - 1].frame, 2646);
        EXPECT_EQ(rows[i].order * 16 + rows[i].row, 6 + i);
    }

    // A seek now plays the song from its start at the factor: frame for frame a player created so.
    xmplayer_settings doubled = baseSettings();
    doubled.tempo_factor = 2.0;
    PlayerPtr reference = playerWith(doubled, tone);
    const std::vector<int16_t> whole = render<int16_t>(reference.get(), 60000, 4096);
    for (int64_t target : {int64_t{50000}, int64_t{1234}}) {
        ASSERT_EQ(xmplayer_seek_frame(player.get(), target), XMPLAYER_OK);
        EXPECT_TRUE(render<int16_t>(player.get(), 5000, 700) == slice(whole, target, 5000)) << target;
    }
}

TEST(PitchFactor, MovesTheTonesFrequencyAtOnceAndLeavesTheTempo) {
    const std::vector<uint8_t> tone = toneModule();
    const int64_t second = RATE;
    PlayerPtr plain = playerWith(baseSettings(RATE, XMPLAYER_FORMAT_F32), tone);
    const std::vector<float> own = render<float>(plain.get(), second);
    const int64_t ownCrossings = zeroCrossings(own);
    ASSERT_NEAR(static_cast<double>(ownCrossings), 2.0 * 8363 / 50, 4.0);  // the tone plays at 167 Hz
    for (double factor : {2.0, 0.5, 3.0}) {
        SCOPED_TRACE(factor);
        xmplayer_settings settings = baseSettings(RATE, XMPLAYER_FORMAT_F32);
        settings.pitch_factor = factor;
        PlayerPtr player = playerWith(settings, tone);
        EXPECT_NEAR(static_cast<double>(zeroCrossings(render<float>(player.get(), second))), ownCrossings * factor,
                    4.0);
        EXPECT_EQ(lengthOf(player.get()).frames, lengthOf(plain.get()).frames);
        const xmplayer_position position = positionOf(player.get());
        EXPECT_EQ(position.order * 16 + position.row, 8);  // a row is 5292 frames, as without the factor

        // Set while the note sounds: heard from the next block, without a new note.
        PlayerPtr later = playerWith(baseSettings(RATE, XMPLAYER_FORMAT_F32), tone);
        render<float>(later.get(), 10 * BLOCK, BLOCK);
        ASSERT_EQ(xmplayer_set_pitch_factor(later.get(), factor), XMPLAYER_OK);
        EXPECT_NEAR(static_cast<double>(zeroCrossings(render<float>(later.get(), second))), ownCrossings * factor,
                    4.0);
    }
}

TEST(SetRate, APlayerSetToARateRendersAsOneCreatedAtIt) {
    const std::vector<uint8_t> song = embeddedSongBytes();
    for (int32_t rate : {8000, 11025, 22050, 32000, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        const int64_t frames = 2 * int64_t{rate};
        PlayerPtr created = playerWith(baseSettings(rate), song);
        const std::vector<int16_t> expected = render<int16_t>(created.get(), frames, 4096);

        PlayerPtr loaded = playerWith(baseSettings(), song);  // set after the load
        ASSERT_EQ(xmplayer_set_rate(loaded.get(), rate), XMPLAYER_OK);
        EXPECT_EQ(settingsOf(loaded.get()).rate, rate);
        EXPECT_EQ(lengthOf(loaded.get()).frames, lengthOf(created.get()).frames);
        EXPECT_TRUE(render<int16_t>(loaded.get(), frames, 1111) == expected);

        PlayerPtr empty = playerWith(baseSettings(), {});  // set before any song
        ASSERT_EQ(xmplayer_set_rate(empty.get(), rate), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_load_memory(empty.get(), song.data(), song.size(), nullptr), XMPLAYER_OK);
        EXPECT_TRUE(render<int16_t>(empty.get(), frames, 999) == expected);
    }
}

TEST(SetRate, MidSongTheMusicGoesOnAndTheFramesCountAtTheNewRate) {
    const std::vector<uint8_t> tone = toneModule(125);  // a row is 5292 frames at 44100 Hz
    PlayerPtr player = playerWith(baseSettings(RATE, XMPLAYER_FORMAT_F32), tone);
    // Mid-row and mid-block: 7.5 rows.
    const int64_t played = 7 * 5292 + 2646;
    render<float>(player.get(), played, 1000);
    ASSERT_EQ(xmplayer_set_rate(player.get(), 96000), XMPLAYER_OK);
    // The frame count carried over, rescaled and rounded, and the music a block further at the new rate.
    const int64_t carried = (played * 96000 + RATE / 2) / RATE;
    const xmplayer_position shown = positionOf(player.get());
    EXPECT_EQ(shown.frame, carried + 1920);
    EXPECT_NEAR(shown.seconds, static_cast<double>(played) / RATE + 0.02, 1e-3);
    EXPECT_EQ(shown.order * 16 + shown.row, 7);
    // The next row starts where the rest of the row lasts at the new rate, and the rows after it are as
    // long as rows at 96000 Hz are (1920 frames a tick).
    render<float>(player.get(), 3 * 11520, 3 * 11520);
    xmplayer_row_start rows[4];
    ASSERT_EQ(xmplayer_get_rendered_row_starts(player.get(), rows, 4), 3);
    EXPECT_EQ(rows[0].order * 16 + rows[0].row, 8);
    EXPECT_NEAR(static_cast<double>(rows[0].frame), static_cast<double>(carried + 11520 / 2), 2.0);
    EXPECT_EQ(rows[1].frame - rows[0].frame, 11520);
    // The tone keeps its pitch: its crossings per second.
    PlayerPtr reference = playerWith(baseSettings(96000, XMPLAYER_FORMAT_F32), tone);
    EXPECT_NEAR(static_cast<double>(zeroCrossings(render<float>(player.get(), 96000))),
                static_cast<double>(zeroCrossings(render<float>(reference.get(), 96000))), 4.0);
    // The song's length is measured at the new rate.
    EXPECT_EQ(lengthOf(player.get()).frames, lengthOf(reference.get()).frames);
}

TEST(PlanarOutput, EqualsTheInterleavedFloatsWhateverTheFormat) {
    const std::vector<uint8_t> song = embeddedSongBytes();
    const int64_t frames = 3 * int64_t{RATE};
    for (int32_t stereo : {XMPLAYER_STEREO_NORMAL, XMPLAYER_STEREO_REVERSED}) {
        xmplayer_settings floats = baseSettings(RATE, XMPLAYER_FORMAT_F32);
        floats.stereo = stereo;
        PlayerPtr interleaved = playerWith(floats, song);
        const std::vector<float> expected = render<float>(interleaved.get(), frames, 4096);
        for (int32_t format : {XMPLAYER_FORMAT_S16, XMPLAYER_FORMAT_F32}) {
            SCOPED_TRACE(stereo * 10 + format);
            xmplayer_settings settings = baseSettings(RATE, format);
            settings.stereo = stereo;
            PlayerPtr planar = playerWith(settings, song);
            std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
            for (int64_t done = 0; done < frames;) {
                const auto ask = static_cast<int32_t>(std::min<int64_t>(1 + done % 1500, frames - done));
                ASSERT_EQ(xmplayer_render_planar(planar.get(), &left[done], &right[done], ask), ask);
                done += ask;
            }
            int64_t mismatches = 0;
            for (int64_t i = 0; i < frames; ++i)
                mismatches += left[i] != expected[2 * i] || right[i] != expected[2 * i + 1];
            EXPECT_EQ(mismatches, 0);
        }
    }
    float left[4], right[4];
    PlayerPtr empty = playerWith(baseSettings(), {});
    EXPECT_EQ(xmplayer_render_planar(empty.get(), left, right, 4), XMPLAYER_ERROR_STATE);
    PlayerPtr player = playerWith(baseSettings(), song);
    EXPECT_EQ(xmplayer_render_planar(nullptr, left, right, 4), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_render_planar(player.get(), nullptr, right, 4), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_render_planar(player.get(), left, nullptr, 4), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_render_planar(player.get(), left, right, 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    // The song's end: fewer frames, then none.
    ASSERT_EQ(xmplayer_set_repeat(player.get(), 0), XMPLAYER_OK);
    const int64_t length = lengthOf(player.get()).frames;
    ASSERT_EQ(xmplayer_seek_frame(player.get(), length - 2), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_render_planar(player.get(), left, right, 4), 2);
    EXPECT_EQ(xmplayer_render_planar(player.get(), left, right, 4), 0);
}

// During device playback the settings come from another thread while the refill thread renders: each call
// returns at once, a factor is heard in the rows the device plays, and the rate cannot change.
TEST(DeviceSettings, AreHeardDuringPlaybackAndBadValuesChangeNothing) {
    XmModule module = engineModule(2, 256, 1);
    put(module, 0, 0, 0, cell(49, 1));
    const std::vector<uint8_t> bytes = buildXm(module);
    PlayerPtr player = playerWith(baseSettings(), bytes);
    ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_set_rate(player.get(), 48000), XMPLAYER_ERROR_STATE);
    std::thread controller([&] {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(xmplayer_set_separation(player.get(), i * 20), XMPLAYER_OK);
            EXPECT_EQ(xmplayer_set_interpolation(player.get(), i % 4), XMPLAYER_OK);
            EXPECT_EQ(xmplayer_set_pitch_factor(player.get(), 0.5 + i * 0.25), XMPLAYER_OK);
            EXPECT_EQ(xmplayer_set_tempo_factor(player.get(), i % 2 ? 0.5 : 1.0), XMPLAYER_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(xmplayer_set_tempo_factor(player.get(), 4.0), XMPLAYER_OK);
    });
    controller.join();
    const xmplayer_settings before = settingsOf(player.get());
    EXPECT_EQ(xmplayer_set_tempo_factor(player.get(), 5.0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_set_separation(player.get(), 300), XMPLAYER_ERROR_INVALID_ARGUMENT);
    const xmplayer_settings after = settingsOf(player.get());
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(after.tempo_factor, 4.0);

    // Heard: once the change has reached the device, a row lasts a quarter of its 5292 frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const xmplayer_position first = positionOf(player.get());
    xmplayer_position last = first;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (last.frame - first.frame < 20 * 1323 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        last = positionOf(player.get());
    }
    const double rowsPerFrame = static_cast<double>(last.row - first.row) / static_cast<double>(last.frame - first.frame);
    EXPECT_NEAR(rowsPerFrame * 1323, 1.0, 0.15);
    EXPECT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_set_rate(player.get(), 48000), XMPLAYER_OK);
}

}  // namespace
