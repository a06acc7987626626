// xmtool run as a user runs it: its exit status, its messages and the files it writes, checked against the
// library's offline renderer, its song length and the modules' own headers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "player/player.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xm_builder.h"
#include "xmplayer/xmplayer.h"

// libsndfile, where the build links it for this test, reads the tags back.
#if XMTOOL_TEST_READS_TAGS
#include <sndfile.h>
#endif

using namespace xmplayer;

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

std::string xmtoolPath() { return std::string(std::getenv("XMPLAYER_BINARY_DIR")) + "/bin/xmtool"; }

// Little-endian PCM bytes of 16-bit values, as the raw output and the WAV data hold them.
std::string pcmBytes(const std::vector<int16_t>& pcm) {
    std::string bytes;
    for (int16_t value : pcm) {
        bytes += static_cast<char>(static_cast<uint16_t>(value) & 0xFF);
        bytes += static_cast<char>(static_cast<uint16_t>(value) >> 8);
    }
    return bytes;
}

uint32_t u32At(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
    return value;
}

uint16_t u16At(const std::string& bytes, size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

// The module and its offline render, through the library. The offline renderer's stereo image is the
// console player's, which xmtool gives with --stereo reversed; xmtool's default is its mirror image.
struct Reference {
    SongLength length{};
    std::vector<int16_t> pcm;
    std::vector<PositionRecord> records;

    std::vector<int16_t> mirrored() const {
        std::vector<int16_t> swapped(pcm.size());
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            swapped[i] = pcm[i + 1];
            swapped[i + 1] = pcm[i];
        }
        return swapped;
    }
};

// Renders `frames` frames (one pass when negative) of the module with the library.
Reference renderReference(const std::vector<uint8_t>& module, int64_t frames) {
    Reference reference;
    Song* song = loadSongFromBytes(module);
    EXPECT_NE(song, nullptr);
    if (!song) return reference;
    EXPECT_TRUE(getSongLength(song, &reference.length));
    if (frames < 0) frames = reference.length.frames;
    const int32_t blocks = static_cast<int32_t>((frames + renderBlockFrames() - 1) / renderBlockFrames());
    reference.pcm.resize(static_cast<size_t>(frames) * 2);
    reference.records.resize(static_cast<size_t>(blocks));
    EXPECT_EQ(renderSong(song, reference.pcm.data(), static_cast<int32_t>(frames), reference.records.data(), blocks),
              blocks);
    freeSong(song);
    return reference;
}

// A two-channel module of 16 rows with a sound on its first rows, so that renders are not all zero.
XmModule toneModuleRecord() {
    XmModule module;
    module.name = "tone test";
    module.tracker = "xmtool test";
    module.channels = 2;
    XmPattern pattern;
    pattern.rows = 16;
    setCell(pattern, 2, 0, 0, cell(49, 1));
    setCell(pattern, 2, 4, 1, cell(56, 2));
    module.patterns.push_back(pattern);
    XmSample wave = squareSample(128, 90, 16);
    wave.name = "square";
    wave.loopType = 1;
    wave.loopLength = 128;
    XmSample bell = squareSample(300, 2000, 30, true);
    bell.name = "bell";
    bell.loopType = 2;
    bell.loopStart = 100;
    bell.loopLength = 200;
    module.instruments.push_back(simpleInstrument(wave));
    module.instruments.back().name = "lead";
    module.instruments.push_back(simpleInstrument(bell));
    module.instruments.back().name = "chime";
    return module;
}

std::vector<uint8_t> toneModule() { return buildXm(toneModuleRecord()); }

// One channel, one note of a sample whose own panning byte is 0 (fully left) and no panning effects.
std::vector<uint8_t> leftModule() {
    XmModule module;
    module.name = "left";
    module.channels = 1;
    XmPattern pattern;
    pattern.rows = 16;
    setCell(pattern, 1, 0, 0, cell(49, 1));
    module.patterns.push_back(pattern);
    XmSample wave = squareSample(128, 90, 16);
    wave.loopType = 1;
    wave.loopLength = 128;
    wave.pan = 0;
    module.instruments.push_back(simpleInstrument(wave));
    return buildXm(module);
}

// The sum of |value| of the left and of the right channel of 16-bit stereo PCM bytes.
std::pair<int64_t, int64_t> channelEnergy(const std::string& bytes) {
    int64_t left = 0, right = 0;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        left += std::abs(static_cast<int16_t>(u16At(bytes, i)));
        right += std::abs(static_cast<int16_t>(u16At(bytes, i + 2)));
    }
    return {left, right};
}

// A player of the C interface with the module at xmtool's rate and stereo image, for what xmtool's
// controls are checked against.
struct LibraryPlayer {
    xmplayer_player* player = nullptr;

    // At `rate` frames per second, 16-bit or float.
    explicit LibraryPlayer(const std::vector<uint8_t>& bytes, int32_t rate = 44100, int32_t format = XMPLAYER_FORMAT_S16) {
        xmplayer_settings settings;
        xmplayer_default_settings(&settings);
        settings.rate = rate;
        settings.format = format;
        EXPECT_EQ(xmplayer_create(&settings, &player), XMPLAYER_OK);
        EXPECT_EQ(xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    }
    ~LibraryPlayer() { xmplayer_destroy(player); }
    LibraryPlayer(const LibraryPlayer&) = delete;
    LibraryPlayer& operator=(const LibraryPlayer&) = delete;

    // Up to `frames` frames, fewer where the song ends, as xmtool's raw output holds them.
    std::string render(int64_t frames) {
        std::vector<int16_t> pcm, chunk(2 * 4096);
        for (int64_t done = 0; done < frames;) {
            const auto ask = static_cast<int32_t>(std::min<int64_t>(4096, frames - done));
            const int32_t got = xmplayer_render(player, chunk.data(), chunk.size() * sizeof(int16_t), ask);
            EXPECT_GE(got, 0);
            if (got <= 0) break;
            pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + 2 * got);
            done += got;
        }
        return pcmBytes(pcm);
    }

    std::vector<xmplayer_row_start> rowStarts() {
        const int32_t count = xmplayer_get_row_starts(player, nullptr, 0);
        std::vector<xmplayer_row_start> rows(static_cast<size_t>(std::max(count, 0)));
        EXPECT_EQ(xmplayer_get_row_starts(player, rows.data(), count), count);
        return rows;
    }

    // The frame where the pass first plays row `row` of order `order`.
    int64_t rowFrame(int32_t order, int32_t row) {
        for (const xmplayer_row_start& start : rowStarts())
            if (start.order == order && start.row == row) return start.frame;
        ADD_FAILURE() << "the pass never plays order " << order << ", row " << row;
        return 0;
    }
};

// Three orders of 16 rows and restart position 1: the passes after the first play orders 1 and 2 only.
std::vector<uint8_t> restartModule() {
    XmModule module = engineModule(2, 16, 3);
    module.orders = {0, 1, 2};
    module.restartPosition = 1;
    put(module, 0, 0, 0, cell(49, 1, 0x40));
    put(module, 1, 4, 1, cell(56, 1, 0x30));
    return buildXm(module);
}

class Xmtool : public ::testing::Test {
protected:
    std::string folder;
    std::string stdoutText;
    std::string stderrText;

    void SetUp() override {
        char pattern[] = "/tmp/xmtool_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    std::string commandLine(const std::vector<std::string>& arguments) const {
        std::string command = quote(xmtoolPath());
        for (const std::string& argument : arguments) command += " " + quote(argument);
        return command;
    }

