// A listed picture is known by its size and its capture date: a picture of
// the same size taken at another time, where the listed one was or among the
// pictures after another program's deletion, is another picture, and its
// item's transfer and deletion are refused without a byte sent for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/memory.h"
#include "tests/camera/CameraFixture.h"

namespace cameratest {
namespace {

constexpr std::uint32_t kSize = 1000;  // every picture's: only dates tell them apart

class PictureIdentity : public CameraTest {
protected:
    // The camera's pictures as dates, at handles 1, 2, ... on storage 1;
    // picture bytes are the date's last digit.
    void showPictures(const std::vector<std::u16string>& dates) {
        script_->handles.clear();
        script_->objects.clear();
        script_->pictures.clear();
        for (std::size_t i = 0; i < dates.size(); ++i) {
            const auto handle = static_cast<std::uint32_t>(i + 1);
            script_->addObject(1, handle,
                               u"P" + std::u16string(1, u'0' + char16_t(handle)) + u".JPG", 0x3801,
                               kSize);
            ObjectInfo& info = script_->objects[handle];
            std::destroy_at(&info.captureDate);
            std::construct_at(&info.captureDate, dates[i].c_str());
            script_->pictures[handle] =
                std::vector<std::uint8_t>(kSize, static_cast<std::uint8_t>(dates[i].back()));
        }
        script_->numObjects = static_cast<std::uint32_t>(dates.size());
    }

    // The transfer of item n (from 1): its result and, on success, its
    // first byte.
    HRESULT fetch(const Tree& tree, std::size_t n, int& firstByte) {
        BYTE* data = nullptr;
        LONG size = 0;
        const HRESULT hr = camera_->getImage(tree.pictures()[n - 1].context, &data, &size, nullptr);
        firstByte = hr == S_OK && size > 0 ? data[0] : -1;
        LocalFree(data);
        return hr;
    }
};

TEST_F(PictureIdentity, ASameSizedPictureOfAnotherDateIsNotTheListedOne) {
    struct Case {
        const char* what;
        std::vector<std::u16string> cameraNow;  // listed: dates ending 1, 2, 3
        std::size_t item;                       // whose transfer and deletion are tried
        bool refused;
        int firstByte;  // of the transfer when not refused
    } cases[] = {
        {"the same picture", {u"20240101T1201", u"20240101T1202", u"20240101T1203"}, 2, false, '2'},
        {"replaced in its place by one of another date",
         {u"20240101T1201", u"20240101T1209", u"20240101T1203"},
         2,
         true,
         0},
        {"another program deleted the first and replaced it by one of another date",
         {u"20240101T1209", u"20240101T1203"},
         2,
         true,
         0},
        {"after that deletion, the untouched third is found in its new place",
         {u"20240101T1209", u"20240101T1203"},
         3,
         false,
         '3'},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        showPictures({u"20240101T1201", u"20240101T1202", u"20240101T1203"});
        const auto tree = build();
        ASSERT_EQ(tree->pictures().size(), 3u);
        showPictures(c.cameraNow);

        const std::size_t before = script_->calls.size();
        int firstByte = -1;
        const HRESULT fetched = fetch(*tree, c.item, firstByte);
        const HRESULT deleted = camera_->deleteItem(tree->pictures()[c.item - 1].context);
        const std::vector<std::string> calls = callsSince(before);
        const auto sent = [&](const std::string& prefix) {
            int found = 0;
            for (const std::string& call : calls) {
                found += call.rfind(prefix, 0) == 0 ? 1 : 0;
            }
            return found;
        };
        if (c.refused) {
            EXPECT_EQ(fetched, WIA_ERROR_ITEM_DELETED);
            EXPECT_EQ(deleted, WIA_ERROR_ITEM_DELETED);
            EXPECT_EQ(sent("getObject "), 0) << "no picture fetched for it";
            EXPECT_EQ(sent("deleteObject"), 0) << "no picture deleted for it";
        } else {
            EXPECT_EQ(fetched, S_OK);
            EXPECT_EQ(firstByte, c.firstByte);
            EXPECT_EQ(deleted, S_OK);
            EXPECT_EQ(sent("deleteObject"), 1);
        }
    }
}

}  // namespace
}  // namespace cameratest
