// The C interface: players that load from memory, files and host streams, pull rendering in calls of any
// size at any rate, the stereo setting, device playback, the queries, and the errors of bad calls. The
// frames are checked against the block renderer, through the global interface at 44100 Hz and through a
// player record of the same rate elsewhere.
#include "xmplayer/xmplayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "player/effects.h"
#include "player/offline_render.h"
#include "player/player.h"
#include "player/player_record.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xm_builder.h"

using namespace xmplayer;

namespace {

namespace fs = std::filesystem;

// The embedded song and the corpus modules, by name.
std::vector<std::pair<std::string, std::vector<uint8_t>>> allModules() {
    // The corpus modules come first and the embedded song is appended last; the two-thread test
    // relies on that order.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = corpusModules();
    modules.emplace_back("song.xm", embeddedSongBytes());
    return modules;
}

struct PlayerDeleter {
    void operator()(xmplayer_player* player) const { xmplayer_destroy(player); }
};
using PlayerPtr = std::unique_ptr<xmplayer_player, PlayerDeleter>;

// The defaults are 44100 Hz, reversed stereo, 16-bit frames and the null device; with reversed
// stereo the pulled frames equal the block renderer's, as the first pull test checks. A failed
// create is reported and gives an empty pointer.
PlayerPtr makePlayer(int32_t rate = 44100, int32_t stereo = XMPLAYER_STEREO_REVERSED,
                     int32_t format = XMPLAYER_FORMAT_S16, int32_t device = XMPLAYER_DEVICE_NULL) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.rate = rate;
    settings.stereo = stereo;
    settings.format = format;
    settings.device = device;
    xmplayer_player* player = nullptr;
    EXPECT_EQ(xmplayer_create(&settings, &player), XMPLAYER_OK);
    return PlayerPtr(player);
}

// Renders `frames` frames in calls of the given sizes (repeated), or of one size when empty.
template <typename Sample>
std::vector<Sample> pull(xmplayer_player* player, int64_t frames, const std::vector<int32_t>& callSizes) {
    // Two interleaved samples per frame, so the whole request fits in one vector that each call
    // fills from `done * 2` on.
    std::vector<Sample> out(static_cast<size_t>(frames) * 2);
    int64_t done = 0;
    for (size_t call = 0; done < frames; ++call) {
        // An empty list gives one call for everything; otherwise the sizes are cycled and the last
        // call is cut to what is left, e.g. 1000 frames in sizes {333} are calls of 333, 333, 333
        // and 1.
        const int32_t size = callSizes.empty() ? static_cast<int32_t>(frames)
                                               : static_cast<int32_t>(std::min<int64_t>(
                                                     callSizes[call % callSizes.size()], frames - done));
        // The byte count given is exactly what `size` frames take, so the renderer never gets
        // spare room; a short result stops the loop and leaves the rest zero, which fails the
        // comparison.
        const int32_t got = xmplayer_render(player, out.data() + done * 2,
                                            static_cast<size_t>(size) * 2 * sizeof(Sample), size);
        EXPECT_EQ(got, size);
        if (got != size) break;
        done += size;
    }
    return out;
}

// A fixed seed makes the sizes the same on every run. The list starts with single frames and with
// sizes 883, 884 and 885, then adds 200 more: every third from 71 to 5000, the others from 1 to
// 70.
std::vector<int32_t> randomCallSizes(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> small(1, 70), large(71, 5000);
    std::vector<int32_t> sizes{1, 1, 883, 884, 885};
    for (int i = 0; i < 200; ++i) sizes.push_back(i % 3 == 0 ? large(random) : small(random));
    return sizes;
}

// The block renderer at `rate`, through a player record of its own: `frames` frames from the start.
std::vector<int16_t> blockRender(const std::vector<uint8_t>& bytes, int32_t rate, int64_t frames) {
    // A player record of its own, so this reference shares no state with the C interface players
    // being checked.
    Song* song = loadSongFromBytes(bytes);
    EXPECT_NE(song, nullptr);
    if (!song) return {};
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    // The rate is set after initPlayer so the initialisation does not overwrite it.
    player->mixRate = rate;
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    EXPECT_GT(renderSong(*player, song, pcm.data(), static_cast<int32_t>(frames), nullptr, 0), 0);
    // A song that fails to load gives an empty vector, which never equals a pulled render.
    freeSong(song);
    return pcm;
}

std::vector<int16_t> mirrored(std::vector<int16_t> pcm) {
    // Swaps left and right of every frame; `i + 1 < size` keeps an odd last sample where it is.
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) std::swap(pcm[i], pcm[i + 1]);
    return pcm;
}