    // Runs a shell command with stdin from `input`; stdout and stderr land in stdoutText and stderrText.
    // Returns the exit status of the command (of its first program when it is a pipeline), -1 on a signal.
    int shell(const std::string& command, const std::string& input = "") {
        writeBytes(path("stdin"), std::vector<uint8_t>(input.begin(), input.end()));
        const std::string full = "bash -c " + quote("set -o pipefail; " + command) + " <" + quote(path("stdin")) + " >" +
                                 quote(path("stdout")) + " 2>" + quote(path("stderr"));
        const int status = std::system(full.c_str());
        stdoutText = readText(path("stdout"));
        stderrText = readText(path("stderr"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int run(const std::vector<std::string>& arguments, const std::string& input = "") {
        return shell(commandLine(arguments), input);
    }

    std::string writeModule(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeBytes(path(name), bytes);
        return path(name);
    }
};

}  // namespace

TEST_F(Xmtool, UsageErrorsExitWith2AndShowTheUsage) {
    const std::string song = writeModule("song.xm", toneModule()), out = path("out.wav");
    const std::string other = writeModule("other.xm", leftModule()), folder = path("folder");
    std::filesystem::create_directory(path("sub"));
    const std::string sameName = writeModule("sub/SONG.xm", toneModule());
    struct Case {
        std::vector<std::string> arguments;
        std::string usage;         // the usage line expected on stderr
        std::string message = "";  // and this in the message, when given
    };
    const std::vector<Case> cases = {
        {{}, "Usage: xmtool"},
        {{"bogus", song}, "Usage: xmtool"},
        {{"--frobnicate"}, "Usage: xmtool"},
        {{"play"}, "Usage: xmtool play"},
        {{"play", song, "--device", "speaker"}, "Usage: xmtool play"},
        {{"play", song, "--stereo", "left"}, "Usage: xmtool play"},
        {{"info"}, "Usage: xmtool info"},
        {{"info", song, song}, "Usage: xmtool info"},
        {{"render", song}, "Usage: xmtool render"},
        {{"render", "-o", out}, "Usage: xmtool render"},
        {{"render", song, "-o"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--seconds", "abc"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--seconds", "0"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--seconds", "-1"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--seconds", "nan"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--seconds", "86401"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--wav"}, "Usage: xmtool render"},
        {{"render", song, "-o", path("out.m4a")}, "Usage: xmtool render", ".wav, .flac, .raw, .ogg, .opus or .mp3"},
        {{"render", song, "-o", out, "--format", "aac"}, "Usage: xmtool render", "{wav,flac,raw,ogg,opus,mp3,s16,s24,f32}"},
        {{"render", song, "-o", out, "--format", "s32"}, "Usage: xmtool render", "{wav,flac,raw,ogg,opus,mp3,s16,s24,f32}"},
        {{"render", song, "-o", out, "--interpolation", "spline"}, "Usage: xmtool render", "{nearest,linear,cubic,sinc}"},
        {{"render", song, "-o", out, "--separation", "201"}, "Usage: xmtool render", "not in range 0 to 200"},
        {{"render", song, "-o", out, "--tempo", "0.2"}, "Usage: xmtool render", "from 0.25 to 4"},
        {{"play", song, "--pitch", "5"}, "Usage: xmtool play", "from 0.25 to 4"},
        {{"render", song, "-o", out, "--format", "wav,flac"}, "Usage: xmtool render", "two containers: wav and flac"},
        {{"render", song, "-o", out, "--format", "s16", "--format", "f32"}, "Usage: xmtool render", "two sample formats"},
        {{"render", song, "-o", path("out.flac"), "--format", "f32"}, "Usage: xmtool render",
         "FLAC holds s16 or s24 samples, not f32"},
        {{"render", song, "-o", path("out.ogg"), "--format", "s24"}, "Usage: xmtool render", "is for wav, flac and raw"},
        {{"render", song, "-o", path("out.opus")}, "Usage: xmtool render", "cannot write Opus at 44100 Hz"},
        {{"render", song, "-o", out, "--rate", "7999"}, "Usage: xmtool render", "8000 to 192000"},
        {{"render", song, "-o", out, "--rate", "192001"}, "Usage: xmtool render", "8000 to 192000"},
        {{"render", song, "-o", out, "--rate", "fast"}, "Usage: xmtool render"},
        {{"render", song, "-o", folder, "--stems", "--solo", "1"}, "Usage: xmtool render", "leave out --mute and --solo"},
        {{"render", song, "-o", folder, "--all-subsongs", "--subsong", "0"}, "Usage: xmtool render", "leave out --subsong"},
        {{"render", song, "-o", "-", "--stems"}, "Usage: xmtool render", "not to standard output"},
        {{"render", song, "-o", folder, "--all-subsongs", "--timeline", path("t.csv")}, "Usage: xmtool render",
         "--timeline takes one module rendered to one file"},
        {{"render", song, "-o", out, "--raw", "--format", "flac"}, "Usage: xmtool render"},
        {{"render", song, "-o", "-", "--timeline", "-"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--stereo", "mono"}, "Usage: xmtool render"},
        // Several modules: into a folder, without a timeline, each to a file of its own.
        {{"render", song, other, "-o", folder, "--timeline", path("t.csv")}, "Usage: xmtool render"},
        {{"render", song, other, "-o", "-"}, "Usage: xmtool render"},
        {{"render", song, other, "-o", folder, "--raw", "--format", "wav"}, "Usage: xmtool render"},
        {{"render", song, other, sameName, "-o", folder}, "Usage: xmtool render"},
        {{"render", song, other, "-o", folder, "--jobs", "0"}, "Usage: xmtool render"},
        {{"render", song, other, "-o", folder, "--jobs", "many"}, "Usage: xmtool render"},
        // The song's controls: values no module takes.
        {{"render", song, "-o", out, "--start", "abc"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--start", "-1"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--start", "1:2:3"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--start", "1:"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--start", "86401"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--repeat", "-1"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--subsong", "-1"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--gain", "4.5"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--gain", "nan"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--fade-out", "0"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--mute", "0"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--mute", "1,x"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--solo", "33"}, "Usage: xmtool render"},
        {{"render", song, "-o", out, "--solo", "1", "--mute", "2"}, "Usage: xmtool render"},
        {{"info", song, "--subsong", "1"}, "Usage: xmtool info"},
        {{"info", song, "--rows", "--json"}, "Usage: xmtool info"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        EXPECT_EQ(run(c.arguments), 2) << shown;
        EXPECT_NE(stderrText.find(c.usage + " [OPTIONS]"), std::string::npos) << shown << "\n" << stderrText;
        EXPECT_NE(stderrText.find(c.message), std::string::npos) << shown << "\n" << stderrText;
        EXPECT_EQ(stdoutText, "") << shown;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(folder));
    for (const char* name : {"out.m4a", "out.flac", "out.ogg", "out.opus"}) EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
    run({"render", song, other, sameName, "-o", folder});
    EXPECT_NE(stderrText.find(song + " and " + sameName + " would both be written to " + folder + "/SONG.wav"),
              std::string::npos)
        << stderrText;
}

TEST_F(Xmtool, HelpForTheToolAndEachCommand) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"play", "--help"}, {"render", "--help"}, {"info", "-h"}}) {
        EXPECT_EQ(run(arguments), 0) << arguments[0];
        const std::string usage = arguments.size() == 1 ? "Usage: xmtool [OPTIONS] SUBCOMMAND"
                                                        : "Usage: xmtool " + arguments[0] + " [OPTIONS] file";
        EXPECT_NE(stdoutText.find(usage), std::string::npos) << stdoutText;
        EXPECT_EQ(stderrText, "");
    }
    run({"render", "--help"});
    for (const char* option : {"--output", "--seconds", "--raw", "--format", "--timeline", "--stereo", "--jobs", "--subsong",
                               "--start", "--repeat", "--gain", "--fade-out", "--mute", "--solo"})
        EXPECT_NE(stdoutText.find(option), std::string::npos) << option;
    run({"info", "--help"});
    for (const char* option : {"--json", "--rows", "--subsong"})
        EXPECT_NE(stdoutText.find(option), std::string::npos) << option;
    run({"play", "--help"});
    EXPECT_NE(stdoutText.find("--stereo"), std::string::npos) << stdoutText;
}

// Every failure names the file and what is wrong with it, and exits with 1.
TEST_F(Xmtool, FileErrorsNameTheFileAndExitWith1) {
    const std::vector<uint8_t> module = toneModule();
    const std::string song = writeModule("song.xm", module);
    const std::string junk = writeModule("junk.xm", std::vector<uint8_t>(300, 'x'));
    const std::string header = writeModule("header.xm", std::vector<uint8_t>(module.begin(), module.begin() + 200));
    // Cut inside the first pattern's cells (they start after the 336-byte header and the 9-byte pattern header).
    const std::string cells = writeModule("cells.xm", std::vector<uint8_t>(module.begin(), module.begin() + 350));
    const std::string sampleData = writeModule("data.xm", std::vector<uint8_t>(module.begin(), module.end() - 10));

    XmModule many = toneModuleRecord();
    many.instruments.push_back(many.instruments[0]);
    many.instruments.back().sampleCountField = 17;
    const std::string tooMany = writeModule("many.xm", buildXm(many));
    XmModule wide = toneModuleRecord();
    wide.channels = 40;
    wide.patterns[0].storeEmpty = true;
    const std::string tooWide = writeModule("wide.xm", buildXm(wide));
    // Two empty patterns of 65535 rows of 32 channels ask for 21 MB, far beyond what a file of a few hundred
    // bytes may take.
    XmModule huge = toneModuleRecord();
    huge.channels = 32;
    huge.patterns.assign(2, XmPattern{});
    for (XmPattern& pattern : huge.patterns) {
        pattern.rows = 65535;
        pattern.storeEmpty = true;
    }
    const std::string hugeFile = writeModule("huge.xm", buildXm(huge));
    const std::string tunes = writeModule("tunes.xm", buildXm(twoTunesModule()));

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"render", path("missing.xm"), "-o", path("a.wav")}, path("missing.xm") + ": cannot read: No such file or directory"},
        {{"info", folder}, folder + ": cannot read: Is a directory"},
        {{"play", junk, "--device", "null"}, junk + ": not an XM module: it does not start with \"Extended Module: \""},
        {{"info", header}, header + ": truncated: the module ends (after 200 bytes) inside the module header, which starts at byte 60"},
        {{"info", cells}, cells + ": truncated: the module ends (after 350 bytes) inside the pattern cells of pattern 0, which starts at byte 345"},
        {{"info", sampleData}, sampleData + ": truncated: the module ends (after " + std::to_string(module.size() - 10) +
                                   " bytes) inside the sample data of instrument 2, sample 0, which starts at byte " +
                                   std::to_string(module.size() - 600)},
        {{"render", tooMany, "-o", path("a.wav")}, tooMany + ": instrument 3 has 17 samples; at most 16 are allowed"},
        {{"info", tooWide}, tooWide + ": value refused: channel count (0..32) is 40"},
        {{"info", hugeFile}, hugeFile + ": out of memory: cannot allocate 10485600 bytes for the pattern cells of pattern 1"},
        // render and play load through the C interface, in the same words.
        {{"render", cells, "-o", path("a.wav")}, cells + ": truncated: the module ends (after 350 bytes) inside the pattern cells of pattern 0, which starts at byte 345"},
        {{"play", header, "--device", "null"}, header + ": truncated: the module ends (after 200 bytes) inside the module header, which starts at byte 60"},
        {{"render", tooWide, "-o", path("a.wav")}, tooWide + ": value refused: channel count (0..32) is 40"},
        {{"render", hugeFile, "-o", path("a.wav")}, hugeFile + ": out of memory: cannot allocate 10485600 bytes for the pattern cells of pattern 1"},
        {{"render", song, "-o", path("no/a.wav")}, path("no/a.wav") + ": cannot write: No such file or directory"},
        {{"render", song, "-o", path("a.wav"), "--seconds", "86400"},
         path("a.wav") + ": too long for a WAV file (at most 1073740799 frames): use FLAC or raw"},
        {{"render", song, "-o", path("a.raw"), "--timeline", path("no/t.csv")},
         path("no/t.csv") + ": cannot write: No such file or directory"},
        // Controls that ask for what the module does not have.
        {{"render", song, "-o", path("a.wav"), "--start", "2"}, song + ": cannot start at 0:02.00: the song ends at 0:01.92"},
        {{"render", song, "-o", path("a.wav"), "--start", "4", "--repeat", "1"},
         song + ": cannot start at 0:04.00: the song ends at 0:03.84"},
        {{"render", song, "-o", path("a.wav"), "--start", "1:0"}, song + ": has no order 1: its song is 1 order long"},
        {{"render", song, "-o", path("a.wav"), "--start", "0:16"}, song + ": order 0 has no row 16: its pattern is shorter"},
        {{"render", tunes, "-o", path("a.wav"), "--start", "2:0"},
         tunes + ": sub-song 0 never plays order 2, row 0; sub-song 1 does (--subsong 1)"},
        {{"render", tunes, "-o", path("a.wav"), "--start", "0:0", "--subsong", "1"},
         tunes + ": sub-song 1 never plays order 0, row 0; sub-song 0 does (--subsong 0)"},
        {{"render", song, "-o", path("a.wav"), "--mute", "1,3"}, song + ": has no channel 3: it has 2, 1 to 2"},
        {{"render", song, "-o", path("a.wav"), "--solo", "32"}, song + ": has no channel 32: it has 2, 1 to 2"},
        {{"render", song, "-o", path("a.wav"), "--subsong", "1"}, song + ": has no sub-song 1: it has 1, sub-song 0"},
        {{"render", tunes, "-o", path("a.wav"), "--subsong", "2"}, tunes + ": has no sub-song 2: it has 2, 0 to 1"},
        {{"info", tunes, "--rows", "--subsong", "2"}, tunes + ": has no sub-song 2: it has 2, 0 to 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.arguments), 1) << c.message;
        EXPECT_EQ(stderrText, "xmtool: " + c.message + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(path("a.wav")));
    EXPECT_FALSE(std::filesystem::exists(path("a.raw")));  // not left behind when the timeline fails
}

