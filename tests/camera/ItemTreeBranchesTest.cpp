// The item tree's less travelled roads on the protocol double: what a failed
// walk leaves, an item the service cannot make, the root's refused deletion,
// and the trace lines that tell which branch each object took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trace/TraceCapture.h"
#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"
#include "platform/win32/FaultInjection.h"
#include "tests/camera/CameraFixture.h"

namespace cameratest {
namespace {

using ItemTreeBranches = CameraTest;

// The trace lines that contain one of markers, in order, each as its marker.
std::vector<std::string> markers(const qvtrace::Capture& trace,
                                 const std::vector<std::string>& markers) {
    // The result keeps the order of the trace but drops the variable text: "Adding Object 2 to
    // Tree" becomes "Adding Object ". A line that contains two markers gives two entries, in the
    // order of the marker list, so markers should be chosen that do not contain one another.
    std::vector<std::string> found;
    for (const std::string& line : trace.lines()) {
        for (const std::string& marker : markers) {
            if (line.find(marker) != std::string::npos) {
                found.push_back(marker);
            }
        }
    }
    return found;
}

TEST_F(ItemTreeBranches, AFailedWalkKeepsTheRootAndTheItemsAddedSoFar) {
    start();
    for (std::uint32_t handle = 1; handle <= 5; ++handle) {
        script_->addObject(1, handle, u"P" + std::u16string(1, u'0' + char16_t(handle)) + u".JPG");
    }
    // The live items are counted process-wide, so the test compares differences from here instead
    // of absolute numbers.
    const long itemsBefore = wiaservc::DrvItem::liveCount();
    // getStorageIDs, getObjectHandles, then the third object fails.
    script_->failAtCall = static_cast<int>(script_->calls.size()) + 5;
    LONG deviceError = 0;
    qvtrace::Capture trace;
    // The caller gets null, yet the camera object keeps what it had built. That is why the count
    // below is 3: the root, P1 and P2.
    IWiaDrvItem* root = camera_->buildImageTree(nullptr, &deviceError);
    EXPECT_EQ(root, nullptr);
#if defined(QV_TRACING)
    EXPECT_TRUE(trace.contains("PtpCamera::enumCamFiles: thrown error = 2000"));
#endif
    EXPECT_EQ(wiaservc::DrvItem::liveCount() - itemsBefore, 3)
        << "the root and the two pictures before the failure stay, linked";
    // Disarmed before the rebuild, so that the next walk runs through to the fifth object.
    script_->failAtCall.reset();

    // The next build lets the partial tree go and lists all five.
    {
        // The inner scope ends the tree's hold on its items before the camera is destroyed;
        // otherwise the final count would still include them.
        const auto tree = build();
        ASSERT_TRUE(tree->built());
        EXPECT_EQ(tree->pictures().size(), 5u);
    }
    // Destroying the camera drops the last references to the tree it kept, so the count returns to
    // its starting value.
    camera_.reset();
    EXPECT_EQ(wiaservc::DrvItem::liveCount(), itemsBefore);
}

// An allocation failure while an item is being made costs that item alone. With either setting ONE
// is missing, while TWO and THREE are still added and the build succeeds.
TEST_F(ItemTreeBranches, AnItemTheServiceCannotMakeIsSkipped) {
    start();
    script_->addObject(1, 1, u"ONE.JPG");
    script_->addObject(1, 2, u"TWO.JPG");
    script_->addObject(1, 3, u"THREE.JPG");
    for (const int failures : {1, 2}) {
        SCOPED_TRACE(failures);
        // The items are made once the last record has arrived, the first
        // item's names copied first.
        script_->onCall = [failures](const std::string& call) {
            // Armed at the last record and not before the build, so the failure hits the making of
            // items and not an earlier string allocation.
            if (call == "getObjectInfo 3") {
                win32::injectFault(win32::Fault::SysAllocString, failures);
            }
        };
        qvtrace::Capture trace;
        const auto tree = build();
        ASSERT_TRUE(tree->built()) << "the walk goes on";
        EXPECT_EQ(tree->names(), (std::vector<std::u16string>{u"TWO", u"THREE"}));
#if defined(QV_TRACING)
        // The first image line has no "Adding Item to Folder" after it: ONE was recognised as a
        // picture but never added. The other two have both lines.
        EXPECT_EQ(
            markers(trace, {"This item is an Image File", "Adding Item to Folder"}),
            (std::vector<std::string>{"This item is an Image File", "This item is an Image File",
                                      "Adding Item to Folder", "This item is an Image File",
                                      "Adding Item to Folder"}));
#endif
        // Clears what is left of the fault, so it cannot strike in the next round or during
        // teardown.
        win32::injectFault(win32::Fault::SysAllocString, 0);
    }
    // The callback would arm the fault again at the next "getObjectInfo 3", so it is removed too.
    script_->onCall = nullptr;
}

TEST_F(ItemTreeBranches, EachObjectsBranchIsTraced) {
#if !defined(QV_TRACING)
    GTEST_SKIP() << "tracing is compiled away";
#endif
    start();
    script_->addObject(1, 1, u"DCIM", 0x3001);
    script_->addObject(1, 2, u"IMG1.JPG");
    script_->addObject(1, 3, u"NOTE.TXT", 0x3004);
    // Puts IMG1.JPG under DCIM. Its trace therefore lacks "This is the Root Item", which the two
    // objects without a parent do have.
    script_->objects[2].parentObject = 1;
    qvtrace::Capture trace;
    const auto tree = build();
    ASSERT_TRUE(tree->built());
    // After the two size lines, each "Adding Object " opens one object's group: the folder, the
    // picture, then the text file. Only the picture is followed by "Adding Item to Folder".
    EXPECT_EQ(markers(trace, {"storageID.size() = ", "handles.size() = ", "Adding Object ",
                              "This is the Root Item", "This item is a Folder",
                              "This item is an Image File", "Adding Item to Folder",
                              "This item is a File"}),
              (std::vector<std::string>{
                  "storageID.size() = ", "handles.size() = ", "Adding Object ",
                  "This is the Root Item", "This item is a Folder", "Adding Object ",
                  "This item is an Image File", "Adding Item to Folder", "Adding Object ",
                  "This is the Root Item", "This item is a File"}));
    EXPECT_TRUE(trace.contains("handles.size() = 3"));
    EXPECT_TRUE(trace.contains("Adding Object 2 to Tree"));
    EXPECT_TRUE(trace.contains("objectInfo.filename IMG1.JPG"));
    // The item name is the file name cut at its dot, traced apart from the full file name above.
    EXPECT_TRUE(trace.contains(": filename IMG1"));
    // IMG1.JPG was added without a format, so this is the script's default one; the other two
    // objects were given theirs.
    EXPECT_TRUE(trace.contains("  objectInfo.format(0x3801)"));
}

TEST_F(ItemTreeBranches, TheRootIsRefusedAsAnInvalidObjectHandle) {
    start();
    script_->addObject(1, 9, u"GONE.JPG");
    const auto tree = build();
    ASSERT_EQ(tree->pictures().size(), 1u);
    // Deletion first compares the camera's object count with the listing, which holds one picture.
    // Another number here would stop the last case before its deleteObject.
    script_->numObjects = 1;
    struct Case {
        const char* what;
        BYTE* context;
        HRESULT result;
        const char* traced;  // the line that tells why, when traced
        std::vector<std::string> calls;
    } cases[] = {
        {"the root", tree->rootContext(), E_FAIL, "deleteObject threw error = 2009", {}},
        {"no item", nullptr, E_FAIL, "deleteObject threw error = 2002", {}},
        {"a picture",
         tree->pictures()[0].context,
         S_OK,
         "Deleting object handle = 00000009",
         {"getNumObjects 1 0 0", "getObjectInfo 9", "deleteObject 9 0"}},
    };
    // The root and a null context both give E_FAIL without a call to the camera. Only the traced
    // code tells them apart: 2009 for the root, 2002 for no item.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call log keeps growing, so each case compares only the calls made after this point.
        const std::size_t first = script_->calls.size();
        qvtrace::Capture trace;
        EXPECT_EQ(camera_->deleteItem(c.context), c.result);
        EXPECT_EQ(callsSince(first), c.calls);
#if defined(QV_TRACING)
        EXPECT_TRUE(trace.contains(c.traced));
        EXPECT_TRUE(trace.contains("> PtpCamera::getItemContext"))
            << "the context lookup has its own scope";
#endif
    }
}

}  // namespace
}  // namespace cameratest
