// Turns a stream of input bytes into keys: function and arrow keys that arrive as sequences starting with
// ESC are read whole and dropped (the left and right arrows reported on request), so only a lone ESC is
// reported as ESC. Shared by the console layers of
// every system for input that arrives as bytes (a terminal, a pipe, a file). Internal to the platform layer.
#pragma once

namespace xmplayer {

// What a byte source returns besides a byte (0..255).
constexpr int CONSOLE_NO_BYTE = -1;       // nothing arrived within the wait
constexpr int CONSOLE_INPUT_ENDED = -2;   // end of the input, or an input that cannot be read

// One byte of input if it arrives within waitMs (-1 waits as long as it takes).
using ConsoleByteSource = int (*)(int waitMs);

// The next key, waiting up to waitMs for its first byte; the rest of a sequence may take up to
// consoleEscapeWaitMs per byte. With arrowKeys the left and right arrows come back as CONSOLE_KEY_LEFT
// and CONSOLE_KEY_RIGHT. CONSOLE_NO_BYTE or CONSOLE_INPUT_ENDED when no key came.
int consoleNextKey(ConsoleByteSource readByteWithin, int waitMs, bool arrowKeys = false);

}  // namespace xmplayer
