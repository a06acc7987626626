// The front end's stream functions over the embedded song, and the resource lookups beneath them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "app/resource_stream.h"
#include "platform/resource.h"

using namespace xmplayer;

namespace {

// Checks the memory stream functions against a table of single calls, then an empty stream, then
// the registered-resource lookups and resourceOpen. Each table case builds a fresh stream over
// bytes 1..100 standing at its start position, makes one read or one seek, and checks the count
// delivered, the buffer contents and the position afterwards. Lookups and resourceOpen find only
// what registerResource has added, so each of those tests registers its data first.
constexpr int32_t streamLength = 100;

struct StreamBytes {
    std::vector<uint8_t> bytes;
    StreamBytes() : bytes(streamLength) {
        // Byte i holds i + 1, so a read from position p delivers p + 1, p + 2 and so on. No byte
        // equals 0xEE, which lets the buffer filler show any byte the read never wrote.
        for (int32_t i = 0; i < streamLength; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    }
};

// What one call does to a stream of 100 bytes (values 1..100) standing at `start`.
struct StreamCase {
    const char* name;
    int32_t start;
    bool isRead;  // read `count` bytes, or seek by `offset` with `mode`
    int32_t count;
    int32_t offset;
    // The table uses 0 for from the start, 1 for forward from the current position, 2 for from the
    // end, and 3 as an unknown mode.
    uint8_t mode;
    int32_t expectedResult;  // bytes delivered by a read
    int32_t expectedPosition;
};

// For example, ReadPastEndDeliversTheRest starts at 96 and asks for 10, gets 4 (bytes 97..100) and
// ends at 100. SeekFromEndBackward goes to 100 - 10 = 90.
const StreamCase streamCases[] = {
    {"ReadPastEndDeliversTheRest", 96, true, 10, 0, 0, 4, 100},
    {"ReadAtEndDeliversNothing", 100, true, 10, 0, 0, 0, 100},
    {"ReadOfExactlyTheRest", 90, true, 10, 0, 0, 10, 100},
    {"ReadInsideTheData", 10, true, 5, 0, 0, 5, 15},
    {"ReadOfZeroBytes", 10, true, 0, 0, 0, 0, 10},
    {"ReadOfNegativeCountDeliversNothing", 10, true, -5, 0, 0, 0, 10},
    {"ReadOfHugeCountDoesNotWrap", 50, true, INT32_MAX, 0, 0, 50, 100},
    {"SeekFromEndByZeroGoesToEnd", 10, false, 0, 0, 2, 0, 100},
    {"SeekFromEndBackward", 10, false, 0, -10, 2, 0, 90},
    {"SeekFromEndBeyondEndStaysAtEnd", 10, false, 0, 5, 2, 0, 100},
    {"SeekFromStartBeyondEndStaysAtEnd", 10, false, 0, 150, 0, 0, 100},
    {"SeekFromStart", 60, false, 0, 7, 0, 0, 7},
    {"SeekForward", 10, false, 0, 23, 1, 0, 33},
    {"SeekForwardHugeDoesNotWrap", 50, false, 0, INT32_MAX, 1, 0, 100},
    {"SeekWithUnknownModeStaysPut", 10, false, 0, 5, 3, 0, 10},
    {"SeekBeforeStartClampsToZero", 10, false, 0, -5, 0, 0, 0},
    {"SeekBackwardPastStartClampsToZero", 10, false, 0, -20, 1, 0, 0},
    {"SeekFromEndFarBackClampsToZero", 10, false, 0, INT32_MIN, 2, 0, 0},
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ResourceStreamCases : public testing::TestWithParam<StreamCase> {};

TEST_P(ResourceStreamCases, ClampsToTheResource) {
    const StreamCase& c = GetParam();
    StreamBytes source;
    // The stream is built from the length, the start position and the data pointer, in that order.
    MemoryStream stream{streamLength, c.start, source.bytes.data()};
    // The buffer of 128 bytes is larger than any count delivered in the table, so a read that
    // writes too far would change a 0xEE byte and be caught.
    std::vector<uint8_t> buffer(128, 0xEE);

    if (c.isRead) {
        EXPECT_EQ(resourceRead(buffer.data(), c.count, &stream), c.expectedResult);
        for (int32_t i = 0; i < static_cast<int32_t>(buffer.size()); ++i) {
            // With start 96 and 4 bytes delivered, buffer[0..3] must be 97..100, and every byte
            // from buffer[4] on must still be 0xEE.
            const uint8_t expected = i < c.expectedResult ? static_cast<uint8_t>(c.start + i + 1) : 0xEE;
            ASSERT_EQ(buffer[i], expected) << "byte " << i;
        }
    } else {
        resourceSeek(&stream, c.offset, c.mode);
    }
    EXPECT_EQ(resourceTell(&stream), c.expectedPosition);
    // Neither a read nor a seek may change the stream's length.
    EXPECT_EQ(stream.length, streamLength);
}

INSTANTIATE_TEST_SUITE_P(Table, ResourceStreamCases, testing::ValuesIn(streamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A missing resource opens as length 0 with no data: every read delivers nothing and touches no memory.
TEST(ResourceStream, EmptyStreamReadsNothing) {
    MemoryStream stream{0, 0, nullptr};
    uint8_t buffer[4] = {7, 7, 7, 7};
    EXPECT_EQ(resourceRead(buffer, 4, &stream), 0);
    resourceSeek(&stream, 10, 0);
    EXPECT_EQ(resourceTell(&stream), 0);
    resourceSeek(&stream, 0, 2);
    EXPECT_EQ(resourceTell(&stream), 0);
    // The first byte is still 7, which shows the read wrote nothing.
    EXPECT_EQ(buffer[0], 7);
}

// The lookups: the null module is the program's own image, names compare without regard to case, and a
// missing resource gives null, null, null and 0.
TEST(ResourceLookup, FindsRegisteredDataAndNothingElse) {
    static const uint8_t bytes[] = {'d', 'a', 't', 'a'};
    ASSERT_TRUE(registerResource("LOOKUP", "BIN", bytes, sizeof bytes));

    const EmbeddedResource* found = findResource(nullptr, "lookup", "bin");
    ASSERT_NE(found, nullptr);
    // The data comes back as the registered array itself: the test compares pointers, so this is
    // the same address, not a copy.
    EXPECT_EQ(lockResource(loadResource(nullptr, found)), bytes);
    EXPECT_EQ(sizeofResource(nullptr, found), sizeof bytes);

    EXPECT_EQ(findResource(nullptr, "LOOKUP", "XM"), nullptr);
    // A longer name does not match, so names must match in full.
    EXPECT_EQ(findResource(nullptr, "LOOKUPS", "BIN"), nullptr);
    const EmbeddedResource* missing = findResource(nullptr, "MISSING", "BIN");
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(loadResource(nullptr, missing), nullptr);
    EXPECT_EQ(lockResource(loadResource(nullptr, missing)), nullptr);
    EXPECT_EQ(sizeofResource(nullptr, missing), 0u);

    // A module pointer other than null, here made from the address of the local `found`, finds
    // nothing and gives size 0, even for a resource that was found.
    auto* otherModule = reinterpret_cast<ResourceModule*>(&found);
    EXPECT_EQ(findResource(otherModule, "LOOKUP", "BIN"), nullptr);
    EXPECT_EQ(sizeofResource(otherModule, found), 0u);
}

// resourceOpen ignores the name and always serves "XMFILE" of type "XM" from the start.
TEST(ResourceStream, OpenServesTheSongResourceWhateverTheName) {
    static const uint8_t song[] = "Extended Module: song bytes";
    ASSERT_TRUE(registerResource("XMFILE", "XM", song, sizeof song));

    for (const char* name : {"XMFILE", "", "other"}) {
        SCOPED_TRACE(name);
        void* handle = resourceOpen(name);
        ASSERT_NE(handle, nullptr);
        const auto* stream = static_cast<const MemoryStream*>(handle);
        EXPECT_EQ(stream->data, song);
        EXPECT_EQ(stream->length, static_cast<int32_t>(sizeof song));
        EXPECT_EQ(resourceTell(handle), 0);

        // The seventeenth byte stays zero, so the 16 bytes read form a terminated string for
        // EXPECT_STREQ.
        char head[17] = {};
        EXPECT_EQ(resourceRead(head, 16, handle), 16);
        EXPECT_STREQ(head, "Extended Module:");
        // Each name gets its own handle, and that handle is closed before the next open, which
        // again starts at position 0.
        resourceClose(handle);
    }
}

}  // namespace
