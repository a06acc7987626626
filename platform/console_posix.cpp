#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console_keys.h"

namespace xmplayer {

namespace {

constexpr int noByte = CONSOLE_NO_BYTE;
constexpr int inputEnded = CONSOLE_INPUT_ENDED;

// The keyboard's state, set up by the first call.
bool consoleReady = false;
bool endOfInput = false;
termios savedTerminal{};
termios keyTerminal{};
// Read by the signal handlers, so written only as a whole flag after savedTerminal is complete.
volatile sig_atomic_t terminalChanged = 0;

constexpr int restoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreTerminal() {
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

// Puts the terminal back, then lets the signal do what it would have done: the process ends with the
// signal's own status.
void restoreAndRaise(int signalNumber) {
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);  // delivered as soon as the handler returns and unblocks it
}

void suspendHandler(int signalNumber);

void installSuspendHandler() {
    struct sigaction action{};
    action.sa_handler = suspendHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z: give the shell its terminal back while stopped, and take the key settings again on resume.
void suspendHandler(int) {
    const int savedErrno = errno;
    restoreTerminal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT
    installSuspendHandler();
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &keyTerminal);
    errno = savedErrno;
}

void installTerminalHandlers() {
    struct sigaction action{};
    action.sa_handler = restoreAndRaise;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : restoringSignals) sigaction(signalNumber, &action, nullptr);
    installSuspendHandler();
    atexit(restoreTerminal);
}

void openConsole() {
    consoleReady = true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    keyTerminal = savedTerminal;
    keyTerminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still interrupts
    keyTerminal.c_cc[VMIN] = 1;
    keyTerminal.c_cc[VTIME] = 0;
    installTerminalHandlers();
    terminalChanged = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keyTerminal) != 0) terminalChanged = 0;
}

// One byte of input if it arrives within waitMs (-1 waits as long as it takes). Reads only after poll
// reports data, so the read never blocks and the descriptor's own flags are left alone.
int readByteWithin(int waitMs) {
    if (endOfInput) return inputEnded;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    do ready = poll(&input, 1, waitMs);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return noByte;
    if (ready < 0 || (input.revents & POLLNVAL)) {
        endOfInput = true;
        return inputEnded;
    }
    unsigned char byte;
    ssize_t got;
    do got = read(STDIN_FILENO, &byte, 1);
    while (got < 0 && errno == EINTR);
    if (got == 1) return byte;
    if (got < 0 && errno == EAGAIN) return noByte;
    endOfInput = true;
    return inputEnded;
}

// A key already decoded by consoleKeyWaiting and not yet read.
int pendingKey = noByte;
bool reportArrows = false;

}  // namespace

void consoleReportArrowKeys(bool report) { reportArrows = report; }

bool consoleKeyWaiting() {
    if (!consoleReady) openConsole();
    if (pendingKey < 0) pendingKey = consoleNextKey(readByteWithin, 0, reportArrows);
    return pendingKey >= 0;
}

int consoleReadKey() {
    if (!consoleReady) openConsole();
    int key = pendingKey;
    pendingKey = noByte;
    while (key == noByte) key = consoleNextKey(readByteWithin, -1, reportArrows);
    return key >= 0 ? key : -1;
}

}  // namespace xmplayer
