/*
 * Decodes one code point per loop pass, joining surrogate pairs, and appends it as one to four
 * UTF-8 bytes.
 */
#include "platform/Utf16.h"

#include <cstdint>

bool utf16ToUtf8(const char16_t* text, std::string& out) {
    out.clear();
    for (const char16_t* unit = text; *unit != u'\0'; ++unit) {
        uint32_t code = *unit;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // At worst this reads the terminator, which fails the range test, so the loop cannot
            // step over the end.
            const uint32_t low = unit[1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // written as F0 9F 98 80.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            ++unit;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            // U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return true;
}
