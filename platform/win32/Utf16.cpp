/*
 * Decodes UTF-16 units into code points and encodes those as UTF-8. utf16ToUtf8 drives the loop,
 * but nextCodePoint moves the shared index, by one unit or by two for a pair.
 */
#include "platform/win32/Utf16.h"

namespace win32 {

namespace {

bool isHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

char32_t nextCodePoint(const WCHAR* text, std::size_t size, std::size_t& i) {
    const char32_t unit = text[i++];
    // The bound is checked before text[i] is read, so a high surrogate at the very end is returned
    // alone. When no low surrogate follows, the next unit stays unread for the next call.
    if (isHighSurrogate(unit) && i < size && isLowSurrogate(text[i])) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((unit - 0xD800) << 10) + (text[i++] - 0xDC00);
    }
    return unit;
}

std::string utf16ToUtf8(const WCHAR* text, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size;) {
        char32_t c = nextCodePoint(text, size, i);
        if (isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace win32
