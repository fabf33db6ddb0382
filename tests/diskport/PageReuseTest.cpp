// Runs of pages the VMM stand-in keeps after _PageFree and hands out again:
// they come back as a new run does, zeroed in every page, not only where the
// last owner happened to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/win98/LinearAddress.h"
#include "platform/win98/LowHeap.h"
#include "platform/win98/Win98System.h"
#include "platform/win98/vmm.h"
#include "tests/diskport/DiskFixture.h"

namespace qvdisk::testing {
namespace {

using win98::fromLinear;
using win98::kPageSize;

class PageReuse : public ::testing::Test {
protected:
    TempImage image_{64};
    sim::ScsiDisk disk_{image_.path()};
    win98::Win98System system_{disk_};
};

// The first page of the run that is not zero, or -1.
long firstDirtyPage(ULONG run, ULONG pages) {
    const auto* bytes = fromLinear<UCHAR>(run);
    for (ULONG page = 0; page < pages; ++page) {
        const UCHAR* start = bytes + std::size_t(page) * kPageSize;
        if (!std::all_of(start, start + kPageSize, [](UCHAR b) { return b == 0; })) {
            return static_cast<long>(page);
        }
    }
    return -1;
}

TEST_F(PageReuse, ARunHandedOutAgainIsZeroInEveryPage) {
    for (const ULONG pages : {1u, 2u, 5u, 16u}) {
        SCOPED_TRACE(pages);
        const ULONG first = _PageAllocate(pages, PG_SYS, 0, 0, 0, 0, nullptr, PAGELOCKED);
        ASSERT_NE(first, 0u);
        // The last owner leaves every byte of every page written, the last
        // byte of the run too.
        std::memset(fromLinear<UCHAR>(first), 0xA5, std::size_t(pages) * kPageSize);
        ASSERT_EQ(_PageFree(first, 0), 1u);

        const ULONG again = _PageAllocate(pages, PG_SYS, 0, 0, 0, 0, nullptr, PAGELOCKED);
        ASSERT_NE(again, 0u);
        // The kept run itself, or this does not test reuse at all.
        ASSERT_EQ(again, first);
        EXPECT_EQ(firstDirtyPage(again, pages), -1);
        _PageFree(again, 0);
    }
    EXPECT_EQ(system_.vmm().pageStats().outstanding, 0u);
}

TEST_F(PageReuse, ARunOfAnotherSizeIsNotHandedOutForIt) {
    // Kept runs are matched by size: a smaller request never gets a larger
    // dirty run, nor a larger request a run too short for it.
    const ULONG three = _PageAllocate(3, PG_SYS, 0, 0, 0, 0, nullptr, PAGELOCKED);
    ASSERT_NE(three, 0u);
    std::memset(fromLinear<UCHAR>(three), 0x5A, 3 * kPageSize);
    _PageFree(three, 0);
    for (const ULONG pages : {2u, 4u}) {
        SCOPED_TRACE(pages);
        const ULONG other = _PageAllocate(pages, PG_SYS, 0, 0, 0, 0, nullptr, PAGELOCKED);
        ASSERT_NE(other, 0u);
        EXPECT_NE(other, three);
        std::memset(fromLinear<UCHAR>(other), 0x11, std::size_t(pages) * kPageSize);
        EXPECT_EQ(_PageFree(other, 0), 1u);
    }
}

}  // namespace
}  // namespace qvdisk::testing
