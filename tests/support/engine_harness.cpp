/*
 * Builds small test modules and reads song files, then plays them through an Engine that owns a
 * loaded song and advances its player one tick at a time. engineModule creates patterns that play
 * in sequence with one looping square-wave instrument, and put writes single cells into them. The
 * file helpers take their folders from environment variables and return empty results when a
 * variable is unset. The Engine constructor loads the song, sizes the player, resets the voices,
 * attaches the song and then resets playback, in that order.
 */
#include "tests/support/engine_harness.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "player/block_renderer.h"
#include "player/player.h"
#include "tests/support/memory_stream.h"

namespace xmplayer {

// Pattern i gets order entry i, so the orders play patterns 0 through patterns-1 in turn; the
// sample loops over all its frames so that notes sustain.
XmModule engineModule(int channels, int rows, int patterns, uint32_t frames) {
    XmModule module;
    module.channels = static_cast<int16_t>(channels);
    module.orders.clear();
    for (int i = 0; i < patterns; ++i) {
        XmPattern pattern;
        pattern.rows = static_cast<uint16_t>(rows);
        module.patterns.push_back(pattern);
        module.orders.push_back(static_cast<uint8_t>(i));
    }
    XmSample sample = squareSample(frames, 100, 50);
    sample.loopType = 1;
    sample.loopStart = 0;
    sample.loopLength = frames;
    module.instruments.push_back(simpleInstrument(sample));
    return module;
}

void put(XmModule& module, int pattern, int row, int channel, const XmCell& value) {
    setCell(module.patterns[static_cast<size_t>(pattern)], module.channels, row, channel, value);
}

XmModule twoTunesModule() {
    XmModule module = engineModule(2, 16, 4);
    module.orders = {0, 1, 2, 3};
    put(module, 0, 0, 0, cell(49, 1, 0x40));
    // B00 on the last row of pattern 1 jumps back to order 0, so the first tune loops over orders
    // 0-1, and B02 below loops the second tune over orders 2-3.
    put(module, 1, 15, 1, cell(0, 0, 0, 0x0B, 0));  // B00
    put(module, 2, 0, 0, cell(61, 1, 0x40, 0x0F, 3));
    put(module, 3, 15, 1, cell(0, 0, 0, 0x0B, 2));  // B02
    return module;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A path that cannot be opened gives an empty vector, not an exception.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::vector<uint8_t> embeddedSongBytes() {
    const char* source = std::getenv("XMPLAYER_SOURCE_DIR");
    return source ? fileBytes(std::string(source) + "/assets/song.xm") : std::vector<uint8_t>{};
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> corpusModules() {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules;
    const char* folder = std::getenv("XMPLAYER_CORPUS_DIR");
    std::error_code error;
    // Filesystem errors go into error instead of being thrown.
    if (folder == nullptr || !fs::is_directory(folder, error)) return modules;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".xm") continue;
        modules.emplace_back(entry.path().filename().string(), fileBytes(entry.path().string()));
    }
    // Sorting by file name makes the corpus order independent of directory iteration order.
    std::sort(modules.begin(), modules.end());
    return modules;
}

Engine::Engine(const XmModule& module) : Engine(buildXm(module)) {}

Engine::Engine(const std::vector<uint8_t>& bytes) {
    song = loadSongFromBytes(bytes);
    if (song == nullptr) throw std::runtime_error("the test module did not load");
    computeDerivedSizes(player);
    resetVoicePool(player.voices);
    player.song = song;
    resetPlaybackState(player);
}

// Detaching first leaves the player without a pointer to freed memory.
Engine::~Engine() {
    player.song = nullptr;
    freeSong(song);
}

void Engine::tick(int count) {
    for (int i = 0; i < count; ++i) songTick(player);
}

// Records the position after each row's first tick, then finishes the row so that the next call
// starts at a row boundary.
std::vector<std::pair<int32_t, int32_t>> Engine::playRows(int count) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (int i = 0; i < count; ++i) {
        songTick(player);
        rows.emplace_back(song->order, song->row);
        while (song->tick != 0) songTick(player);
    }
    return rows;
}

// Called at a row start, this returns the current speed; at speed 3 the tick wraps to 0 after
// three ticks, so it returns 3.
int32_t Engine::rowLength() {
    int32_t ticks = 0;
    do {
        songTick(player);
        ++ticks;
    } while (song->tick != 0);
    return ticks;
}

}  // namespace xmplayer
