// The library's stream table and its wrappers: a table is complete or empty, and the wrappers pass the
// host's handle and arguments through unchanged, in the host's argument order.
#include "player/stream.h"

#include <gtest/gtest.h>

#include <string>

using namespace xmplayer;

namespace {

// A host that records the last call of each kind.
struct HostLog {
    // The address of this field is the handle every successful host open returns, so tests compare
    // the handles the wrappers pass on against it.
    int handleStorage = 0;
    // When set, hostOpen reports failure by returning no handle.
    bool openReturnsNull = false;
    std::string openedName;
    void* closedHandle = nullptr;
    int closeCalls = 0;
    void* readBuffer = nullptr;
    int32_t readCount = 0;
    void* readHandle = nullptr;
    int32_t readResult = 0;
    void* seekHandle = nullptr;
    int32_t seekOffset = 0;
    uint8_t seekMode = 0xEE;
    int seekCalls = 0;
    void* tellHandle = nullptr;
    int32_t tellResult = 0;
};
// One global log, because the host functions get no context pointer of their own; SetUp resets it
// before each test.
HostLog host;

void* hostOpen(const char* name) {
    host.openedName = name;
    return host.openReturnsNull ? nullptr : &host.handleStorage;
}
void hostClose(void* handle) {
    host.closedHandle = handle;
    ++host.closeCalls;
}
int32_t hostRead(void* buffer, int32_t count, void* handle) {
    host.readBuffer = buffer;
    host.readCount = count;
    host.readHandle = handle;
    return host.readResult;
}
void hostSeek(void* handle, int32_t offset, uint8_t mode) {
    host.seekHandle = handle;
    host.seekOffset = offset;
    host.seekMode = mode;
    ++host.seekCalls;
}
int32_t hostTell(void* handle) {
    host.tellHandle = handle;
    return host.tellResult;
}

// Installs all five host functions, which makes the table complete.
void installHost() { setStreamCallbacks(hostOpen, hostClose, hostRead, hostSeek, hostTell); }

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = HostLog{};
        installHost();
    }
    // Empties the table after each test, so no later test finds this host still installed.
    void TearDown() override { setStreamCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr); }
};

TEST_F(StreamTest, AnyNullMemberEmptiesTheWholeTable) {
    // Each round nulls exactly one of the five slots, 0 for open through 4 for tell, after
    // reinstalling the full table so the previous round's empty table does not decide the result.
    for (int missing = 0; missing < 5; ++missing) {
        SCOPED_TRACE(missing);
        installHost();
        ASSERT_TRUE(streamCallbacksInstalled());
        setStreamCallbacks(missing == 0 ? nullptr : hostOpen, missing == 1 ? nullptr : hostClose,
                           missing == 2 ? nullptr : hostRead, missing == 3 ? nullptr : hostSeek,
                           missing == 4 ? nullptr : hostTell);
        EXPECT_FALSE(streamCallbacksInstalled());
        // Nothing of the old table survives: opening calls no host function.
        host.openedName.clear();
        EXPECT_EQ(streamOpen("song"), nullptr);
        EXPECT_TRUE(host.openedName.empty());
    }
}

TEST_F(StreamTest, OpenPassesTheNameAndKeepsTheHandle) {
    // The name goes to the host unchanged, and the record keeps whatever handle the host returned.
    SongStream* stream = streamOpen("XMFILE");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(host.openedName, "XMFILE");
    EXPECT_EQ(stream->handle, &host.handleStorage);
    streamClose(stream);
    EXPECT_EQ(host.closeCalls, 1);
    EXPECT_EQ(host.closedHandle, &host.handleStorage);
}

TEST_F(StreamTest, OpenFailsWhenTheHostGivesNoHandle) {
    host.openReturnsNull = true;
    EXPECT_EQ(streamOpen(""), nullptr);  // the record is released: the leak checker would see it
    // The empty name still reaches the host; the null handle, not the name, makes the open fail.
    EXPECT_EQ(host.openedName, "");
    EXPECT_EQ(host.closeCalls, 0);
}

TEST_F(StreamTest, WrappersPassArgumentsAndResultsThroughUnchanged) {
    SongStream* stream = streamOpen("song");
    ASSERT_NE(stream, nullptr);
    char buffer[16];

    host.readResult = 7;  // fewer than asked: the wrapper does not judge the count
    // The wrapper takes buffer, count and stream and hands the host the stream's handle last, the
    // order hostRead expects.
    EXPECT_EQ(streamRead(buffer, 10, stream), 7);
    EXPECT_EQ(host.readBuffer, buffer);
    EXPECT_EQ(host.readCount, 10);
    EXPECT_EQ(host.readHandle, &host.handleStorage);

    // Seek hands the handle first, then the offset and mode unchanged; the negative offset shows
    // the sign survives.
    streamSeek(stream, -23, SEEK_FROM_END);
    EXPECT_EQ(host.seekHandle, &host.handleStorage);
    EXPECT_EQ(host.seekOffset, -23);
    EXPECT_EQ(host.seekMode, SEEK_FROM_END);

    host.tellResult = 1234567;
    EXPECT_EQ(streamTell(stream), 1234567);
    EXPECT_EQ(host.tellHandle, &host.handleStorage);
    streamClose(stream);
}

TEST_F(StreamTest, NullStreamReadsNothingAndCallsNoHostFunction) {
    char buffer[4] = {1, 2, 3, 4};
    host.readResult = 4;
    host.tellResult = 99;
    // The host was primed to return 4 and 99, so results of 0 show it was never reached.
    EXPECT_EQ(streamRead(buffer, 4, nullptr), 0);
    EXPECT_EQ(streamTell(nullptr), 0);
    streamSeek(nullptr, 5, SEEK_FROM_START);
    streamClose(nullptr);
    EXPECT_EQ(host.readBuffer, nullptr);
    EXPECT_EQ(host.tellHandle, nullptr);
    EXPECT_EQ(host.seekCalls, 0);
    EXPECT_EQ(host.closeCalls, 0);
}

TEST_F(StreamTest, StreamOutlivingItsTableReadsNothing) {
    SongStream* stream = streamOpen("song");
    ASSERT_NE(stream, nullptr);
    // Empties the table while a stream is still open; the wrappers then have no host to call.
    setStreamCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    char buffer[4];
    host.readResult = 4;
    EXPECT_EQ(streamRead(buffer, 4, stream), 0);
    EXPECT_EQ(streamTell(stream), 0);
    streamSeek(stream, 1, SEEK_FROM_CURRENT);
    streamClose(stream);  // releases the record without a host to call
    EXPECT_EQ(host.readBuffer, nullptr);
    EXPECT_EQ(host.seekCalls, 0);
    EXPECT_EQ(host.closeCalls, 0);
}

}  // namespace
