// Notes played on demand on a player's extra channels: a note must sound exactly as the same note in a
// pattern cell on an empty channel would, from the tick after the call; its release as a key-off in the
// pattern; a full set of channels gives up the oldest note; and bad calls change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/thread.h"
#include "player/device_playback.h"
#include "player/notes_on_demand.h"
#include "player/offline_render.h"
#include "player/player.h"
#include "player/player_record.h"
#include "tests/support/memory_stream.h"
#include "tests/support/pull_render.h"
#include "tests/support/xm_builder.h"
#include "xmplayer/xmplayer.h"

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t BLOCK = 884;         // frames of a block at 44100 Hz
constexpr int32_t TICK = 882;          // frames of a tick at bpm 125 and 44100 Hz
constexpr int32_t SPEED = 6;           // ticks per row
constexpr int32_t ROW = SPEED * TICK;  // frames of a row
constexpr uint8_t NOTE = 49;           // C-4
constexpr uint8_t KEY_OFF = 97;

struct PlayerDeleter {
    void operator()(xmplayer_player* player) const { xmplayer_destroy(player); }
};
using PlayerPtr = std::unique_ptr<xmplayer_player, PlayerDeleter>;

// An instrument with everything that shapes a note over time: a looping sample, a volume envelope with a
// sustain point, a panning envelope, auto-vibrato and a fadeout; the sample's own volume and panning are
// off the defaults so that the offsets to them show.
XmInstrument shapedInstrument() {
    XmSample sample = squareSample(2000, 90, 37);
    sample.loopStart = 100;
    sample.loopLength = 1850;
    sample.loopType = 1;
    sample.volume = 48;
    sample.pan = 100;
    sample.finetune = -20;
    sample.relativeNote = 3;
    XmInstrument instrument = simpleInstrument(sample);
    instrument.volumeEnvelope.points = {{0, 0}, {4, 64}, {10, 40}, {30, 10}};
    instrument.volumeEnvelope.sustain = 2;
    instrument.volumeEnvelope.type = 1 | 2;
    instrument.panEnvelope.points = {{0, 32}, {8, 60}, {20, 4}};
    instrument.panEnvelope.type = 1;
    instrument.vibratoType = 0;
    instrument.vibratoSweep = 8;
    instrument.vibratoDepth = 6;
    instrument.vibratoRate = 20;
    instrument.fadeout = 600;
    return instrument;
}

// Without a volume envelope a key-off cuts the note at once.
XmInstrument plainInstrument(int16_t amplitude, uint32_t period) {
    XmSample sample = squareSample(1000, amplitude, period);
    sample.loopLength = 1000;
    sample.loopType = 1;
    return simpleInstrument(sample);
}

// One pattern of 64 rows holding `cells` (row, cell) on its last channel, and `first` (row, cell) on the
// channel before when given; no cells: a song of silence.
std::vector<uint8_t> moduleWith(const std::vector<std::pair<int, XmCell>>& cells, uint16_t flags = 1,
                                const std::vector<std::pair<int, XmCell>>& first = {}) {
    XmModule module;
    module.channels = first.empty() ? 1 : 2;
    module.flags = flags;
    module.speed = SPEED;
    XmPattern pattern;
    for (const auto& [row, value] : first) setCell(pattern, module.channels, row, 0, value);
    for (const auto& [row, value] : cells) setCell(pattern, module.channels, row, module.channels - 1, value);
    module.patterns.push_back(pattern);
    module.instruments = {shapedInstrument(), plainInstrument(70, 20), plainInstrument(50, 52)};
    return buildXm(module);
}

PlayerPtr playerWith(const std::vector<uint8_t>& bytes, int32_t extraChannels) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.rate = RATE;
    settings.device = XMPLAYER_DEVICE_NULL;
    settings.extra_channels = extraChannels;
    xmplayer_player* player = nullptr;
    EXPECT_EQ(xmplayer_create(&settings, &player), XMPLAYER_OK);
    if (player) {
        EXPECT_EQ(xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    }
    return PlayerPtr(player);
}

// Frames up to the last block boundary before `frame`: a call made there is taken up by the first tick of
// the next block. The tests place their calls so that this tick is the one at `frame`.
int64_t blockBefore(int64_t frame) { return frame / BLOCK * BLOCK; }

bool audible(const std::vector<int16_t>& pcm) {
    return std::any_of(pcm.begin(), pcm.end(), [](int16_t value) { return value != 0; });
}

