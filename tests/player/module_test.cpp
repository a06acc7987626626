// Modules that players share: one module loaded once and played by several players on several threads,
// each rendering what it renders alone; the module alive while any player holds it; the queries of a
// module alone; bad handles.
#include "xmplayer/xmplayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/effects.h"
#include "tests/player/heap_meter.h"
#include "tests/support/engine_harness.h"
#include "tests/support/xm_builder.h"

using namespace xmplayer;

namespace {

// Hands ownership of a player to `std::unique_ptr`, so `xmplayer_destroy` runs whenever the handle
// goes out of scope, including when a failed `ASSERT` leaves the test early.
struct PlayerDeleter {
    void operator()(xmplayer_player* player) const { xmplayer_destroy(player); }
};
using PlayerPtr = std::unique_ptr<xmplayer_player, PlayerDeleter>;

// How each player of a test plays: its rate, stereo, format and where it starts.
struct PlayerSetup {
    // Frames per second of the player's output; `renderChunk` asks for frames, not seconds, so
    // players of different rates render different spans of the song.
    int32_t rate;
    int32_t stereo;
    int32_t format;
    // Frame the player seeks to before its first render; the reference and the shared player must
    // both seek to it, or their streams cannot match.
    int64_t startFrame;
};

// Gives each player index a different mix of settings, e.g. index 5: rates[1] = 48000, odd so
// reversed stereo, 5 % 3 == 2 so F32, start 5 * 7919 = 39595; index 0 is 44100, normal, S16, frame
// 0.
PlayerSetup setupFor(int index) {
    const int32_t rates[] = {44100, 48000, 22050, 32000};
    return PlayerSetup{rates[index % 4], index % 2 == 0 ? XMPLAYER_STEREO_NORMAL : XMPLAYER_STEREO_REVERSED,
                       index % 3 == 2 ? XMPLAYER_FORMAT_F32 : XMPLAYER_FORMAT_S16, int64_t{index} * 7919};
}

// Players use the null device and are rendered by pull; a failed create only records a failure and
// yields an empty pointer.
PlayerPtr makePlayer(const PlayerSetup& setup) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.rate = setup.rate;
    settings.stereo = setup.stereo;
    settings.format = setup.format;
    settings.device = XMPLAYER_DEVICE_NULL;
    xmplayer_player* player = nullptr;
    EXPECT_EQ(xmplayer_create(&settings, &player), XMPLAYER_OK);
    return PlayerPtr(player);
}

// Frames asked for in each render call, whatever the format.
constexpr int32_t CHUNK_FRAMES = 1000;

// Renders one chunk into `out` (bytes of either format); false once nothing more comes.
bool renderChunk(xmplayer_player* player, const PlayerSetup& setup, std::vector<uint8_t>& out) {
    // Bytes per stereo frame: two 16-bit samples make 4, two 32-bit floats make 8, so 1000 frames
    // of F32 need 8000 bytes.
    const size_t frameBytes = setup.format == XMPLAYER_FORMAT_F32 ? 8 : 4;
    std::vector<uint8_t> chunk(CHUNK_FRAMES * frameBytes);
    // Every call must fill the whole chunk; a short one is reported but what it gave is still
    // appended, and nothing at all stops the caller's loop.
    const int32_t got = xmplayer_render(player, chunk.data(), chunk.size(), CHUNK_FRAMES);
    EXPECT_EQ(got, CHUNK_FRAMES);
    if (got <= 0) return false;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got * frameBytes));
    return true;
}

// 60 chunks of 1000 frames, so each player renders 60000 frames, about 1.36 s at 44100 Hz.
constexpr int32_t CHUNKS = 60;

