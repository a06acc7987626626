// The version is set in one place, the project() line of the top CMakeLists.txt. The header's macros, the
// library and xmtool take it from there through the build; the files that cannot be generated (the Debian
// changelog, the manual pages' title lines, CHANGELOG.md) must be edited along with it, and fail here when
// they were not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "xmplayer/xmplayer.h"

namespace {

std::string sourceDir() { return std::getenv("XMPLAYER_SOURCE_DIR"); }

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first match of `pattern`'s group 1 in the file, or "(none in PATH)".
std::string firstMatch(const std::string& path, const std::string& pattern) {
    const std::string text = readText(sourceDir() + "/" + path);
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) return "(none in " + path + ")";
    return match[1];
}

std::string projectVersion() {
    return firstMatch("CMakeLists.txt", R"(\nproject\(xmplayer\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)[\s)])");
}

// The build writes the macros from the project line (the library's own answers are checked against the
// macros in c_interface_test).
TEST(Version, TheHeaderSaysTheProjectVersion) {
    const std::string version = projectVersion();
    EXPECT_EQ(XMPLAYER_VERSION_STRING, version);
    EXPECT_EQ(std::to_string(XMPLAYER_VERSION_MAJOR) + "." + std::to_string(XMPLAYER_VERSION_MINOR) + "." +
                  std::to_string(XMPLAYER_VERSION_PATCH),
              version);
}

TEST(Version, XmtoolPrintsTheProjectVersion) {
    const std::string command = std::string(std::getenv("XMPLAYER_BINARY_DIR")) + "/bin/xmtool --version 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << out;
    EXPECT_EQ(out, "xmtool " + projectVersion() + "\n");
}

// The files edited by hand for a release: the upstream part of the Debian version (before the Debian
// revision), the source named in the manual pages' title lines, and the newest entry of CHANGELOG.md.
TEST(Version, TheFilesWrittenByHandSayTheProjectVersion) {
    struct Case {
        const char* path;
        const char* pattern;  // group 1: the version it states
    };
    const Case cases[] = {
        {"debian/changelog", R"re(^xmplayer \((?:[0-9]+:)?([^)-]+)(?:-[^)]+)?\) )re"},
        {"docs/man/xmtool.1", R"re((?:^|\n)\.TH XMTOOL 1 "[^"]*" "xmplayer ([^"]+)")re"},
        {"docs/man/xmplayer.1", R"re((?:^|\n)\.TH XMPLAYER 1 "[^"]*" "xmplayer ([^"]+)")re"},
        {"CHANGELOG.md", R"re(\n## \[?([0-9][0-9A-Za-z.+~-]*))re"},
    };
    const std::string version = projectVersion();
    for (const Case& c : cases) EXPECT_EQ(firstMatch(c.path, c.pattern), version) << c.path;
}

}  // namespace