TEST(PullRender, CallsOfAnySizeGiveTheBlockRenderersFrames) {
    // Five seconds at 44100 Hz, the rate of the global interface used below as the reference.
    const int64_t frames = 5 * 44100;
    uint32_t seed = 1;
    for (const auto& [name, bytes] : allModules()) {
        SCOPED_TRACE(name);
        std::vector<int16_t> expected(static_cast<size_t>(frames) * 2);
        Song* song = loadSongFromBytes(bytes);
        ASSERT_NE(song, nullptr);
        // The global block renderer, which works at 44100 Hz.
        ASSERT_GT(renderSong(song, expected.data(), static_cast<int32_t>(frames), nullptr, 0), 0);
        freeSong(song);

        PlayerPtr reversed = makePlayer(44100, XMPLAYER_STEREO_REVERSED);
        ASSERT_EQ(xmplayer_load_memory(reversed.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
        // The seed grows per module, so each module is pulled in a different pattern of call
        // sizes.
        EXPECT_TRUE(pull<int16_t>(reversed.get(), frames, randomCallSizes(seed++)) == expected);

        // Normal stereo is the exact mirror image.
        PlayerPtr normal = makePlayer(44100, XMPLAYER_STEREO_NORMAL);
        ASSERT_EQ(xmplayer_load_memory(normal.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
        // Fixed 64-frame calls here, since the call sizes were already varied above.
        EXPECT_TRUE(pull<int16_t>(normal.get(), frames, {64}) == mirrored(expected));
    }
}

TEST(PullRender, OtherRatesFollowTheBlockRendererAtTheirRate) {
    const std::vector<uint8_t> song = embeddedSongBytes();
    // 8000 and 192000 are the lowest and highest rates that create accepts, as the bad-settings
    // test shows with 7999 and 192001.
    for (int32_t rate : {8000, 22050, 32000, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        // Three seconds at each rate, checked against a player record mixing at that same rate.
        const int64_t frames = 3 * int64_t{rate};
        PlayerPtr player = makePlayer(rate);
        ASSERT_EQ(xmplayer_load_memory(player.get(), song.data(), song.size(), nullptr), XMPLAYER_OK);
        EXPECT_TRUE(pull<int16_t>(player.get(), frames, randomCallSizes(static_cast<uint32_t>(rate))) ==
                    blockRender(song, rate, frames));
    }
}

TEST(PullRender, FloatFramesAreTheMixThatTheSixteenBitFramesRound) {
    const std::vector<uint8_t> song = embeddedSongBytes();
    for (int32_t stereo : {XMPLAYER_STEREO_NORMAL, XMPLAYER_STEREO_REVERSED}) {
        const int64_t frames = 4 * 48000;
        PlayerPtr wide = makePlayer(48000, stereo, XMPLAYER_FORMAT_F32);
        PlayerPtr narrow = makePlayer(48000, stereo, XMPLAYER_FORMAT_S16);
        ASSERT_EQ(xmplayer_load_memory(wide.get(), song.data(), song.size(), nullptr), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_load_memory(narrow.get(), song.data(), song.size(), nullptr), XMPLAYER_OK);
        // Different call sizes for the two players, so the comparison also holds across call
        // patterns.
        const std::vector<float> floats = pull<float>(wide.get(), frames, {512});
        const std::vector<int16_t> shorts = pull<int16_t>(narrow.get(), frames, {333});
        int64_t mismatches = 0, loud = 0;
        for (size_t i = 0; i < floats.size(); ++i) {
            // Each float scaled by 32768 and rounded to the nearest integer, then clamped to the
            // 16-bit range, must equal the 16-bit sample, e.g. 0.5 becomes 16384.
            const float scaled = std::nearbyint(floats[i] * 32768.0f);
            mismatches += static_cast<int16_t>(std::fmin(std::fmax(scaled, -32768.0f), 32767.0f)) != shorts[i];
            loud += std::fabs(floats[i]) > 0.1f;
        }
        EXPECT_EQ(mismatches, 0);
        // More than 1000 samples above 0.1 in size, so the match is not between two silent
        // renders.
        EXPECT_GT(loud, 1000);
    }
}

TEST(Players, TwoPlayersOnTwoThreadsRenderWhatEachRendersAlone) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = allModules();
    ASSERT_GE(modules.size(), 1u);
    // The back entry is the embedded song; the front is the first corpus module, or the same song
    // when the corpus is empty.
    const std::vector<uint8_t>& first = modules.back().second;  // the embedded song
    const std::vector<uint8_t>& second = modules.front().second;
    const int64_t frames = 10 * 48000;
    // Each call makes, loads and renders its own player, so the threads below share nothing but
    // the module bytes.
    auto alone = [frames](const std::vector<uint8_t>& bytes, int32_t rate) {
        PlayerPtr player = makePlayer(rate);
        EXPECT_EQ(xmplayer_load_memory(player.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
        return pull<int16_t>(player.get(), frames, {512});
    };
    // The references are rendered alone, before the two threads render the same at different rates
    // side by side.
    const std::vector<int16_t> firstAlone = alone(first, 48000);
    const std::vector<int16_t> secondAlone = alone(second, 44100);
    std::vector<int16_t> firstTogether, secondTogether;
    std::thread a([&] { firstTogether = alone(first, 48000); });
    std::thread b([&] { secondTogether = alone(second, 44100); });
    a.join();
    b.join();
    // Equal renders show that one player's work does not change the other's frames.
    EXPECT_TRUE(firstTogether == firstAlone);
    EXPECT_TRUE(secondTogether == secondAlone);
}

// --- Loading ---

struct HostBytes {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    // Caps each read, so a host can hand over only a few bytes per call as a pipe does.
    int32_t largestRead = INT32_MAX;  // a pipe delivers a few bytes at a time
};

size_t hostRead(void* user, void* buffer, size_t count) {
    auto* host = static_cast<HostBytes*>(user);
    // The count is the least of what was asked, the cap and what remains, never negative, e.g. at
    // position 95 of 100 bytes, asking 10 with a cap of 7 gives 5.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>({static_cast<int64_t>(count), host->largestRead,
                                                              static_cast<int64_t>(host->bytes.size()) - host->position}));
    std::memcpy(buffer, host->bytes.data() + host->position, static_cast<size_t>(n));
    host->position += n;
    return static_cast<size_t>(n);
}

int hostSeek(void* user, int64_t offset, int whence) {
    auto* host = static_cast<HostBytes*>(user);
    const int64_t size = static_cast<int64_t>(host->bytes.size());
    // Any whence other than set or current counts from the end.
    const int64_t base = whence == XMPLAYER_SEEK_SET ? 0 : whence == XMPLAYER_SEEK_CUR ? host->position : size;
    // Seeks are clamped into the bytes and always succeed, so a read never starts outside them.
    host->position = std::clamp<int64_t>(base + offset, 0, size);
    return 0;
}

int64_t hostTell(void* user) { return static_cast<HostBytes*>(user)->position; }

TEST(Loading, MemoryPathAndHostStreamGiveTheSameSong) {
    // The module file is found through the XMPLAYER_SOURCE_DIR environment variable.
    const fs::path path = fs::path(std::getenv("XMPLAYER_SOURCE_DIR")) / "assets/song.xm";
    const std::vector<uint8_t> bytes = fileBytes(path.string());
    const int64_t frames = 44100;
    PlayerPtr fromMemory = makePlayer();
    ASSERT_EQ(xmplayer_load_memory(fromMemory.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    // One call for the whole second; the other loads are checked against these frames.
    const std::vector<int16_t> expected = pull<int16_t>(fromMemory.get(), frames, {});

    PlayerPtr fromPath = makePlayer();
    xmplayer_load_error error;
    ASSERT_EQ(xmplayer_load_path(fromPath.get(), path.c_str(), &error), XMPLAYER_OK);
    EXPECT_EQ(error.code, XMPLAYER_LOAD_OK);
    EXPECT_TRUE(pull<int16_t>(fromPath.get(), frames, {}) == expected);

    HostBytes host{bytes};
    const xmplayer_stream stream{hostRead, hostSeek, hostTell};
    PlayerPtr fromHost = makePlayer();
    ASSERT_EQ(xmplayer_load_callbacks(fromHost.get(), &stream, &host, &error), XMPLAYER_OK);
    EXPECT_TRUE(pull<int16_t>(fromHost.get(), frames, {}) == expected);
    // Reads of at most 7 bytes: the loader must keep reading until it has what it needs.
    HostBytes pipe{bytes, 0, 7};
    PlayerPtr fromPipe = makePlayer();
    ASSERT_EQ(xmplayer_load_callbacks(fromPipe.get(), &stream, &pipe, &error), XMPLAYER_OK);
    EXPECT_TRUE(pull<int16_t>(fromPipe.get(), frames, {}) == expected);

    xmplayer_song_info info;
    ASSERT_EQ(xmplayer_get_song_info(fromHost.get(), &info), XMPLAYER_OK);
    // The name is compared with bytes 17 to 36 of the XM header, cut at the first zero byte by the
    // round trip through c_str().
    EXPECT_EQ(std::string(info.name), std::string(reinterpret_cast<const char*>(bytes.data()) + 17, 20).c_str());
    // Byte 68 is the low byte of the header's channel count.
    EXPECT_EQ(info.channels, bytes[68]);
    Song* song = loadSongFromBytes(bytes);
    SongLength length{};
    // The library's own measure, through the internal interface, is the reference for the C query.
    ASSERT_TRUE(getSongLength(song, &length));
    freeSong(song);
    xmplayer_song_length measured;
    ASSERT_EQ(xmplayer_get_song_length(fromHost.get(), &measured), XMPLAYER_OK);
    EXPECT_EQ(measured.frames, length.frames);
    EXPECT_EQ(measured.rows, length.rows);
    EXPECT_EQ(measured.time_ms, length.timeMs);
    EXPECT_EQ(measured.complete, 1);
    // Measuring does not disturb the render: it goes on where it was.
    const std::vector<int16_t> next = pull<int16_t>(fromHost.get(), frames, {});
    const std::vector<int16_t> two = pull<int16_t>(fromMemory.get(), frames, {});
    EXPECT_TRUE(next == two);
}

TEST(Loading, BadModulesGiveTheirErrorInWordsAndLeaveThePlayerWorking) {
    const std::vector<uint8_t> good = buildXm(engineModule());
    std::vector<uint8_t> tooManySamples;
    {
        XmModule module = engineModule();
        // The instrument's sample count field claims 17, one past the limit that the error message
        // gives.
        module.instruments[0].sampleCountField = 17;
        tooManySamples = buildXm(module);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"not a module", {'h', 'e', 'l', 'l', 'o'}, XMPLAYER_LOAD_SIGNATURE,
         "not an XM module: it does not start with \"Extended Module: \""},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 200), XMPLAYER_LOAD_TRUNCATED,
         "truncated: the module ends (after 200 bytes) inside the module header, which starts at byte 60"},
        {"17 samples", tooManySamples, XMPLAYER_LOAD_TOO_MANY_SAMPLES,
         "instrument 1 has 17 samples; at most 16 are allowed"},
    };
    PlayerPtr player = makePlayer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that a read past the end shows under the address sanitizer.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        xmplayer_load_error error;
        // The same player takes every bad load in turn.
        EXPECT_EQ(xmplayer_load_memory(player.get(), exact.get(), c.bytes.size(), &error), XMPLAYER_ERROR_LOAD);
        EXPECT_EQ(error.code, c.code);
        char text[200];
        // The result is the full message length, whatever the buffer holds.
        const size_t length = xmplayer_error_message(&error, text, sizeof text);
        EXPECT_STREQ(text, c.message);
        EXPECT_EQ(length, std::strlen(c.message));
        char small[8];
        // An 8-byte buffer gets the first 7 characters and a terminating zero, yet the call still
        // returns the full length.
        EXPECT_EQ(xmplayer_error_message(&error, small, sizeof small), length);
        EXPECT_EQ(std::string(small), std::string(c.message, 7));
        int16_t frame[2];
        // A failed load leaves the player with no song, so rendering is refused.
        EXPECT_EQ(xmplayer_render(player.get(), frame, sizeof frame, 1), XMPLAYER_ERROR_STATE) << "no song after it";
    }
    xmplayer_load_error error;
    EXPECT_EQ(xmplayer_load_path(player.get(), "/nonexistent/song.xm", &error), XMPLAYER_ERROR_LOAD);
    EXPECT_EQ(error.code, XMPLAYER_LOAD_OPEN);
    // Every cut of a good module fails cleanly and reads nothing outside what was given.
    for (size_t size = 0; size < good.size(); size += 7) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size + 1]);
        std::memcpy(exact.get(), good.data(), size);
        EXPECT_NE(xmplayer_load_memory(player.get(), exact.get(), size, nullptr), XMPLAYER_OK) << size;
    }
    // After all the failures the same player loads and renders as usual.
    ASSERT_EQ(xmplayer_load_memory(player.get(), good.data(), good.size(), &error), XMPLAYER_OK);
    int16_t frames[64];
    EXPECT_EQ(xmplayer_render(player.get(), frames, sizeof frames, 32), 32);
}