// What a player with the setup renders of a module it loads alone.
std::vector<uint8_t> renderAlone(const std::vector<uint8_t>& bytes, const PlayerSetup& setup) {
    // The reference: a player that loads its own copy of the bytes, so nothing it renders can
    // depend on a module shared with others.
    PlayerPtr player = makePlayer(setup);
    EXPECT_EQ(xmplayer_load_memory(player.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_seek_frame(player.get(), setup.startFrame), XMPLAYER_OK);
    std::vector<uint8_t> out;
    for (int i = 0; i < CHUNKS && renderChunk(player.get(), setup, out); ++i) {
    }
    return out;
}

// E5x on the first row changes the finetune of instrument 1's sample for every later note of it: a player
// that saw it must not change what another player of the module plays.
std::vector<uint8_t> finetuneModule() {
    // The module has two channels; the later check of `info.channels == 2` rests on this.
    XmModule module = engineModule(2, 16, 1, 4000);
    put(module, 0, 0, 0, cell(49, 1, 0, EFFECT_EXTENDED, 0x5F));
    put(module, 0, 4, 1, cell(52, 1));
    // A second E5x on row 8 changes the finetune again, so a player is checked across both
    // changes, not just the first.
    put(module, 0, 8, 0, cell(49, 1, 0, EFFECT_EXTENDED, 0x51));
    return buildXm(module);
}

// The E5x module and the embedded song always, then at most the first two corpus modules; an empty
// corpus leaves just two.
std::vector<std::pair<std::string, std::vector<uint8_t>>> sharedModules() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules{{"E5x", finetuneModule()},
                                                                      {"song.xm", embeddedSongBytes()}};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> corpus = corpusModules();
    for (size_t i = 0; i < corpus.size() && i < 2; ++i) modules.push_back(corpus[i]);
    return modules;
}

// Loads a module on its own; the caller holds its reference and must release it.
xmplayer_module* loadModule(const std::vector<uint8_t>& bytes) {
    xmplayer_module* module = nullptr;
    xmplayer_load_error error{};
    EXPECT_EQ(xmplayer_module_load_memory(bytes.data(), bytes.size(), &module, &error), XMPLAYER_OK);
    EXPECT_EQ(error.code, XMPLAYER_LOAD_OK);
    return module;
}

TEST(SharedModule, PlayersOfOneModuleOnTwoThreadsRenderWhatEachRendersAlone) {
    for (const auto& [name, bytes] : sharedModules()) {
        for (int players : {2, 8}) {
            SCOPED_TRACE(name + ", " + std::to_string(players) + " players");
            std::vector<std::vector<uint8_t>> alone;
            // All references are rendered before the shared module exists, so each is what its
            // player renders alone.
            for (int i = 0; i < players; ++i) alone.push_back(renderAlone(bytes, setupFor(i)));

            xmplayer_module* module = loadModule(bytes);
            ASSERT_NE(module, nullptr);
            std::vector<PlayerPtr> handles;
            for (int i = 0; i < players; ++i) {
                handles.push_back(makePlayer(setupFor(i)));
                // Each player must seek after the module is set, to the same frame its reference
                // started from.
                ASSERT_EQ(xmplayer_set_module(handles.back().get(), module), XMPLAYER_OK);
                ASSERT_EQ(xmplayer_seek_frame(handles.back().get(), setupFor(i).startFrame), XMPLAYER_OK);
            }
            // The players hold the module now; the loader's reference goes while they play.
            ASSERT_EQ(xmplayer_module_release(module), XMPLAYER_OK);

            // One stream per player, sized before the threads start, so each thread only appends
            // to its own players' vectors and the outer vector never reallocates.
            std::vector<std::vector<uint8_t>> together(static_cast<size_t>(players));
            // `first` 0 takes the even players and 1 the odd ones; with 8 players the main thread
            // renders 0, 2, 4, 6 and the other 1, 3, 5, 7.
            auto renderHalf = [&](int first) {
                // Chunk by chunk, player after player, so that the players of a thread interleave.
                for (int chunk = 0; chunk < CHUNKS; ++chunk)
                    for (int i = first; i < players; i += 2)
                        renderChunk(handles[static_cast<size_t>(i)].get(), setupFor(i),
                                    together[static_cast<size_t>(i)]);
            };
            std::thread other(renderHalf, 1);
            // The main thread renders its half while the other runs; `join` comes before any
            // comparison reads the streams.
            renderHalf(0);
            other.join();
            // Byte-for-byte equality of the whole stream, per player.
            for (size_t i = 0; i < together.size(); ++i) EXPECT_TRUE(together[i] == alone[i]) << "player " << i;
        }
    }
}

