// Keyboard input for a console program: a non-blocking test for a waiting key and an unechoed read of
// one key.
//
// On a terminal the first call switches standard input to unbuffered, unechoed reads (Ctrl-C and the
// other signal keys keep working) and the terminal is put back on every way out: a normal exit, Ctrl-C,
// SIGTERM, SIGHUP, SIGQUIT, and around a Ctrl-Z stop. When standard input is not a terminal, keys are its
// bytes.
//
// Function and arrow keys arrive as sequences that start with ESC; they are read whole and dropped, so
// only a lone ESC is reported as ESC (27). An ESC followed within consoleEscapeWaitMs by more bytes is a
// sequence. Every other byte is a key of its own. A program that asks for them with
// consoleReportArrowKeys(true) gets the left and right arrow keys as CONSOLE_KEY_LEFT and
// CONSOLE_KEY_RIGHT instead (other sequences are still dropped).
//
// At the end of the input no key is ever waiting again, and the test returns at once without reading.
#pragma once

#include <cstdint>

namespace xmplayer {

// How long a lone ESC waits for the rest of a sequence, in milliseconds.
constexpr int consoleEscapeWaitMs = 50;

// Keys that are not a byte, outside 0..255.
constexpr int CONSOLE_KEY_LEFT = 0x100;
constexpr int CONSOLE_KEY_RIGHT = 0x101;

// Whether the left and right arrow keys are reported (off until asked for: they are dropped like any
// other sequence).
void consoleReportArrowKeys(bool report);

// True when a key can be read without waiting.
bool consoleKeyWaiting();
// The next key (0..255, or an arrow key when reported), waiting for one if none is there; -1 at the end of
// the input.
int consoleReadKey();

}  // namespace xmplayer