// --- Bad calls ---

TEST(CInterface, BadCallsGiveErrorResults) {
    xmplayer_player* none = nullptr;
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    // The default record asks for 44100 Hz and normal stereo; makePlayer replaces the stereo with
    // reversed.
    EXPECT_EQ(settings.rate, 44100);
    EXPECT_EQ(settings.stereo, XMPLAYER_STEREO_NORMAL);
    struct SettingsCase {
        const char* name;
        void (*change)(xmplayer_settings&);
    };
    // The limits shown: rates from 8000 to 192000, format and stereo values known to the library,
    // ring_ms of at least 40, a known device, and a record size that covers its fields.
    const SettingsCase badSettings[] = {
        {"rate below 8000", [](xmplayer_settings& s) { s.rate = 7999; }},
        {"rate above 192000", [](xmplayer_settings& s) { s.rate = 192001; }},
        {"format", [](xmplayer_settings& s) { s.format = 2; }},
        {"stereo", [](xmplayer_settings& s) { s.stereo = -1; }},
        {"ring too short", [](xmplayer_settings& s) { s.ring_ms = 39; }},
        {"device", [](xmplayer_settings& s) { s.device = 5; }},
        {"record size 0", [](xmplayer_settings& s) { s.size = 0; }},
        {"record size cutting a field", [](xmplayer_settings& s) { s.size = 10; }},
    };
    for (const SettingsCase& c : badSettings) {
        xmplayer_settings bad = settings;
        c.change(bad);
        // The out pointer starts non-null so that the check below shows create clears it on
        // failure.
        xmplayer_player* player = reinterpret_cast<xmplayer_player*>(&bad);
        EXPECT_EQ(xmplayer_create(&bad, &player), XMPLAYER_ERROR_INVALID_ARGUMENT) << c.name;
        EXPECT_EQ(player, nullptr) << c.name;
    }
    EXPECT_EQ(xmplayer_create(&settings, nullptr), XMPLAYER_ERROR_INVALID_ARGUMENT);

    int16_t buffer[2 * 100];
    // A null handle gives invalid argument from every call with a result, 0 from
    // xmplayer_is_playing, and nothing from xmplayer_destroy.
    EXPECT_EQ(xmplayer_render(none, buffer, sizeof buffer, 10), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_load_memory(none, buffer, sizeof buffer, nullptr), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_load_path(none, "x.xm", nullptr), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_play(none), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_stop(none), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_prepare_seeking(none), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_is_playing(none), 0);
    xmplayer_position position;
    EXPECT_EQ(xmplayer_get_position(none, &position), XMPLAYER_ERROR_INVALID_ARGUMENT);
    xmplayer_destroy(none);

    PlayerPtr player = makePlayer();
    // A player with no song refuses rendering, playing and seeking preparation with a state error.
    EXPECT_EQ(xmplayer_render(player.get(), buffer, sizeof buffer, 10), XMPLAYER_ERROR_STATE);  // no song
    EXPECT_EQ(xmplayer_play(player.get()), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_prepare_seeking(player.get()), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_load_memory(player.get(), nullptr, 10, nullptr), XMPLAYER_ERROR_INVALID_ARGUMENT);
    // A stream without a seek callback is refused before any read.
    const xmplayer_stream incomplete{hostRead, nullptr, hostTell};
    EXPECT_EQ(xmplayer_load_callbacks(player.get(), &incomplete, nullptr, nullptr), XMPLAYER_ERROR_INVALID_ARGUMENT);
    const std::vector<uint8_t> song = buildXm(engineModule());
    ASSERT_EQ(xmplayer_load_memory(player.get(), song.data(), song.size(), nullptr), XMPLAYER_OK);
    // A frame count must be positive.
    for (int32_t frames : {0, -1, -100000}) {
        EXPECT_EQ(xmplayer_render(player.get(), buffer, sizeof buffer, frames), XMPLAYER_ERROR_INVALID_ARGUMENT);
    }
    // The buffer holds 100 frames in 400 bytes: 101 frames, or 100 frames in 399 bytes, are too
    // many.
    EXPECT_EQ(xmplayer_render(player.get(), buffer, sizeof buffer, 101), XMPLAYER_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(xmplayer_render(player.get(), buffer, sizeof buffer - 1, 100), XMPLAYER_ERROR_BUFFER_TOO_SMALL);
    // A null buffer is refused even with a byte count large enough.
    EXPECT_EQ(xmplayer_render(player.get(), nullptr, 400, 100), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_get_channel_levels(player.get(), nullptr, 4), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_render(player.get(), buffer, sizeof buffer, 100), 100);
    EXPECT_STREQ(xmplayer_result_text(XMPLAYER_ERROR_BUFFER_TOO_SMALL), "buffer too small");
    EXPECT_EQ(xmplayer_version(), XMPLAYER_VERSION);
    EXPECT_STREQ(xmplayer_version_string(), XMPLAYER_VERSION_STRING);
}

// --- Device playback ---

TEST(DevicePlayback, PlaysOnTheNullDeviceWhileThePositionMovesAndRenderWaits) {
    const std::vector<uint8_t> bytes = embeddedSongBytes();
    PlayerPtr player = makePlayer();
    ASSERT_EQ(xmplayer_load_memory(player.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    // The first second, pulled before playing, is what a pull after the stop must repeat.
    const std::vector<int16_t> start = pull<int16_t>(player.get(), 44100, {});
    ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_is_playing(player.get()), 1);
    int16_t buffer[2 * 16];
    // Pull rendering is refused while the device plays the song.
    EXPECT_EQ(xmplayer_render(player.get(), buffer, sizeof buffer, 16), XMPLAYER_ERROR_STATE);
    xmplayer_position first{}, later{};
    ASSERT_EQ(xmplayer_get_position(player.get(), &first), XMPLAYER_OK);
    // Another thread asks where the music is while the device plays.
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            xmplayer_get_position(player.get(), &later);
            uint16_t levels[32];
            xmplayer_get_channel_levels(player.get(), levels, 32);
        } while (later.frame < first.frame + 4410 && std::chrono::steady_clock::now() < until);
    });
    watcher.join();
    EXPECT_GT(later.frame, first.frame);
    EXPECT_GT(later.time_ms, first.time_ms);
    ASSERT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_is_playing(player.get()), 0);
    // After the stop, pulling starts the song over.
    EXPECT_TRUE(pull<int16_t>(player.get(), 44100, {4096}) == start);
}

}  // namespace

