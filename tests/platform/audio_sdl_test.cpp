// The SDL2 backend, through SDL's disk driver, which writes what the callback hands it to a file at the pace
// of a real device: a looping buffer played, stopped and played again from its start, and a player's
// device playback, which must write exactly the frames of the offline render. libSDL2 is loaded only when
// the device first opens. Where SDL2 is not built in, the SDL device fails to open and play reports the
// device error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/thread.h"
#include "tests/support/engine_harness.h"
#include "xmplayer/xmplayer.h"

using namespace xmplayer;

namespace {

namespace fs = std::filesystem;

constexpr AudioFormat STEREO_16{44100, 2, 16, 30};

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// SDL's disk driver writing to `file`; SDL reads both variables when its audio subsystem starts, which
// each device of the backend does.
struct DiskDriver {
    explicit DiskDriver(fs::path path) : file(std::move(path)), driver("SDL_AUDIODRIVER", "disk"),
                                         output("SDL_DISKAUDIOFILE", file.string()) {
        fs::remove(file);
    }
    ~DiskDriver() { fs::remove(file); }

    // The file's frames, as 16-bit stereo pairs.
    std::vector<int16_t> samples() const {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> pcm(bytes.size() / 4 * 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(int16_t));
        return pcm;
    }

    fs::path file;
    ScopedEnv driver;
    ScopedEnv output;
};

// Named after the process too: other builds' tests may run at the same time.
fs::path tempFile(const std::string& name) {
    return fs::path(testing::TempDir()) / ("xmplayer-" + std::to_string(getpid()) + "-" + name);
}

bool silent(const std::vector<int16_t>& pcm, size_t frame) { return pcm[2 * frame] == 0 && pcm[2 * frame + 1] == 0; }

struct PlayerDeleter {
    void operator()(xmplayer_player* player) const { xmplayer_destroy(player); }
};
using PlayerPtr = std::unique_ptr<xmplayer_player, PlayerDeleter>;

PlayerPtr songPlayer(const std::vector<uint8_t>& song, int32_t device, int32_t ringMs = XMPLAYER_RING_MS_DEFAULT) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.device = device;
    settings.ring_ms = ringMs;
    xmplayer_player* player = nullptr;
    EXPECT_EQ(xmplayer_create(&settings, &player), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_load_memory(player, song.data(), song.size(), nullptr), XMPLAYER_OK);
    return PlayerPtr(player);
}

// Whether a libSDL2 is mapped into this process.
bool sdlLoaded() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libSDL2") != std::string::npos) return true;
    return false;
}

std::vector<int16_t> pullRender(xmplayer_player* player, size_t frames) {
    std::vector<int16_t> pcm(frames * 2);
    EXPECT_EQ(xmplayer_render(player, pcm.data(), pcm.size() * sizeof(int16_t), static_cast<int32_t>(frames)),
              static_cast<int32_t>(frames));
    return pcm;
}

}  // namespace

// This program is linked like xmtool and xmplayer. Nothing loads libSDL2 until an SDL device is opened: not
// the start, nor a player set to the SDL device that loads and renders; the device's first open does (the
// disk driver writes to a file, as in the tests below). It must come first: CTest runs each test in a
// process of its own, but the whole program runs them in this order.
TEST(SdlDevice, LibSdlIsLoadedOnlyWhenTheDeviceFirstOpens) {
    ASSERT_FALSE(sdlLoaded()) << "libSDL2 is loaded at the start";
    const std::vector<uint8_t> song = embeddedSongBytes();
    PlayerPtr player = songPlayer(song, XMPLAYER_DEVICE_SDL);
    pullRender(player.get(), 4410);
    EXPECT_FALSE(sdlLoaded()) << "libSDL2 was loaded by a player that did not open the device";
#if XMPLAYER_HAVE_SDL
    DiskDriver disk(tempFile("sdl-first-open.raw"));
    AudioDevice* device = audioOpen(AUDIO_BACKEND_SDL, STEREO_16);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(sdlLoaded());
    audioClose(device);
#endif
}

// A player whose SDL device cannot open (SDL2 not built in, or the disk driver's file cannot be created)
// reports the device error and goes on rendering as before.
TEST(SdlDevice, PlayFailsWithTheDeviceErrorWhenTheDeviceCannotOpen) {
    DiskDriver disk(tempFile("no-such-folder") / "out.raw");
    const std::vector<uint8_t> song = embeddedSongBytes();
    PlayerPtr player = songPlayer(song, XMPLAYER_DEVICE_SDL);
    EXPECT_EQ(xmplayer_play(player.get()), XMPLAYER_ERROR_DEVICE);
    EXPECT_EQ(xmplayer_is_playing(player.get()), 0);
    PlayerPtr fresh = songPlayer(song, XMPLAYER_DEVICE_NULL);
    EXPECT_EQ(pullRender(player.get(), 4410), pullRender(fresh.get(), 4410));
    EXPECT_EQ(audioOpen(AUDIO_BACKEND_SDL, STEREO_16), nullptr);
}

#if XMPLAYER_HAVE_SDL