void append(std::vector<int16_t>& to, const std::vector<int16_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

int32_t playNote(xmplayer_player* player, int32_t instrument, int32_t note, double volume = 1.0,
                 double panning = 0.0) {
    int32_t id = 0;
    EXPECT_EQ(xmplayer_play_note(player, instrument, note, volume, panning, &id), XMPLAYER_OK);
    return id;
}

struct StartCase {
    const char* what;
    int row;         // where the note starts
    double volume;   // the call's
    double panning;
    XmCell cell;     // the pattern cell that starts the same note
    uint16_t flags;  // the frequency table
    std::vector<std::pair<int, XmCell>> song;  // cells of a song channel beside it
};

TEST(NotesOnDemand, ANoteSoundsAsThePatternCellThatStartsIt) {
    const StartCase cases[] = {
        {"at the song's first tick", 0, 1.0, 0.0, cell(NOTE, 1), 1, {}},
        {"on a later row", 9, 1.0, 0.0, cell(NOTE, 1), 1, {}},
        {"with the Amiga table", 3, 1.0, 0.0, cell(NOTE, 1), 0, {}},
        {"at half volume, panned left", 2, 0.5, -0.25, cell(NOTE, 1, 0x10 + 24, 0x08, 36), 1, {}},
        {"silent, panned right past the edge", 0, 0.0, 1.0, cell(NOTE, 1, 0x10, 0x08, 255), 1, {}},
        // A row's first tick takes the song's global volume up whatever the envelopes do.
        {"under global volume changes", 1, 1.0, 0.0, cell(NOTE, 2), 1,
         {{3, cell(0, 0, 0, 0x10, 0x20)}, {5, cell(0, 0, 0, 0x11, 0x03)}, {8, cell(0, 0, 0, 0x10, 0x30)}}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t total = 40 * ROW;
        PlayerPtr reference = playerWith(moduleWith({{c.row, c.cell}}, c.flags, c.song), 0);
        const std::vector<int16_t> expected = render(reference.get(), total);
        EXPECT_EQ(audible(expected), c.volume > 0);

        PlayerPtr player = playerWith(moduleWith({}, c.flags, c.song), 2);
        const int64_t before = c.row == 0 ? 0 : blockBefore(int64_t{c.row} * ROW);
        ASSERT_LT(int64_t{c.row} * ROW - TICK, before) << "no tick may start between the call and the row";
        std::vector<int16_t> got = render(player.get(), before);
        playNote(player.get(), c.cell.instrument, NOTE, c.volume, c.panning);
        append(got, render(player.get(), total - before));
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != expected[i]) {
                ADD_FAILURE() << "first difference at frame " << i / 2 << ": " << got[i] << " vs " << expected[i];
                break;
            }
    }
}

TEST(NotesOnDemand, AReleaseSoundsAsAKeyOffInThePattern) {
    // The shaped instrument's envelope runs on past its sustain and the fadeout ends the note; the plain one
    // is cut at once.
    for (const int instrument : {1, 2}) {
        SCOPED_TRACE(instrument);
        const int releaseRow = 5;
        const int64_t total = 50 * ROW;
        PlayerPtr reference = playerWith(
            moduleWith({{0, cell(NOTE, static_cast<uint8_t>(instrument))}, {releaseRow, cell(KEY_OFF)}}), 0);
        const std::vector<int16_t> expected = render(reference.get(), total);

        PlayerPtr player = playerWith(moduleWith({}), 1);
        const int32_t id = playNote(player.get(), instrument, NOTE);
        const int64_t before = blockBefore(int64_t{releaseRow} * ROW);
        ASSERT_LT(int64_t{releaseRow} * ROW - TICK, before);
        std::vector<int16_t> got = render(player.get(), before);
        EXPECT_EQ(xmplayer_release_note(player.get(), id), XMPLAYER_OK);
        append(got, render(player.get(), total - before));
        EXPECT_TRUE(got == expected);
        // Released and faded out (or cut): releasing it again changes nothing.
        EXPECT_EQ(xmplayer_release_note(player.get(), id), XMPLAYER_OK);
    }
}

// A release in the tick the note starts keys it off on the next tick: without a volume envelope the note
// sounds for one tick, then ramps to silence.
TEST(NotesOnDemand, AReleaseInTheStartingTickActsOnTheNext) {
    PlayerPtr player = playerWith(moduleWith({}), 1);
    const int32_t id = playNote(player.get(), 2, NOTE);
    EXPECT_EQ(xmplayer_release_note(player.get(), id), XMPLAYER_OK);
    const std::vector<int16_t> out = render(player.get(), 10 * BLOCK);
    const int64_t silentFrom = TICK + 128;  // after the next tick's ramp of 128 frames
    EXPECT_TRUE(audible(std::vector<int16_t>(out.begin(), out.begin() + 2 * TICK)));
    EXPECT_FALSE(audible(std::vector<int16_t>(out.begin() + 2 * silentFrom, out.end())));
}

// Three notes on two channels, `gap` blocks apart: the third takes the channel of the first. Whether
// releasing a note is heard tells whether it still has its channel.
std::vector<int16_t> threeNotes(int gap, int releaseWhich) {
    PlayerPtr player = playerWith(moduleWith({}), 2);
    int32_t ids[3] = {};
    std::vector<int16_t> out;
    for (int i = 0; i < 3; ++i) {
        ids[i] = playNote(player.get(), 2 + i % 2, NOTE + 12 * i);
        append(out, render(player.get(), gap * BLOCK));
    }
    if (releaseWhich >= 0) {
        EXPECT_EQ(xmplayer_release_note(player.get(), ids[releaseWhich]), XMPLAYER_OK);
    }
    append(out, render(player.get(), 10 * BLOCK));
    return out;
}

TEST(NotesOnDemand, AFullSetOfChannelsGivesUpTheOldestNote) {
    for (const int gap : {2, 0}) {  // on later ticks, and all three in one tick
        SCOPED_TRACE(gap);
        const std::vector<int16_t> unreleased = threeNotes(gap, -1);
        EXPECT_TRUE(audible(unreleased));
        EXPECT_TRUE(threeNotes(gap, 0) == unreleased) << "the first note lost its channel";
        EXPECT_FALSE(threeNotes(gap, 1) == unreleased) << "the second note still plays";
        EXPECT_FALSE(threeNotes(gap, 2) == unreleased) << "the third note plays";
    }
}

TEST(NotesOnDemand, ExtraChannelsWithoutNotesLeaveTheOutputAsItIs) {
    const std::vector<uint8_t> song =
        moduleWith({{0, cell(NOTE, 1)}, {4, cell(NOTE + 5, 2)}, {9, cell(KEY_OFF)}, {12, cell(NOTE, 3)}});
    PlayerPtr plain = playerWith(song, 0);
    PlayerPtr extra = playerWith(song, 32);
    EXPECT_TRUE(render(plain.get(), 30 * ROW) == render(extra.get(), 30 * ROW));
}

TEST(NotesOnDemand, BadCallsAreRefusedAndChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int32_t id = -5;
    EXPECT_EQ(xmplayer_play_note(nullptr, 1, NOTE, 1.0, 0.0, &id), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_release_note(nullptr, 1), XMPLAYER_ERROR_INVALID_ARGUMENT);

    PlayerPtr none = playerWith(moduleWith({}), 0);
    EXPECT_EQ(xmplayer_play_note(none.get(), 1, NOTE, 1.0, 0.0, &id), XMPLAYER_ERROR_STATE);
    EXPECT_EQ(xmplayer_release_note(none.get(), 1), XMPLAYER_ERROR_STATE);

    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.device = XMPLAYER_DEVICE_NULL;
    settings.extra_channels = 4;
    xmplayer_player* raw = nullptr;
    ASSERT_EQ(xmplayer_create(&settings, &raw), XMPLAYER_OK);
    PlayerPtr songless(raw);
    EXPECT_EQ(xmplayer_play_note(songless.get(), 1, NOTE, 1.0, 0.0, &id), XMPLAYER_ERROR_STATE);

    PlayerPtr player = playerWith(moduleWith({}), 4);
    struct Bad {
        int32_t instrument, note;
        double volume, panning;
    };
    const Bad bad[] = {{0, NOTE, 1, 0},  {4, NOTE, 1, 0},      {1, 0, 1, 0},         {1, 97, 1, 0},
                       {1, NOTE, -0.01, 0}, {1, NOTE, 1.01, 0}, {1, NOTE, nan, 0},    {1, NOTE, 1, -1.01},
                       {1, NOTE, 1, 1.01},  {1, NOTE, 1, nan},  {-1, NOTE, 1, 0}};
    for (const Bad& b : bad) {
        EXPECT_EQ(xmplayer_play_note(player.get(), b.instrument, b.note, b.volume, b.panning, &id),
                  XMPLAYER_ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(id, -5) << "a refused call writes no id";
    EXPECT_EQ(xmplayer_release_note(player.get(), 1), XMPLAYER_ERROR_INVALID_ARGUMENT) << "no id given yet";
    // Nothing was queued: the player sounds as one that was never called.
    PlayerPtr untouched = playerWith(moduleWith({}), 4);
    EXPECT_TRUE(render(player.get(), 4 * BLOCK) == render(untouched.get(), 4 * BLOCK));

    EXPECT_EQ(xmplayer_play_note(player.get(), 3, 96, 0.0, -1.0, nullptr), XMPLAYER_OK);
    EXPECT_EQ(playNote(player.get(), 1, 1), 2) << "ids count from 1, the null id's note too";
    EXPECT_EQ(xmplayer_release_note(player.get(), 2), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_release_note(player.get(), 3), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_release_note(player.get(), 0), XMPLAYER_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(xmplayer_release_note(player.get(), -1), XMPLAYER_ERROR_INVALID_ARGUMENT);
}

// --- Device playback on the null device, with a clock the test moves; each poll of the refill thread
// reads it, so counting the reads tells when the thread has done what a clock change gave it. ---
std::atomic<uint64_t> fakeNowNs{1000000};
std::atomic<uint64_t> clockReads{0};

uint64_t fakeClock() {
    clockReads.fetch_add(1);
    return fakeNowNs.load();
}

void setPlayedFrames(uint64_t frames) { fakeNowNs = 1000000 + (frames * 1000000000ULL + RATE - 1) / RATE; }

void waitForRefill() {
    const uint64_t seen = clockReads.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clockReads.load() < seen + 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the refill thread stopped polling";
        xmplayer::sleepMs(1);
    }
}

// A note asked for while the device plays is heard from the first block the device has not taken, and a
// later re-render (the note's release here) keeps the notes as they were at that block: the ring holds
// what an offline render that made the same calls at those blocks holds.
TEST(NotesOnDemandDevice, AreRenderedAgainFromTheFirstBlockNotTaken) {
    using namespace xmplayer;
    const std::vector<uint8_t> bytes = moduleWith({{0, cell(NOTE, 3)}, {7, cell(NOTE + 7, 3)}});
    Song* song = loadSongFromBytes(bytes);
    Song* offlineSong = loadSongFromBytes(bytes);
    ASSERT_NE(song, nullptr);
    ASSERT_NE(offlineSong, nullptr);
    fakeNowNs = 1000000;
    setNullAudioClock(fakeClock);
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    player->audioBackend = AUDIO_BACKEND_NULL;
    player->rerenderOnControl = true;
    player->extraChannels = 2;
    ASSERT_TRUE(playSong(*player, song));
    const int32_t blockCount = player->blockCount;
    int32_t id = 0;
    const auto atBlock = [&](int32_t block, auto call) {
        setPlayedFrames(uint64_t(block) * BLOCK + 100);
        waitForRefill();
        call();
        player->rerenderRequested = true;
        while (player->rerenderRequested.load()) sleepMs(1);
        waitForRefill();
    };
    atBlock(10, [&] { EXPECT_EQ(queueNoteStart(*player, *song, 1, NOTE, 0.8, 0.2, &id), XMPLAYER_OK); });
    const int32_t playBlock = 30;
    atBlock(playBlock, [&] { EXPECT_EQ(queueNoteRelease(*player, id), XMPLAYER_OK); });

    // The null device takes nothing ahead: the first block not taken is the one after the block heard.
    auto offline = std::make_unique<Player>();
    initPlayer(*offline);
    offline->extraChannels = 2;
    ASSERT_TRUE(beginRender(*offline, offlineSong));
    std::vector<int16_t> block(static_cast<size_t>(BLOCK) * 2);
    bool heard = false;
    for (int32_t device = 0; device < playBlock + blockCount; ++device) {
        if (device == 11) {
            EXPECT_EQ(queueNoteStart(*offline, *offlineSong, 1, NOTE, 0.8, 0.2, &id), XMPLAYER_OK);
        }
        if (device == playBlock + 1) {
            EXPECT_EQ(queueNoteRelease(*offline, id), XMPLAYER_OK);
        }
        ASSERT_TRUE(renderNextBlock(*offline, block.data(), nullptr));
        if (device < playBlock) continue;  // overwritten by the ring's next pass
        const int16_t* ring = player->ringBuffer + static_cast<size_t>(device % blockCount) * BLOCK * 2;
        ASSERT_EQ(std::memcmp(ring, block.data(), block.size() * sizeof(int16_t)), 0) << "device block " << device;
        heard = heard || audible(block);
    }
    EXPECT_TRUE(heard);
    stopSong(*offline);
    stopSong(*player);
    setNullAudioClock(nullptr);
    freeSong(song);
    freeSong(offlineSong);
}

}  // namespace
