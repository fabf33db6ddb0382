// The gate between a camera object's transfers and its property reads: a
// read is turned away while a transfer is announced or runs, and a transfer
// waits only for the reads already let through.
#include "camera/TransferGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

TEST(TransferGate, ReadsAreTurnedAwayDuringATransferWhichWaitsForReadsLetThrough) {
    TransferGate gate;
    std::optional<TransferGate::Read> early(std::in_place, gate);
    ASSERT_TRUE(early->admitted());

    std::atomic<bool> transferring{false};
    std::atomic<bool> ended{false};
    std::thread transfer([&] {
        const TransferGate::Transfer running(gate);
        transferring = true;
        while (!ended) {
            std::this_thread::yield();
        }
    });
    // Announced, the transfer turns new reads away at once ...
    for (;;) {
        const TransferGate::Read late(gate);
        if (!late.admitted()) {
            break;
        }
        std::this_thread::yield();
    }
    // ... and waits for the read let through before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(transferring);
    early.reset();
    while (!transferring) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(TransferGate::Read(gate).admitted());
    ended = true;
    transfer.join();
    EXPECT_TRUE(TransferGate::Read(gate).admitted()) << "open again once the transfer ended";
}

}  // namespace