// One pass by default: the WAV holds exactly the offline renderer's frames of one pass (in the mirror image,
// xmtool's default), behind a header that says 16-bit stereo PCM at 44100 Hz and the right sizes; the FLAC
// decodes to the same frames.
TEST_F(Xmtool, RenderWritesOnePassAsWavAndFlac) {
    const std::vector<uint8_t> module = toneModule();
    const std::string song = writeModule("song.xm", module);
    const Reference reference = renderReference(module, -1);
    ASSERT_EQ(reference.length.frames, 16 * 6 * 882);
    ASSERT_EQ(run({"render", song, "-o", path("out.wav")}), 0) << stderrText;
    EXPECT_EQ(stderrText, "");  // no progress bar off a terminal

    const std::string wav = readText(path("out.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32At(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    // Chunks after "WAVE": "fmt " then, perhaps after others, "data".
    size_t offset = 12, dataOffset = 0, dataSize = 0;
    bool sawFormat = false;
    while (offset + 8 <= wav.size() && dataOffset == 0) {
        const std::string id = wav.substr(offset, 4);
        const uint32_t size = u32At(wav, offset + 4);
        if (id == "fmt ") {
            sawFormat = true;
            EXPECT_EQ(u16At(wav, offset + 8), 1);        // PCM
            EXPECT_EQ(u16At(wav, offset + 10), 2);       // channels
            EXPECT_EQ(u32At(wav, offset + 12), 44100u);  // frames per second
            EXPECT_EQ(u32At(wav, offset + 16), 176400u); // bytes per second
            EXPECT_EQ(u16At(wav, offset + 20), 4);       // bytes per frame
            EXPECT_EQ(u16At(wav, offset + 22), 16);      // bits
        }
        if (id == "data") {
            dataOffset = offset + 8;
            dataSize = size;
        }
        offset += 8 + size + (size & 1);
    }
    ASSERT_TRUE(sawFormat);
    ASSERT_NE(dataOffset, 0u);
    EXPECT_EQ(dataSize, static_cast<size_t>(reference.length.frames) * 4);
    EXPECT_EQ(dataOffset + dataSize, wav.size());
    const std::string expected = pcmBytes(reference.mirrored());
    EXPECT_TRUE(wav.substr(dataOffset) == expected);
    EXPECT_NE(expected.find_first_not_of('\0'), std::string::npos);

    ASSERT_EQ(run({"render", song, "-o", path("out.flac")}), 0) << stderrText;
    ASSERT_EQ(shell("flac --decode --silent --force-raw-format --endian=little --sign=signed -o " + quote(path("flac.raw")) +
                    " " + quote(path("out.flac"))),
              0)
        << stderrText;
    EXPECT_TRUE(readText(path("flac.raw")) == expected);
}

// --raw and .raw write headerless little-endian PCM; --seconds cuts the render; the timeline holds one line
// per rendered block with the block's position record. This is the form the end-to-end test relies on.
// --stereo reversed gives the offline renderer's frames as they are, the default their mirror image.
TEST_F(Xmtool, RenderWritesRawFramesAndTheTimeline) {
    const std::vector<uint8_t> module = toneModule();
    const std::string song = writeModule("song.xm", module);
    ASSERT_EQ(run({"render", song, "--seconds", "0.5", "--raw", "-o", path("out.pcm"), "--timeline", path("out.csv")}), 0)
        << stderrText;
    const Reference reference = renderReference(module, 22050);  // 24.9 blocks: the last one cut short
    ASSERT_EQ(reference.records.size(), 25u);
    EXPECT_TRUE(readText(path("out.pcm")) == pcmBytes(reference.mirrored()));

    std::ostringstream timeline;
    timeline << "block,order,row,time_ms\n";
    for (size_t i = 0; i < reference.records.size(); ++i)
        timeline << i << "," << int{reference.records[i].order} << "," << int{reference.records[i].row} << ","
                 << reference.records[i].timeMs << "\n";
    EXPECT_EQ(readText(path("out.csv")), timeline.str());

    ASSERT_EQ(run({"render", song, "--seconds", "0.5", "-o", path("same.raw")}), 0) << stderrText;
    EXPECT_EQ(readText(path("same.raw")), readText(path("out.pcm")));
    ASSERT_EQ(run({"render", song, "--seconds", "0.5", "-o", path("reversed.raw"), "--stereo", "reversed",
                   "--timeline", path("reversed.csv")}),
              0)
        << stderrText;
    EXPECT_TRUE(readText(path("reversed.raw")) == pcmBytes(reference.pcm));
    EXPECT_EQ(readText(path("reversed.csv")), timeline.str());
}

// A sample panned fully left (its panning byte 0, no panning effects) sounds on the left by default, as the
// module's author heard it, and on the right with --stereo reversed.
TEST_F(Xmtool, StereoOrientation) {
    const std::string song = writeModule("left.xm", leftModule());
    struct Case {
        std::vector<std::string> options;
        bool onTheLeft;
    };
    for (const Case& c : std::vector<Case>{{{}, true}, {{"--stereo", "normal"}, true}, {{"--stereo", "reversed"}, false}}) {
        std::vector<std::string> arguments = {"render", song, "--seconds", "0.5", "--raw", "-o", path("out.raw")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(arguments), 0) << stderrText;
        const auto [left, right] = channelEnergy(readText(path("out.raw")));
        const int64_t loud = c.onTheLeft ? left : right, quiet = c.onTheLeft ? right : left;
        EXPECT_GT(loud, 100000) << c.onTheLeft;
        EXPECT_LT(quiet * 100, loud) << c.onTheLeft;
    }
}

// `-o -` sends the same WAV down a pipe; `--` ends the options, so a file may start with a dash.
TEST_F(Xmtool, RenderToStandardOutput) {
    const std::string song = writeModule("-song.xm", toneModule());
    ASSERT_EQ(run({"render", "-o", path("file.wav"), "--", song}), 0) << stderrText;
    ASSERT_EQ(shell(commandLine({"render", "-o", "-", "--", song}) + " | cat > " + quote(path("piped.wav"))), 0)
        << stderrText;
    EXPECT_EQ(stderrText, "");
    const std::string file = readText(path("file.wav"));
    EXPECT_GT(file.size(), 44u);
    EXPECT_TRUE(readText(path("piped.wav")) == file);
    ASSERT_EQ(shell(commandLine({"render", "-o", "-", "--format", "flac", "--", song}) + " | cat > " + quote(path("piped.flac"))),
              0);
    EXPECT_EQ(readText(path("piped.flac")).substr(0, 4), "fLaC");
}

// A write that fails is reported and ends the run with 1: a full disk, a pipe closed early.
TEST_F(Xmtool, FailedWritesAreReported) {
    const std::string song = writeModule("song.xm", toneModule());
    struct Case {
        std::string command;
        std::string message;
    };
    const std::vector<Case> cases = {
        {commandLine({"render", song, "-o", "/dev/full", "--format", "wav"}), "/dev/full: cannot write: No space left on device"},
        {commandLine({"render", song, "-o", "/dev/full", "--raw"}), "/dev/full: cannot write: No space left on device"},
        {commandLine({"render", song, "-o", "-"}) + " >/dev/full", "standard output: cannot write: No space left on device"},
        {commandLine({"render", song, "-o", "-", "--raw"}) + " | head -c 10 >/dev/null",
         "standard output: cannot write: Broken pipe"},
        {commandLine({"render", song, "-o", "-", "--format", "flac"}) + " | head -c 10 >/dev/null",
         "standard output: cannot write: Broken pipe"},
        {commandLine({"render", song, "-o", path("a.wav"), "--timeline", "/dev/full"}),
         "/dev/full: cannot write: No space left on device"},
        {commandLine({"info", song}) + " >/dev/full", "standard output: cannot write"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell(c.command), 1) << c.command;
        EXPECT_EQ(stderrText, "xmtool: " + c.message + "\n") << c.command;
    }
    EXPECT_FALSE(std::filesystem::exists(path("a.wav")));
}

// info says what the header and the instruments say, and the length of one pass; --json says the same as
// one JSON object (read back here by Python's parser).
TEST_F(Xmtool, InfoShowsTheHeadersAndTheLength) {
    const std::string song = writeModule("song.xm", toneModule());
    ASSERT_EQ(run({"info", song}), 0) << stderrText;
    for (const std::string line :
         {"Module:          tone test", "Tracker:         xmtool test", "Version:         1.04", "Channels:        2",
          "Song length:     1 orders", "Restart:         order 0", "Patterns:        1", "Instruments:     2",
          "Frequency table: linear", "Default speed:   6 ticks per row", "Default tempo:   125 bpm",
          "Length:          0:01.92 (1.92 s, 16 rows)", "Instrument 1: lead (1 sample)",
          "  sample 0: square: 128 frames, 8-bit, forward loop from 0, 128 frames", "Instrument 2: chime (1 sample)",
          "  sample 0: bell: 300 frames, 16-bit, pingpong loop from 100, 200 frames"})
        EXPECT_NE(stdoutText.find(line + "\n"), std::string::npos) << line << "\n" << stdoutText;

    const std::string script =
        "import json,sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "keys = ['module_name','tracker_name','version','channels','song_length','restart_position','patterns',\n"
        "        'frequency_table','default_speed','default_tempo','length_seconds','length_rows','length_frames']\n"
        "print(' '.join(str(d[k]) for k in keys))\n"
        "for i in d['instruments']:\n"
        "    for s in i['samples']:\n"
        "        print(i['number'], i['name'], s['name'], s['length'], s['bits'], s['loop_mode'], s['loop_start'], s['loop_length'])\n";
    writeBytes(path("read.py"), std::vector<uint8_t>(script.begin(), script.end()));
    // The same module saved with a short header (only the order in use stored) reads the same.
    XmModule shortHeader = toneModuleRecord();
    shortHeader.headerSize = 21;
    for (const std::string& file : {song, writeModule("short.xm", buildXm(shortHeader))}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(run({"info", "--json", file}), 0) << stderrText;
        writeBytes(path("info.json"), std::vector<uint8_t>(stdoutText.begin(), stdoutText.end()));
        ASSERT_EQ(shell("python3 " + quote(path("read.py")) + " " + quote(path("info.json"))), 0) << stderrText;
        EXPECT_EQ(stdoutText,
                  "tone test xmtool test 1.04 2 1 0 1 linear 6 125 1.92 16 84672\n"
                  "1 lead square 128 8 forward 0 128\n"
                  "2 chime bell 300 16 pingpong 100 200\n");
    }

    // 256 orders of 64 slow rows never come back within the hour: the length says it is cut.
    XmModule endless = toneModuleRecord();
    endless.speed = 31;
    endless.bpm = 32;
    endless.patterns[0].rows = 64;
    endless.orders.assign(256, 0);
    const std::string slowSong = writeModule("long.xm", buildXm(endless));
    ASSERT_EQ(run({"info", slowSong}), 0) << stderrText;
    EXPECT_NE(stdoutText.find("Length:          60:01.00 (3601.00 s, 1487 rows), cut: the song does not come back to a "
                              "row it has played\n"),
              std::string::npos)
        << stdoutText;
    ASSERT_EQ(run({"info", "--json", slowSong}), 0) << stderrText;
    EXPECT_NE(stdoutText.find("\"length_complete\": false"), std::string::npos) << stdoutText;
}

// Every real module and the embedded song: info agrees with the file's header and the library's length,
// and a render gives the offline renderer's bytes, in the mirror image by default and as they are with
// --stereo reversed (every other module).
TEST_F(Xmtool, RealModulesEndToEnd) {
    auto modules = corpusModules();
    ASSERT_FALSE(modules.empty()) << "no modules in XMPLAYER_CORPUS_DIR; run scripts/fetch-corpus";
    modules.emplace_back("song.xm", embeddedSongBytes());
    std::string expected, jsonFiles;
    bool reversed = false;
    for (const auto& [name, bytes] : modules) {
        const std::string file = writeModule(name, bytes);
        ASSERT_EQ(run({"info", "--json", file}), 0) << name << stderrText;
        writeBytes(path(name + ".json"), std::vector<uint8_t>(stdoutText.begin(), stdoutText.end()));
        jsonFiles += " " + quote(path(name + ".json"));

        const Reference reference = renderReference(bytes, 3 * 44100);
        std::string moduleName(bytes.begin() + 17, bytes.begin() + 37);
        moduleName = moduleName.substr(0, moduleName.find('\0'));
        while (!moduleName.empty() && moduleName.back() == ' ') moduleName.pop_back();
        const auto field = [&bytes](size_t offset) { return std::to_string(bytes[offset] | bytes[offset + 1] << 8); };
        expected += moduleName + "|" + field(68) + "|" + field(70) + "|" + field(72) + "|" + field(72) + "|" + field(76) +
                    "|" + field(78) + "|" + std::to_string(reference.length.rows) + "|" +
                    std::to_string(reference.length.frames) + "\n";

        std::vector<std::string> arguments = {"render", file, "--seconds", "3", "-o", path("out.raw")};
        if (reversed) arguments.insert(arguments.end(), {"--stereo", "reversed"});
        ASSERT_EQ(run(arguments), 0) << name << stderrText;
        EXPECT_TRUE(readText(path("out.raw")) == pcmBytes(reversed ? reference.pcm : reference.mirrored())) << name;
        reversed = !reversed;
    }
    const std::string script =
        "import json,sys\n"
        "for name in sys.argv[1:]:\n"
        "    d = json.load(open(name))\n"
        "    print(d['module_name'], d['channels'], d['patterns'], d['instrument_count'], len(d['instruments']),\n"
        "          d['default_speed'], d['default_tempo'], d['length_rows'], d['length_frames'], sep='|')\n";
    writeBytes(path("read.py"), std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(shell("python3 " + quote(path("read.py")) + jsonFiles), 0) << stderrText;
    EXPECT_EQ(stdoutText, expected);
}

// play on the silent real-time device: the status lines and meters, the end of the pass, and the quit keys.
TEST_F(Xmtool, PlayShowsTheStatusAndEnds) {
    const std::string song = writeModule("song.xm", toneModule());  // 1.92 s
    ASSERT_EQ(run({"play", song, "--device", "null"}), 0) << stderrText;
    EXPECT_NE(stdoutText.find("Playing " + song + ": tone test, 0:01.92\nPress ESC or q to quit, h for the keys\n"), std::string::npos)
        << stdoutText;
    // The console player's status line and the song's length in the same clock, then the channel meters.
    const size_t last = stdoutText.rfind("ord ");
    ASSERT_NE(last, std::string::npos) << stdoutText;
    const std::string ending = stdoutText.substr(last);
    EXPECT_NE(ending.find("/  1.82 [####################] 100%\nlevels "), std::string::npos) << ending;
    EXPECT_NE(stdoutText.find("TICK /  1.82 ["), std::string::npos) << stdoutText;
    EXPECT_NE(stdoutText.find("\nlevels ##"), std::string::npos) << stdoutText;  // channel 0 sounds from row 0

    const std::string embedded = std::string(std::getenv("XMPLAYER_SOURCE_DIR")) + "/assets/song.xm";
    for (const std::string key : {"q", "Q", "\033"}) {
        ASSERT_EQ(run({"play", embedded, "--device", "null"}, key), 0) << stderrText;
        EXPECT_EQ(stdoutText.find("100%"), std::string::npos) << "quit before the end";
    }
    // --loop plays past the end of the pass until a key ends it.
    ASSERT_EQ(shell("(sleep 3; printf q) | " + commandLine({"play", song, "--device", "null", "--loop"})), 0) << stderrText;
    const std::string looped = stdoutText.substr(stdoutText.rfind("seconds "));
    EXPECT_GT(std::stod(looped.substr(8)), 1.82) << looped;
}

// Several modules render into a folder, each to a file named after it with the very bytes of its own render,
// whatever the number of threads, the format and the stereo image; the folder is made when missing.
TEST_F(Xmtool, BatchRendersEachModuleAsItsOwnRender) {
    XmModule fast = toneModuleRecord();
    fast.speed = 2;
    std::vector<std::string> inputs = {writeModule("tone.xm", toneModule()), writeModule("left.xm", leftModule()),
                                       writeModule("fast.xm", buildXm(fast))};
    const auto corpus = corpusModules();  // a few real modules when the corpus is there
    for (size_t i = 0; i < corpus.size() && i < 3; ++i) inputs.push_back(writeModule(corpus[i].first, corpus[i].second));

    struct Case {
        std::string folder;
        std::vector<std::string> options;
        std::string extension;
    };
    const std::vector<Case> cases = {
        {path("one"), {"--jobs", "1"}, ".wav"},
        {path("three/"), {"--jobs", "3"}, ".wav"},
        {path("flac/nested"), {"--jobs", "3", "--format", "flac", "--stereo", "reversed"}, ".flac"},
        {path("raw"), {"--raw"}, ".raw"},  // as many threads as processors
        {path("controls"), {"--raw", "--start", "0.25", "--gain", "0.5", "--fade-out", "0.5", "--mute", "1"}, ".raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> arguments = {"render"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        arguments.insert(arguments.end(), {"-o", c.folder, "--seconds", "1.5"});
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(arguments), 0) << stderrText;
        EXPECT_EQ(stderrText, "");
        size_t written = 0;
        for (const auto& entry : std::filesystem::directory_iterator(c.folder)) written += entry.is_regular_file();
        EXPECT_EQ(written, inputs.size());
        for (const std::string& input : inputs) {
            std::vector<std::string> single = {"render", input, "--seconds", "1.5", "-o", path("single" + c.extension)};
            single.insert(single.end(), c.options.begin(), c.options.end());
            ASSERT_EQ(run(single), 0) << stderrText;
            const std::string output = (std::filesystem::path(c.folder) /
                                        (std::filesystem::path(input).stem().string() + c.extension)).string();
            const std::string bytes = readText(output);
            EXPECT_GT(bytes.size(), 1000u) << output;
            EXPECT_TRUE(bytes == readText(path("single" + c.extension))) << output;
        }
    }
    // One module and an output ending in a slash: that module's file in the folder.
    ASSERT_EQ(run({"render", inputs[0], "-o", path("alone/"), "--seconds", "1.5"}), 0) << stderrText;
    ASSERT_EQ(run({"render", inputs[0], "-o", path("single.wav"), "--seconds", "1.5"}), 0) << stderrText;
    EXPECT_TRUE(readText(path("alone/tone.wav")) == readText(path("single.wav")));
}

// A module that fails in a batch is named with its problem, the others are still written, and the status is 1.
TEST_F(Xmtool, BatchGoesOnPastFailures) {
    const std::string good = writeModule("good.xm", toneModule()), other = writeModule("other.xm", leftModule());
    const std::string junk = writeModule("junk.xm", std::vector<uint8_t>(300, 'x')), missing = path("missing.xm");
    ASSERT_EQ(run({"render", good, missing, junk, other, "-o", path("out"), "--jobs", "2", "--seconds", "1"}), 1);
    std::vector<std::string> lines;
    std::istringstream messages(stderrText);
    for (std::string line; std::getline(messages, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());  // the files finish in any order
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "xmtool: " + junk + ": not an XM module: it does not start with \"Extended Module: \"",
                         "xmtool: " + missing + ": cannot read: No such file or directory"}));
    for (const std::string& input : {good, other}) {
        ASSERT_EQ(run({"render", input, "--seconds", "1", "-o", path("single.wav")}), 0) << stderrText;
        const std::string name = std::filesystem::path(input).stem().string();
        EXPECT_TRUE(readText(path("out/" + name + ".wav")) == readText(path("single.wav"))) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(path("out/junk.wav")));
    EXPECT_FALSE(std::filesystem::exists(path("out/missing.wav")));

    // A folder that cannot be made fails the whole batch.
    ASSERT_EQ(run({"render", good, other, "-o", junk}), 1);
    EXPECT_EQ(stderrText.rfind("xmtool: " + junk + ": cannot create the folder", 0), 0u) << stderrText;
}

// --start seeks exactly: the render is the tail of a render from the start, whether it starts at a time or
// at a row of an order (where the library's row timing puts it), and --seconds counts from there.
TEST_F(Xmtool, RenderStartsWhereARenderFromTheStartIs) {
    const std::vector<uint8_t> bytes = embeddedSongBytes();
    const std::string song = writeModule("song.xm", bytes);
    ASSERT_EQ(run({"render", song, "--raw", "-o", path("plain.raw")}), 0) << stderrText;
    const std::string plain = readText(path("plain.raw"));
    LibraryPlayer library(bytes);
    struct Case {
        std::vector<std::string> options;
        int64_t firstFrame;
        int64_t frames;  // -1: to the end of the pass
    };
    const std::vector<Case> cases = {
        {{"--start", "0"}, 0, -1},
        {{"--start", "10.5"}, 463050, -1},
        {{"--start", "3:5"}, library.rowFrame(3, 5), -1},
        {{"--start", "7:63"}, library.rowFrame(7, 63), -1},  // the last row of the pass
        {{"--start", "1:0", "--seconds", "2"}, library.rowFrame(1, 0), 88200},
        {{"--start", "20.25", "--seconds", "0.5"}, 893025, 22050},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"render", song, "--raw", "-o", path("out.raw")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options[1]);
        ASSERT_EQ(run(arguments), 0) << stderrText;
        const std::string expected = c.frames < 0 ? plain.substr(static_cast<size_t>(c.firstFrame) * 4)
                                                  : plain.substr(static_cast<size_t>(c.firstFrame) * 4, c.frames * 4);
        EXPECT_GT(expected.size(), 0u);
        EXPECT_TRUE(readText(path("out.raw")) == expected) << readText(path("out.raw")).size() << " " << expected.size();
    }
}

// --repeat N renders the first pass and N more from where the song comes back to (order 1 here), and ends
// where the library ends the song; --seconds may end it sooner, and without --repeat it plays on.
TEST_F(Xmtool, RenderRepeatsThePassesAndEndsWithTheSong) {
    const std::vector<uint8_t> bytes = restartModule();
    const std::string song = writeModule("song.xm", bytes);
    const int64_t pass = 48 * 6 * 882, later = 32 * 6 * 882;
    LibraryPlayer endless(bytes);
    const std::string forever = endless.render(pass + 4 * later);
    struct Case {
        std::vector<std::string> options;
        int64_t firstFrame;
        int64_t frames;
    };
    const std::vector<Case> cases = {
        {{"--repeat", "0"}, 0, pass},
        {{"--repeat", "1"}, 0, pass + later},
        {{"--repeat", "3"}, 0, pass + 3 * later},
        {{"--repeat", "2", "--seconds", "5"}, 0, 5 * 44100},
        {{"--repeat", "1", "--seconds", "60"}, 0, pass + later},
        {{"--seconds", "10"}, 0, 10 * 44100},
        {{"--repeat", "2", "--start", "2:0"}, 32 * 6 * 882, pass + 2 * later - 32 * 6 * 882},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"render", song, "--raw", "-o", path("out.raw")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(testing::PrintToString(c.options));
        ASSERT_EQ(run(arguments), 0) << stderrText;
        EXPECT_TRUE(readText(path("out.raw")) == forever.substr(static_cast<size_t>(c.firstFrame) * 4, c.frames * 4));
    }
    // The same end as the library's own with the repeat count.
    for (int32_t repeat : {1, 3}) {
        LibraryPlayer library(bytes);
        ASSERT_EQ(xmplayer_set_repeat(library.player, repeat), XMPLAYER_OK);
        ASSERT_EQ(run({"render", song, "--raw", "-o", path("out.raw"), "--repeat", std::to_string(repeat)}), 0);
        EXPECT_EQ(readText(path("out.raw")).size(), library.render(pass * 10).size()) << repeat;
    }
}

// The gain and the channels heard act as the library's controls do; at gain 1 with every channel heard the
// output is the plain render's to the bit, and with every channel muted it is silence.
TEST_F(Xmtool, RenderGainAndChannelsAsTheLibraryPlaysThem) {
    const std::vector<uint8_t> bytes = embeddedSongBytes();  // 11 channels
    const std::string song = writeModule("song.xm", bytes);
    const int64_t frames = 4 * 44100;
    const std::string plain = LibraryPlayer(bytes).render(frames);
    EXPECT_NE(plain.find_first_not_of('\0'), std::string::npos);
    struct Case {
        std::vector<std::string> options;
        double gain;
        uint32_t muted;  // channel i from 0 in bit i
    };
    const std::vector<Case> cases = {
        {{}, 1.0, 0},
        {{"--gain", "1"}, 1.0, 0},
        {{"--solo", "1,2,3,4,5,6,7,8,9,10,11"}, 1.0, 0},
        {{"--mute", "1,2,3,4,5,6,7,8,9,10,11"}, 1.0, 0x7FF},
        {{"--gain", "0"}, 0.0, 0},
        {{"--solo", "2"}, 1.0, 0x7FD},
        {{"--solo", "3,11"}, 1.0, 0x3FB},
        {{"--mute", "1", "--mute", "5,6", "--gain", "2.5"}, 2.5, 0x31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> arguments = {"render", song, "--raw", "-o", path("out.raw"), "--seconds", "4"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(arguments), 0) << stderrText;
        LibraryPlayer library(bytes);
        ASSERT_EQ(xmplayer_set_gain(library.player, c.gain), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_muted_channels(library.player, c.muted), XMPLAYER_OK);
        const std::string expected = library.render(frames);
        EXPECT_TRUE(readText(path("out.raw")) == expected);
        if (c.gain == 1.0 && c.muted == 0) {
            EXPECT_TRUE(expected == plain);
        }
        if (c.gain == 0.0 || c.muted == 0x7FF) {
            EXPECT_EQ(expected.find_first_not_of('\0'), std::string::npos);
        }
    }
}

// The sound options reach the player's settings: the render equals the library's with the same settings.
TEST_F(Xmtool, RenderSoundOptionsAsTheLibraryPlaysThem) {
    const std::vector<uint8_t> bytes = embeddedSongBytes();
    const std::string song = writeModule("song.xm", bytes);
    const int64_t frames = 3 * 44100;
    struct Case {
        std::vector<std::string> options;
        int32_t interpolation;
        int32_t separation;
        double tempo, pitch;
    };
    const std::vector<Case> cases = {
        {{"--interpolation", "sinc"}, XMPLAYER_INTERPOLATION_SINC, 100, 1, 1},
        {{"--interpolation", "nearest", "--separation", "0"}, XMPLAYER_INTERPOLATION_NEAREST, 0, 1, 1},
        {{"--tempo", "1.5", "--pitch", "0.5", "--interpolation", "cubic"}, XMPLAYER_INTERPOLATION_CUBIC, 100, 1.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> arguments = {"render", song, "--raw", "-o", path("out.raw"), "--seconds", "3"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(arguments), 0) << stderrText;
        LibraryPlayer library(bytes);
        ASSERT_EQ(xmplayer_set_interpolation(library.player, c.interpolation), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_separation(library.player, c.separation), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_tempo_factor(library.player, c.tempo), XMPLAYER_OK);
        ASSERT_EQ(xmplayer_set_pitch_factor(library.player, c.pitch), XMPLAYER_OK);
        const std::string expected = library.render(frames);
        EXPECT_TRUE(readText(path("out.raw")) == expected);
        EXPECT_FALSE(expected == LibraryPlayer(bytes).render(frames));
    }
}

// --fade-out fades the last seconds of whatever is rendered: the render keeps its length, is untouched
// before the fade, never louder within it, and ends in silence.
TEST_F(Xmtool, RenderFadeOutEndsTheRenderInSilence) {
    const std::vector<uint8_t> bytes = embeddedSongBytes();
    const std::string song = writeModule("song.xm", bytes);
    const int64_t block = renderBlockFrames();
    struct Case {
        std::vector<std::string> options;  // the render without the fade
        double fadeSeconds;
    };
    const std::vector<Case> cases = {
        {{}, 2.0},                                   // the end of one pass
        {{"--seconds", "5"}, 1.5},
        {{"--start", "60", "--repeat", "1"}, 3.0},   // into the second pass
        {{"--start", "10", "--seconds", "2"}, 5.0},  // longer than the render: all of it fades
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> arguments = {"render", song, "--raw", "-o", path("plain.raw")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(arguments), 0) << stderrText;
        arguments[4] = path("faded.raw");
        arguments.insert(arguments.end(), {"--fade-out", std::to_string(c.fadeSeconds)});
        ASSERT_EQ(run(arguments), 0) << stderrText;
        const std::string plain = readText(path("plain.raw")), faded = readText(path("faded.raw"));
        ASSERT_EQ(faded.size(), plain.size());
        const int64_t frames = static_cast<int64_t>(plain.size() / 4);
        const int64_t fadeFrames = std::min(frames, static_cast<int64_t>(c.fadeSeconds * 44100) + block);
        EXPECT_TRUE(faded.substr(0, static_cast<size_t>(frames - fadeFrames) * 4) ==
                    plain.substr(0, static_cast<size_t>(frames - fadeFrames) * 4));
        int64_t louder = 0, lastLoud = 0, plainLoud = 0;
        for (int64_t i = 0; i < frames * 2; ++i) {
            const int fadedValue = std::abs(static_cast<int16_t>(u16At(faded, static_cast<size_t>(i) * 2)));
            const int plainValue = std::abs(static_cast<int16_t>(u16At(plain, static_cast<size_t>(i) * 2)));
            louder += fadedValue > plainValue + 1;
            if (i >= (frames - 441) * 2) {  // the last 10 ms
                lastLoud = std::max<int64_t>(lastLoud, fadedValue);
                plainLoud = std::max<int64_t>(plainLoud, plainValue);
            }
        }
        EXPECT_EQ(louder, 0);
        EXPECT_GT(plainLoud, 1000);
        EXPECT_LE(lastLoud * 100, plainLoud);
        EXPECT_LE(std::abs(static_cast<int16_t>(u16At(faded, faded.size() - 2))), 1);
    }
}

// --subsong renders a sub-song as the library plays it, from its start for one pass; --start counts within
// it. --all-subsongs writes each of them so, into a file NAME-SS of its own.
TEST_F(Xmtool, RenderSubsongsAsTheLibraryPlaysThem) {
    const std::vector<uint8_t> bytes = buildXm(twoTunesModule());
    const std::string tunes = writeModule("tunes.xm", bytes);
    ASSERT_EQ(run({"render", tunes, "--all-subsongs", "--raw", "-o", path("all")}), 0) << stderrText;
    for (int32_t subsong : {0, 1}) {
        SCOPED_TRACE(subsong);
        LibraryPlayer library(bytes);
        xmplayer_subsong subsongs[2];
        ASSERT_EQ(xmplayer_get_subsongs(library.player, subsongs, 2), 2);
        ASSERT_EQ(xmplayer_select_subsong(library.player, subsong), XMPLAYER_OK);
        const int64_t length = subsongs[subsong].frames;
        const std::string expected = library.render(length);
        ASSERT_EQ(expected.size(), static_cast<size_t>(length) * 4);
        ASSERT_EQ(run({"render", tunes, "--raw", "-o", path("out.raw"), "--subsong", std::to_string(subsong)}), 0)
            << stderrText;
        EXPECT_TRUE(readText(path("out.raw")) == expected);
        EXPECT_TRUE(readText(path("all/tunes-0" + std::to_string(subsong) + ".raw")) == expected);
        const int32_t order = subsongs[subsong].start_order + 1;
        const int64_t from = library.rowFrame(order, 4);
        ASSERT_EQ(run({"render", tunes, "--raw", "-o", path("out.raw"), "--subsong", std::to_string(subsong), "--start",
                       std::to_string(order) + ":4"}),
                  0)
            << stderrText;
        EXPECT_TRUE(readText(path("out.raw")) == expected.substr(static_cast<size_t>(from) * 4));
    }
}

// info lists the sub-songs as the library finds them (text and JSON), and --rows gives the library's row
// timing of a pass of the sub-song chosen.
TEST_F(Xmtool, InfoListsTheSubsongsAndTheRowTiming) {
    const std::vector<uint8_t> bytes = buildXm(twoTunesModule());
    const std::string tunes = writeModule("tunes.xm", bytes);
    ASSERT_EQ(run({"info", tunes}), 0) << stderrText;
    EXPECT_NE(stdoutText.find("Sub-songs:       2\n"
                              "  0: from order 0, 0:03.84 (3.84 s, 169344 frames)\n"
                              "  1: from order 2, 0:01.92 (1.92 s, 84672 frames)\n"),
              std::string::npos)
        << stdoutText;

    LibraryPlayer library(bytes);
    xmplayer_subsong subsongs[2];
    ASSERT_EQ(xmplayer_get_subsongs(library.player, subsongs, 2), 2);
    std::string expected;
    for (const xmplayer_subsong& subsong : subsongs) {
        char line[80];
        std::snprintf(line, sizeof line, "%d %lld %.3f True\n", static_cast<int>(subsong.start_order),
                      static_cast<long long>(subsong.frames), subsong.seconds);
        expected += line;
    }
    ASSERT_EQ(run({"info", "--json", tunes}), 0) << stderrText;
    writeBytes(path("info.json"), std::vector<uint8_t>(stdoutText.begin(), stdoutText.end()));
    const std::string script =
        "import json,sys\n"
        "for s in json.load(open(sys.argv[1]))['subsongs']:\n"
        "    print(s['start_order'], s['length_frames'], '%.3f' % s['length_seconds'], s['length_complete'])\n";
    writeBytes(path("read.py"), std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(shell("python3 " + quote(path("read.py")) + " " + quote(path("info.json"))), 0) << stderrText;
    EXPECT_EQ(stdoutText, expected);

    for (int32_t subsong : {0, 1}) {
        ASSERT_EQ(xmplayer_select_subsong(library.player, subsong), XMPLAYER_OK);
        std::string csv = "order,row,frame\n";
        for (const xmplayer_row_start& row : library.rowStarts())
            csv += std::to_string(row.order) + "," + std::to_string(row.row) + "," + std::to_string(row.frame) + "\n";
        std::vector<std::string> arguments = {"info", tunes, "--rows"};
        if (subsong > 0) arguments.insert(arguments.end(), {"--subsong", std::to_string(subsong)});
        ASSERT_EQ(run(arguments), 0) << stderrText;
        EXPECT_EQ(stdoutText, csv) << subsong;
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 33) << subsong;  // 32 rows of a pass
    }
}

// play's keys on the silent real-time device, from a pipe: each acts at once and shows in the status line
// (a move once it is heard, a few blocks later); q then ends it.
TEST_F(Xmtool, PlayKeysShowInTheStatus) {
    const std::string tone = writeModule("tone.xm", toneModule());
    const std::string tunes = writeModule("tunes.xm", buildXm(twoTunesModule()));
    struct Case {
        std::string file;
        std::string keys;
        std::string shown;  // in the last status line
    };
    const std::vector<Case> cases = {
        {tone, " ", "% paused"},
        {tone, "  ", "%\n"},  // resumed: the plain status line again
        {tone, "2", "% muted 2\n"},
        {tone, "12", "% muted 1,2\n"},
        {tone, "121u", "%\n"},
        {tone, "9", "%\n"},  // a channel the song does not have
        {tone, "++", "% gain 1.50\n"},
        {tone, "-----", "% gain 0.00\n"},
        {tone, " +1", "% paused gain 1.25 muted 1\n"},
        {tunes, "\033[C", "ord  1 row "},
        {tunes, "\033[C\033[C\033[D", "ord  1 row "},
        {tunes, "n", "ord  2 row "},
        {tunes, "nnp", "% sub-song 0/2\n"},
        {tunes, "n", "% sub-song 1/2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        ASSERT_EQ(shell("{ cat; sleep 0.3; printf q; } | " + commandLine({"play", c.file, "--device", "null"}), c.keys), 0)
            << stderrText;
        const size_t last = stdoutText.rfind("ord ");
        ASSERT_NE(last, std::string::npos) << stdoutText;
        EXPECT_NE(stdoutText.substr(last).find(c.shown), std::string::npos) << stdoutText.substr(last);
    }
    ASSERT_EQ(run({"play", tunes, "--device", "null"}, "hq"), 0) << stderrText;
    EXPECT_NE(stdoutText.find("Playing " + tunes + ": test, 0:03.84, 2 sub-songs\n"), std::string::npos) << stdoutText;
    EXPECT_NE(stdoutText.find("\nkeys: space pause/resume, left/right previous/next order"), std::string::npos) << stdoutText;
}

namespace {

// Three channels; pattern 0 of 16 rows and pattern 1 of 8, played as orders {1, 0, 3}: order 2 names a
// pattern the file does not store, so the module has four, patterns 2 and 3 of 64 empty rows.
XmModule patternModuleRecord() {
    XmModule module;
    module.name = "patterns";
    module.channels = 3;
    module.orders = {1, 0, 3};
    XmPattern first, second;
    first.rows = 16;
    second.rows = 8;
    setCell(first, 3, 0, 0, cell(49, 1, 0x40, 0x0A, 0x0F));  // C-4, volume 64, slide down
    setCell(first, 3, 1, 1, cell(97));                       // key off
    setCell(first, 3, 2, 2, cell(96, 2, 0, 0, 0x37));        // B-7, arpeggio
    setCell(first, 3, 15, 0, cell(0, 0, 0x10, 35, 0xFF));    // no note, a volume column byte, effect Z
    setCell(second, 3, 7, 2, cell(1, 0x80, 0, 0x0E, 0xC3));  // C-0, instrument 128, note cut
    module.patterns = {first, second};
    module.instruments.push_back(simpleInstrument(squareSample(64, 90, 16)));
    module.instruments.push_back(simpleInstrument(squareSample(64, 90, 16)));
    return module;
}

// A pattern as `patterns --json` prints it, from the builder's cells (missing cells are empty).
std::string patternJson(const XmPattern& pattern, int number, int channels) {
    std::string text = "{\"pattern\": " + std::to_string(number) + ", \"rows\": " + std::to_string(pattern.rows) +
                       ", \"cells\": [";
    for (int row = 0; row < pattern.rows; ++row) {
        text += row ? ", [" : "[";
        for (int channel = 0; channel < channels; ++channel) {
            const size_t index = static_cast<size_t>(row * channels + channel);
            const XmCell c = index < pattern.cells.size() ? pattern.cells[index] : XmCell{};
            text += std::string(channel ? ", " : "") + "[" + std::to_string(c.note) + ", " + std::to_string(c.instrument) +
                    ", " + std::to_string(c.volume) + ", " + std::to_string(c.effect) + ", " + std::to_string(c.param) +
                    "]";
        }
        text += "]";
    }
    return text + "]}\n";
}

// The chunks of a RIFF WAVE file by their tag.
std::map<std::string, std::string> wavChunks(const std::string& file) {
    std::map<std::string, std::string> chunks;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return chunks;
    EXPECT_EQ(u32At(file, 4), file.size() - 8);
    for (size_t offset = 12; offset + 8 <= file.size();) {
        const uint32_t size = u32At(file, offset + 4);
        chunks[file.substr(offset, 4)] = file.substr(offset + 8, size);
        offset += 8 + size + (size & 1);
    }
    return chunks;
}

// The sha256 lines of tests/tools/xmtool_info_golden.txt: module name -> {text hash, JSON hash}.
std::map<std::string, std::pair<std::string, std::string>> infoGolden() {
    std::map<std::string, std::pair<std::string, std::string>> golden;
    std::istringstream lines(readText(std::string(std::getenv("XMPLAYER_SOURCE_DIR")) + "/tests/tools/xmtool_info_golden.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, text, json;
        fields >> name >> text >> json;
        golden[name] = {text, json};
    }
    return golden;
}

// info's output without the envelopes, which the golden hashes predate: the envelope lines of the text and
// the envelope keys of the JSON.
std::string withoutEnvelopes(const std::string& output) {
    static const std::regex lines("  (volume|panning) envelope: [^\n]*\n");
    static const std::regex keys(", \"(volume|panning)_envelope\": \\{[^{}]*\\}");
    return std::regex_replace(std::regex_replace(output, lines, ""), keys, "");
}

// Runs xmtool on a pseudo-terminal of `columns` x `rows`, types `key` after `wait` seconds (none when
// empty), and gives back everything the terminal received; the status is xmtool's, or 128 + a signal.
const char* PTY_SCRIPT =
    "import fcntl, os, pty, select, struct, sys, termios, time\n"
    "columns, rows, key, wait = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])\n"
    "pid, fd = pty.fork()\n"
    "if pid == 0:\n"
    "    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', rows, columns, 0, 0))\n"
    "    os.execv(sys.argv[5], sys.argv[5:])\n"
    "out, start, sent = b'', time.time(), not key\n"
    "while time.time() - start < 30:\n"
    "    if not sent and time.time() - start > wait:\n"
    "        os.write(fd, key.encode()); sent = True\n"
    "    if select.select([fd], [], [], 0.05)[0]:\n"
    "        try: data = os.read(fd, 65536)\n"
    "        except OSError: break\n"
    "        if not data: break\n"
    "        out += data\n"
    "status = os.waitpid(pid, 0)[1]\n"
    "sys.stdout.buffer.write(out)\n"
    "sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))\n";

}  // namespace

// patterns: text in tracker notation and JSON with the numbers as stored, every pattern or one by order
// or number; a pattern or order the module lacks is a failure (1), a number no module has a usage error.
TEST_F(Xmtool, PatternsShowTheCellsAsStored) {
    const XmModule record = patternModuleRecord();
    const std::string song = writeModule("patterns.xm", buildXm(record));

    XmPattern empty;
    ASSERT_EQ(run({"patterns", song, "--json"}), 0) << stderrText;
    EXPECT_EQ(stdoutText, patternJson(record.patterns[0], 0, 3) + patternJson(record.patterns[1], 1, 3) +
                              patternJson(empty, 2, 3) + patternJson(empty, 3, 3));
    writeBytes(path("p.json"), std::vector<uint8_t>(stdoutText.begin(), stdoutText.end()));
    EXPECT_EQ(shell("python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' " + quote(path("p.json"))), 0)
        << stderrText;
    ASSERT_EQ(run({"patterns", song, "--json", "--order", "0"}), 0) << stderrText;
    EXPECT_EQ(stdoutText, patternJson(record.patterns[1], 1, 3));
    ASSERT_EQ(run({"patterns", song, "--json", "--order", "2"}), 0) << stderrText;
    EXPECT_EQ(stdoutText, patternJson(empty, 3, 3));

    ASSERT_EQ(run({"patterns", song}), 0) << stderrText;
    for (const std::string line : {"Pattern 0 (16 rows)\n",
                                   "  0  C-4 01 40 A0F  ... .. .. ...  ... .. .. ...\n",
                                   "  1  ... .. .. ...  === .. .. ...  ... .. .. ...\n",
                                   "  2  ... .. .. ...  ... .. .. ...  B-7 02 .. 037\n",
                                   " 15  ... .. 10 ZFF  ... .. .. ...  ... .. .. ...\n",
                                   "\nPattern 1 (8 rows)\n",
                                   "  7  ... .. .. ...  ... .. .. ...  C-0 80 .. EC3\n"})
        EXPECT_NE(stdoutText.find(line), std::string::npos) << line << stdoutText;
    ASSERT_EQ(run({"patterns", song, "--order", "1"}), 0) << stderrText;
    EXPECT_EQ(stdoutText.substr(0, stdoutText.find('\n') + 1), "Order 1: Pattern 0 (16 rows)\n");
    ASSERT_EQ(run({"patterns", song, "--pattern", "1"}), 0) << stderrText;
    EXPECT_EQ(std::count(stdoutText.begin(), stdoutText.end(), '\n'), 9) << stdoutText;

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;  // on stderr
    };
    const std::vector<Case> cases = {
        {{"--order", "3"}, 1, "xmtool: " + song + ": has no order 3: its song is 3 orders long (0 to 2)\n"},
        {{"--pattern", "4"}, 1, "xmtool: " + song + ": has no pattern 4: it has 4, 0 to 3\n"},
        {{"--order", "-1"}, 2, "Usage: xmtool patterns"},
        {{"--pattern", "256"}, 2, "Usage: xmtool patterns"},
        {{"--order", "x"}, 2, "Usage: xmtool patterns"},
        {{"--order", "0", "--pattern", "0"}, 2, "Usage: xmtool patterns"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"patterns", song};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(run(arguments), c.status) << c.arguments[1];
        EXPECT_NE(stderrText.find(c.message), std::string::npos) << stderrText;
        EXPECT_EQ(stdoutText, "");
    }
}

// samples: one WAV per sample with frames, named after the instrument, the sample and its name; 8-bit as
// unsigned bytes and 16-bit as stored, at the sample's C-4 rate; the loop in a smpl chunk.
TEST_F(Xmtool, SamplesWriteEachSampleWithItsLoop) {
    XmModule module;
    module.channels = 1;
    module.patterns.push_back(XmPattern{});
    XmSample plain = squareSample(50, 100, 10);
    plain.name = "Kick drum #1";
    XmSample bell = squareSample(60, 20000, 12, true);
    bell.name = "";
    bell.loopType = 2;
    bell.loopStart = 10;
    bell.loopLength = 20;
    bell.relativeNote = 12;  // C-4 plays at twice 8363 Hz
    XmSample loop = squareSample(40, -70, 8);
    loop.name = "\xe9t\xe9 ";  // Latin-1: nothing of it is kept but the t
    loop.loopType = 1;
    loop.loopStart = 30;
    loop.loopLength = 100;  // past the end: cut there
    loop.finetune = -128;   // a semitone down
    module.instruments.push_back(simpleInstrument(plain));
    module.instruments.back().samples.push_back(bell);
    module.instruments.push_back(simpleInstrument(loop));
    module.instruments.push_back(simpleInstrument(XmSample{}));  // no frames: no file
    const std::string song = writeModule("samples.xm", buildXm(module));
    const std::string folder = path("out/samples/");
    std::filesystem::create_directories(folder);
    writeBytes(folder + "01-00-Kick_drum_1.wav", std::vector<uint8_t>(5000, 'x'));  // overwritten

    ASSERT_EQ(run({"samples", song, "-o", folder}), 0) << stderrText;
    EXPECT_EQ(stdoutText, folder + "01-00-Kick_drum_1.wav\n" + folder + "01-01.wav\n" + folder + "02-00-t.wav\n");
    struct Case {
        std::string file;
        const XmSample* sample;
        uint32_t rate;
        int loopType;  // -1: no smpl chunk
        uint32_t loopStart, loopEnd;
    };
    const std::vector<Case> cases = {
        {"01-00-Kick_drum_1.wav", &plain, 8363, -1, 0, 0},
        {"01-01.wav", &bell, 16726, 1, 10, 29},
        {"02-00-t.wav", &loop, 7894, 0, 30, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::map<std::string, std::string> chunks = wavChunks(readText(folder + c.file));
        ASSERT_EQ(chunks.count("fmt "), 1u);
        const std::string& format = chunks.at("fmt ");
        const unsigned bits = c.sample->sixteenBit ? 16 : 8;
        EXPECT_EQ(u16At(format, 0), 1);  // PCM
        EXPECT_EQ(u16At(format, 2), 1);  // mono
        EXPECT_EQ(u32At(format, 4), c.rate);
        EXPECT_EQ(u16At(format, 14), bits);
        std::string data;
        for (int16_t value : c.sample->pcm) {
            if (bits == 8) data += static_cast<char>(value + 128);
            else data += pcmBytes({value});
        }
        EXPECT_TRUE(chunks.count("data") && chunks.at("data") == data);
        ASSERT_EQ(chunks.count("smpl"), c.loopType < 0 ? 0u : 1u);
        if (c.loopType < 0) continue;
        const std::string& loopChunk = chunks.at("smpl");
        ASSERT_EQ(loopChunk.size(), 60u);
        EXPECT_EQ(u32At(loopChunk, 12), 60u);  // C-4 is the unity note
        EXPECT_EQ(u32At(loopChunk, 28), 1u);   // one loop
        EXPECT_EQ(u32At(loopChunk, 40), static_cast<uint32_t>(c.loopType));
        EXPECT_EQ(u32At(loopChunk, 44), c.loopStart);
        EXPECT_EQ(u32At(loopChunk, 48), c.loopEnd);
    }

    writeBytes(path("file"), {1});
    EXPECT_EQ(run({"samples", song, "-o", path("file")}), 1);
    EXPECT_EQ(stderrText.rfind("xmtool: " + path("file") + ": cannot create the folder", 0), 0u) << stderrText;
    EXPECT_EQ(run({"samples", song}), 2);
    EXPECT_NE(stderrText.find("Usage: xmtool samples"), std::string::npos) << stderrText;
}

// info reads everything through the library and prints what it printed when it read the file itself
// (the golden hashes), with the envelopes in use added.
TEST_F(Xmtool, InfoIsUnchangedOnTheCorpusAndAddsTheEnvelopes) {
    auto modules = corpusModules();
    ASSERT_FALSE(modules.empty()) << "no modules in XMPLAYER_CORPUS_DIR; run scripts/fetch-corpus";
    modules.emplace_back("song.xm", embeddedSongBytes());
    const auto golden = infoGolden();
    ASSERT_EQ(golden.size(), modules.size());
    bool envelopesShown = false;
    for (const auto& [name, bytes] : modules) {
        SCOPED_TRACE(name);
        writeModule(name, bytes);
        ASSERT_EQ(golden.count(name), 1u);
        for (const bool json : {false, true}) {
            std::vector<std::string> arguments = {"info", name};
            if (json) arguments.push_back("--json");
            ASSERT_EQ(shell("cd " + quote(folder) + " && " + commandLine(arguments)), 0) << stderrText;
            envelopesShown = envelopesShown || stdoutText.find(json ? "\"on\": true" : "  volume envelope: ") != std::string::npos;
            writeBytes(path("info.out"), std::vector<uint8_t>(0));
            const std::string stripped = withoutEnvelopes(stdoutText);
            writeBytes(path("info.out"), std::vector<uint8_t>(stripped.begin(), stripped.end()));
            ASSERT_EQ(shell("sha256sum < " + quote(path("info.out"))), 0);
            EXPECT_EQ(stdoutText.substr(0, 64), json ? golden.at(name).second : golden.at(name).first) << stripped;
        }
    }
    EXPECT_TRUE(envelopesShown);

    XmModule module = toneModuleRecord();
    XmEnvelope& volume = module.instruments[1].volumeEnvelope;
    volume.points = {{0, 64}, {10, 32}, {20, 0}};
    volume.sustain = 1;
    volume.loopStart = 0;
    volume.loopEnd = 2;
    volume.type = 7;
    module.instruments[1].panEnvelope.points = {{0, 32}, {5, 60}};  // stored but off
    const std::string song = writeModule("envelopes.xm", buildXm(module));
    ASSERT_EQ(run({"info", song}), 0) << stderrText;
    EXPECT_NE(stdoutText.find("bell: 300 frames, 16-bit, pingpong loop from 100, 200 frames\n"
                              "  volume envelope: 0/64 10/32 20/0, sustain at point 1, loop from point 0 to 2\n"),
              std::string::npos)
        << stdoutText;
    EXPECT_EQ(stdoutText.find("panning envelope"), std::string::npos) << stdoutText;
    ASSERT_EQ(run({"info", song, "--json"}), 0) << stderrText;
    EXPECT_NE(stdoutText.find("\"volume_envelope\": {\"on\": true, \"sustain\": true, \"loop\": true, \"sustain_point\": 1, "
                              "\"loop_start\": 0, \"loop_end\": 2, \"points\": [[0, 64], [10, 32], [20, 0]]}, "
                              "\"panning_envelope\": {\"on\": false, \"sustain\": false, \"loop\": false, "
                              "\"sustain_point\": 0, \"loop_start\": 0, \"loop_end\": 0, \"points\": [[0, 32], [5, 60]]}}"),
              std::string::npos)
        << stdoutText;
}

// play on a terminal: the pattern view under the status line, the playing row marked and moving on, each
// channel's instrument above its column; the plain status lines on a terminal too narrow for a column;
// the terminal's look put back at the end and on Ctrl-C.
TEST_F(Xmtool, PlayShowsThePatternViewOnATerminal) {
    const std::string song = writeModule("song.xm", toneModule());  // 16 rows in 1.92 s
    writeBytes(path("on_terminal.py"), std::vector<uint8_t>(PTY_SCRIPT, PTY_SCRIPT + std::strlen(PTY_SCRIPT)));
    const auto onTerminal = [&](int columns, const std::string& key, double wait) {
        return shell("python3 " + quote(path("on_terminal.py")) + " " + std::to_string(columns) + " 24 " + quote(key) + " " +
                     std::to_string(wait) + " " + quote(xmtoolPath()) + " play " + quote(song) + " --device null");
    };
    ASSERT_EQ(onTerminal(80, "", 0), 0) << stderrText;
    // The marked rows in the order they were drawn: from row 0 on to the last, never back (the drawing at
    // the end may show the next pass begin).
    std::vector<int> marked;
    const std::string mark = "\033[7m>";
    for (size_t at = stdoutText.find(mark); at != std::string::npos; at = stdoutText.find(mark, at + 1))
        marked.push_back(std::stoi(stdoutText.substr(at + mark.size(), 3)));
    ASSERT_GE(marked.size(), 10u) << stdoutText;
    EXPECT_EQ(marked.front(), 0);
    const auto last = std::find(marked.begin(), marked.end(), 15);
    ASSERT_NE(last, marked.end()) << testing::PrintToString(marked);
    EXPECT_TRUE(std::is_sorted(marked.begin(), last + 1)) << testing::PrintToString(marked);
    EXPECT_GE(std::set<int>(marked.begin(), last + 1).size(), 12u) << testing::PrintToString(marked);
    EXPECT_NE(stdoutText.find(mark + "  0 C-4 01 .. ... ... .. .. ...\033[0m"), std::string::npos) << stdoutText;
    EXPECT_NE(stdoutText.find("      1 01 #"), std::string::npos) << stdoutText;  // channel 1 plays instrument 1
    EXPECT_EQ(stdoutText.find("levels "), std::string::npos);
    EXPECT_NE(stdoutText.rfind("\033[0m\033[?25h"), std::string::npos);

    ASSERT_EQ(onTerminal(18, "", 0), 0) << stderrText;
    EXPECT_NE(stdoutText.find("levels "), std::string::npos) << stdoutText;
    EXPECT_EQ(stdoutText.find(mark), std::string::npos) << stdoutText;

    EXPECT_EQ(onTerminal(80, "\x03", 0.5), 128 + SIGINT) << stdoutText;
    EXPECT_NE(stdoutText.find(mark), std::string::npos) << stdoutText;
    EXPECT_NE(stdoutText.rfind("\033[0m\033[?25h"), std::string::npos) << stdoutText;
}

namespace {

// A WAV file's format fields, its frames and its LIST/INFO tags.
struct WavFile {
    uint16_t encoding = 0;  // 1: integer PCM, 3: float
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t byteRate = 0;
    uint16_t bits = 0;
    std::string data;
    std::map<std::string, std::string> info;  // INAM, ICMT...: their text without the terminating zero
};

WavFile readWav(const std::string& file) {
    WavFile wav;
    const std::map<std::string, std::string> chunks = wavChunks(file);
    if (chunks.count("fmt ") == 0 || chunks.count("data") == 0) {
        ADD_FAILURE() << "not a WAV file with a format and frames";
        return wav;
    }
    const std::string& format = chunks.at("fmt ");
    wav.encoding = u16At(format, 0);
    wav.channels = u16At(format, 2);
    wav.rate = u32At(format, 4);
    wav.byteRate = u32At(format, 8);
    wav.bits = u16At(format, 14);
    wav.data = chunks.at("data");
    if (chunks.count("LIST") && chunks.at("LIST").compare(0, 4, "INFO") == 0) {
        const std::string& list = chunks.at("LIST");
        for (size_t offset = 4; offset + 8 <= list.size();) {
            const uint32_t size = u32At(list, offset + 4);
            const std::string text = list.substr(offset + 8, size);
            wav.info[list.substr(offset, 4)] = text.substr(0, text.find('\0'));
            offset += 8 + size + (size & 1);
        }
    }
    return wav;
}

std::vector<int16_t> s16Values(const std::string& bytes) {
    std::vector<int16_t> values(bytes.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(u16At(bytes, 2 * i));
    return values;
}

std::vector<int32_t> s24Values(const std::string& bytes) {
    std::vector<int32_t> values(bytes.size() / 3);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t low = u16At(bytes, 3 * i) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[3 * i + 2])) << 16;
        values[i] = static_cast<int32_t>(low << 8) >> 8;  // sign-extended
    }
    return values;
}

std::vector<float> f32Values(const std::string& bytes) {
    std::vector<float> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t bits = u32At(bytes, 4 * i);
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return values;
}

// The library's float scale in 16-bit steps, rounded as its 16-bit render rounds (to nearest, ties to
// even) and limited.
int16_t roundTo16(float value) {
    return static_cast<int16_t>(std::fmin(std::fmax(std::nearbyint(value * 32768.0f), -32768.0f), 32767.0f));
}

}  // namespace

// --rate: the header says the rate, one pass lasts the library's pass at that rate, --seconds that many
// seconds of it, and the frames are the library's at that rate.
TEST_F(Xmtool, RenderAtAnyRate) {
    const std::vector<uint8_t> module = toneModule();
    const std::string song = writeModule("song.xm", module);
    for (int32_t rate : {8000, 22050, 48000, 192000}) {
        SCOPED_TRACE(rate);
        LibraryPlayer library(module, rate);
        xmplayer_song_length length{};
        ASSERT_EQ(xmplayer_get_song_length(library.player, &length), XMPLAYER_OK);
        ASSERT_EQ(run({"render", song, "-o", path("out.wav"), "--rate", std::to_string(rate)}), 0) << stderrText;
        const WavFile wav = readWav(readText(path("out.wav")));
        EXPECT_EQ(wav.encoding, 1);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.bits, 16);
        EXPECT_EQ(wav.rate, static_cast<uint32_t>(rate));
        EXPECT_EQ(wav.byteRate, static_cast<uint32_t>(rate) * 4);
        EXPECT_EQ(wav.data.size(), static_cast<size_t>(length.frames) * 4);
        EXPECT_TRUE(wav.data == library.render(length.frames));

        ASSERT_EQ(run({"render", song, "-o", path("out.raw"), "--rate", std::to_string(rate), "--seconds", "0.3"}), 0)
            << stderrText;
        EXPECT_EQ(readText(path("out.raw")).size(), static_cast<size_t>(std::floor(0.3 * rate)) * 4);
    }
}

// s24 and f32 come from the library's float render and round to its 16-bit render (24-bit values to within
// half a 16-bit step: exact ties may go either way); --mono is the mean of left and right taken in float,
// then converted. Loud enough (gain 4, from 8 s on) that the 16-bit render clips.
TEST_F(Xmtool, SampleFormatsAndMonoRoundToThe16BitRender) {
    const std::string song = writeModule("song.xm", embeddedSongBytes());
    const auto render = [&](const std::string& name, std::vector<std::string> options) {
        std::vector<std::string> arguments = {"render", song, "--start", "8", "--seconds", "2", "--gain", "4", "-o", path(name)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        EXPECT_EQ(run(arguments), 0) << name << stderrText;
        return readText(path(name));
    };
    const std::vector<int16_t> s16 = s16Values(render("s16.raw", {}));
    const std::vector<float> f32 = f32Values(render("f32.raw", {"--format", "f32"}));
    const std::vector<int32_t> s24 = s24Values(render("s24.raw", {"--format", "s24"}));
    ASSERT_EQ(s16.size(), 2u * 88200);
    ASSERT_EQ(f32.size(), s16.size());
    ASSERT_EQ(s24.size(), s16.size());
    size_t clipped = 0;
    for (size_t i = 0; i < s16.size(); ++i) {
        ASSERT_EQ(roundTo16(f32[i]), s16[i]) << i;
        const auto expected24 = static_cast<int32_t>(std::fmin(std::fmax(std::nearbyint(f32[i] * 8388608.0f), -8388608.0f), 8388607.0f));
        ASSERT_EQ(s24[i], expected24) << i;
        const bool top = s16[i] == 32767 && s24[i] > 256 * 32767;  // limited at a 24-bit value above 32767 steps
        ASSERT_TRUE(std::abs(s24[i] - 256 * s16[i]) <= 128 || top) << i << ": " << s24[i] << " vs " << s16[i];
        clipped += std::fabs(f32[i]) > 1.0f;
    }
    EXPECT_GT(clipped, 0u);

    // The same frames in WAV and FLAC, behind headers that say what they hold.
    const WavFile wav24 = readWav(render("s24.wav", {"--format", "s24"}));
    EXPECT_EQ(wav24.encoding, 1);
    EXPECT_EQ(wav24.bits, 24);
    EXPECT_EQ(wav24.byteRate, 44100u * 6);
    EXPECT_TRUE(wav24.data == readText(path("s24.raw")));
    const WavFile wavFloat = readWav(render("f32.wav", {"--format", "f32"}));
    EXPECT_EQ(wavFloat.encoding, 3);
    EXPECT_EQ(wavFloat.bits, 32);
    EXPECT_TRUE(wavFloat.data == readText(path("f32.raw")));
    render("s24.flac", {"--format", "s24"});
    ASSERT_EQ(shell("flac --decode --silent --force-raw-format --endian=little --sign=signed -o " + quote(path("flac.raw")) +
                    " " + quote(path("s24.flac"))),
              0)
        << stderrText;
    EXPECT_TRUE(readText(path("flac.raw")) == readText(path("s24.raw")));

    const std::vector<float> monoFloat = f32Values(render("mono.raw", {"--format", "f32", "--mono"}));
    const std::vector<int16_t> mono16 = s16Values(render("mono16.raw", {"--mono"}));
    const WavFile monoWav = readWav(render("mono.wav", {"--mono", "--format", "s24"}));
    EXPECT_EQ(monoWav.channels, 1);
    EXPECT_EQ(monoWav.byteRate, 44100u * 3);
    ASSERT_EQ(monoFloat.size(), f32.size() / 2);
    ASSERT_EQ(mono16.size(), monoFloat.size());
    for (size_t i = 0; i < monoFloat.size(); ++i) {
        const float mean = (f32[2 * i] + f32[2 * i + 1]) * 0.5f;
        ASSERT_EQ(monoFloat[i], mean) << i;
        ASSERT_EQ(mono16[i], roundTo16(mean)) << i;
    }
}

// --stems: a file per channel, NN.EXT from 01, each the song with only that channel heard; as floats they
// add up to the mix but for the rounding of the sums.
TEST_F(Xmtool, StemsAddUpToTheMix) {
    const std::string song = writeModule("song.xm", embeddedSongBytes());
    ASSERT_EQ(run({"render", song, "--start", "8", "--seconds", "3", "--format", "f32", "-o", path("mix.raw")}), 0) << stderrText;
    const std::vector<float> mix = f32Values(readText(path("mix.raw")));
    ASSERT_EQ(run({"render", song, "--start", "8", "--seconds", "3", "--format", "raw,f32", "--stems", "--jobs", "2", "-o",
                   path("stems")}),
              0)
        << stderrText;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path("stems"))) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"01.raw", "02.raw", "03.raw", "04.raw", "05.raw", "06.raw", "07.raw", "08.raw",
                                            "09.raw", "10.raw", "11.raw"}));
    std::vector<float> sum(mix.size(), 0.0f);
    size_t sounding = 0;
    for (const std::string& name : names) {
        const std::vector<float> stem = f32Values(readText(path("stems/" + name)));
        ASSERT_EQ(stem.size(), mix.size()) << name;
        for (size_t i = 0; i < stem.size(); ++i) sum[i] += stem[i];
        sounding += std::any_of(stem.begin(), stem.end(), [](float value) { return value != 0.0f; });
    }
    EXPECT_EQ(sounding, names.size());
    for (size_t i = 0; i < mix.size(); ++i) ASSERT_NEAR(sum[i], mix[i], 1e-5f * (1.0f + std::fabs(mix[i]))) << i;
}