TEST(SharedModule, TheModuleLivesUntilItsLastHolderLetsGo) {
    const std::vector<uint8_t> bytes = finetuneModule();
    const PlayerSetup setup = setupFor(0);
    const std::vector<uint8_t> expected = renderAlone(bytes, setup);

    // Loaded in one step by one player, shared with a second, then replaced in the first.
    PlayerPtr first = makePlayer(setup);
    PlayerPtr second = makePlayer(setup);
    // This load goes into the player, with no module handle of the test's own;
    // `xmplayer_get_module` then gives the module the player holds.
    ASSERT_EQ(xmplayer_load_memory(first.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    xmplayer_module* module = xmplayer_get_module(first.get());
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(xmplayer_set_module(second.get(), module), XMPLAYER_OK);
    const std::vector<uint8_t> other = embeddedSongBytes();
    // Loading another song into `first` drops its hold on the E5x module, leaving `second` as its
    // only holder.
    ASSERT_EQ(xmplayer_load_memory(first.get(), other.data(), other.size(), nullptr), XMPLAYER_OK);
    std::vector<uint8_t> out;
    for (int i = 0; i < CHUNKS; ++i) ASSERT_TRUE(renderChunk(second.get(), setup, out));
    EXPECT_TRUE(out == expected);

    // A module set again on the player that plays it stays alive; unloading and destroying let it go.
    ASSERT_EQ(xmplayer_set_module(second.get(), xmplayer_get_module(second.get())), XMPLAYER_OK);
    out.clear();
    ASSERT_TRUE(renderChunk(second.get(), setup, out));
    // The chunk matches the start of the reference, so setting the module again starts the song
    // over from frame 0.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
    EXPECT_EQ(xmplayer_unload(second.get()), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_get_module(second.get()), nullptr);

    // Retained by the host beyond the players that played it.
    xmplayer_module* kept = loadModule(bytes);
    ASSERT_EQ(xmplayer_module_retain(kept), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_module(second.get(), kept), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_module_release(kept), XMPLAYER_OK);
    second.reset();
    xmplayer_song_info info{};
    EXPECT_EQ(xmplayer_module_get_info(kept, &info), XMPLAYER_OK);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(xmplayer_module_release(kept), XMPLAYER_OK);
}

TEST(SharedModule, AFurtherPlayerCopiesNoSampleData) {
    const std::vector<uint8_t> bytes = embeddedSongBytes();
    const PlayerSetup setup = setupFor(0);
    xmplayer_module* module = loadModule(bytes);
    ASSERT_NE(module, nullptr);
    PlayerPtr loading = makePlayer(setup);
    PlayerPtr sharing = makePlayer(setup);
    // `module` was loaded before this reading, so its data is not in either difference.
    const int64_t beforeLoad = heapLiveBytes();
    ASSERT_EQ(xmplayer_load_memory(loading.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    // Growth from loading into a player: the module's data plus the player's render state.
    const int64_t loadBytes = heapLiveBytes() - beforeLoad;
    const int64_t beforeSet = heapLiveBytes();
    ASSERT_EQ(xmplayer_set_module(sharing.get(), module), XMPLAYER_OK);
    // Growth from setting an already loaded module: render state only, if no sample data is
    // copied.
    const int64_t setBytes = heapLiveBytes() - beforeSet;
    // Both set up the same pull render; the load also holds the module's data, most of the file's size.
    EXPECT_GT(loadBytes - setBytes, static_cast<int64_t>(bytes.size()) / 2);
    EXPECT_EQ(xmplayer_module_release(module), XMPLAYER_OK);
}

TEST(SharedModule, AModuleAloneAnswersAsItsPlayerDoes) {
    for (const auto& [name, bytes] : sharedModules()) {
        SCOPED_TRACE(name);
        xmplayer_module* module = loadModule(bytes);
        ASSERT_NE(module, nullptr);
        // The rate 48000 is the same one passed below to the module's length and subsong queries,
        // so both sides count frames alike.
        PlayerPtr player = makePlayer(PlayerSetup{48000, XMPLAYER_STEREO_NORMAL, XMPLAYER_FORMAT_S16, 0});
        ASSERT_EQ(xmplayer_set_module(player.get(), module), XMPLAYER_OK);

        xmplayer_song_info alone{}, played{};
        ASSERT_EQ(xmplayer_module_get_info(module, &alone), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_get_song_info(player.get(), &played), XMPLAYER_OK);
        // Compares every byte of the two structs, both zero-initialised above.
        EXPECT_EQ(std::memcmp(&alone, &played, sizeof alone), 0);

        xmplayer_song_length lengthAlone{}, lengthPlayed{};
        ASSERT_EQ(xmplayer_module_get_length(module, 48000, &lengthAlone), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_get_song_length(player.get(), &lengthPlayed), XMPLAYER_OK);
        EXPECT_EQ(lengthAlone.frames, lengthPlayed.frames);
        EXPECT_EQ(lengthAlone.loop_frame, lengthPlayed.loop_frame);
        EXPECT_EQ(lengthAlone.rows, lengthPlayed.rows);

        xmplayer_subsong subsAlone[64], subsPlayed[64];
        // The count may exceed the 64 slots, so the loop below stops at the smaller of the two.
        const int32_t count = xmplayer_module_get_subsongs(module, 48000, subsAlone, 64);
        ASSERT_GE(count, 1);
        ASSERT_EQ(xmplayer_get_subsongs(player.get(), subsPlayed, 64), count);
        for (int32_t i = 0; i < std::min(count, 64); ++i) {
            EXPECT_EQ(subsAlone[i].start_order, subsPlayed[i].start_order);
            EXPECT_EQ(subsAlone[i].frames, subsPlayed[i].frames);
        }
        EXPECT_EQ(xmplayer_module_release(module), XMPLAYER_OK);
    }
}

TEST(SharedModule, NullAndForeignHandlesAreRefused) {
    PlayerPtr player = makePlayer(setupFor(0));
    alignas(16) uint8_t zeros[256] = {};
    // A null pointer, a zeroed buffer and a player handle cast to a module: each call below must
    // refuse all three.
    xmplayer_module* foreign[] = {nullptr, reinterpret_cast<xmplayer_module*>(zeros),
                                  reinterpret_cast<xmplayer_module*>(player.get())};
    for (xmplayer_module* module : foreign) {
        xmplayer_song_info info;
        xmplayer_song_length length;
        xmplayer_subsong subsongs[4];
        EXPECT_EQ(xmplayer_module_retain(module), XMPLAYER_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(xmplayer_module_release(module), XMPLAYER_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(xmplayer_set_module(player.get(), module), XMPLAYER_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(xmplayer_module_get_info(module, &info), XMPLAYER_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(xmplayer_module_get_length(module, 44100, &length), XMPLAYER_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(xmplayer_module_get_subsongs(module, 44100, subsongs, 4), XMPLAYER_ERROR_INVALID_ARGUMENT);
    }
    // Good handle, bad arguments; failed loads give no handle.
    const std::vector<uint8_t> bytes = finetuneModule();
    xmplayer_module* module = loadModule(bytes);
    xmplayer_song_length length;
    xmplayer_subsong subsongs[4];
    EXPECT_EQ(xmplayer_set_module(nullptr, module), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_module_get_info(module, nullptr), XMPLAYER_ERROR_INVALID_ARGUMENT);
    // A rate of 7999 is refused even with a good handle.
    EXPECT_EQ(xmplayer_module_get_length(module, 7999, &length), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_module_get_subsongs(module, 44100, nullptr, 4), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_module_get_subsongs(module, 44100, subsongs, -1), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_module_release(module), XMPLAYER_OK);

    // `none` starts non-null, so the check after the failed load shows the load wrote null into
    // it.
    xmplayer_module* none = reinterpret_cast<xmplayer_module*>(zeros);
    xmplayer_load_error error{};
    // Only the first 100 bytes of a valid module, reported as truncated.
    EXPECT_EQ(xmplayer_module_load_memory(bytes.data(), 100, &none, &error), XMPLAYER_ERROR_LOAD);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(error.code, XMPLAYER_LOAD_TRUNCATED);
    EXPECT_EQ(xmplayer_module_load_memory(bytes.data(), bytes.size(), nullptr, &error),
              XMPLAYER_ERROR_INVALID_ARGUMENT);
    // A path that cannot be opened gives `XMPLAYER_LOAD_OPEN`, not a parse error.
    EXPECT_EQ(xmplayer_module_load_path("/nonexistent/x.xm", &none, &error), XMPLAYER_ERROR_LOAD);
    EXPECT_EQ(error.code, XMPLAYER_LOAD_OPEN);
    // Null callbacks are refused before any reading is tried.
    EXPECT_EQ(xmplayer_module_load_callbacks(nullptr, nullptr, &none, &error), XMPLAYER_ERROR_INVALID_ARGUMENT);
}

}  // namespace
