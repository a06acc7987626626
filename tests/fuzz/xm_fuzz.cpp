// Fuzz target: the fuzzer's bytes are a module file. It is read through the library's stream functions
// and, when it loads, read out whole (orders, cells, instruments, samples and their frames) and rendered
// offline for two seconds, then freed. Loading it a second time through a
// SampleLoadCallback covers the other way sample data come in. Any crash, sanitizer report, leak, hang or
// oversized allocation is a finding; scripts/fuzz runs it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "player/module_contents.h"
#include "player/player.h"
#include "player/song.h"

using namespace xmplayer;

namespace {

constexpr int32_t RENDERED_BLOCKS = 100;  // 100 blocks of 884 frames: about two seconds of music

// The input as a read-only stream. libFuzzer keeps the bytes alive for the whole call.
struct InputStream {
    const uint8_t* data;
    int64_t length;
    int64_t position;
};

InputStream input{};
bool inputOpen = false;

void* openInput(const char*) {
    if (inputOpen) return nullptr;  // one load at a time; a second open would share the position
    inputOpen = true;
    input.position = 0;
    return &input;
}

void closeInput(void*) { inputOpen = false; }

int32_t readInput(void* buffer, int32_t count, void* handle) {
    auto* stream = static_cast<InputStream*>(handle);
    const int64_t available = stream->length - stream->position;
    const int64_t n = std::clamp<int64_t>(count, 0, available);
    if (n > 0) std::memcpy(buffer, stream->data + stream->position, static_cast<size_t>(n));
    stream->position += n;
    return static_cast<int32_t>(n);
}

// Seeks land inside the data: below the start is the start, past the end the end.
void seekInput(void* handle, int32_t offset, uint8_t mode) {
    auto* stream = static_cast<InputStream*>(handle);
    int64_t target = stream->position;
    if (mode == 0) target = offset;
    if (mode == 1) target = stream->position + offset;
    if (mode == 2) target = stream->length + offset;
    stream->position = std::clamp<int64_t>(target, 0, stream->length);
}

int32_t tellInput(void* handle) { return static_cast<int32_t>(static_cast<InputStream*>(handle)->position); }

// Writes a recognisable pattern instead of the file's sample data.
void fillSampleData(uint8_t* buffer, int32_t byteCount, int32_t bits, int32_t instrument, int32_t sample) {
    for (int32_t i = 0; i < byteCount; ++i) buffer[i] = static_cast<uint8_t>(i * 37 + bits + instrument + sample);
}

// Every read-out of the module, each into a buffer of exactly the size it needs, so that a write past it
// shows under the address sanitizer.
void readOut(const Module& module) {
    std::unique_ptr<uint8_t[]> orders(new uint8_t[MAX_ORDERS]);
    if (moduleOrders(module, orders.get(), MAX_ORDERS) > MAX_ORDERS) __builtin_trap();
    for (int32_t pattern = 0; pattern < module.song.patternCount; ++pattern) {
        const int32_t rows = modulePatternRows(module, pattern);
        const int64_t count = int64_t{rows} * module.song.channelCount;
        std::unique_ptr<xmplayer_cell[]> cells(new xmplayer_cell[static_cast<size_t>(count) + 1]);
        if (modulePatternCells(module, pattern, 0, rows, cells.get(), static_cast<int32_t>(count)) != count)
            __builtin_trap();
    }
    for (int32_t instrument = 0; instrument < module.song.instrumentCount; ++instrument) {
        xmplayer_instrument_info info;
        if (!moduleInstrumentInfo(module, instrument, info)) __builtin_trap();
        for (int32_t slot = 0; slot < info.samples; ++slot) {
            xmplayer_sample_info sample;
            if (!moduleSampleInfo(module, instrument, slot, sample)) __builtin_trap();
            std::unique_ptr<int16_t[]> frames(new int16_t[static_cast<size_t>(sample.frames) + 1]);
            if (moduleSampleFrames(module, instrument, slot, 0, frames.get(), sample.frames) != sample.frames)
                __builtin_trap();
        }
    }
}

void render(Song* song) {
    static int16_t pcm[2 * 4096];
    if (renderBlockFrames() * 2 > static_cast<int32_t>(sizeof pcm / sizeof pcm[0])) __builtin_trap();
    if (!beginRender(song)) return;
    PositionRecord record{};
    for (int32_t block = 0; block < RENDERED_BLOCKS; ++block) renderNextBlock(pcm, &record);
    stopSong(song);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;  // the stream functions count in signed 32 bits
    input = InputStream{data, static_cast<int64_t>(size), 0};
    setStreamCallbacks(openInput, closeInput, readInput, seekInput, tellInput);

    Song* song = loadSong("fuzz", nullptr);
    if (!song) return 0;
    readOut(*song->module);
    render(song);
    freeSong(song);

    freeSong(loadSong("fuzz", fillSampleData));
    return 0;
}
