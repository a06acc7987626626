// Plays a module built in memory through the replay engine one tick at a time, without the output ring, so
// that tests can read the channel and voice records after any tick.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "player/mixer.h"
#include "player/player_record.h"
#include "player/sequencer.h"
#include "player/song.h"
#include "tests/support/xm_builder.h"

namespace xmplayer {

// A module of `channels` channels and `patterns` empty patterns of `rows` rows, played once each in order,
// with speed 6, bpm 125, the linear frequency table, and one instrument: a forward-looping 8-bit sample of
// `frames` frames mapped to every note, volume 64, panning 128.
XmModule engineModule(int channels = 4, int rows = 16, int patterns = 1, uint32_t frames = 1000);
// Sets the cell of (row, channel) in pattern `pattern` of the module.
void put(XmModule& module, int pattern, int row, int channel, const XmCell& value);
// Two tunes in one engineModule of 2 channels and four 16-row orders: orders 0 and 1 play tune A and jump
// back to order 0 (B00), orders 2 and 3 play tune B (another note, speed 3) and jump back to order 2 (B02).
// Sub-song 1 starts at order 2.
XmModule twoTunesModule();

// The bytes of every .xm module in $XMPLAYER_CORPUS_DIR (the real modules unpacked by scripts/fetch-corpus),
// sorted by file name; empty when there are none.
std::vector<std::pair<std::string, std::vector<uint8_t>>> corpusModules();
// The bytes of a file (empty when it cannot be read), and of the song embedded in xmplayer
// ($XMPLAYER_SOURCE_DIR/assets/song.xm).
std::vector<uint8_t> fileBytes(const std::string& path);
std::vector<uint8_t> embeddedSongBytes();

// Loads the module on the default player, resets its voice pool and the playback state; frees the song at
// the end.
struct Engine {
    Player& player = defaultPlayer();
    Song* song = nullptr;

    explicit Engine(const XmModule& module);
    explicit Engine(const std::vector<uint8_t>& bytes);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void tick(int count = 1);  // calls songTick `count` times
    // Plays `count` whole rows from a row start and returns the (order, row) that each of them played.
    std::vector<std::pair<int32_t, int32_t>> playRows(int count);
    // Ticks that the row starting now lasts (played through).
    int32_t rowLength();

    Channel& channel(int index) const { return player.channels[index]; }
    Voice& voice(int index) const { return *player.channels[index].voice; }
};

}  // namespace xmplayer
