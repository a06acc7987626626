// Level meters: each channel's level follows its volume, not its panning, is 0 for a silent channel, and
// belongs to the block the queries report.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "player/player.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_stream.h"

using namespace xmplayer;

namespace {

struct BlockLevels {
    PositionRecord record;
    std::vector<uint16_t> levels;
};

// Renders `blocks` blocks offline and reads the levels after each.
std::vector<BlockLevels> renderLevels(const XmModule& module, int32_t blocks) {
    Song* song = loadSongFromBytes(buildXm(module));
    EXPECT_NE(song, nullptr);
    std::vector<BlockLevels> result;
    uint16_t none[1];
    EXPECT_EQ(getChannelLevels(song, none, 1), 0);  // nothing renders yet
    EXPECT_TRUE(beginRender(song));
    for (int32_t block = 0; block < blocks; ++block) {
        BlockLevels levels{{}, std::vector<uint16_t>(32, 0xFFFF)};
        EXPECT_TRUE(renderNextBlock(nullptr, &levels.record));
        levels.levels.resize(static_cast<size_t>(getChannelLevels(song, levels.levels.data(), 32)));
        result.push_back(levels);
    }
    stopSong(song);
    EXPECT_EQ(getChannelLevels(song, none, 1), 0);
    freeSong(song);
    return result;
}

}  // namespace

TEST(ChannelLevels, FollowVolumeNotPanning) {
    XmModule module = engineModule(4, 16, 1);
    put(module, 0, 0, 0, cell(49, 1));                    // full volume, centre
    put(module, 0, 0, 2, cell(49, 1, 0x30));              // volume 32
    put(module, 0, 0, 3, cell(49, 1, 0, 0x8, 0x00));      // full volume, hard right
    const std::vector<BlockLevels> blocks = renderLevels(module, 10);
    const BlockLevels& late = blocks.back();  // every ramp is over
    ASSERT_EQ(late.levels.size(), 4u);
    EXPECT_GT(late.levels[0], 10000);  // a square wave of 100/128 at half of the full gain, left plus right
    EXPECT_EQ(late.levels[1], 0);      // no note
    EXPECT_NEAR(late.levels[2], late.levels[0] / 2.0, late.levels[0] * 0.02);
    EXPECT_NEAR(late.levels[3], late.levels[0], late.levels[0] * 0.02);
}

// Volume 0 on row 4 (C00) silences the channel in the blocks after row 4, and only there.
TEST(ChannelLevels, BelongToTheBlockReported) {
    XmModule module = engineModule(1, 16, 1);
    put(module, 0, 0, 0, cell(49, 1));
    put(module, 0, 4, 0, cell(0, 0, 0, 0xC, 0x00));
    const std::vector<BlockLevels> blocks = renderLevels(module, 40);
    for (size_t i = 1; i < blocks.size(); ++i) {
        const int32_t row = blocks[i].record.row, previousRow = blocks[i - 1].record.row;
        ASSERT_EQ(blocks[i].levels.size(), 1u);
        if (row < 4) {
            EXPECT_GT(blocks[i].levels[0], 0) << "block " << i;
        } else if (previousRow >= 4) {
            EXPECT_EQ(blocks[i].levels[0], 0) << "block " << i;
        }
    }
}
