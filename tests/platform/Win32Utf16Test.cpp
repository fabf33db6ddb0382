/*
 * Checks how UTF-16 text is taken apart into code points and turned into UTF-8. Decoding is driven
 * one code point at a time through an index that the decoder itself advances, and the results are
 * compared with tables of expected values. The two directions treat a lone surrogate differently:
 * decoding hands it on unchanged, while the UTF-8 conversion puts U+FFFD in its place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Utf16.h"

namespace {

struct DecodeCase {
    const char* what;
    std::u16string text;
    std::vector<char32_t> codePoints;
};

// Collects code points until the index reaches the end. The index must grow on every call and
// never pass the size; the check ends the loop if it does not, instead of spinning forever or
// reading past the text.
std::vector<char32_t> decodeAll(const std::u16string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t before = i;
        out.push_back(win32::nextCodePoint(text.data(), text.size(), i));
        if (i <= before || i > text.size()) {
            ADD_FAILURE() << "moved from " << before << " to " << i;
            break;
        }
    }
    return out;
}

// With two highs in a row, the first has no low after it and stands alone. The second joins
// 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
TEST(Win32Utf16, DecodesPairsAndHandsOnLoneSurrogates) {
    const DecodeCase cases[] = {
        {"ascii", u"Ab", {U'A', U'b'}},
        {"two-byte and three-byte", u"\u00e9\u20ac", {0xE9, 0x20AC}},
        {"pair", u"\U0001F600", {0x1F600}},
        {"highest pair", u"\U0010FFFF", {0x10FFFF}},
        {"high at the end", std::u16string{u'x', char16_t(0xD83D)}, {U'x', 0xD83D}},
        {"low alone", std::u16string{char16_t(0xDE00), u'y'}, {0xDE00, U'y'}},
        {"two highs",
         std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         {0xD83D, 0x1F600}},
        {"high then letter", std::u16string{char16_t(0xD800), u'z'}, {0xD800, U'z'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeAll(c.text), c.codePoints);
    }
}

// The low half is there in memory but outside the given size of 1, so the high half must come back
// alone.
TEST(Win32Utf16, StopsAtTheGivenSizeEvenInsideAPair) {
    const std::u16string text = u"\U0001F600";
    std::size_t i = 0;
    EXPECT_EQ(win32::nextCodePoint(text.data(), 1, i), char32_t{0xD83D});
    EXPECT_EQ(i, 1u);
}

TEST(Win32Utf16, EncodesUtf8WithReplacementForLoneSurrogates) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string utf8;
    };
    // The literal after the replacement bytes is split because a following letter a would be read
    // as one more hex digit of the escape. The embedded nul needs an explicit length of 3, or the
    // string would end at the first letter.
    const Case cases[] = {
        {"empty", u"", ""},
        {"ascii", u"IMG00001.JPG", "IMG00001.JPG"},
        {"two bytes", u"caf\u00e9", "caf\xC3\xA9"},
        {"three bytes", u"\u20ac", "\xE2\x82\xAC"},
        {"four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high", std::u16string{char16_t(0xD83D), u'a'},
         "\xEF\xBF\xBD"
         "a"},
        {"lone low", std::u16string{char16_t(0xDC00)}, "\xEF\xBF\xBD"},
        {"embedded nul", std::u16string{u'a', u'\0', u'b'}, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(win32::utf16ToUtf8(c.text.data(), c.text.size()), c.utf8);
    }
}

}  // namespace
