// xmtool run as a user runs it: its exit status, its messages and the files it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "player/player.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xm_builder.h"

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class Xmtool : public ::testing::Test {
protected:
    std::string folder;
    std::string stderrText;

    void SetUp() override {
        char pattern[] = "/tmp/xmtool_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + quote(folder)).c_str()); }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    // Runs xmtool with the arguments (each quoted) and returns its exit status; stderr lands in stderrText.
    int run(const std::vector<std::string>& arguments) {
        std::string command = quote(std::string(std::getenv("XMPLAYER_BINARY_DIR")) + "/bin/xmtool");
        for (const std::string& argument : arguments) command += " " + quote(argument);
        command += " >" + quote(path("stdout")) + " 2>" + quote(path("stderr"));
        int status = std::system(command.c_str());
        stderrText = readText(path("stderr"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A module with a sound on its first row, so that the rendered bytes are not all zero.
std::vector<uint8_t> toneModule() {
    XmModule module;
    module.channels = 2;
    XmPattern pattern;
    pattern.rows = 16;
    setCell(pattern, 2, 0, 0, cell(49, 1));
    setCell(pattern, 2, 4, 1, cell(56, 1));
    module.patterns.push_back(pattern);
    XmSample wave = squareSample(128, 90, 16);
    wave.loopType = 1;
    wave.loopLength = 128;
    module.instruments.push_back(simpleInstrument(wave));
    return buildXm(module);
}

}  // namespace

TEST_F(Xmtool, UsageErrorsExitWith2) {
    writeBytes(path("song.xm"), toneModule());
    const std::string song = path("song.xm"), out = path("out.raw");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"play"},
        {"render"},
        {"render", song, "-o", out},
        {"render", song, "--seconds", "1"},
        {"render", song, "--seconds", "abc", "-o", out},
        {"render", song, "--seconds", "0", "-o", out},
        {"render", song, "--seconds", "nan", "-o", out},
        {"render", song, "--seconds", "1", "-o"},
        {"render", song, "--seconds", "1", "-o", out, "--wav"},
        {"render", song, song, "--seconds", "1", "-o", out},
    };
    for (const auto& arguments : cases) {
        std::string shown;
        for (const auto& argument : arguments) shown += argument + " ";
        EXPECT_EQ(run(arguments), 2) << shown;
        EXPECT_NE(stderrText.find("usage: xmtool render"), std::string::npos) << shown;
    }
}

TEST_F(Xmtool, FileErrorsNameTheFileAndExitWith1) {
    writeBytes(path("song.xm"), toneModule());
    writeBytes(path("junk.xm"), std::vector<uint8_t>(300, 'x'));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"render", path("missing.xm"), "--seconds", "1", "-o", path("a.raw")},
         path("missing.xm") + ": cannot read: No such file or directory"},
        {{"render", folder, "--seconds", "1", "-o", path("a.raw")}, folder + ": cannot read"},
        {{"render", path("junk.xm"), "--seconds", "1", "-o", path("a.raw")}, path("junk.xm") + ": not a valid XM module"},
        {{"render", path("song.xm"), "--seconds", "1", "-o", path("no/a.raw")}, path("no/a.raw") + ": cannot write"},
        {{"render", path("song.xm"), "--seconds", "1", "-o", path("a.raw"), "--timeline", path("no/t.csv")},
         path("no/t.csv") + ": cannot write"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.arguments), 1) << c.message;
        EXPECT_NE(stderrText.find("xmtool: " + c.message), std::string::npos) << stderrText;
    }
}

// The raw file holds exactly the frames of the offline renderer, little-endian, and the timeline one line
// per block with its record.
TEST_F(Xmtool, RenderWritesTheFramesAndTheTimeline) {
    const std::vector<uint8_t> module = toneModule();
    writeBytes(path("song.xm"), module);
    ASSERT_EQ(run({"render", path("song.xm"), "--seconds", "0.5", "--raw", "-o", path("out.raw"), "--timeline",
                   path("out.csv")}),
              0)
        << stderrText;

    const int32_t frames = 22050, blocks = 25;  // 22050 / 884 = 24.9
    Song* song = loadSongFromBytes(module);
    ASSERT_NE(song, nullptr);
    std::vector<int16_t> pcm(frames * 2);
    std::vector<PositionRecord> records(blocks);
    ASSERT_EQ(renderSong(song, pcm.data(), frames, records.data(), blocks), blocks);
    freeSong(song);

    std::string raw = readText(path("out.raw"));
    ASSERT_EQ(raw.size(), size_t{frames} * 4);
    std::string expectedRaw;
    for (int16_t value : pcm) {
        expectedRaw += static_cast<char>(static_cast<uint16_t>(value) & 0xFF);
        expectedRaw += static_cast<char>(static_cast<uint16_t>(value) >> 8);
    }
    EXPECT_TRUE(raw == expectedRaw);
    EXPECT_NE(raw.find_first_not_of('\0'), std::string::npos);

    std::ostringstream timeline;
    timeline << "block,order,row,time_ms\n";
    for (int i = 0; i < blocks; ++i)
        timeline << i << "," << int{records[i].order} << "," << int{records[i].row} << "," << records[i].timeMs << "\n";
    EXPECT_EQ(readText(path("out.csv")), timeline.str());
}
