#include "platform/console_keys.h"

#include "platform/console.h"

namespace xmplayer {

namespace {

constexpr int escapeKey = 27;

// The key an arrow's final byte stands for.
int arrowKey(int finalByte) {
    if (finalByte == 'D') return CONSOLE_KEY_LEFT;
    if (finalByte == 'C') return CONSOLE_KEY_RIGHT;
    return CONSOLE_NO_BYTE;
}

// Reads the rest of a sequence that began with ESC and `second`. CSI sequences (ESC [) run to a final
// byte in 0x40..0x7E (the text console's ESC [ [ A form included), SS3 sequences (ESC O) have one more
// byte, and anything else (Alt with a key) is just the two bytes. Returns the arrow key it was (ESC [ C,
// ESC [ D and their ESC O forms, without modifiers), CONSOLE_NO_BYTE for any other.
int readSequence(ConsoleByteSource readByteWithin, int second) {
    if (second == 'O') return arrowKey(readByteWithin(consoleEscapeWaitMs));
    if (second != '[') return CONSOLE_NO_BYTE;
    bool plain = true;  // nothing between ESC [ and the final byte
    for (bool first = true;; first = false) {
        const int byte = readByteWithin(consoleEscapeWaitMs);
        if (byte < 0) return CONSOLE_NO_BYTE;
        if (byte >= 0x40 && byte <= 0x7E && !(byte == '[' && first)) return plain ? arrowKey(byte) : CONSOLE_NO_BYTE;
        plain = false;  // parameters, or the text console's ESC [ [ form of the function keys
    }
}

}  // namespace

// A second ESC right after an ESC starts over from the second one, so ESC ESC alone is one ESC and
// ESC ESC [ A is one sequence.
int consoleNextKey(ConsoleByteSource readByteWithin, int waitMs, bool arrowKeys) {
    int byte = readByteWithin(waitMs);
    for (;;) {
        if (byte != escapeKey) return byte;
        const int next = readByteWithin(consoleEscapeWaitMs);
        if (next < 0) return escapeKey;
        if (next == escapeKey) {
            byte = next;
            continue;
        }
        const int key = readSequence(readByteWithin, next);
        if (arrowKeys && key >= 0) return key;
        byte = readByteWithin(waitMs);
    }
}

}  // namespace xmplayer
