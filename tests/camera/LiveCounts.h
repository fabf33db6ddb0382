// The stand-ins' counts of what is alive: BSTRs, task memory, driver items,
// WIA item contexts and open handles. A whole session must leave each where
// it found it.
#pragma once

#include <gtest/gtest.h>

#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/com_memory.h"

namespace cameratest {

struct LiveCounts {
    long bstrs = win32::liveBstrCount();
    long taskBlocks = win32::liveTaskMemCount();
    long items = wiaservc::DrvItem::liveCount();
    long contexts = wiaservc::ItemContext::liveCount();
    long handles = win32::HandleTable::instance().openCount();
};

inline void expectBalanced(const LiveCounts& before) {
    const LiveCounts after;
    EXPECT_EQ(after.bstrs, before.bstrs) << "BSTRs left";
    EXPECT_EQ(after.taskBlocks, before.taskBlocks) << "task memory left";
    EXPECT_EQ(after.items, before.items) << "driver items left";
    EXPECT_EQ(after.contexts, before.contexts) << "item contexts left";
    EXPECT_EQ(after.handles, before.handles) << "handles left";
}

}  // namespace cameratest
