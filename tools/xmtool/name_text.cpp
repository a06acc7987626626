/*
 * Turns a zero-terminated stored name into display text. Control bytes become '?', bytes above 127
 * are written as two-byte UTF-8 (0xE9 gives 0xC3 0xA9), and trailing blanks are trimmed
 * afterwards.
 */
#include "tools/xmtool/name_text.h"

#include <cstdint>

std::string nameText(const char* name) {
    std::string text;
    for (const char* c = name; *c != '\0'; ++c) {
        const auto byte = static_cast<uint8_t>(*c);
        if (byte < 0x20 || byte == 0x7F) {
            text += '?';
        } else if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}
