// UTF-16 text (WCHAR units) read as Unicode code points: the one decoder of
// 16-bit text, for the runtime's narrowing and for hosts that print driver
// texts as UTF-8. A high surrogate followed by a low one is one code point; a
// surrogate on its own is handed on as it is, and the caller decides.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/types.h"

namespace win32 {

inline bool isSurrogate(char32_t code) {
    return code >= 0xD800 && code <= 0xDFFF;
}

// The code point at text[i] (i < size), with i moved past its units.
char32_t nextCodePoint(const WCHAR* text, std::size_t size, std::size_t& i);

// UTF-8 for size units of text; a surrogate on its own becomes U+FFFD.
std::string utf16ToUtf8(const WCHAR* text, std::size_t size);

}  // namespace win32
