/*
 * Pins down how WideString stores, converts and searches text: which inputs count as empty, how
 * capacity follows length, and what copies, assignments, find, mid and narrow give back.
 * Conversion between bytes and wide text follows the C locale of the process. The two tests that
 * depend on it therefore set LC_ALL themselves and put the earlier value back at their end, since
 * the setting is shared by all tests in the process. The other tests keep to ASCII text.
 */
#include "protocol/WideString.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

// Copies the text into a string object, so that comparisons go by content; comparing text()
// directly would compare addresses.
std::u16string textOf(const WideString& s) {
    return s.text();
}

TEST(WideStringTest, EmptyForms) {
    const WCHAR empty[] = {0};
    // The casts choose between the wide and the narrow constructor, which a bare nullptr would
    // leave ambiguous.
    const WideString forms[] = {WideString(), WideString(static_cast<const WCHAR*>(nullptr)),
                                WideString(empty), WideString(static_cast<const char*>(nullptr)),
                                WideString("")};
    for (const auto& s : forms) {
        EXPECT_TRUE(s.isEmpty());
        EXPECT_EQ(s.length(), 0u);
        EXPECT_EQ(s.capacity(), 0u);
        // An empty string still hands out a readable terminator, so callers need no null check.
        // This is an ASSERT because the next line reads through the pointer.
        ASSERT_NE(s.text(), nullptr);
        EXPECT_EQ(s.text()[0], 0);
        EXPECT_STREQ(s.narrow(), "");
    }
}

TEST(WideStringTest, CapacityIs256ForShortTextsAndLengthPlus256Otherwise) {
    // The step lies between 255 and 256 because the terminator needs room as well: 255 characters
    // and a zero just fill 256. From there on it is length plus 256, so 300 gives 556.
    const std::vector<std::pair<std::size_t, std::uint32_t>> cases = {
        {1, 256}, {255, 256}, {256, 512}, {300, 556}};
    for (const auto& [length, capacity] : cases) {
        const std::u16string wide(length, u'x');
        const std::string narrow(length, 'x');
        const WideString fromWide(wide.c_str());
        const WideString fromNarrow(narrow.c_str());
        EXPECT_EQ(fromWide.capacity(), capacity) << length;
        EXPECT_EQ(fromWide.length(), length);
        EXPECT_EQ(textOf(fromWide), wide);
        EXPECT_EQ(fromNarrow.capacity(), capacity) << length;
        EXPECT_EQ(textOf(fromNarrow), wide);
        EXPECT_EQ(fromWide.narrow(), narrow);
    }
}

TEST(WideStringTest, CopyTakesTextCapacityAndLength) {
    const std::u16string long300(300, u'a');
    const WideString source(long300.c_str());
    const WideString copy(source);
    EXPECT_EQ(copy.capacity(), 556u);
    EXPECT_EQ(textOf(copy), long300);
    EXPECT_NE(copy.text(), source.text());  // its own block

    // Braces are needed here: with parentheses the line would declare a function.
    const WideString emptyCopy{WideString()};
    EXPECT_TRUE(emptyCopy.isEmpty());
    EXPECT_EQ(emptyCopy.capacity(), 0u);
}

TEST(WideStringTest, AssignmentCopiesANonEmptySourceAndIgnoresAnEmptyOne) {
    WideString target(u"camera");
    // Assigning an empty string is no way to clear a target; the old text stays, whether the
    // source was built from nothing or from "".
    target = WideString();
    EXPECT_EQ(textOf(target), u"camera");
    target = WideString("");
    EXPECT_EQ(textOf(target), u"camera");

    target = WideString(u"x");
    EXPECT_EQ(textOf(target), u"x");
    EXPECT_EQ(target.length(), 1u);

    const std::u16string long300(300, u'b');
    target = WideString(long300.c_str());  // grows its block
    EXPECT_EQ(textOf(target), long300);
    EXPECT_EQ(target.capacity(), 556u);

    // A shorter source: its text, length and capacity, in our larger block.
    target = WideString(u"short");
    EXPECT_EQ(textOf(target), u"short");
    EXPECT_EQ(target.length(), 5u);
    EXPECT_EQ(target.capacity(), 256u);
    // The copy takes the 256 the target now reports and not the size of the larger block behind
    // it. Assigning 300 characters again afterwards must work whatever block is in use.
    const WideString copy(target);
    EXPECT_EQ(copy.capacity(), 256u);
    target = WideString(long300.c_str());
    EXPECT_EQ(textOf(target), long300);
    EXPECT_EQ(target.capacity(), 556u);

    WideString empty;
    empty = WideString(u"port");
    EXPECT_EQ(textOf(empty), u"port");

    WideString& self = target;
    // Assignment to itself must keep the text; code that released its block before copying would
    // read freed memory here.
    target = self;
    EXPECT_EQ(textOf(target), long300);
}