// A loop of 1000 frames, not a whole number of SDL's buffers, so that callbacks copy across its end: each
// frame holds its index plus one (no frame is silence). Played, stopped and played again, the file holds
// the loop from its frame 0 twice over, with only silence around (a paused device writes silence).
TEST(SdlDevice, PlaysTheLoopFromItsStartAgainAfterAReset) {
    DiskDriver disk(tempFile("sdl-loop.raw"));
    constexpr uint32_t LOOP_FRAMES = 1000;
    std::vector<int16_t> loop(LOOP_FRAMES * 2);
    for (uint32_t frame = 0; frame < LOOP_FRAMES; ++frame) {
        loop[2 * frame] = static_cast<int16_t>(frame + 1);
        loop[2 * frame + 1] = static_cast<int16_t>(-static_cast<int32_t>(frame) - 1);
    }
    AudioBuffer buffer{reinterpret_cast<uint8_t*>(loop.data()), LOOP_FRAMES * 4,
                       AUDIO_BUFFER_BEGIN_LOOP | AUDIO_BUFFER_END_LOOP, 0xFFFFFFFFu};
    AudioDevice* device = audioOpen(AUDIO_BACKEND_SDL, STEREO_16);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(audioPrepare(device, &buffer));
    uint64_t heardFrames[2] = {};
    for (uint64_t& heard : heardFrames) {
        ASSERT_TRUE(audioWrite(device, &buffer));
        uint32_t last = 0;
        const auto start = std::chrono::steady_clock::now();
        while (last < 8 * LOOP_FRAMES * 4 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            sleepMs(5);
            const uint32_t position = audioGetPosition(device);
            EXPECT_GE(position, last);  // never backward
            EXPECT_EQ(position % 4, 0u);
            // The frames the callback took are ahead of what is heard.
            EXPECT_GE(audioTakenFrames(device), position / 4u);
            last = position;
        }
        heard = last / 4u;
        audioReset(device);
        EXPECT_EQ(audioGetPosition(device), 0u);
        EXPECT_EQ(audioTakenFrames(device), 0u);
    }
    EXPECT_TRUE(audioUnprepare(device, &buffer));
    audioClose(device);

    // Runs of the loop: each starts at its frame 0 and goes on frame after frame, round the loop.
    const std::vector<int16_t> pcm = disk.samples();
    std::vector<uint64_t> runs;
    for (size_t frame = 0; frame < pcm.size() / 2; ++frame) {
        if (silent(pcm, frame)) continue;
        const uint64_t index = static_cast<uint16_t>(pcm[2 * frame]) - 1u;
        if (runs.empty() || index != runs.back() % LOOP_FRAMES) {
            ASSERT_EQ(index, 0u) << "frame " << frame << " of the file starts a run elsewhere than the loop's start";
            runs.push_back(0);
        }
        ASSERT_EQ(pcm[2 * frame + 1], static_cast<int16_t>(-static_cast<int32_t>(index) - 1)) << "frame " << frame;
        ++runs.back();
    }
    ASSERT_EQ(runs.size(), 2u);
    for (int play = 0; play < 2; ++play) {
        // Everything heard was written, and at most the callback's next buffers more.
        EXPECT_GE(runs[play], heardFrames[play]) << "play " << play;
        EXPECT_LE(runs[play], heardFrames[play] + 44100 / 2) << "play " << play;
    }
}

// Device playback on the SDL device writes the frames that a pull render of the same player settings gives,
// through a ring of 400 ms that the refill thread rewrites behind the position several times over. The
// file starts with the silence SDL writes while the device waits paused for the ring to be primed, and
// may end with some.
TEST(SdlDevice, PlayerOnTheSdlDeviceWritesTheOfflineRender) {
    DiskDriver disk(tempFile("sdl-song.raw"));
    const std::vector<uint8_t> song = embeddedSongBytes();
    PlayerPtr player = songPlayer(song, XMPLAYER_DEVICE_SDL, 400);
    ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);
    // The file can end short of the position by part of what SDL was handed last (about a hundred frames,
    // seen on a loaded machine): play on one SDL buffer (8192 frames at most) past the 1.5 s it must hold.
    xmplayer_position position{};
    const auto start = std::chrono::steady_clock::now();
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(xmplayer_get_position(player.get(), &position), XMPLAYER_OK);
    } while (position.frame < 66150 + 8192 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20));
    ASSERT_GE(position.frame, 66150) << "the SDL device did not play 1.5 s within 20 s";
    ASSERT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);

    const std::vector<int16_t> written = disk.samples();
    size_t first = 0;
    size_t end = written.size() / 2;
    while (first < end && silent(written, first)) ++first;
    while (end > first && silent(written, end - 1)) --end;
    ASSERT_GE(end - first, 66150u);

    PlayerPtr offline = songPlayer(song, XMPLAYER_DEVICE_NULL);
    const std::vector<int16_t> expected = pullRender(offline.get(), end - first + 4410);
    size_t expectedFirst = 0;
    while (silent(expected, expectedFirst)) ++expectedFirst;
    ASSERT_LT(expectedFirst, 4410u);
    for (size_t frame = 0; frame < end - first; ++frame) {
        const size_t at = first + frame;
        const size_t want = expectedFirst + frame;
        ASSERT_TRUE(written[2 * at] == expected[2 * want] && written[2 * at + 1] == expected[2 * want + 1])
            << "frame " << want << " of the song differs (" << frame << " frames after the first sound)";
    }
}

#endif  // XMPLAYER_HAVE_SDL
