#include "platform/console_keys.h"

#include "platform/console.h"

namespace xmplayer {

namespace {

constexpr int escapeKey = 27;

// Drops the rest of a sequence that began with ESC and `second`. CSI sequences (ESC [) run to a final
// byte in 0x40..0x7E (the text console's ESC [ [ A form included), SS3 sequences (ESC O) have one more
// byte, and anything else (Alt with a key) is just the two bytes.
void skipSequence(ConsoleByteSource readByteWithin, int second) {
    if (second == 'O') {
        readByteWithin(consoleEscapeWaitMs);
        return;
    }
    if (second != '[') return;
    for (int length = 0;; ++length) {
        const int byte = readByteWithin(consoleEscapeWaitMs);
        if (byte < 0) return;
        if (byte == '[' && length == 0) continue;
        if (byte >= 0x40 && byte <= 0x7E) return;
    }
}

}  // namespace

// A second ESC right after an ESC starts over from the second one, so ESC ESC alone is one ESC and
// ESC ESC [ A is one sequence.
int consoleNextKey(ConsoleByteSource readByteWithin, int waitMs) {
    int byte = readByteWithin(waitMs);
    for (;;) {
        if (byte != escapeKey) return byte;
        const int next = readByteWithin(consoleEscapeWaitMs);
        if (next < 0) return escapeKey;
        if (next == escapeKey) {
            byte = next;
            continue;
        }
        skipSequence(readByteWithin, next);
        byte = readByteWithin(waitMs);
    }
}

}  // namespace xmplayer