// --all-subsongs with --stems: a folder NAME-SS of stems per sub-song, several modules side by side.
TEST_F(Xmtool, SubsongStemsGoIntoAFolderEach) {
    const std::string tunes = writeModule("tunes.xm", buildXm(twoTunesModule()));
    const std::string song = writeModule("song.xm", toneModule());
    ASSERT_EQ(run({"render", tunes, song, "--all-subsongs", "--stems", "--seconds", "0.1", "-o", path("both")}), 0)
        << stderrText;
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path("both")))
        if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(path("both")).string());
    std::set<std::string> expected = {"song-00/01.wav", "song-00/02.wav"};
    for (const char* subsong : {"tunes-00", "tunes-01"})
        for (int channel = 1; channel <= twoTunesModule().channels; ++channel)
            expected.insert(std::string(subsong) + "/0" + std::to_string(channel) + ".wav");
    EXPECT_EQ(files, expected);
}

// Where libsndfile cannot be loaded (hidden here in a mount namespace of the test's own), a container that
// needs it is a usage error naming what is missing, before any file is written; WAV and raw still write.
TEST_F(Xmtool, WithoutLibsndfileWavAndRawStillWrite) {
    if (geteuid() != 0 || shell("unshare -m true") != 0) GTEST_SKIP() << "hiding a library needs a mount namespace";
    const std::string song = writeModule("song.xm", toneModule());
    const std::string hide =
        "library=$(ldconfig -p | awk '/libsndfile[.]so[.]1 /{print $NF; exit}'); "
        "[ -z \"$library\" ] || mount --bind /dev/null \"$(readlink -f \"$library\")\" || exit 99; ";
    const std::string renders = commandLine({"render", song, "-o", path("out.flac")}) + "; echo flac $?; " +
                                commandLine({"render", song, "--seconds", "0.2", "-o", path("out.wav")}) + "; echo wav $?; " +
                                commandLine({"render", song, "--seconds", "0.2", "-o", path("out.raw")}) + "; echo raw $?";
    const int status = shell("unshare -m bash -c " + quote(hide + renders));
    if (status == 99) GTEST_SKIP() << "cannot hide libsndfile here: " << stderrText;
    ASSERT_EQ(status, 0) << stderrText;
    EXPECT_EQ(stdoutText, "flac 2\nwav 0\nraw 0\n");
    EXPECT_NE(stderrText.find("cannot write FLAC: libsndfile cannot be loaded (libsndfile.so.1"), std::string::npos)
        << stderrText;
    EXPECT_FALSE(std::filesystem::exists(path("out.flac")));
    EXPECT_EQ(readWav(readText(path("out.wav"))).data.size(), 8820u * 4);
    EXPECT_EQ(readText(path("out.raw")).size(), 8820u * 4);
}

