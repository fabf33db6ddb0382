// Finding the listed pictures again after the camera changed: each is the
// k-th of its identity (size and capture date) in the camera's order, a
// picture whose identity is gone is gone, and one of an identity the camera
// now holds fewer of cannot be told apart.
#include "camera/PictureListing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A picture named by one letter: its identity is the letter's size and date.
ObjectInfo picture(char letter) {
    ObjectInfo info;
    info.objectCompressedSize = 1000 + static_cast<std::uint32_t>(letter);
    const std::u16string date = u"20240101T1200" + std::u16string(1, char16_t(letter));
    std::destroy_at(&info.captureDate);
    std::construct_at(&info.captureDate, date.c_str());
    return info;
}

PictureListing listed(const std::string& letters) {
    PictureListing listing;
    listing.start();
    listing.addCount(static_cast<std::uint32_t>(letters.size()));
    for (std::size_t i = 0; i < letters.size(); ++i) {
        listing.add(static_cast<std::uint32_t>(i + 1), picture(letters[i]));
    }
    return listing;
}

std::vector<PictureListing::Seen> camera(const std::string& letters) {
    std::vector<PictureListing::Seen> seen;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        seen.push_back(
            PictureListing::seen(static_cast<std::uint32_t>(i + 1), picture(letters[i])));
    }
    return seen;
}

// Where each listed handle leads now; 0: gone.
std::vector<std::uint32_t> whereNow(const PictureListing& listing, std::size_t listedCount) {
    std::vector<std::uint32_t> handles;
    for (std::uint32_t listedHandle = 1; listedHandle <= listedCount; ++listedHandle) {
        const auto expected = listing.expect(listedHandle);
        handles.push_back(expected ? expected->handle : 0);
    }
    return handles;
}

TEST(PictureListing, ListedPicturesAreFoundAgainByIdentityAndCount) {
    struct Case {
        const char* what;
        std::string listed;
        std::vector<std::uint32_t> ownDeletions;  // listed handles, in order
        std::string cameraNow;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"the first deleted elsewhere", "ABCD", {}, "BCD", {0, 1, 2, 3}},
        {"the last deleted elsewhere", "ABC", {}, "AB", {1, 2, 0}},
        {"a picture taken since", "AB", {}, "ABE", {1, 2}},
        {"one of a burst gone: which cannot be told", "AXXX", {}, "AXX", {1, 0, 0, 0}},
        {"a burst moved down whole", "AXXB", {}, "XXB", {0, 1, 2, 3}},
        {"a new picture of a burst's identity comes after it", "XX", {}, "XXX", {1, 2}},
        {"all gone", "ABC", {}, "", {0, 0, 0}},
        {"this process's deletion, then another's", "ABCD", {2}, "CD", {0, 0, 1, 2}},
        {"nothing changed", "ABC", {}, "ABC", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PictureListing listing = listed(c.listed);
        for (const std::uint32_t handle : c.ownDeletions) {
            listing.deleted(handle);
        }
        listing.refind(camera(c.cameraNow));
        EXPECT_EQ(whereNow(listing, c.listed.size()), c.expected);
        if (const auto any = listing.expect(1)) {
            EXPECT_EQ(any->count, c.cameraNow.size());
        }
    }
}

TEST(PictureListing, OwnDeletionsMoveLaterPicturesDownAndCountDown) {
    PictureListing listing = listed("ABCDE");
    listing.deleted(5);
    listing.deleted(2);
    listing.deleted(2);  // twice: nothing more
    EXPECT_EQ(whereNow(listing, 5), (std::vector<std::uint32_t>{1, 0, 2, 3, 0}));
    ASSERT_TRUE(listing.expect(4));
    EXPECT_EQ(listing.expect(4)->count, 3u);
    EXPECT_TRUE(PictureListing::matches(*listing.expect(4), picture('D')));
    EXPECT_FALSE(PictureListing::matches(*listing.expect(4), picture('C')));
}

TEST(PictureListing, APictureOfTheSameSizeAndAnotherDateIsAnotherPicture) {
    // B replaced by a picture of B's size taken at another time, once in
    // B's place and once after the first picture went.
    ObjectInfo other = picture('B');
    std::destroy_at(&other.captureDate);
    std::construct_at(&other.captureDate, u"20991231T2359");
    ASSERT_TRUE(listed("AB").expect(2));
    EXPECT_FALSE(PictureListing::matches(*listed("AB").expect(2), other));
    EXPECT_TRUE(PictureListing::matches(*listed("AB").expect(2), picture('B')));

    for (const bool firstGone : {false, true}) {
        SCOPED_TRACE(firstGone ? "the first gone too" : "in its place");
        PictureListing listing = listed("ABC");
        std::vector<PictureListing::Seen> now;
        if (!firstGone) {
            now.push_back(PictureListing::seen(1, picture('A')));
        }
        now.push_back(PictureListing::seen(static_cast<std::uint32_t>(now.size() + 1), other));
        now.push_back(
            PictureListing::seen(static_cast<std::uint32_t>(now.size() + 1), picture('C')));
        listing.refind(now);
        const std::vector<std::uint32_t> expected =
            firstGone ? std::vector<std::uint32_t>{0, 0, 2} : std::vector<std::uint32_t>{1, 0, 3};
        EXPECT_EQ(whereNow(listing, 3), expected);
    }
}

}  // namespace
