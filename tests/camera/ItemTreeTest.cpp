// The item tree on the protocol double: names, formats, storages, sizes,
// failures part way, rebuilds and deletion.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/ListingFailure.h"
#include "platform/trace/TraceCapture.h"
#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"
#include "tests/camera/CameraFixture.h"

namespace cameratest {
namespace {

using ItemTree = CameraTest;

// Takes the character first and the count second, the reverse of the string constructor. The
// parentheses matter there: braces would make a string of two characters.
std::u16string repeated(char16_t c, std::size_t n) {
    return std::u16string(n, c);
}

// The limit applies to the full name, not the item name alone: 9 for the root, 1 for the backslash
// and 249 for the name make 259 characters. With 250 it would be 260, and the picture is left out
// instead of being shortened, since a cut name could match another picture's. An empty name is no
// reason to leave one out: ".JPG" gives an item named "".
TEST_F(ItemTree, PictureNamesComeFromTheFileNameBeforeItsFirstDot) {
    start(u"0000\\Root");  // 9 characters: a full name has 249 left for the item name
    struct Case {
        const char* what;
        std::u16string fileName;
        bool item;
        std::u16string name;
    } cases[] = {
        {"default name", u"IMG00001.JPG", true, u"IMG00001"},
        {"two dots", u"A.B.JPG", true, u"A"},
        {"no dot", u"NODOT", true, u"NODOT"},
        {"empty", u"", true, u""},
        {"dot first", u".JPG", true, u""},
        {"bytes above 0x7F", u"\u00C5ngstr\u00F6m.jpg", true, u"\u00C5ngstr\u00F6m"},
        {"not in the C locale", u"\u5199\u771F\u00E9.JPG", true, u"\u5199\u771F\u00E9"},
        {"fills the buffer", repeated(u'L', 249) + u".JPG", true, repeated(u'L', 249)},
        {"one too long", repeated(u'L', 250) + u".JPG", false, u""},
        {"300 characters", repeated(u'N', 300), false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            // Both the handle lists and the records are emptied, so each tree contains at most the
            // one picture of its case.
            script_->handles.clear();
            script_->objects.clear();
            script_->addObject(1, 7, c.fileName);
            const auto tree = build();
            ASSERT_TRUE(tree->built());
            if (!c.item) {
                EXPECT_TRUE(tree->pictures().empty()) << "never cut, never written past the buffer";
                return;
            }
            ASSERT_EQ(tree->pictures().size(), 1u);
            EXPECT_EQ(tree->pictures()[0].name, c.name);
            // The full name is the root's full name, a backslash and the item name; the extension
            // appears in neither.
            EXPECT_EQ(tree->pictures()[0].fullName, u"0000\\Root\\" + c.name);
            EXPECT_EQ(tree->pictures()[0].handle, 7u);
        }();
    }
}

// The cases sit on both edges of the accepted formats: 0x3801 and 0x380F become items, while their
// neighbours 0x3800 and 0x3810 do not.
TEST_F(ItemTree, OnlyPictureFormatsBecomeItems) {
    start();
    struct Case {
        std::uint16_t format;
        bool picture;
    } cases[] = {
        {0x3800, false}, {0x3801, true},  {0x3802, true},  {0x3808, true},
        {0x380F, true},  {0x3810, false}, {0x3001, false}, {0x3000, false},
        {0x3008, false}, {0x300B, false}, {0x0000, false}, {0xFFFF, false},
    };
    std::uint32_t handle = 1;
    std::vector<std::u16string> expected;
    for (const Case& c : cases) {
        // Gives each case its own name, so a wrongly accepted format can be told from the result.
        // Handle 1 gives "FB", handle 2 "FC"; the four pictures are handles 2 to 5, so "FC" to
        // "FF" are expected.
        const std::u16string name = u"F" + std::u16string(1, u'A' + static_cast<char16_t>(handle));
        script_->addObject(1, handle++, name + u".X", c.format);
        if (c.picture) {
            expected.push_back(name);
        }
    }
    const auto tree = build();
    ASSERT_TRUE(tree->built());
    EXPECT_EQ(tree->names(), expected);
    for (const Tree::Entry& entry : tree->pictures()) {
        EXPECT_EQ(entry.flags, WiaItemTypeImage | WiaItemTypeFile);
    }
    // Also holds for the objects that do not become items: their format is known only from the
    // record, so all 12 are requested, and none twice.
    EXPECT_EQ(script_->count("getObjectInfo"), static_cast<int>(std::size(cases)))
        << "every object is looked at once";
}

TEST_F(ItemTree, StoragesAreWalkedInTheCamerasOrder) {
    start();
    // Deliberately not in ascending order, like handles 5 and 2 below, so that sorting at either
    // level would change the result.
    script_->storages = {0x00020001, 0x00010001, 0x00030001};
    script_->addObject(0x00020001, 5, u"B5.JPG");
    script_->addObject(0x00020001, 2, u"B2.JPG");
    script_->addObject(0x00010001, 9, u"A9.JPG");
    // The third storage is empty.
    const std::size_t first = script_->calls.size();
    const auto tree = build();
    ASSERT_TRUE(tree->built());
    EXPECT_EQ(tree->names(), (std::vector<std::u16string>{u"B5", u"B2", u"A9"}));
    // Each storage is finished before the next one is asked for its handles. The ids are logged in
    // decimal: 0x00020001 is 131073, 0x00010001 is 65537 and 0x00030001 is 196609. The empty third
    // storage is still queried.
    EXPECT_EQ(
        callsSince(first),
        (std::vector<std::string>{"getStorageIDs", "getObjectHandles 131073 0 0", "getObjectInfo 5",
                                  "getObjectInfo 2", "getObjectHandles 65537 0 0",
                                  "getObjectInfo 9", "getObjectHandles 196609 0 0"}));
}

TEST_F(ItemTree, TreesOfManySizesBuild) {
    start();
    // Runs from a root without children up to 65535, the largest count that fits 16 bits.
    for (const std::uint32_t pictures : {0u, 1u, 200u, 65535u}) {
        SCOPED_TRACE(pictures);
        script_->handles.clear();
        script_->objects.clear();
        for (std::uint32_t handle = 1; handle <= pictures; ++handle) {
            // The longest name, "IMG65535.jpg", needs 13 bytes with its terminator. The precision
            // .5 pads with zeros, so handle 200 gives "IMG00200.jpg".
            char name[16];
            std::snprintf(name, sizeof name, "IMG%.5u.jpg", handle);
            // Widens the characters one by one, which is correct here because the names are plain
            // ASCII.
            script_->addObject(1, handle, std::u16string(name, name + std::strlen(name)));
        }
        const auto tree = build();
        ASSERT_TRUE(tree->built()) << "the root alone is a tree too";
        // Stops the test on a wrong count, since back() below must not be called on an empty list.
        ASSERT_EQ(tree->pictures().size(), pictures);
        if (pictures > 0) {
            EXPECT_EQ(tree->pictures().back().name, pictures == 65535 ? u"IMG65535"
                                                    : pictures == 200 ? u"IMG00200"
                                                                      : u"IMG00001");
            EXPECT_EQ(tree->pictures().back().handle, pictures);
        }
    }
}

TEST_F(ItemTree, NoStorageGivesTheRootAlone) {
    start();
    script_->storages.clear();
    const auto tree = build();
    ASSERT_TRUE(tree->built());
    EXPECT_TRUE(tree->pictures().empty());
    // Goes from the context to the service's own item object to read what the Tree does not
    // expose. The lookup yields a reference, which the Release at the end of the test gives back;
    // without it the live counts would not return to their start.
    auto* root = wiaservc::DrvItem::from(wiaservc::ItemContext::find(tree->rootContext())->item());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->flags(), WiaItemTypeFolder | WiaItemTypeDevice | WiaItemTypeRoot);
    // The name is the part after the last backslash of the name given to start(), and the full
    // name is the whole of it.
    EXPECT_EQ(root->name(), u"Root");
    EXPECT_EQ(root->fullName(), u"0000\\Root");
    root->Release();
}

TEST_F(ItemTree, AFailurePartWayGivesNoRootAndTheNextBuildWorks) {
    start();
    for (std::uint32_t handle = 1; handle <= 5; ++handle) {
        script_->addObject(1, handle,
                           u"P" + std::u16string(1, u'0' + static_cast<char16_t>(handle)));
    }
    // getStorageIDs, getObjectHandles, then the third object fails.
    script_->failAtCall = static_cast<int>(script_->calls.size()) + 5;
    const std::size_t first = script_->calls.size();
    qvtrace::Capture trace;
    LONG deviceError = 0;
    // A Tree accepts the null root and reports built() as false, so the failed build needs no
    // handling of its own.
    EXPECT_FALSE(Tree(camera_->buildImageTree(nullptr, &deviceError)).built());
    EXPECT_EQ(callsSince(first).back(), "getObjectInfo 3") << "the rest is not visited";
    // The single LONG carries two facts, which picture failed and the camera's error code, so the
    // reason reaches the caller even where no trace exists. Handles and positions are equal in
    // this test, so 3 stands for both.
    const ListingFailure failure = ListingFailure::fromDeviceError(deviceError);
    EXPECT_EQ(failure.picture, 3u) << "the picture whose listing failed";
    EXPECT_EQ(failure.cameraError, static_cast<std::uint32_t>(PTP_COMM_LINK_FAILURE));
#if defined(QV_TRACING)  // Release compiles the trace away; the device error above says it too
    EXPECT_TRUE(
        trace.contains("listing failed at object 3 of 5 (handle 0x00000003): camera error 0x2000"))
        << "the failure names the picture and the reason";
#endif

    script_->failAtCall.reset();
    // The same camera object builds again without a new start(), so the failure must not have left
    // it in a state that blocks a walk.
    const auto tree = build();
    ASSERT_TRUE(tree->built());
    EXPECT_EQ(tree->pictures().size(), 5u);
}

TEST_F(ItemTree, ARebuildUnlinksTheOldTreeAndShowsTheCameraAsItIsNow) {
    start();
    script_->addObject(1, 1, u"ONE.JPG");
    script_->addObject(1, 2, u"TWO.JPG");
    // Kept alive across the second build, so that the old root can still be examined afterwards.
    const auto first = build();
    ASSERT_EQ(first->names(), (std::vector<std::u16string>{u"ONE", u"TWO"}));

    // Replaces the handle list of storage 1: ONE disappears, TWO stays and handle 3 is new. The
    // line below supplies the record for handle 3.
    script_->handles[1] = {2, 3};
    script_->addObject(2, 3, u"THREE.JPG");  // storage 2 is not listed: only its info counts
    const auto second = build();
    ASSERT_TRUE(second->built());
    EXPECT_EQ(second->names(), (std::vector<std::u16string>{u"TWO", u"THREE"}));

    auto* oldRoot =
        wiaservc::DrvItem::from(wiaservc::ItemContext::find(first->rootContext())->item());
    // The old root itself is still valid, because the first Tree holds a reference to it; only its
    // links to the children are gone.
    EXPECT_TRUE(oldRoot->children().empty()) << "the first tree was unlinked";
    oldRoot->Release();
}

TEST_F(ItemTree, DeletingSendsOneDeleteAndLeavesTheItem) {
    start();
    script_->addObject(1, 4, u"KEEP.JPG");
    script_->addObject(1, 9, u"GONE.JPG");
    const auto tree = build();
    ASSERT_EQ(tree->pictures().size(), 2u);

    // Checked against the listing first: the count, then the picture's record.
    script_->numObjects = 2;
    std::size_t first = script_->calls.size();
    EXPECT_EQ(camera_->deleteItem(tree->pictures()[1].context), S_OK);
    EXPECT_EQ(callsSince(first), (std::vector<std::string>{"getNumObjects 1 0 0", "getObjectInfo 9",
                                                           "deleteObject 9 0"}));
    // The deletion happens on the camera only. The service's context remains usable, and letting
    // go of it is left to its holder.
    EXPECT_NE(wiaservc::ItemContext::find(tree->pictures()[1].context), nullptr);

    // The camera refuses (a protected picture): E_FAIL.
    script_->numObjects = 1;
    first = script_->calls.size();
    // The third call of a deletion is deleteObject, so the count and the record pass their checks
    // and the refusal comes from the delete itself. The script's count is 1 by then, because
    // GONE.JPG has been deleted.
    script_->failAtCall = static_cast<int>(first) + 3;
    script_->failure = PTP_COMM_OBJECT_WRITE_PROTECTED;
    EXPECT_EQ(camera_->deleteItem(tree->pictures()[0].context), E_FAIL);
    script_->failAtCall.reset();

    // Memory running out at any step: a failure, nothing thrown.
    for (const int at : {1, 2, 3}) {
        // Strikes getNumObjects, getObjectInfo and deleteObject in turn. Each round starts from
        // the current length of the log, because the round before has added its own calls.
        script_->outOfMemoryAtCall = static_cast<int>(script_->calls.size()) + at;
        EXPECT_EQ(camera_->deleteItem(tree->pictures()[0].context), E_FAIL) << at;
    }
    script_->outOfMemoryAtCall.reset();

    // The root, no context, a context the service does not know: no exchange.
    first = script_->calls.size();
    EXPECT_EQ(camera_->deleteItem(tree->rootContext()), E_FAIL);
    EXPECT_EQ(camera_->deleteItem(nullptr), E_FAIL);
    BYTE stranger[8] = {};
    EXPECT_EQ(camera_->deleteItem(stranger), E_FAIL);
    // The context of an item the service has let go of.
    IWiaDrvItem* item = wiaservc::ItemContext::find(tree->pictures()[0].context)->item();
    // Opens a second context on the same item and closes it again, which leaves an address the
    // service no longer knows while the item lives on in the tree. The Release returns the
    // reference from the lookup; the open context has the item until it is closed.
    BYTE* gone = wiaservc::ItemContext::open(item);
    item->Release();
    wiaservc::ItemContext::close(gone);
    EXPECT_EQ(camera_->deleteItem(gone), E_FAIL);
    // Covers the four refusals above together: none of them reached the camera.
    EXPECT_EQ(callsSince(first), std::vector<std::string>{});
    EXPECT_EQ(camera_->freeDrvItemContext(nullptr), S_OK);
}

TEST_F(ItemTree, WithoutASessionNothingReachesTheCamera) {
    // Set before stiInitialize, which is where the protocol is constructed. The test therefore
    // makes the calls itself instead of using start(), which expects them to work.
    script_->constructionFailure = PTP_COMM_OPEN_FAILED;
    EXPECT_EQ(camera_->stiInitialize(nullptr, nullptr, nullptr, u"\\\\.\\Usbscan0"), E_FAIL);
    // The caller owns the BSTR and frees it whether or not wiaInitialize succeeds.
    BSTR name = SysAllocString(u"Root");
    EXPECT_EQ(camera_->wiaInitialize(&miniDriver_, nullptr, name), E_FAIL);
    SysFreeString(name);
    // build() still returns a Tree object, one without a root, so it can be asked directly.
    EXPECT_FALSE(build()->built());
    // The connection query answers true even though no session was opened, so it must not be taken
    // as a sign that the camera can be used.
    EXPECT_TRUE(camera_->cameraConnected());
    EXPECT_TRUE(script_->calls.empty());
}

}  // namespace
}  // namespace cameratest
