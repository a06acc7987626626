// The built console players, run as a user runs them: with keys on a pipe or on a terminal, with the
// null audio device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef XMPLAYER_SONG_EMBEDDED
constexpr bool songEmbedded = true;
#else
constexpr bool songEmbedded = false;
#endif

const std::string banner =
    "Press any ESC to quit\n"
    "=========================================================================\n"
    "Playing song -Quillomar- by Tesk/Vantrel- \n"
    "composed for Halvex \n";

std::string playerPath(const char* name) { return std::string(std::getenv("XMPLAYER_BINARY_DIR")) + "/bin/" + name; }

using Clock = std::chrono::steady_clock;

int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

enum class KeyInput { Pipe, Terminal };

// A player started with its standard output and error on pipes and its keys on a pipe or on a
// pseudo-terminal; killed on destruction if it still runs.
class Player {
public:
    Player(const char* name, KeyInput input) {
        setenv("XMPLAYER_AUDIO", "null", 1);
        int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
        EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
        int childInput;
        if (input == KeyInput::Pipe) {
            EXPECT_EQ(pipe2(inPipe, O_CLOEXEC), 0);
            keysFd = inPipe[1];
            childInput = inPipe[0];
        } else {
            keysFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE(keysFd, 0);
            EXPECT_EQ(grantpt(keysFd), 0);
            EXPECT_EQ(unlockpt(keysFd), 0);
            terminalFd = open(ptsname(keysFd), O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE(terminalFd, 0);
            childInput = terminalFd;
        }
        const std::string path = playerPath(name);
        pid = fork();
        if (pid == 0) {
            dup2(childInput, STDIN_FILENO);
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (inPipe[0] >= 0) close(inPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
    }

    ~Player() {
        if (running()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {keysFd, terminalFd, outFd, errFd})
            if (fd >= 0) close(fd);
    }

    void type(const std::string& keys) {
        ASSERT_EQ(write(keysFd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void endInput() {
        close(keysFd);
        keysFd = -1;
    }

    void sendSignal(int signalNumber) { kill(pid, signalNumber); }

    bool running() {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        return !exited;
    }

    // Collects output until the player has ended and closed its output, or the time is up.
    bool waitForExit(int timeoutMs) {
        const auto start = Clock::now();
        while (millisecondsSince(start) < timeoutMs) {
            const bool open = collect(20);
            if (!running() && !open) return true;
        }
        return !running();
    }

    // Collects output until it contains `text`, or the time is up.
    bool waitForOutput(const std::string& text, int timeoutMs) {
        const auto start = Clock::now();
        while (out.find(text) == std::string::npos && millisecondsSince(start) < timeoutMs) collect(20);
        return out.find(text) != std::string::npos;
    }

    void collectFor(int milliseconds) {
        const auto start = Clock::now();
        while (millisecondsSince(start) < milliseconds) collect(20);
    }

    // CPU time the running player has used so far, in clock ticks.
    long cpuTicks() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t afterName = text.rfind(')');
        if (afterName == std::string::npos) return -1;
        std::istringstream fields(text.substr(afterName + 2));
        std::string field;
        long userTicks = 0, systemTicks = 0;
        for (int index = 3; fields >> field; ++index) {  // field 3 is the state; utime is 14, stime 15
            if (index == 14) userTicks = std::stol(field);
            if (index == 15) systemTicks = std::stol(field);
        }
        return userTicks + systemTicks;
    }

    termios terminalSettings() const {
        termios settings{};
        EXPECT_EQ(tcgetattr(terminalFd, &settings), 0);
        return settings;
    }

    std::string out;
    std::string err;
    int status = 0;

private:
    // Reads what is there within waitMs; false once both outputs are closed.
    bool collect(int waitMs) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (poll(fds, 2, waitMs) <= 0) return outFd >= 0 || errFd >= 0;
        readInto(fds[0], outFd, out);
        readInto(fds[1], errFd, err);
        return outFd >= 0 || errFd >= 0;
    }

    static void readInto(const pollfd& polled, int& fd, std::string& text) {
        if (fd < 0 || !(polled.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid = -1;
    bool exited = false;
    int keysFd = -1;
    int terminalFd = -1;
    int outFd = -1;
    int errFd = -1;
};

struct StatusLine {
    int order;
    int row;
    double seconds;
};

// The status lines after the banner. Each must read back into order, row and seconds that, printed again
// in the player's layout (with "TICK" exactly on rows that are a multiple of 8), give the same bytes; each
// ends in a carriage return, with nothing after the last one.
std::vector<StatusLine> statusLines(const std::string& output) {
    std::vector<StatusLine> lines;
    if (output.compare(0, banner.size(), banner) != 0) {
        ADD_FAILURE() << "output does not start with the banner:\n" << output;
        return lines;
    }
    size_t start = banner.size();
    for (size_t end; (end = output.find('\r', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        StatusLine status{};
        char expected[128] = "";
        if (std::sscanf(line.c_str(), "ord %d row %d seconds %lf", &status.order, &status.row, &status.seconds) == 3)
            std::snprintf(expected, sizeof expected, "ord %2d row %2d seconds %5.02f %s      ", status.order,
                          status.row, status.seconds, status.row % 8 == 0 ? "TICK" : "    ");
        EXPECT_EQ(line, expected);
        lines.push_back(status);
    }
    EXPECT_EQ(start, output.size()) << "text after the last status line: \"" << output.substr(start) << "\"";
    return lines;
}

TEST(ConsolePlayer, MissingSongPrintsOnlyTheLoadError) {
    Player player("xmplayer_nosong", KeyInput::Pipe);
    player.endInput();
    ASSERT_TRUE(player.waitForExit(10000));
    EXPECT_EQ(player.out, "Error loading song\n");
    EXPECT_EQ(player.err, "");
    ASSERT_TRUE(WIFEXITED(player.status));
    EXPECT_EQ(WEXITSTATUS(player.status), 1);
}

// Keys arrive on a pipe all at once. One key is read per status line; only a lone ESC ends the player,
// which then prints one more status line. Sequences (arrows, function keys, Alt with a key) are skipped
// whole without ending it.
struct KeysCase {
    const char* name;
    const char* keys;
    size_t statusLines;
};

const KeysCase keysCases[] = {
    {"Escape", "\033", 1},
    {"OtherKeyThenEscape", "a\033", 2},
    {"SequencesAreSkipped", "\033[A\033OP\033[[A\033[15~k\033", 2},
    {"KeysAroundSequences", "q\033[1;5C \033x\033", 3},
    {"DoubleEscapeIsOneEscape", "\033\033", 1},
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class ConsolePlayerKeys : public testing::TestWithParam<KeysCase> {};

TEST_P(ConsolePlayerKeys, EndAfterEscapeWithOneMoreStatusLine) {
    if (!songEmbedded) GTEST_SKIP() << "built without a song";
    Player player("xmplayer", KeyInput::Pipe);
    player.type(GetParam().keys);
    player.endInput();
    ASSERT_TRUE(player.waitForExit(20000)) << player.out;
    ASSERT_TRUE(WIFEXITED(player.status));
    EXPECT_EQ(WEXITSTATUS(player.status), 0);
    EXPECT_EQ(statusLines(player.out).size(), GetParam().statusLines) << player.out;
}

INSTANTIATE_TEST_SUITE_P(Table, ConsolePlayerKeys, testing::ValuesIn(keysCases),
                         [](const testing::TestParamInfo<KeysCase>& info) { return info.param.name; });

// At the end of the input without ESC the player plays on, idle between status lines, until a signal.
TEST(ConsolePlayer, EndOfInputKeepsPlayingWithoutSpinning) {
    if (!songEmbedded) GTEST_SKIP() << "built without a song";
    Player player("xmplayer", KeyInput::Pipe);
    player.type("\033[B");
    player.endInput();
    ASSERT_TRUE(player.waitForOutput("\r", 10000)) << player.out;

    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long cpuBefore = player.cpuTicks();
    const auto start = Clock::now();
    player.collectFor(2000);
    const double cpuSeconds = static_cast<double>(player.cpuTicks() - cpuBefore) / ticksPerSecond;
    const double wallSeconds = millisecondsSince(start) / 1000.0;
    ASSERT_TRUE(player.running()) << player.out;
    EXPECT_LT(cpuSeconds, 0.5 * wallSeconds) << "the player keeps a core busy";

    player.sendSignal(SIGTERM);
    ASSERT_TRUE(player.waitForExit(10000));
    ASSERT_TRUE(WIFSIGNALED(player.status));
    EXPECT_EQ(WTERMSIG(player.status), SIGTERM);
    const std::vector<StatusLine> lines = statusLines(player.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_GT(lines.back().seconds, lines.front().seconds) << "the shown time follows the playing music";
}

// On a terminal: keys are read unechoed and unbuffered while the player runs, an arrow key does not end
// it, and the terminal is back as it was however the player ends.
enum class Ending { Escape, Interrupt, Terminate };

class ConsolePlayerTerminal : public testing::TestWithParam<Ending> {};

TEST_P(ConsolePlayerTerminal, RestoresTheTerminal) {
    if (!songEmbedded) GTEST_SKIP() << "built without a song";
    Player player("xmplayer", KeyInput::Terminal);
    const termios before = player.terminalSettings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    ASSERT_TRUE(before.c_lflag & ECHO);
    ASSERT_TRUE(player.waitForOutput("\r", 10000)) << player.out;

    const termios playing = player.terminalSettings();
    EXPECT_FALSE(playing.c_lflag & ICANON);
    EXPECT_FALSE(playing.c_lflag & ECHO);
    EXPECT_TRUE(playing.c_lflag & ISIG);

    player.type("\033[A");
    player.collectFor(700);
    ASSERT_TRUE(player.running()) << "an arrow key ended the player";

    switch (GetParam()) {
    case Ending::Escape: player.type("\033"); break;
    case Ending::Interrupt: player.sendSignal(SIGINT); break;
    case Ending::Terminate: player.sendSignal(SIGTERM); break;
    }
    ASSERT_TRUE(player.waitForExit(10000));
    if (GetParam() == Ending::Escape) {
        ASSERT_TRUE(WIFEXITED(player.status));
        EXPECT_EQ(WEXITSTATUS(player.status), 0);
    } else {
        ASSERT_TRUE(WIFSIGNALED(player.status));
        EXPECT_EQ(WTERMSIG(player.status), GetParam() == Ending::Interrupt ? SIGINT : SIGTERM);
    }
    EXPECT_EQ(player.terminalSettings().c_lflag, before.c_lflag);
    EXPECT_FALSE(statusLines(player.out).empty());
}

const char* endingName(Ending ending) {
    static const char* const names[] = {"Escape", "Interrupt", "Terminate"};
    return names[static_cast<int>(ending)];
}

void PrintTo(Ending ending, std::ostream* os) { *os << endingName(ending); }

INSTANTIATE_TEST_SUITE_P(Endings, ConsolePlayerTerminal,
                         testing::Values(Ending::Escape, Ending::Interrupt, Ending::Terminate),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(endingName(info.param)); });

}  // namespace
