// Channel layers of the C interface: channel volumes and panning offsets, instruments muted, channel fades.
// Each is checked against a render that reaches the same sound another way: an untouched player, a muted
// channel, a module without the muted instrument's notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pull_render.h"
#include "tests/support/xm_builder.h"
#include "xmplayer/xmplayer.h"

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t BLOCK = 884;               // frames of one block at RATE: changes act from a block's start
constexpr int32_t SETTLED = 3 * BLOCK;       // more than a tick and a gain ramp after a change is taken up
constexpr int32_t CHANNELS = 4;

struct PlayerDeleter {
    void operator()(xmplayer_player* player) const { xmplayer_destroy(player); }
};
using PlayerPtr = std::unique_ptr<xmplayer_player, PlayerDeleter>;

PlayerPtr emptyPlayer() {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.device = XMPLAYER_DEVICE_NULL;
    xmplayer_player* player = nullptr;
    EXPECT_EQ(xmplayer_create(&settings, &player), XMPLAYER_OK);
    return PlayerPtr(player);
}

PlayerPtr playerWith(const std::vector<uint8_t>& bytes) {
    PlayerPtr player = emptyPlayer();
    EXPECT_EQ(xmplayer_load_memory(player.get(), bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    return player;
}

// Instrument 1 plays on channels 0 and 1, instrument 2 on channels 2 and 3 (unless left out), a note every
// four rows, with pannings and volumes that differ from channel to channel.
XmInstrument loopedSquare(int16_t amplitude, uint32_t period, uint8_t pan) {
    XmSample sample = squareSample(256, amplitude, period);
    sample.loopLength = 256;
    sample.loopType = 1;
    sample.pan = pan;
    return simpleInstrument(sample);
}

std::vector<uint8_t> layeredSong(bool withInstrumentTwo = true) {
    XmModule module;
    module.channels = CHANNELS;
    module.instruments = {loopedSquare(90, 64, 60), loopedSquare(70, 16, 200)};
    XmPattern pattern;
    pattern.rows = 32;
    for (int row = 0; row < 32; row += 4) {
        const auto note = static_cast<uint8_t>(49 + row / 4);
        setCell(pattern, CHANNELS, row, 0, cell(note, 1));
        setCell(pattern, CHANNELS, row, 1, cell(static_cast<uint8_t>(note + 7), 1, 0x30));
        if (!withInstrumentTwo) continue;
        setCell(pattern, CHANNELS, row, 2, cell(static_cast<uint8_t>(note - 12), 2));
        setCell(pattern, CHANNELS, row + 2, 3, cell(static_cast<uint8_t>(note + 3), 2, 0x28, 0x08, 0xA0));
    }
    module.patterns = {pattern};
    return buildXm(module);
}

// A channel that plays one constant value on a looped sample, at the centre: every step in the output is a
// step in the voice's gains.
std::vector<uint8_t> constantSong() {
    XmModule module;
    module.channels = 1;
    XmSample flat;
    flat.pcm.assign(64, 100);
    flat.loopLength = 64;
    flat.loopType = 1;
    module.instruments = {simpleInstrument(flat)};
    XmPattern pattern;
    pattern.rows = 64;
    setCell(pattern, 1, 0, 0, cell(49, 1));
    module.patterns = {pattern};
    return buildXm(module);
}

std::vector<int16_t> from(const std::vector<int16_t>& pcm, int64_t firstFrame) {
    return std::vector<int16_t>(pcm.begin() + 2 * firstFrame, pcm.end());
}

// Renders `frames` frames in whole blocks, then calls `change`, and so on: every change acts from the block
// after it.
std::vector<int16_t> renderWith(xmplayer_player* player, const std::vector<std::pair<int32_t, std::function<void()>>>& steps,
                                int32_t tail) {
    std::vector<int16_t> out;
    for (const auto& [frames, change] : steps) {
        const std::vector<int16_t> part = render(player, frames, BLOCK);
        out.insert(out.end(), part.begin(), part.end());
        change();
    }
    const std::vector<int16_t> part = render(player, tail, BLOCK);
    out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(ChannelLayers, NeutralValuesLeaveTheOutputAsItIs) {
    const std::vector<uint8_t> song = layeredSong();
    const int32_t frames = 120 * BLOCK;
    PlayerPtr untouched = playerWith(song);
    const std::vector<int16_t> reference = render(untouched.get(), frames, BLOCK);

    // Set to their neutral values from the start: the same bytes throughout.
    PlayerPtr explicitNeutral = playerWith(song);
    for (int32_t channel = 0; channel < CHANNELS; ++channel) {
        ASSERT_EQ(xmplayer_set_channel_volume(explicitNeutral.get(), channel, 1.0), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_channel_panning(explicitNeutral.get(), channel, 0.0), XMPLAYER_OK);
    }
    ASSERT_EQ(xmplayer_mute_instrument(explicitNeutral.get(), 2, 0), XMPLAYER_OK);
    EXPECT_EQ(render(explicitNeutral.get(), frames, BLOCK), reference);

    // Away and back, at once or by fades: the same bytes once the last glide is over.
    xmplayer_player* player = nullptr;
    const std::vector<std::pair<std::string, std::vector<std::pair<int32_t, std::function<void()>>>>> histories = {
        {"volume and panning set back",
         {{10 * BLOCK, [&] { xmplayer_set_channel_volume(player, 1, 0.3); xmplayer_set_channel_panning(player, 2, -0.6); }},
          {20 * BLOCK, [&] { xmplayer_set_channel_volume(player, 1, 1.0); xmplayer_set_channel_panning(player, 2, 0.0); }}}},
        {"faded away and back",
         {{10 * BLOCK, [&] { xmplayer_fade_channels(player, 0xF, 0.1, 0.25); }},
          {30 * BLOCK, [&] { xmplayer_fade_channels(player, 0x5, 1.0, 0.1); xmplayer_fade_channels(player, 0xA, 1.0, 0.0); }}}},
        {"a fade cut short by a volume",
         {{10 * BLOCK, [&] { xmplayer_fade_channels(player, 0x3, 0.0, 2.0); }},
          {10 * BLOCK, [&] { xmplayer_set_channel_volume(player, 0, 1.0); xmplayer_set_channel_volume(player, 1, 1.0); }}}},
        {"an instrument muted and heard again",
         {{10 * BLOCK, [&] { xmplayer_mute_instrument(player, 1, 1); }},
          {10 * BLOCK, [&] { xmplayer_mute_instrument(player, 1, 0); }}}},
    };
    for (const auto& [name, steps] : histories) {
        SCOPED_TRACE(name);
        PlayerPtr owned = playerWith(song);
        player = owned.get();
        int32_t lastChange = 0;
        for (const auto& step : steps) lastChange += step.first;
        const std::vector<int16_t> out = renderWith(player, steps, frames - lastChange);
        ASSERT_EQ(out.size(), reference.size());
        EXPECT_NE(out, reference);
        EXPECT_EQ(from(out, lastChange + 20 * BLOCK), from(reference, lastChange + 20 * BLOCK));
    }
}

TEST(ChannelLayers, VolumeZeroSoundsAsAMutedChannel) {
    const std::vector<uint8_t> song = layeredSong();
    PlayerPtr muted = playerWith(song);
    PlayerPtr silent = playerWith(song);
    ASSERT_EQ(xmplayer_mute_channel(muted.get(), 2, 1), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_channel_volume(silent.get(), 2, 0.0), XMPLAYER_OK);
    EXPECT_EQ(render(silent.get(), 60 * BLOCK, BLOCK), render(muted.get(), 60 * BLOCK, BLOCK));

    // From the middle of the song, once the glide is over.
    ASSERT_EQ(xmplayer_mute_channel(muted.get(), 1, 1), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_channel_volume(silent.get(), 1, 0.0), XMPLAYER_OK);
    const std::vector<int16_t> expected = render(muted.get(), 60 * BLOCK, BLOCK);
    const std::vector<int16_t> out = render(silent.get(), 60 * BLOCK, BLOCK);
    EXPECT_NE(out, expected);
    EXPECT_EQ(from(out, SETTLED), from(expected, SETTLED));
}

TEST(ChannelLayers, AMutedInstrumentSoundsAsItsNotesRemoved) {
    PlayerPtr without = playerWith(layeredSong(false));
    PlayerPtr muted = playerWith(layeredSong());
    ASSERT_EQ(xmplayer_mute_instrument(muted.get(), 2, 1), XMPLAYER_OK);
    EXPECT_EQ(render(muted.get(), 60 * BLOCK, BLOCK), render(without.get(), 60 * BLOCK, BLOCK));

    // From the middle of the song, with notes of it sounding then.
    PlayerPtr later = playerWith(layeredSong());
    render(later.get(), 30 * BLOCK, BLOCK);
    ASSERT_EQ(xmplayer_mute_instrument(later.get(), 2, 1), XMPLAYER_OK);
    const std::vector<int16_t> out = render(later.get(), 60 * BLOCK, BLOCK);
    ASSERT_EQ(xmplayer_seek_frame(without.get(), 30 * BLOCK), XMPLAYER_OK);
    const std::vector<int16_t> expected = render(without.get(), 60 * BLOCK, BLOCK);
    EXPECT_NE(out, expected);
    EXPECT_EQ(from(out, SETTLED), from(expected, SETTLED));
}

TEST(ChannelLayers, AFadeReachesItsVolumeOnTimeAndStays) {
    const std::vector<uint8_t> song = layeredSong();
    // The volume set at once from the start: where the fade must arrive.
    PlayerPtr target = playerWith(song);
    ASSERT_EQ(xmplayer_set_channel_volume(target.get(), 0, 0.25), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_channel_volume(target.get(), 2, 0.25), XMPLAYER_OK);
    const std::vector<int16_t> expected = render(target.get(), 200 * BLOCK, BLOCK);

    PlayerPtr fading = playerWith(song);
    const int32_t start = 10 * BLOCK;
    const int32_t length = RATE;  // one second
    const std::vector<int16_t> out = renderWith(
        fading.get(), {{start, [&] { ASSERT_EQ(xmplayer_fade_channels(fading.get(), 0x5, 0.25, 1.0), XMPLAYER_OK); }}},
        200 * BLOCK - start);
    const int64_t end = start + length;
    // Not there a block before the end; there, to the bit, a tick and a ramp after it, and from then on.
    EXPECT_NE(std::vector<int16_t>(out.begin() + 2 * (end - 2 * BLOCK), out.begin() + 2 * (end - BLOCK)),
              std::vector<int16_t>(expected.begin() + 2 * (end - 2 * BLOCK), expected.begin() + 2 * (end - BLOCK)));
    EXPECT_EQ(from(out, end + SETTLED), from(expected, end + SETTLED));
}

// The loudest step between neighbouring frames of one side, from frame `first` on.
int32_t largestStep(const std::vector<int16_t>& pcm, int32_t side, int64_t first) {
    int32_t largest = 0;
    for (size_t i = 2 * static_cast<size_t>(first) + 2 + side; i < pcm.size(); i += 2)
        largest = std::max(largest, std::abs(pcm[i] - pcm[i - 2]));
    return largest;
}

TEST(ChannelLayers, StepsOfVolumeAndPanningGlide) {
    const std::vector<uint8_t> song = constantSong();
    PlayerPtr player = playerWith(song);
    const std::vector<int16_t> steady = render(player.get(), 10 * BLOCK, BLOCK);
    const int32_t left = steady[2 * (10 * BLOCK - 1)];
    const int32_t right = steady[2 * (10 * BLOCK - 1) + 1];
    ASSERT_GT(left, 1000);
    ASSERT_GT(right, 1000);
    const int32_t ramp = 128 * RATE / 44100;  // the mixer's gain ramp, in frames
    // The level moves by at most its whole change spread over the ramp, give or take rounding.
    const auto allowed = [&](int32_t change) { return change / ramp + 2; };

    ASSERT_EQ(xmplayer_set_channel_volume(player.get(), 0, 0.0), XMPLAYER_OK);
    std::vector<int16_t> out = render(player.get(), 4 * BLOCK, BLOCK);
    EXPECT_LE(largestStep(out, 0, 0), allowed(left));
    EXPECT_LE(largestStep(out, 1, 0), allowed(right));
    EXPECT_EQ(out[out.size() - 2], 0);
    EXPECT_EQ(out.back(), 0);

    ASSERT_EQ(xmplayer_set_channel_volume(player.get(), 0, 1.0), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_set_channel_panning(player.get(), 0, -1.0), XMPLAYER_OK);
    out = render(player.get(), 4 * BLOCK, BLOCK);
    EXPECT_LE(largestStep(out, 0, 0), allowed(left + right));
    EXPECT_LE(largestStep(out, 1, 0), allowed(left + right));
    // Offset -1 puts the centred channel all the way left.
    EXPECT_GT(std::abs(out[out.size() - 2]), std::max(std::abs(left), std::abs(right)));
    EXPECT_EQ(out.back(), 0);
}

TEST(ChannelLayers, ASeekKeepsTheLayersAndALoadClearsThem) {
    const std::vector<uint8_t> song = layeredSong();
    PlayerPtr muted = playerWith(song);
    ASSERT_EQ(xmplayer_mute_channel(muted.get(), 3, 1), XMPLAYER_OK);
    const std::vector<int16_t> expected = render(muted.get(), 40 * BLOCK, BLOCK);

    PlayerPtr player = playerWith(song);
    ASSERT_EQ(xmplayer_fade_channels(player.get(), 0x8, 0.0, 0.1), XMPLAYER_OK);
    render(player.get(), 40 * BLOCK, BLOCK);
    ASSERT_EQ(xmplayer_seek_frame(player.get(), 0), XMPLAYER_OK);
    EXPECT_EQ(render(player.get(), 40 * BLOCK, BLOCK), expected);

    // A fade half way when the song is moved on goes on from there: the frames moved over are not heard.
    const int64_t target = 200 * BLOCK;
    PlayerPtr sought = playerWith(song);
    ASSERT_EQ(xmplayer_fade_channels(sought.get(), 0x3, 0.0, 1.0), XMPLAYER_OK);
    render(sought.get(), 25 * BLOCK, BLOCK);
    ASSERT_EQ(xmplayer_seek_frame(sought.get(), target), XMPLAYER_OK);
    PlayerPtr played = playerWith(song);
    // A seek renders the block it lands in at once: the fade starts with the block after it.
    ASSERT_EQ(xmplayer_seek_frame(played.get(), target - 26 * BLOCK), XMPLAYER_OK);
    ASSERT_EQ(xmplayer_fade_channels(played.get(), 0x3, 0.0, 1.0), XMPLAYER_OK);
    render(played.get(), 26 * BLOCK, BLOCK);
    EXPECT_EQ(from(render(sought.get(), 60 * BLOCK, BLOCK), SETTLED), from(render(played.get(), 60 * BLOCK, BLOCK), SETTLED));

    // Checkpoints a seek leaves while the layers are on hold their gains; back at the neutral values, a seek
    // that restores one plays as a player that never had layers.
    PlayerPtr neutralAgain = playerWith(song);
    for (int32_t channel = 0; channel < CHANNELS; ++channel)
        ASSERT_EQ(xmplayer_set_channel_volume(neutralAgain.get(), channel, 0.3), XMPLAYER_OK);
    render(neutralAgain.get(), BLOCK, BLOCK);
    ASSERT_EQ(xmplayer_seek_seconds(neutralAgain.get(), 20.0), XMPLAYER_OK);
    for (int32_t channel = 0; channel < CHANNELS; ++channel)
        ASSERT_EQ(xmplayer_set_channel_volume(neutralAgain.get(), channel, 1.0), XMPLAYER_OK);
    render(neutralAgain.get(), 2 * BLOCK, BLOCK);
    PlayerPtr never = playerWith(song);
    const int64_t checkpointFrame = 2 * 250 * BLOCK;  // a checkpoint every 250 blocks (about 5 s)
    for (xmplayer_player* each : {neutralAgain.get(), never.get()})
        ASSERT_EQ(xmplayer_seek_frame(each, checkpointFrame), XMPLAYER_OK);
    // Past the glide from the restored gains (128 frames), before the song's next tick would set them.
    EXPECT_EQ(from(render(neutralAgain.get(), 60 * BLOCK, BLOCK), 128), from(render(never.get(), 60 * BLOCK, BLOCK), 128));

    PlayerPtr fresh = playerWith(song);
    ASSERT_EQ(xmplayer_load_memory(player.get(), song.data(), song.size(), nullptr), XMPLAYER_OK);
    EXPECT_EQ(render(player.get(), 40 * BLOCK, BLOCK), render(fresh.get(), 40 * BLOCK, BLOCK));
}

// During device playback the calls come from another thread while the refill thread renders (run under the
// thread sanitizer in its build), and the blocks already in the ring are rendered again: the change is heard
// long before the ring's second of music has played out.
TEST(ChannelLayers, ChangesDuringDevicePlaybackAreHeardSoon) {
    PlayerPtr player = playerWith(layeredSong());
    ASSERT_EQ(xmplayer_play(player.get()), XMPLAYER_OK);
    const auto loudest = [&] {
        uint16_t levels[CHANNELS] = {};
        EXPECT_EQ(xmplayer_get_channel_levels(player.get(), levels, CHANNELS), CHANNELS);
        return *std::max_element(std::begin(levels), std::end(levels));
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GT(loudest(), 0);
    std::thread controller([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(xmplayer_set_channel_panning(player.get(), i % CHANNELS, (i % 3 - 1) * 0.5), XMPLAYER_OK);
            EXPECT_EQ(xmplayer_mute_instrument(player.get(), 1 + i % 2, i % 2), XMPLAYER_OK);
            EXPECT_EQ(xmplayer_fade_channels(player.get(), 0xF, (i % 4) / 4.0, 0.05), XMPLAYER_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int32_t channel = 0; channel < CHANNELS; ++channel)
            EXPECT_EQ(xmplayer_set_channel_volume(player.get(), channel, 0.0), XMPLAYER_OK);
    });
    controller.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(loudest(), 0);
    EXPECT_EQ(xmplayer_stop(player.get()), XMPLAYER_OK);
}

TEST(ChannelLayers, BadArgumentsAreRefusedAndChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    PlayerPtr empty = emptyPlayer();
    EXPECT_EQ(xmplayer_set_channel_volume(nullptr, 0, 1.0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_set_channel_panning(nullptr, 0, 0.0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_mute_instrument(nullptr, 1, 1), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_fade_channels(nullptr, 1, 0.0, 1.0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_set_channel_volume(empty.get(), 0, 1.0), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_set_channel_panning(empty.get(), 0, 0.0), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_mute_instrument(empty.get(), 1, 1), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_fade_channels(empty.get(), 1, 0.0, 1.0), XMPLAYER_ERROR_STATE);

    const std::vector<uint8_t> song = layeredSong();
    PlayerPtr untouched = playerWith(song);
    PlayerPtr player = playerWith(song);
    xmplayer_player* p = player.get();
    const std::vector<std::pair<std::string, std::function<int()>>> refused = {
        {"channel -1", [&] { return xmplayer_set_channel_volume(p, -1, 0.5); }},
        {"channel past the song's", [&] { return xmplayer_set_channel_volume(p, CHANNELS, 0.5); }},
        {"volume above 1", [&] { return xmplayer_set_channel_volume(p, 0, 1.01); }},
        {"volume below 0", [&] { return xmplayer_set_channel_volume(p, 0, -0.01); }},
        {"volume NaN", [&] { return xmplayer_set_channel_volume(p, 0, nan); }},
        {"panning channel past the song's", [&] { return xmplayer_set_channel_panning(p, 31, 0.5); }},
        {"offset below -1", [&] { return xmplayer_set_channel_panning(p, 0, -1.5); }},
        {"offset above 1", [&] { return xmplayer_set_channel_panning(p, 0, 1.5); }},
        {"offset NaN", [&] { return xmplayer_set_channel_panning(p, 0, nan); }},
        {"instrument 0", [&] { return xmplayer_mute_instrument(p, 0, 1); }},
        {"instrument past the song's", [&] { return xmplayer_mute_instrument(p, 3, 1); }},
        {"instrument 129", [&] { return xmplayer_mute_instrument(p, 129, 1); }},
        {"mask past the song's channels", [&] { return xmplayer_fade_channels(p, 0x11, 0.0, 1.0); }},
        {"fade volume above 1", [&] { return xmplayer_fade_channels(p, 1, 2.0, 1.0); }},
        {"fade volume NaN", [&] { return xmplayer_fade_channels(p, 1, nan, 1.0); }},
        {"seconds below 0", [&] { return xmplayer_fade_channels(p, 1, 0.0, -1.0); }},
        {"seconds NaN", [&] { return xmplayer_fade_channels(p, 1, 0.0, nan); }},
        {"seconds infinite", [&] { return xmplayer_fade_channels(p, 1, 0.0, infinity); }},
    };
    for (const auto& [name, call] : refused) EXPECT_EQ(call(), XMPLAYER_ERROR_INVALID_ARGUMENT) << name;
    EXPECT_EQ(render(p, 40 * BLOCK, BLOCK), render(untouched.get(), 40 * BLOCK, BLOCK));
}

}  // namespace