// The chunks of xmtool's WAV files, in their order: a 16-byte format chunk for every sample format, a fact
// chunk with the frame count for floats, the tags, then the frames. Each tag's size counts its terminating
// zero and the padding to an even length, and a module without a name gives no title.
TEST_F(Xmtool, WavFilesKeepTheirChunkLayout) {
    XmModule nameless = toneModuleRecord();
    nameless.name = "";
    const std::string named = writeModule("song.xm", toneModule()), other = writeModule("nameless.xm", buildXm(nameless));
    const std::string version = std::string("xmtool ") + XMPLAYER_VERSION_STRING;
    const auto item = [](const std::string& id, const std::string& text) {
        std::string bytes = id;
        const auto size = static_cast<uint32_t>((text.size() + 2) / 2 * 2);
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(size >> (8 * i));
        return bytes + text + std::string(size - text.size(), '\0');
    };
    const std::string comment = "made with xmtool test; rendered by " + version;
    for (const char* format : {"s16", "s24", "f32"}) {
        for (const std::string& module : {named, other}) {
            SCOPED_TRACE(std::string(format) + " " + module);
            ASSERT_EQ(run({"render", module, "--seconds", "0.2", "--format", format, "-o", path("out.wav")}), 0) << stderrText;
            const std::string file = readText(path("out.wav"));
            std::vector<std::string> order;
            for (size_t offset = 12; offset + 8 <= file.size(); offset += 8 + u32At(file, offset + 4))
                order.push_back(file.substr(offset, 4));
            const bool isFloat = std::string(format) == "f32";
            const std::vector<std::string> expectedOrder =
                isFloat ? std::vector<std::string>{"fmt ", "fact", "LIST", "data"} : std::vector<std::string>{"fmt ", "LIST", "data"};
            EXPECT_EQ(order, expectedOrder);
            const std::map<std::string, std::string> chunks = wavChunks(file);
            EXPECT_EQ(chunks.at("fmt ").size(), 16u);
            if (isFloat) {
                EXPECT_EQ(u32At(chunks.at("fact"), 0), 8820u);
            }
            const std::string title = module == named ? item("INAM", "tone test") : "";
            EXPECT_TRUE(chunks.at("LIST") == "INFO" + title + item("ICMT", comment) + item("ISFT", version));
        }
    }
}

