#include "tools/xmtool/terminal.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// Attributes off, cursor shown.
constexpr char RESTORE_LOOK[] = "\033[0m\033[?25h";

#ifndef _WIN32
constexpr int guardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int GUARDED_SIGNALS = sizeof guardedSignals / sizeof guardedSignals[0];
struct sigaction previousActions[GUARDED_SIGNALS];
bool guarded = false;

// Puts the look back, then hands the signal to what handled it before (which may put the keyboard back
// and end the program with the signal's status).
void restoreAndPass(int signalNumber) {
    const ssize_t written = write(STDOUT_FILENO, RESTORE_LOOK, sizeof RESTORE_LOOK - 1);
    (void)written;
    for (int i = 0; i < GUARDED_SIGNALS; ++i)
        if (guardedSignals[i] == signalNumber) sigaction(signalNumber, &previousActions[i], nullptr);
    raise(signalNumber);  // delivered to the previous handler once this one returns
}
#endif

}  // namespace

bool terminalSize(int& columns, int& rows) {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return false;
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
#else
    winsize size{};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
#endif
    return columns > 0 && rows > 0;
}

void guardTerminalLook() {
#ifndef _WIN32
    if (guarded) return;
    guarded = true;
    struct sigaction action{};
    action.sa_handler = restoreAndPass;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < GUARDED_SIGNALS; ++i) sigaction(guardedSignals[i], &action, &previousActions[i]);
#endif
}

void restoreTerminalLook() {
    std::fputs(RESTORE_LOOK, stdout);
    std::fflush(stdout);
}
