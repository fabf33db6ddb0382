/*
 * Sets up a camera on a scripted connection for each test and wraps the item tree it builds. Tree
 * opens a context for the root and for each child, and gives them back when it goes. TearDown
 * compares the balance last, so a test must have dropped its trees by then.
 */
#include "tests/camera/CameraFixture.h"

#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"

namespace cameratest {

Tree::Tree(IWiaDrvItem* root) : root_(root) {
    if (root_ == nullptr) {
        return;
    }
    rootContext_ = wiaservc::ItemContext::open(root_);
    auto* node = wiaservc::DrvItem::from(root_);
    for (wiaservc::DrvItem* child : node->children()) {
        // An item without a device context is listed with handle 0.
        const auto* itemContext = reinterpret_cast<const ItemContext*>(child->deviceSpecContext());
        pictures_.push_back({child->name(), child->fullName(), child->flags(),
                             itemContext != nullptr ? itemContext->objectHandle : 0,
                             wiaservc::ItemContext::open(child)});
        child->Release();
    }
}

Tree::~Tree() {
    for (const Entry& entry : pictures_) {
        wiaservc::ItemContext::close(entry.context);
    }
    // Contexts are closed before the tree is unlinked and the root released, while their items
    // still exist.
    if (root_ != nullptr) {
        wiaservc::ItemContext::close(rootContext_);
        root_->UnlinkItemTree(0);
        root_->Release();
    }
}

std::vector<std::u16string> Tree::names() const {
    std::vector<std::u16string> names;
    for (const Entry& entry : pictures_) {
        names.push_back(entry.name);
    }
    return names;
}

void CameraTest::SetUp() {
    camera_ = std::make_unique<PtpCamera>(factoryFor(script_));
}

void CameraTest::TearDown() {
    // The camera goes first, so that what it still holds is released before the balance is
    // checked.
    camera_.reset();
    expectBalanced(before_);
}

// A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
// failure.
void CameraTest::start(const std::u16string& rootName) {
    ASSERT_EQ(camera_->stiInitialize(nullptr, nullptr, nullptr, u"\\\\.\\Usbscan0"), S_OK);
    BSTR name = SysAllocString(rootName.c_str());
    ASSERT_EQ(camera_->wiaInitialize(&miniDriver_, nullptr, name), S_OK);
    SysFreeString(name);
}

std::unique_ptr<Tree> CameraTest::build() {
    LONG deviceError = 0;
    return std::make_unique<Tree>(camera_->buildImageTree(nullptr, &deviceError));
}

// first is a size of calls noted earlier and must not exceed the present one: 3 of 5 calls gives
// the last two.
std::vector<std::string> CameraTest::callsSince(std::size_t first) const {
    return std::vector<std::string>(script_->calls.begin() + static_cast<long>(first),
                                    script_->calls.end());
}

}  // namespace cameratest
