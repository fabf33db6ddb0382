/*
 * Converts text between the current C locale's multibyte encoding and 16-bit WCHAR units, one
 * whole character at a time. Both conversions measure the source first and share one fallback:
 * where the plain C locale refuses a character, 0x80 to 0xFF pass through with the same value.
 * With a null destination the same loops run but only count.
 */
#include "platform/win32/wide.h"

#include <langinfo.h>

#include <climits>
#include <cstring>

#include "platform/win32/Utf16.h"

namespace {

constexpr size_t kConversionError = static_cast<size_t>(-1);

// The runtime's C locale on Windows carries the bytes 0x80 to 0xFF as the
// characters U+0080 to U+00FF; this C library's refuses them. Camera texts
// such as date fields must pass through unchanged either way.
bool isPlainCLocale() {
    // glibc reports the C locale's ASCII codeset under this name. Another single-byte locale, such
    // as ISO-8859-1, fails the test and keeps its own conversion errors.
    return MB_CUR_MAX == 1 && std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0;
}

}  // namespace

size_t wcslen(const WCHAR* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

size_t wcstombs(char* destination, const WCHAR* source, size_t count) {
    std::mbstate_t state{};
    size_t written = 0;
    const size_t length = wcslen(source);
    for (size_t i = 0; i < length;) {
        const char32_t codePoint = win32::nextCodePoint(source, length, i);
        char bytes[MB_LEN_MAX];
        size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(codePoint), &state);
        if (n == kConversionError) {
            if (codePoint > 0xFF || !isPlainCLocale()) {
                return kConversionError;
            }
            bytes[0] = static_cast<char>(codePoint);
            n = 1;
        }
        if (destination != nullptr) {
            // A character goes in whole or not at all: with count 4 and 3 bytes written, a
            // two-byte character ends the loop and the terminator lands in byte 3.
            if (written + n > count) {
                break;
            }
            std::memcpy(destination + written, bytes, n);
        }
        written += n;
    }
    if (destination != nullptr && written < count) {
        destination[written] = '\0';
    }
    return written;
}

size_t mbstowcs(WCHAR* destination, const char* source, size_t count) {
    std::mbstate_t state{};
    const size_t sourceLength = std::strlen(source);
    size_t consumed = 0;
    size_t written = 0;
    while (consumed < sourceLength) {
        wchar_t character = 0;
        size_t n = std::mbrtowc(&character, source + consumed, sourceLength - consumed, &state);
        if (n == kConversionError && isPlainCLocale()) {
            character = static_cast<unsigned char>(source[consumed]);
            n = 1;
            // A failed mbrtowc leaves the state unspecified, so the next character needs a fresh
            // one.
            state = std::mbstate_t{};
        }
        // The value -2 means the text ends inside a multibyte character; no more input follows, so
        // it counts as invalid.
        if (n == kConversionError || n == static_cast<size_t>(-2)) {
            return kConversionError;
        }
        consumed += n;
        const auto codePoint = static_cast<char32_t>(character);
        const size_t units = codePoint > 0xFFFF ? 2 : 1;
        if (destination != nullptr) {
            if (written + units > count) {
                break;
            }
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            if (units == 2) {
                destination[written] = static_cast<WCHAR>(0xD800 + ((codePoint - 0x10000) >> 10));
                destination[written + 1] =
                    static_cast<WCHAR>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
            } else {
                destination[written] = static_cast<WCHAR>(codePoint);
            }
        }
        written += units;
    }
    if (destination != nullptr && written < count) {
        destination[written] = 0;
    }
    return written;
}