#if XMTOOL_TEST_READS_TAGS
// The module's name is the title, the tracker and xmtool's version are in the comment, in WAV, FLAC and Ogg
// files; a module without a name gives no title.
TEST_F(Xmtool, TagsNameTheModuleAndTheTools) {
    XmModule nameless = toneModuleRecord();
    nameless.name = "";
    const std::string song = writeModule("song.xm", toneModule()), other = writeModule("nameless.xm", buildXm(nameless));
    const std::string version = std::string("xmtool ") + XMPLAYER_VERSION_STRING;
    for (const char* extension : {".wav", ".flac", ".ogg"}) {
        SCOPED_TRACE(extension);
        for (const std::string& module : {song, other}) {
            const std::string out = path(std::string("tagged") + extension);
            ASSERT_EQ(run({"render", module, "--seconds", "0.2", "-o", out}), 0) << stderrText;
            SF_INFO info{};
            SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            const char* title = sf_get_string(file, SF_STR_TITLE);
            const char* comment = sf_get_string(file, SF_STR_COMMENT);
            if (module == song) {
                EXPECT_STREQ(title, "tone test");
            } else {
                EXPECT_EQ(title, nullptr);
            }
            ASSERT_NE(comment, nullptr);
            EXPECT_NE(std::string(comment).find("xmtool test"), std::string::npos) << comment;
            EXPECT_NE(std::string(comment).find(version), std::string::npos) << comment;
            EXPECT_EQ(info.frames, 8820);
            sf_close(file);
        }
    }
}
#endif
