// getLoadError: the reason for the last failed load, with the pattern, instrument and sample it lies in and
// where in the stream; cleared by a load that succeeds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/player.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_stream.h"

using namespace xmplayer;

namespace {

// Two instruments, the second with two 8-bit samples of 100 frames, so that failures can lie in either.
XmModule twoInstruments() {
    XmModule module = engineModule(2, 8, 2, 100);
    XmInstrument second = module.instruments[0];
    second.samples.push_back(second.samples[0]);
    module.instruments.push_back(second);
    return module;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

void* openNothing(const char*) { return nullptr; }
void closeNothing(void*) {}
int32_t readNothing(void*, int32_t, void*) { return 0; }
void seekNothing(void*, int32_t, uint8_t) {}
int32_t tellNothing(void*) { return 0; }

}  // namespace

TEST(LoadError, SaysWhatFailedAndWhere) {
    const std::vector<uint8_t> module = buildXm(twoInstruments());
    const size_t size = module.size();
    XmModule many = twoInstruments();
    many.instruments[1].sampleCountField = 17;
    std::vector<uint8_t> signature = module;
    signature[16] = '_';

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        LoadError expected;
    };
    // The second instrument's data are the last 200 bytes, after its two 40-byte sample headers.
    const std::vector<Case> cases = {
        {"signature", signature, {LOAD_ERROR_SIGNATURE, "signature", -1, -1, -1, 0, 0}},
        {"module header", cut(module, 100), {LOAD_ERROR_TRUNCATED, "module header", -1, -1, -1, 60, 0}},
        {"pattern header", cut(module, 340), {LOAD_ERROR_TRUNCATED, "pattern header", 0, -1, -1, 336, 0}},
        {"sample header", cut(module, size - 230), {LOAD_ERROR_TRUNCATED, "sample header", -1, 1, 1, int64_t(size) - 240, 0}},
        {"sample data", cut(module, size - 50), {LOAD_ERROR_TRUNCATED, "sample data", -1, 1, 1, int64_t(size) - 100, 0}},
        {"too many samples", buildXm(many), {LOAD_ERROR_TOO_MANY_SAMPLES, "sample count", -1, 1, -1, 0, 17}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loadSongFromBytes(c.bytes), nullptr) << c.name;
        const LoadError error = getLoadError();
        EXPECT_EQ(error.code, c.expected.code) << c.name;
        EXPECT_STREQ(error.item, c.expected.item) << c.name;
        EXPECT_EQ(error.pattern, c.expected.pattern) << c.name;
        EXPECT_EQ(error.instrument, c.expected.instrument) << c.name;
        EXPECT_EQ(error.sample, c.expected.sample) << c.name;
        if (c.expected.code != LOAD_ERROR_TOO_MANY_SAMPLES) {  // that offset lies inside the instrument header
            EXPECT_EQ(error.offset, c.expected.offset) << c.name;
        }
        EXPECT_EQ(error.value, c.expected.value) << c.name;
    }

    Song* song = loadSongFromBytes(module);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(getLoadError().code, LOAD_ERROR_NONE);
    freeSong(song);
}

TEST(LoadError, StreamThatCannotOpen) {
    setStreamCallbacks(openNothing, closeNothing, readNothing, seekNothing, tellNothing);
    EXPECT_EQ(loadSong("anything", nullptr), nullptr);
    EXPECT_EQ(getLoadError().code, LOAD_ERROR_OPEN);
    setStreamCallbacks(nullptr, closeNothing, readNothing, seekNothing, tellNothing);
    EXPECT_EQ(loadSong("anything", nullptr), nullptr);
    EXPECT_EQ(getLoadError().code, LOAD_ERROR_NO_STREAM);
}
