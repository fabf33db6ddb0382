/*
 * Checks the conversions between 16-bit wide strings and multibyte strings, including their
 * counts, their limits and when they write a terminator. Results beyond ASCII depend on the C
 * locale, which is state of the whole process, so the tests concerned switch it through a guard
 * that puts it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/win32/wide.h"

namespace {

// Switches the C locale for one test and restores it afterwards.
class LocaleGuard {
public:
    // The name of the current locale is copied into a string because a later setlocale call may
    // overwrite the buffer it points to. If the wanted locale does not exist, the current one
    // stays in force and available() is false.
    explicit LocaleGuard(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        available_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleGuard() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool available() const { return available_; }

private:
    std::string previous_;
    bool available_ = false;
};

}  // namespace

TEST(Win32Wide, WcharIsSixteenBits) {
    static_assert(sizeof(WCHAR) == 2);
}

// The text has 12 characters. With a limit of 5 the sixth byte must still be the x filled in
// before, which shows that no terminator was written; without a destination only the length is
// counted.
TEST(Win32Wide, NarrowsAsciiAndStopsAtTheLimitWithoutTerminator) {
    const WCHAR text[] = u"\\\\.\\Usbscan0";
    char out[8];
    std::fill(std::begin(out), std::end(out), 'x');
    EXPECT_EQ(wcslen(text), 12u);
    EXPECT_EQ(wcstombs(out, text, 5), 5u);
    EXPECT_EQ(std::string(out, 6), std::string("\\\\.\\Ux"));

    char whole[20];
    EXPECT_EQ(wcstombs(whole, text, sizeof whole), 12u);
    EXPECT_STREQ(whole, "\\\\.\\Usbscan0");
    EXPECT_EQ(wcstombs(nullptr, text, 0), 12u);
}

TEST(Win32Wide, WidensAndTerminatesWhenThereIsRoom) {
    WCHAR out[16];
    EXPECT_EQ(mbstowcs(out, "IMG00001.jpg", 16), 12u);
    EXPECT_EQ(std::u16string(out), u"IMG00001.jpg");
    EXPECT_EQ(mbstowcs(static_cast<WCHAR*>(nullptr), "abc", 0), 3u);
}

TEST(Win32Wide, CLocaleCarriesHighBytesAsLatinOneCharacters) {
    LocaleGuard c("C");
    WCHAR wide[8];
    // The literals are split so that the digits 12 are not read as part of the hex escape before
    // them.
    ASSERT_EQ(mbstowcs(wide,
                       "07\xB0"
                       "12\xFF",
                       8),
              6u);
    EXPECT_EQ(std::u16string(wide),
              u"07\u00B0"
              u"12\u00FF");
    char narrow[8];
    ASSERT_EQ(wcstombs(narrow, wide, sizeof narrow), 6u);
    EXPECT_STREQ(narrow,
                 "07\xB0"
                 "12\xFF");
    // U+0100 is the first character that no longer fits in one byte, so the whole conversion
    // fails.
    const WCHAR beyond[] = u"\u0100";
    EXPECT_EQ(wcstombs(narrow, beyond, sizeof narrow), static_cast<size_t>(-1));
}

TEST(Win32Wide, NonAsciiFollowsTheLocale) {
    const WCHAR text[] = u"caf\u00e9 \U0001F600";
    {
        LocaleGuard c("C");
        char out[16];
        // The accented letter would fit in one byte here; the surrogate pair does not, and makes
        // the call fail.
        EXPECT_EQ(wcstombs(out, text, sizeof out), static_cast<size_t>(-1));
    }
    LocaleGuard utf8("C.UTF-8");
    if (!utf8.available()) {
        GTEST_SKIP() << "no UTF-8 locale";
    }
    char narrow[16];
    // Ten bytes: three letters, two for the accented letter, one space and four for the emoji.
    ASSERT_EQ(wcstombs(narrow, text, sizeof narrow), 10u);
    EXPECT_STREQ(narrow, "caf\xc3\xa9 \xf0\x9f\x98\x80");
    WCHAR back[16];
    ASSERT_EQ(mbstowcs(back, narrow, 16), 7u);  // the emoji takes a surrogate pair
    EXPECT_EQ(std::u16string(back), std::u16string(text));
}
