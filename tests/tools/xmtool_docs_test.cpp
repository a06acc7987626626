// The manual pages and xmtool's bash completion: they format without a warning, they name every option the
// programs take, the completion offers what a command line can go on with, and `cmake --install` puts the
// programs, the pages and the completion where the system looks for them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each path comes from a directory the build passes in through the environment: the completion and
// pages are read from the source tree, the program from the build tree.
std::string sourceDir() { return std::getenv("XMPLAYER_SOURCE_DIR"); }
std::string binaryDir() { return std::getenv("XMPLAYER_BINARY_DIR"); }
std::string xmtoolPath() { return binaryDir() + "/bin/xmtool"; }
std::string completionPath() { return sourceDir() + "/completions/xmtool.bash"; }

// Reads the whole file as bytes, so installed copies can be compared byte for byte with their
// sources.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps text in single quotes for the shell; each quote inside becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Result {
    int status = -1;
    std::string out;  // standard output and error together
};

Result runShell(const std::string& command) {
    Result result;
    // exec 2>&1 sends the shell's standard error into the pipe too, so out holds both streams in
    // the order they were written.
    FILE* pipe = popen(("exec 2>&1; " + command).c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, got);
    const int status = pclose(pipe);
    // A child ended by a signal gives -1, the same as a popen that failed.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The long options that `xmtool COMMAND --help` lists.
std::set<std::string> helpOptions(const std::string& command) {
    const Result help = runShell(quote(xmtoolPath()) + " " + command + " --help");
    EXPECT_EQ(help.status, 0) << help.out;
    std::set<std::string> options;
    // Lowercase words after two dashes: --fade-out matches whole, while a bare -- or a short
    // option such as -o does not.
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    // Guards against an empty or unreadable help text, which would let the man-page check below
    // pass with nothing checked.
    EXPECT_GT(options.size(), 1u) << help.out;
    return options;
}

const std::vector<std::string> commands = {"play", "render", "info", "patterns", "samples"};

TEST(XmtoolDocs, ManPagesFormatWithoutWarningsAndNameEveryOption) {
    for (const char* page : {"xmtool.1", "xmplayer.1"}) {
        const std::string path = sourceDir() + "/docs/man/" + page;
        // -ww turns on every warning and -z discards the formatted page, so anything printed at
        // all is a warning or an error.
        const Result formatted = runShell("groff -man -ww -z " + quote(path));
        EXPECT_EQ(formatted.status, 0) << page;
        EXPECT_EQ(formatted.out, "") << page;
    }
    // Options are written with escaped dashes in the page's source.
    const std::string page = readText(sourceDir() + "/docs/man/xmtool.1");
    for (const std::string& command : commands) {
        for (std::string option : helpOptions(command)) {
            std::string escaped;
            // The page's source writes each dash as \-, so --fade-out is searched for as
            // \-\-fade-out.
            for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(page.find(escaped), std::string::npos) << command << " " << option;
        }
    }
}

// Sources the completion in a fresh bash and completes each line (its last word being the one typed),
// printing the offers sorted on one line each.
std::vector<std::string> complete(const std::vector<std::vector<std::string>>& lines, const std::string& folder) {
    // The driver sources the completion, enters the folder so file names complete against the
    // files made there, and defines offers, which sets COMP_WORDS and COMP_CWORD as bash would and
    // calls _xmtool with the command, the current word and the previous one. Each offers call
    // prints exactly one line: the sorted offers, each followed by a space, or an empty line when
    // there are none.
    std::string script = "source " + quote(completionPath()) + "\ncd " + quote(folder) +
                         "\n"
                         "offers() {\n"
                         "  COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()\n"
                         "  _xmtool xmtool \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
                         "  if ((${#COMPREPLY[@]})); then printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | tr '\\n' ' '; fi\n"
                         "  echo\n"
                         "}\n"
                         "complete -p xmtool\n";
    for (const std::vector<std::string>& words : lines) {
        script += "offers";
        for (const std::string& word : words) script += " " + quote(word);
        script += "\n";
    }
    // The driver sits in the folder it completes in, so the play case also shows that driver.bash
    // is not offered as a module.
    const std::string file = folder + "/driver.bash";
    std::ofstream(file) << script;
    const Result result = runShell("bash " + quote(file));
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<std::string> offers;
    std::istringstream in(result.out);
    std::string line;
    // The first line is the answer of complete -p, which shows _xmtool is registered for xmtool;
    // the remaining lines are the offers, in the order of lines.
    std::getline(in, line);
    EXPECT_EQ(line, "complete -F _xmtool xmtool");
    while (std::getline(in, line)) offers.push_back(line);
    return offers;
}

TEST(XmtoolDocs, CompletionOffersCommandsOptionsValuesAndModules) {
    EXPECT_EQ(runShell("bash -n " + quote(completionPath())).status, 0);
    // The process id keeps parallel runs apart, and remove_all clears whatever an earlier run with
    // the same id left behind.
    const std::string folder = fs::temp_directory_path() / ("xmtool_completion." + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder + "/songs");
    // B.XM checks that module names match without regard to case; notes.txt and out.wav must not
    // be offered as modules.
    for (const char* name : {"a.xm", "B.XM", "notes.txt", "out.wav"}) std::ofstream(folder + "/" + name) << "x";

    struct Case {
        std::vector<std::string> words;
        std::string offers;
    };
    // Each expected string is the sorted offers with a trailing space after each, as offers prints
    // them; an empty string means no offers.
    const std::vector<Case> cases = {
        {{"xmtool", ""}, "--help --version info patterns play render samples "},
        {{"xmtool", "r"}, "render "},
        {{"xmtool", "render", "a.xm", "--st"}, "--start --stems --stereo "},
        {{"xmtool", "render", "a.xm", "--f"}, "--fade-out --format "},
        {{"xmtool", "play", "a.xm", "--device", ""}, "default null system "},
        {{"xmtool", "render", "a.xm", "--stereo", "r"}, "reversed "},
        {{"xmtool", "render", "a.xm", "--format", ""}, "f32 flac mp3 ogg opus raw s16 s24 wav "},
        {{"xmtool", "render", "a.xm", "--rate", ""}, ""},  // a number of the user's
        {{"xmtool", "info", "a.xm", "--r"}, "--rows "},
        {{"xmtool", "patterns", "a.xm", "--order", ""}, ""},  // a number of the user's
        {{"xmtool", "render", "a.xm", "--gain", ""}, ""},  // a number of the user's
        {{"xmtool", "play", ""}, "B.XM a.xm songs "},        // modules and folders
        {{"xmtool", "render", "a.xm", "-o", "o"}, "out.wav "},
        {{"xmtool", "render", "--", "--"}, ""},           // after --, only files
    };
    std::vector<std::vector<std::string>> lines;
    for (const Case& c : cases) lines.push_back(c.words);
    // After -- each command is expected to offer its full set of long options.
    for (const std::string& command : commands) lines.push_back({"xmtool", command, "a.xm", "--"});
    const std::vector<std::string> offers = complete(lines, folder);
    // One line per offers call keeps offers[i] aligned with lines[i]; a missing line would shift
    // every later comparison.
    ASSERT_EQ(offers.size(), lines.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(offers[i], cases[i].offers) << testing::PrintToString(cases[i].words);
    // Every long option of each command, and no other.
    for (size_t i = 0; i < commands.size(); ++i) {
        std::string expected;
        // std::set iterates in byte order, the same order as LC_ALL=C sort, so the list built here
        // matches the offers line character for character.
        for (const std::string& option : helpOptions(commands[i])) expected += option + " ";
        EXPECT_EQ(offers[cases.size() + i], expected) << commands[i];
    }
    fs::remove_all(folder);
}

TEST(XmtoolDocs, InstallPutsTheProgramsPagesAndCompletionInPlace) {
    const std::string prefix = fs::temp_directory_path() / ("xmtool_install." + std::to_string(getpid()));
    fs::remove_all(prefix);
    // Installs into a fresh prefix under the temp directory, so every checked path can be found
    // relative to it.
    const Result installed = runShell("cmake --install " + quote(binaryDir()) + " --prefix " + quote(prefix));
    ASSERT_EQ(installed.status, 0) << installed.out;
    for (const char* program : {"bin/xmtool", "bin/xmplayer"})
        EXPECT_EQ(access((prefix + "/" + program).c_str(), X_OK), 0) << program;
    // The pages and the completion must be installed as exact copies of their sources, under the
    // paths man and bash-completion search.
    EXPECT_EQ(readText(prefix + "/share/man/man1/xmtool.1"), readText(sourceDir() + "/docs/man/xmtool.1"));
    EXPECT_EQ(readText(prefix + "/share/man/man1/xmplayer.1"), readText(sourceDir() + "/docs/man/xmplayer.1"));
    EXPECT_EQ(readText(prefix + "/share/bash-completion/completions/xmtool"), readText(completionPath()));
    // xmplayer_nosong must not be among the installed programs.
    EXPECT_FALSE(fs::exists(prefix + "/bin/xmplayer_nosong"));
    // --help runs the installed copy, checking that it starts from its new place.
    const Result version = runShell(quote(prefix + "/bin/xmtool") + " --help");
    EXPECT_EQ(version.status, 0) << version.out;
    fs::remove_all(prefix);
}

}  // namespace
