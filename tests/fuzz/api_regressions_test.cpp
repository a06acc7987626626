// The interface fuzz target's programs in every build: each input recorded in tests/fuzz/api_regressions
// and the seed programs over a module with two sub-songs and the embedded song run through the same
// program runner as api_fuzz.cpp, and none breaks a promise of the C interface or trips a sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fuzz/api_program.h"
#include "tests/support/engine_harness.h"
#include "tests/support/xm_builder.h"

using namespace xmplayer;

namespace {

namespace fs = std::filesystem;

[[noreturn]] void throwViolation(const char* message) { throw std::runtime_error(message); }

// The runner's players are released on the way out of a violation.
std::string violationOf(const std::vector<uint8_t>& input) {
    try {
        apifuzz::runApiInput(input.data(), input.size(), throwViolation);
    } catch (const std::runtime_error& violation) {
        return violation.what();
    }
    return "";
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Order 0 jumps back to itself; orders 1 and 2 are a second tune.
std::vector<uint8_t> twoTunes() {
    XmModule module = engineModule(3, 16, 3);
    module.orders = {0, 1, 2};
    put(module, 0, 0, 0, cell(49, 1));
    put(module, 0, 8, 1, cell(56, 1, 0x30));
    put(module, 0, 15, 2, cell(0, 0, 0, 11, 0));
    put(module, 1, 0, 0, cell(61, 1, 0, 4, 0x44));
    put(module, 2, 4, 2, cell(37, 1, 0, 15, 3));
    return buildXm(module);
}

}  // namespace

TEST(ApiFuzzRegressions, EveryRecordedInputKeepsThePromises) {
    const char* source = std::getenv("XMPLAYER_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path folder = fs::path(source) / "tests" / "fuzz" / "api_regressions";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<fs::path> inputs;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "README.md") inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) EXPECT_EQ(violationOf(fileBytes(input)), "") << input.filename();
}

TEST(ApiFuzzRegressions, SeedProgramsKeepThePromises) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = {{"two tunes", twoTunes()}};
    const fs::path song = fs::path(std::getenv("XMPLAYER_SOURCE_DIR")) / "assets" / "song.xm";
    if (fs::is_regular_file(song)) modules.emplace_back("song.xm", fileBytes(song));
    for (const auto& [programName, program] : apifuzz::seedPrograms())
        for (const auto& [moduleName, module] : modules)
            EXPECT_EQ(violationOf(program.build(module)), "") << programName << " over " << moduleName;
}
