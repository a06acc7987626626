// The decoding of input bytes into keys that every console layer shares: sequences that start with ESC are
// dropped whole, and the left and right arrows come back as keys of their own only when asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console_keys.h"

using namespace xmplayer;

namespace {

// The bytes the decoder reads, then the end of the input.
std::string input;
size_t next = 0;

int readByte(int) { return next < input.size() ? static_cast<unsigned char>(input[next++]) : CONSOLE_INPUT_ENDED; }

std::vector<int> keysOf(const std::string& bytes, bool arrowKeys) {
    input = bytes;
    next = 0;
    std::vector<int> keys;
    for (int key = consoleNextKey(readByte, 0, arrowKeys); key >= 0; key = consoleNextKey(readByte, 0, arrowKeys))
        keys.push_back(key);
    return keys;
}

constexpr int L = CONSOLE_KEY_LEFT, R = CONSOLE_KEY_RIGHT;

TEST(ConsoleKeys, ArrowsAreReportedOnlyWhenAskedFor) {
    struct Case {
        const char* bytes;
        std::vector<int> withArrows;
        std::vector<int> without;
    };
    const Case cases[] = {
        {"\033[D\033[C", {L, R}, {}},
        {"\033OD\033OC", {L, R}, {}},                 // the terminal's application cursor mode
        {"a\033[Cb", {'a', R, 'b'}, {'a', 'b'}},
        {"\033\033[D", {L}, {}},                       // ESC ESC starts over from the second
        {"\033[A\033[B\033OA", {}, {}},                // up and down
        {"\033[1;5C\033[1;2D", {}, {}},                // with Ctrl or Shift: other keys
        {"\033[[C\033[[D", {}, {}},                    // the text console's F3 and F4
        {"\033[15~\033OP\033x", {}, {}},               // function keys, Alt with a key
        {"\033", {27}, {27}},                          // a lone ESC is still ESC
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keysOf(c.bytes, true), c.withArrows) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keysOf(c.bytes, false), c.without) << testing::PrintToString(std::string(c.bytes));
    }
}

}  // namespace
