// A PtpCamera as the front drives it, on a protocol double or on a camera
// simulator, with the WIA service stand-in for its items and properties.
// Every test ends with the live counts back where they started.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/PtpCamera.h"
#include "tests/camera/LiveCounts.h"
#include "tests/camera/MiniDriverStub.h"
#include "tests/camera/ProtocolDouble.h"

namespace cameratest {

// One built tree as the WIA service holds it: the root's reference and a
// WIA context for the root and for each of its children.
class Tree {
public:
    struct Entry {
        std::u16string name;
        std::u16string fullName;
        LONG flags = 0;
        std::uint32_t handle = 0;
        BYTE* context = nullptr;
    };

    // Takes over the caller's reference on root (may be null).
    explicit Tree(IWiaDrvItem* root);
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    bool built() const { return root_ != nullptr; }
    BYTE* rootContext() const { return rootContext_; }
    const std::vector<Entry>& pictures() const { return pictures_; }
    std::vector<std::u16string> names() const;

private:
    IWiaDrvItem* root_;
    BYTE* rootContext_ = nullptr;
    std::vector<Entry> pictures_;
};

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // stiInitialize on the double, then wiaInitialize with rootName.
    void start(const std::u16string& rootName = u"0000\\Root");
    std::unique_ptr<Tree> build();
    std::vector<std::string> callsSince(std::size_t first) const;

    std::shared_ptr<CameraScript> script_ = std::make_shared<CameraScript>();
    std::unique_ptr<PtpCamera> camera_;
    MiniDriverStub miniDriver_;
    LiveCounts before_;
};

}  // namespace cameratest
