// The SCSI disk on its own: block commands, sense data and faults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "host/qvdisk/ScsiCommands.h"
#include "sim/disk/ScsiDisk.h"
#include "tests/diskport/DiskFixture.h"

namespace qvdisk::testing {
namespace {

// Runs one command directly on the disk, without the driver. The CDB is padded with zeros to the
// 12 bytes execute is given, so it must not be longer than that. The size of data is the buffer
// length the disk sees.
win98::ScsiOutcome runOn(sim::ScsiDisk& disk, std::span<const UCHAR> cdb, std::vector<UCHAR>& data,
                         bool toHost) {
    UCHAR full[12] = {};
    std::memcpy(full, cdb.data(), cdb.size());
    return disk.execute(full, data.data(), static_cast<ULONG>(data.size()), toHost);
}

// Fetching the sense data also clears it, so a test that needs several of its bytes must keep the
// returned vector instead of calling this again.
std::vector<UCHAR> senseOf(sim::ScsiDisk& disk) {
    std::vector<UCHAR> data(18);
    const UCHAR cdb[6] = {SCSIOP_REQUEST_SENSE, 0, 0, 0, 18, 0};
    EXPECT_EQ(runOn(disk, cdb, data, true).scsiStatus, SCSISTAT_GOOD);
    return data;
}

class ScsiDiskTest : public ::testing::Test {
protected:
    win98::ScsiOutcome run(std::span<const UCHAR> cdb, std::vector<UCHAR>& data, bool toHost) {
        return runOn(disk_, cdb, data, toHost);
    }
    std::vector<UCHAR> sense() { return senseOf(disk_); }