namespace {

// --- Records that grow ---

TEST(Records, SettingsOfAnEarlierOrLaterCallerAreReadAsFarAsTheyGo) {
    // An earlier caller knows the size, the rate and the format: the rest takes the defaults.
    xmplayer_settings earlier;
    // Bytes past the given size are filled with 0x7F, so taking any of them would show in the
    // settings read back.
    std::memset(&earlier, 0x7F, sizeof earlier);
    // A size that ends at the stereo field covers only the fields before it; the rate and format
    // are set, and the stereo, ring and device take their defaults.
    earlier.size = offsetof(xmplayer_settings, stereo);
    earlier.rate = 48000;
    earlier.format = XMPLAYER_FORMAT_F32;
    xmplayer_player* player = nullptr;
    ASSERT_EQ(xmplayer_create(&earlier, &player), XMPLAYER_OK);
    PlayerPtr owned(player);
    xmplayer_settings chosen{};
    ASSERT_EQ(xmplayer_get_settings(player, &chosen), XMPLAYER_OK);
    // The settings read back report the library's full record size, not the caller's.
    EXPECT_EQ(chosen.size, sizeof(xmplayer_settings));
    EXPECT_EQ(chosen.rate, 48000);
    EXPECT_EQ(chosen.format, XMPLAYER_FORMAT_F32);
    EXPECT_EQ(chosen.stereo, XMPLAYER_STEREO_NORMAL);
    EXPECT_EQ(chosen.ring_ms, XMPLAYER_RING_MS_DEFAULT);
    // The default device is the system output, whereas makePlayer asks for the null device.
    EXPECT_EQ(chosen.device, XMPLAYER_DEVICE_SYSTEM);

    // A later caller's fields that this library does not know are taken only while they are zero.
    struct LaterSettings {
        xmplayer_settings known;
        int32_t unknown[3];
    } later{};
    xmplayer_default_settings(&later.known);
    later.known.size = sizeof later;
    ASSERT_EQ(xmplayer_create(&later.known, &player), XMPLAYER_OK);
    xmplayer_destroy(player);
    // One unknown field set to nonzero makes create refuse the record and clear the out pointer,
    // which starts non-null to show it.
    later.unknown[2] = 1;
    player = reinterpret_cast<xmplayer_player*>(&later);
    EXPECT_EQ(xmplayer_create(&later.known, &player), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(player, nullptr);
}

TEST(Records, FilledRecordsTakeTheCallersSize) {
    PlayerPtr player = makePlayer();
    // The module gives two sub-songs, as the count below checks.
    const std::vector<uint8_t> bytes = buildXm(twoTunesModule());
    ASSERT_EQ(xmplayer_load_memory(player.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    // 5000 frames rendered, so the position is past the start.
    pull<int16_t>(player.get(), 5000, {});
    constexpr uint8_t UNTOUCHED = 0xAB;

    // An earlier caller's position knows no frame: the library writes what it knows and nothing beyond.
    xmplayer_position full{}, earlier;
    std::memset(&earlier, UNTOUCHED, sizeof earlier);
    ASSERT_EQ(xmplayer_get_position(player.get(), &full), XMPLAYER_OK);
    // A size ending at the frame field: order, row and time are written and the byte at the
    // frame's offset keeps its fill.
    ASSERT_EQ(xmplayer_get_position_sized(player.get(), &earlier, offsetof(xmplayer_position, frame)), XMPLAYER_OK);
    EXPECT_EQ(earlier.order, full.order);
    EXPECT_EQ(earlier.row, full.row);
    EXPECT_EQ(earlier.time_ms, full.time_ms);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&earlier)[offsetof(xmplayer_position, frame)], UNTOUCHED);

    // Arrays are laid out at the caller's size: entries of an earlier caller that knows two fields.
    xmplayer_subsong subsongs[4];
    const int32_t count = xmplayer_get_subsongs(player.get(), subsongs, 4);
    ASSERT_EQ(count, 2);
    constexpr size_t EARLIER_SUBSONG = offsetof(xmplayer_subsong, seconds);
    // Three entries of the earlier size, all filled; the call returns 2, entries are laid out at
    // the caller's stride, and the third entry's first byte stays untouched.
    std::vector<uint8_t> packed(EARLIER_SUBSONG * 3, UNTOUCHED);
    ASSERT_EQ(xmplayer_get_subsongs_sized(player.get(), reinterpret_cast<xmplayer_subsong*>(packed.data()), 3,
                                          EARLIER_SUBSONG),
              count);
    for (int32_t i = 0; i < count; ++i) {
        xmplayer_subsong entry;
        std::memcpy(&entry, packed.data() + i * EARLIER_SUBSONG, EARLIER_SUBSONG);
        EXPECT_EQ(entry.start_order, subsongs[i].start_order);
        EXPECT_EQ(entry.frames, subsongs[i].frames);
    }
    EXPECT_EQ(packed[EARLIER_SUBSONG * 2], UNTOUCHED);

    // A later caller's record gets zeros in the fields this library does not know.
    struct LaterLength {
        xmplayer_song_length known;
        int64_t unknown;
    } later;
    std::memset(&later, UNTOUCHED, sizeof later);
    // The later size is accepted; the known fields are filled and the trailing field is set to
    // zero.
    ASSERT_EQ(xmplayer_get_song_length_sized(player.get(), &later.known, sizeof later), XMPLAYER_OK);
    EXPECT_EQ(later.known.frames, subsongs[0].frames);
    EXPECT_EQ(later.unknown, 0);

    // Load errors both ways: an earlier record lacks the stream size, which its words then leave out.
    xmplayer_load_error error;
    std::memset(&error, UNTOUCHED, sizeof error);
    constexpr size_t EARLIER_ERROR = offsetof(xmplayer_load_error, stream_size);
    // A 200-byte cut again, but with a record that ends before stream_size: the byte at that
    // offset stays untouched.
    EXPECT_EQ(xmplayer_load_memory_sized(player.get(), bytes.data(), 200, &error, EARLIER_ERROR), XMPLAYER_ERROR_LOAD);
    EXPECT_EQ(error.code, XMPLAYER_LOAD_TRUNCATED);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&error)[EARLIER_ERROR], UNTOUCHED);
    char text[256];
    xmplayer_error_message_sized(&error, EARLIER_ERROR, text, sizeof text);
    // Without the stream size the message leaves out the "(after 200 bytes)" part that the full
    // record gives.
    EXPECT_STREQ(text, "truncated: the module ends inside the module header, which starts at byte 60");
    // A record size of 0 is refused in loads, position queries and sub-song arrays alike.
    EXPECT_EQ(xmplayer_load_memory_sized(player.get(), bytes.data(), 200, &error, 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    xmplayer_position position;
    EXPECT_EQ(xmplayer_get_position_sized(player.get(), &position, 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_get_subsongs_sized(player.get(), subsongs, 4, 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
}

// A host whose seek or tell fails, at once or partway: the load fails with words and the player works.
struct FailingHost {
    // The same bytes and read as a plain host, with seek and tell that can be made to fail.
    HostBytes bytes;
    int64_t seeksBeforeFailing;
    bool tellFails;
};

size_t failingRead(void* user, void* buffer, size_t count) {
    return hostRead(&static_cast<FailingHost*>(user)->bytes, buffer, count);
}

int failingSeek(void* user, int64_t offset, int whence) {
    auto* host = static_cast<FailingHost*>(user);
    // Counts down on every call: a count of 5 lets five seeks through and fails the sixth, and 0
    // fails the first.
    if (host->seeksBeforeFailing-- <= 0) return -1;
    return hostSeek(&host->bytes, offset, whence);
}

int64_t failingTell(void* user) {
    auto* host = static_cast<FailingHost*>(user);
    // A failing tell returns -1 on every call.
    return host->tellFails ? -1 : hostTell(&host->bytes);
}

TEST(Loading, AHostStreamThatStopsAnsweringFailsTheLoadInWords) {
    const std::vector<uint8_t> bytes = embeddedSongBytes();
    const xmplayer_stream stream{failingRead, failingSeek, failingTell};
    PlayerPtr player = makePlayer();
    // A seek that fails at once, one that fails after five, and a tell that fails while seeks
    // work; each must give the same open error and words.
    for (const FailingHost& setup : {FailingHost{{bytes}, 0, false}, FailingHost{{bytes}, 5, false},
                                     FailingHost{{bytes}, 1000000, true}}) {
        // A copy, since the counters change and the setups are const.
        FailingHost host = setup;
        xmplayer_load_error error{};
        EXPECT_EQ(xmplayer_load_callbacks(player.get(), &stream, &host, &error), XMPLAYER_ERROR_LOAD);
        EXPECT_EQ(error.code, XMPLAYER_LOAD_OPEN);
        char text[128];
        xmplayer_error_message(&error, text, sizeof text);
        EXPECT_STREQ(text, "cannot open the stream (its seek or tell failed)");
        // After a failed stream load the player has no song to render.
        EXPECT_EQ(xmplayer_render(player.get(), text, sizeof text, 4), XMPLAYER_ERROR_STATE);
    }
    ASSERT_EQ(xmplayer_load_memory(player.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    // 100 frames give 200 interleaved samples.
    EXPECT_EQ(pull<int16_t>(player.get(), 100, {}).size(), 200u);
}

// --- Queries during device playback ---

// A module whose 256 orders each loop on themselves at the slowest speed, 32 channels playing: 256
// sub-songs to measure, a first query that takes a while.
constexpr int32_t MANY_TUNES = 256;

std::vector<uint8_t> manyTunesModule() {
    // The orders are rebuilt so that order n plays pattern n, one order per pattern.
    XmModule module = engineModule(32, 64, MANY_TUNES, 1000);
    module.orders.clear();
    for (int32_t order = 0; order < MANY_TUNES; ++order) {
        module.orders.push_back(static_cast<uint8_t>(order));
        // Every channel but the first starts a note on row 0, so all 32 channels play.
        for (int channel = 1; channel < 32; ++channel) put(module, order, 0, channel, cell(49, 1));
        // The first channel also sets the speed on row 0, the slowest that the module comment
        // names.
        put(module, order, 0, 0, cell(49, 1, 0, EFFECT_SPEED_TEMPO, 31));
        // Row 63 jumps back to its own order, so each order loops on itself and forms a sub-song
        // of its own.
        put(module, order, 63, 0, cell(0, 0, 0, EFFECT_POSITION_JUMP, static_cast<uint8_t>(order)));
    }
    return buildXm(module);
}

TEST(DevicePlayback, FirstQueriesRunWhileTheDevicePlaysOn) {
    const std::vector<uint8_t> bytes = manyTunesModule();
    PlayerPtr player = makePlayer();
    ASSERT_EQ(xmplayer_load_memory(player.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);
    using Clock = std::chrono::steady_clock;
    auto frameNow = [&] {
        xmplayer_position position{};
        xmplayer_get_position(player.get(), &position);
        return position.frame;
    };
    while (frameNow() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // A watcher notes where the music is every few milliseconds while this thread asks; the position may
    // trail the clock by the block being heard and a poll, never by more.
    const int64_t toleranceFrames = 44100 * 60 / 1000;
    // The watcher runs until the queries are done; worstLag is read only after the join.
    std::atomic<bool> asking{true};
    int64_t worstLag = 0;
    std::thread watcher([&] {
        const Clock::time_point start = Clock::now();
        const int64_t startFrame = frameNow();
        while (asking) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // The lag is the frame that the wall clock since the watcher started predicts minus
            // the reported frame, e.g. 1 s in from frame 10000 with 52000 reported gives 2100
            // frames, about 48 ms, within the 2646-frame (60 ms) tolerance.
            worstLag = std::max<int64_t>(worstLag, startFrame + static_cast<int64_t>(seconds * 44100) - frameNow());
        }
    });
    const Clock::time_point asked = Clock::now();
    xmplayer_subsong subsongs[MANY_TUNES];
    // Measuring all 256 sub-songs is the slow first query that the watcher times against the
    // device.
    EXPECT_EQ(xmplayer_get_subsongs(player.get(), subsongs, MANY_TUNES), MANY_TUNES);
    xmplayer_song_length length{};
    EXPECT_EQ(xmplayer_get_song_length(player.get(), &length), XMPLAYER_OK);
    xmplayer_row_start rows[4];
    // Returns 64 though only 4 entries fit in the array given.
    EXPECT_EQ(xmplayer_get_row_starts(player.get(), rows, 4), 64);
    EXPECT_EQ(xmplayer_prepare_seeking(player.get()), XMPLAYER_OK);
    const double queriesSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
    asking = false;
    watcher.join();
    // The queries did not stop the device.
    EXPECT_EQ(xmplayer_is_playing(player.get()), 1);
    EXPECT_LE(worstLag, toleranceFrames) << "the queries took " << queriesSeconds << " s";
    std::printf("the first queries took %.3f s; the position trailed the device clock by at most %.1f ms\n",
                queriesSeconds, worstLag * 1000.0 / 44100);
    // The song length agrees with the first sub-song's length.
    EXPECT_EQ(length.frames, subsongs[0].frames);
    ASSERT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);
}

}  // namespace