TEST(WideStringTest, Find) {
    // Positions for the table below: the backslashes are at 0, 1 and 3, "qvsim" starts at 4, the
    // hyphens are at 9 and 12, the two "1" at 10 and 13, and the length is 14.
    const WideString s(u"\\\\.\\qvsim-12-1");
    struct Case {
        const WCHAR* needle;
        std::uint32_t start;
        std::uint32_t expected;
    };
    // An empty needle is never found, unlike with std::u16string::find, which would return the
    // start position. A null needle and a start at or past the end also give npos and are not
    // errors.
    const std::vector<Case> cases = {
        {u"qvsim", 0, 4},
        {u"\\", 0, 0},
        {u"\\", 1, 1},
        {u"\\", 2, 3},
        {u"-", 10, 12},
        {u"1", 13, 13},
        {u"qvsim", 5, WideString::npos},
        {u"1-", 0, WideString::npos},
        {u"-12-1x", 9, WideString::npos},  // longer than what is left
        {u"", 0, WideString::npos},
        {nullptr, 0, WideString::npos},
        {u"1", 14, WideString::npos},  // start == length
        {u"1", 99, WideString::npos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.find(c.needle, c.start), c.expected)
            << (c.needle
                    ? std::string(c.needle, c.needle + std::char_traits<char16_t>::length(c.needle))
                    : "null")
            << " from " << c.start;
    }
    // The last character is still a valid start, one below the start == length case that fails
    // above.
    EXPECT_EQ(s.find(u"1", s.length() - 1), s.length() - 1);
    EXPECT_EQ(WideString().find(u"a", 0), WideString::npos);
}

TEST(WideStringTest, Mid) {
    const WideString s(u"IMG00001.jpg");
    struct Case {
        std::uint32_t start;
        std::uint32_t count;
        std::u16string expected;
    };
    // The text has 12 characters. A range that fits gives its part, and 12+0 still fits, giving an
    // empty string. Other ranges give a single space, as 9+4 = 13 does. In 32 bits 1+0xFFFFFFFF
    // wraps to 0 and 0xFFFFFFFF+2 to 1, so a plain check of the sum would let both through.
    const std::vector<Case> cases = {
        {0, 3, u"IMG"},        {8, 4, u".jpg"}, {11, 1, u"g"},
        {12, 0, u""},          {3, 0, u""},     {9, 4, u" "},  // beyond the end
        {13, 0, u" "},                                         // start past the end
        {1, 0xFFFFFFFF, u" "},                                 // a count that would wrap round
        {0xFFFFFFFF, 2, u" "},
    };
    for (const auto& c : cases) {
        const WideString part = s.mid(c.start, c.count);
        EXPECT_EQ(textOf(part), c.expected) << c.start << "+" << c.count;
        EXPECT_EQ(part.length(), c.expected.size());
    }
    // The result owns its text: a later mid does not change an earlier one.
    const WideString first = s.mid(0, 3);
    const WideString second = s.mid(3, 5);
    EXPECT_EQ(textOf(first), u"IMG");
    EXPECT_EQ(textOf(second), u"00001");
}

TEST(WideStringTest, NarrowBelongsToTheStringUntilTheNextCall) {
    const WideString s(u"\\\\.\\qvsim-1-2");
    const char* first = s.narrow();
    EXPECT_STREQ(first, "\\\\.\\qvsim-1-2");
    // The first pointer is not read after this call, which may end its life.
    const char* second = s.narrow();
    EXPECT_STREQ(second, "\\\\.\\qvsim-1-2");
}

// Multibyte text in a UTF-8 locale: the length counts characters, and the
// narrow form is complete rather than cut at one byte per character.
TEST(WideStringTest, MultibyteTextInAUtf8Locale) {
    // Copied into a string because later setlocale calls may overwrite the text this pointer
    // refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    const char* utf8 = "caf\xC3\xA9 \xE2\x82\xAC";  // "café €"
    const WideString s(utf8);
    // The 9 bytes hold 6 characters: é takes two bytes and € three.
    EXPECT_EQ(s.length(), 6u);
    EXPECT_EQ(textOf(s), u"caf\u00e9 \u20ac");
    EXPECT_STREQ(s.narrow(), utf8);
    // Three characters become five bytes; a buffer sized by character count would lose the last é.
    EXPECT_STREQ(WideString(u"\u00e9t\u00e9").narrow(), "\xC3\xA9t\xC3\xA9");

    // Bytes that are not UTF-8 do not convert: the string is empty.
    EXPECT_TRUE(WideString("bad \xFF byte").isEmpty());
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(WideStringTest, NarrowInTheCLocaleStopsAtACharacterItCannotExpress) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    const WideString s(u"ab\u20accd");
    // The C locale has no form for the euro sign, so the result ends before it and the "cd" behind
    // it is dropped too.
    EXPECT_STREQ(s.narrow(), "ab");
    std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
