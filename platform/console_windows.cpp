// Keyboard input on Windows. On a console, keys come from the runtime's _kbhit and _getch; the two-part
// codes of function and arrow keys (0 or 0xE0, then the key's code) are read whole and dropped, but for
// the left and right arrows when they are reported.
//
// When standard input is not a console, keys are its bytes, decoded like a terminal's: a pipe from a
// terminal emulator carries arrow keys as ESC sequences, which must not end the player. A reader thread
// takes the bytes with blocking reads and queues them, because the system offers no wait with a time
// limit that works on every kind of input (anonymous pipes have only PeekNamedPipe, which not every
// implementation of the API supports on every pipe).
#include "platform/console.h"

#include <conio.h>
#include <windows.h>

#include "platform/console_keys.h"

namespace xmplayer {

namespace {

enum class KeySource { Unopened, Console, Bytes };

KeySource source = KeySource::Unopened;

// A key already decoded by consoleKeyWaiting and not yet read.
int pendingKey = CONSOLE_NO_BYTE;
bool reportArrows = false;

// The bytes read ahead by the reader thread, guarded by queueLock.
struct ByteQueue {
    unsigned char bytes[64];
    unsigned head;
    unsigned count;
    bool ended;  // the input ended or failed; the bytes still queued come first
};

CRITICAL_SECTION queueLock;
CONDITION_VARIABLE byteQueued;  // a byte arrived or the input ended
CONDITION_VARIABLE roomFreed;   // a byte was taken out
ByteQueue queue{};

DWORD WINAPI readInput(LPVOID parameter) {
    HANDLE input = static_cast<HANDLE>(parameter);
    for (;;) {
        unsigned char byte = 0;
        DWORD got = 0;
        // A pipe whose writer has gone ends with a failed read on some systems and an empty one on others.
        const bool read = ReadFile(input, &byte, 1, &got, nullptr) && got == 1;
        EnterCriticalSection(&queueLock);
        while (read && queue.count == sizeof queue.bytes) SleepConditionVariableCS(&roomFreed, &queueLock, INFINITE);
        if (read)
            queue.bytes[(queue.head + queue.count++) % sizeof queue.bytes] = byte;
        else
            queue.ended = true;
        WakeAllConditionVariable(&byteQueued);
        LeaveCriticalSection(&queueLock);
        if (!read) return 0;
    }
}

void openConsole() {
    InitializeCriticalSection(&queueLock);
    InitializeConditionVariable(&byteQueued);
    InitializeConditionVariable(&roomFreed);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
        source = KeySource::Console;
        return;
    }
    source = KeySource::Bytes;
    HANDLE reader = nullptr;
    if (input && input != INVALID_HANDLE_VALUE) reader = CreateThread(nullptr, 0, readInput, input, 0, nullptr);
    // The reader runs until the input ends; the process does not wait for it at exit.
    if (reader)
        CloseHandle(reader);
    else
        queue.ended = true;
}

// One byte of input if it arrives within waitMs (-1 waits as long as it takes).
int readByteWithin(int waitMs) {
    EnterCriticalSection(&queueLock);
    const ULONGLONG start = GetTickCount64();
    while (queue.count == 0 && !queue.ended) {
        DWORD wait = INFINITE;
        if (waitMs >= 0) {
            const ULONGLONG waited = GetTickCount64() - start;
            if (waited >= static_cast<ULONGLONG>(waitMs)) break;
            wait = static_cast<DWORD>(waitMs - waited);
        }
        SleepConditionVariableCS(&byteQueued, &queueLock, wait);
    }
    int result = queue.ended ? CONSOLE_INPUT_ENDED : CONSOLE_NO_BYTE;
    if (queue.count > 0) {
        result = queue.bytes[queue.head];
        queue.head = (queue.head + 1) % sizeof queue.bytes;
        --queue.count;
        WakeAllConditionVariable(&roomFreed);
    }
    LeaveCriticalSection(&queueLock);
    return result;
}

bool isKeyPrefix(int code) { return code == 0 || code == 0xE0; }

constexpr int consoleLeftCode = 75;   // the second part of the left arrow's code
constexpr int consoleRightCode = 77;  // and of the right arrow's

// The key a two-part code stands for: an arrow when reported, else none.
int prefixedKey(int code) {
    if (reportArrows && code == consoleLeftCode) return CONSOLE_KEY_LEFT;
    if (reportArrows && code == consoleRightCode) return CONSOLE_KEY_RIGHT;
    return CONSOLE_NO_BYTE;
}

// The next key typed on the console, if one is waiting; function and arrow keys are skipped.
int typedKey() {
    while (_kbhit()) {
        const int code = _getch();
        if (!isKeyPrefix(code)) return code;
        const int key = prefixedKey(_getch());
        if (key >= 0) return key;
    }
    return CONSOLE_NO_BYTE;
}

// The next key typed on the console, waiting for one.
int waitForTypedKey() {
    for (;;) {
        const int code = _getch();
        if (!isKeyPrefix(code)) return code;
        const int key = prefixedKey(_getch());
        if (key >= 0) return key;
    }
}

}  // namespace

void consoleReportArrowKeys(bool report) { reportArrows = report; }

bool consoleKeyWaiting() {
    if (source == KeySource::Unopened) openConsole();
    if (pendingKey < 0)
        pendingKey = source == KeySource::Console ? typedKey() : consoleNextKey(readByteWithin, 0, reportArrows);
    return pendingKey >= 0;
}

int consoleReadKey() {
    if (source == KeySource::Unopened) openConsole();
    int key = pendingKey;
    pendingKey = CONSOLE_NO_BYTE;
    if (source == KeySource::Console) return key >= 0 ? key : waitForTypedKey();
    while (key == CONSOLE_NO_BYTE) key = consoleNextKey(readByteWithin, -1, reportArrows);
    return key >= 0 ? key : -1;
}

}  // namespace xmplayer