    // Must be declared before disk_, which opens the image by its path. Members are built in this
    // order and destroyed in reverse, so the image outlives the disk.
    TempImage image_{64};
    sim::ScsiDisk disk_{image_.path()};
};

// Reads with the ten-byte form and writes with the six-byte form, and checks each against the
// image file instead of against the other.
TEST_F(ScsiDiskTest, ReadsAndWritesBlocksWithBothCdbSizes) {
    std::vector<UCHAR> data(2 * kSectorSize);
    ASSERT_EQ(run(readWrite10Cdb(false, 10, 2), data, true).transferred, 2 * kSectorSize);
    EXPECT_EQ(data, readImage(image_.path(), 10, 2));
    std::fill(data.begin(), data.end(), 0x3C);
    ASSERT_EQ(run(readWrite6Cdb(true, 20, 2), data, false).scsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(readImage(image_.path(), 20, 2), data);
}

TEST_F(ScsiDiskTest, SynchronizeCacheSyncsTheImageAndMovesNoData) {
    std::vector<UCHAR> none;
    const auto outcome = run(synchronizeCache10Cdb(), none, false);
    EXPECT_EQ(outcome.scsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(outcome.transferred, 0u);
    EXPECT_EQ(disk_.syncs(), 1u);
    // Not ready: refused like every other command, and nothing is synced.
    disk_.setNotReady(true);
    EXPECT_EQ(run(synchronizeCache10Cdb(), none, false).scsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(sense()[2], 0x02);
    EXPECT_EQ(disk_.syncs(), 1u);
}

// The count field of READ(6) is one byte, so 0 stands for 256. The fixture's 64 blocks are too few
// for that, hence an image of its own; blocks 1 to 256 are read, 131072 bytes.
TEST_F(ScsiDiskTest, Read6CountZeroMeans256Blocks) {
    TempImage big(300);
    sim::ScsiDisk disk(big.path());
    std::vector<UCHAR> data(256 * kSectorSize);
    UCHAR cdb[12] = {SCSIOP_READ6, 0, 0, 1, 0, 0};
    EXPECT_EQ(disk.execute(cdb, data.data(), ULONG(data.size()), true).transferred, data.size());
    EXPECT_EQ(data, readImage(big.path(), 1, 256));
}

// Each failure must leave its sense key in byte 2 and its additional code in byte 12. The first
// case starts at block 63, the last one, and asks for two. Byte 7 counts the bytes that follow it:
// 18 - 8 = 10.
TEST_F(ScsiDiskTest, FailuresLeaveFixedFormatSenseForOneRequestSense) {
    struct Case {
        std::vector<UCHAR> cdb;
        std::size_t bytes;
        UCHAR key, asc;
    };
    const std::vector<Case> cases = {
        {{SCSIOP_READ, 0, 0, 0, 0, 63, 0, 0, 2, 0}, 2 * kSectorSize, 0x05, 0x21},  // past the end
        {{SCSIOP_READ, 0, 0, 0, 0, 0, 0, 0, 2, 0}, kSectorSize, 0x05, 0x24},  // buffer too small
        {{0x55, 0, 0, 0, 0, 0}, 0, 0x05, 0x20},                               // unknown command
        {{SCSIOP_INQUIRY, 1, 0x80, 0, 36, 0}, 36, 0x05, 0x24},                // VPD page
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> data(c.bytes);
        EXPECT_EQ(run(c.cdb, data, true).scsiStatus, SCSISTAT_CHECK_CONDITION);
        const auto s = sense();
        EXPECT_EQ(s[0], 0x70);
        EXPECT_EQ(s[2], c.key);
        EXPECT_EQ(s[7], 10);
        EXPECT_EQ(s[12], c.asc);
        // The first REQUEST SENSE consumed the data, so a second one finds no error.
        EXPECT_EQ(sense()[2], 0);  // reported once
    }
}

// READ CAPACITY answers with the address of the last block, 63, and not with the count of 64. MODE
// SENSE does give the count, in its block descriptor.
TEST_F(ScsiDiskTest, CapacityModeSenseAndInquiry) {
    std::vector<UCHAR> data(8);
    ASSERT_EQ(run(readCapacityCdb(), data, true).scsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(data, (std::vector<UCHAR>{0, 0, 0, 63, 0, 0, 2, 0}));
    // Filled with 0xFF so that the zero expected in byte 2 must have been written by the disk.
    data.assign(12, 0xFF);
    ASSERT_EQ(run(modeSenseCdb(0x3F, 12), data, true).transferred, 12u);
    // The length byte does not count itself: 4 bytes of header and 8 of block descriptor make 12,
    // less 1.
    EXPECT_EQ(data[0], 11);
    EXPECT_EQ(data[2], 0);  // not write-protected
    EXPECT_EQ(data[3], 8);
    EXPECT_EQ(data[7], 64);
    EXPECT_EQ((data[10] << 8) | data[11], 512);
    data.assign(36, 0);
    EXPECT_EQ(run(inquiryCdb(5), data, true).transferred, 5u);  // allocation length rules
    data.assign(64, 0);
    // The disk has 36 bytes of inquiry data, so a larger allocation length does not make the
    // answer longer.
    EXPECT_EQ(run(inquiryCdb(64), data, true).transferred, 36u);
}

// The write covers blocks 10 to 13 and stops at 12, so only 10 and 11 change. Bit 0x80 in byte 0
// of the sense data says that the information field holds the failing block, whose low byte is
// byte 6.
TEST_F(ScsiDiskTest, MediumErrorMovesTheBlocksBeforeTheBadOne) {
    disk_.setMediumErrorAt(12);
    std::vector<UCHAR> data(4 * kSectorSize, 0xAB);
    EXPECT_EQ(run(readWrite10Cdb(true, 10, 4), data, false).scsiStatus, SCSISTAT_CHECK_CONDITION);
    const auto s = sense();
    EXPECT_EQ(s[2], 0x03);
    EXPECT_EQ(s[0], 0xF0);  // information field valid
    EXPECT_EQ(s[6], 12);
    const auto written = readImage(image_.path(), 10, 4);
    EXPECT_TRUE(std::all_of(written.begin(), written.begin() + 2 * kSectorSize,
                            [](UCHAR b) { return b == 0xAB; }));
    EXPECT_NE(written[2 * kSectorSize], 0xAB);
}

// INQUIRY succeeds and leaves the condition pending. The next TEST UNIT READY fails with it, and
// once it has been reported the same command succeeds.
TEST_F(ScsiDiskTest, UnitAttentionIsReportedOnceAndInquiryPassesIt) {
    disk_.raiseUnitAttention();
    std::vector<UCHAR> data(36);
    EXPECT_EQ(run(inquiryCdb(36), data, true).scsiStatus, SCSISTAT_GOOD);
    std::vector<UCHAR> none;
    EXPECT_EQ(run(testUnitReadyCdb(), none, false).scsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(sense()[2], 0x06);
    EXPECT_EQ(run(testUnitReadyCdb(), none, false).scsiStatus, SCSISTAT_GOOD);
}

TEST(ScsiDiskImage, RefusesAnImageThatIsNotWholeBlocks) {
    TempImage image(1);
    // 700 bytes are one block and 188 bytes over.
    ASSERT_EQ(truncate(image.path().c_str(), 700), 0);
    EXPECT_THROW(sim::ScsiDisk{image.path()}, std::runtime_error);
    EXPECT_THROW(sim::ScsiDisk{(image.dir() / "missing.img").string()}, std::runtime_error);
    // A directory that cannot be written is opened for reading, and still refused.
    const std::filesystem::path folder = image.dir() / "folder";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    EXPECT_THROW(sim::ScsiDisk{folder.string()}, std::runtime_error);
}

TEST(ScsiDiskImage, ImageWithoutWriteBitsIsAWriteProtectedDisk) {
    TempImage image(64);
    {
        sim::ScsiDisk writable(image.path());
        EXPECT_FALSE(writable.writeProtected());
    }
    ASSERT_EQ(chmod(image.path().c_str(), 0444), 0);
    // A copy of the whole image, so that the check after the refused write also catches a change
    // outside blocks 8 to 11.
    const auto before = readImage(image.path(), 0, 64);
    sim::ScsiDisk disk(image.path());
    EXPECT_TRUE(disk.writeProtected());

    std::vector<UCHAR> data(4 * kSectorSize);
    ASSERT_EQ(runOn(disk, readWrite10Cdb(false, 8, 4), data, true).scsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(data, readImage(image.path(), 8, 4));

    std::fill(data.begin(), data.end(), 0xC3);
    EXPECT_EQ(runOn(disk, readWrite10Cdb(true, 8, 4), data, false).scsiStatus,
              SCSISTAT_CHECK_CONDITION);
    const auto sense = senseOf(disk);
    EXPECT_EQ(sense[2], 0x07);   // DATA PROTECT
    EXPECT_EQ(sense[12], 0x27);  // WRITE PROTECTED
    EXPECT_EQ(readImage(image.path(), 0, 64), before);

    std::vector<UCHAR> mode(12);
    ASSERT_EQ(runOn(disk, modeSenseCdb(0x3F, 12), mode, true).scsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(mode[2], 0x80);  // the header's write-protect bit
}

}  // namespace
}  // namespace qvdisk::testing
