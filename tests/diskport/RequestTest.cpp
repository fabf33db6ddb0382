// The request path: bounce buffers, immediate answers, sense data and the
// mapping of outcomes into request status.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <numeric>

#include "platform/trace/TraceCapture.h"
#include "platform/win98/LinearAddress.h"
#include "tests/diskport/DiskFixture.h"

namespace qvdisk::testing {
namespace {

using win98::fromLinear;
using win98::toLinear;

// These tests send SCSI requests through the driver and compare three things: the status given
// back, the commands the storage driver saw, and the data in the image file, which is read
// directly. A test prepares the fixture's request, changes its SRB, IOP or scatter-gather list,
// may arm a fault in the disk or the storage driver, and then calls send(). Start-up has already
// sent one INQUIRY, so the command log is never empty and counts are taken relative to it. After a
// fault, many tests run one more plain read to show that the driver is ready for the next request.
std::vector<UCHAR> pattern(std::size_t bytes, unsigned seed) {
    std::vector<UCHAR> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        // i * 31 repeats every 256 bytes, so the sector number is added to tell sectors apart. The
        // seed shifts the whole pattern: with seed 3 the first byte is 51.
        data[i] = static_cast<UCHAR>((i * 31 + seed * 17 + (i >> 9)) & 0xFF);
    }
    return data;
}

class Requests : public DiskTest {
protected:
    // bringUp() reports failure by throwing, and ASSERT_NO_THROW turns that into a failed set-up,
    // so the test body does not run.
    void SetUp() override { ASSERT_NO_THROW(bringUp()); }

    // Sends the prepared request and checks it completed exactly once.
    Outcome send() {
        const Outcome outcome = host().run(request());
        EXPECT_TRUE(quiet());
        // Counted only after quiet(), so that a second completion arriving late is seen as well.
        EXPECT_EQ(request().completions(), 1);
        return outcome;
    }
    // A read through the driver that returns what the image holds.
    bool readWorks(std::uint32_t lba, std::uint32_t sectors,
                   const std::vector<std::uint32_t>& pieces = {}) {
        // The expected data comes from the image file itself, so a stale or partly filled buffer
        // does not pass. With pieces, the read uses a scatter-gather list instead of one flat
        // buffer.
        std::vector<UCHAR> data(std::size_t(sectors) * kSectorSize);
        return host().read(lba, data, pieces).ok() &&
               data == readImage(image_.path(), lba, sectors);
    }
    // A running total, not the number of pages in use: if it is unchanged across a request, no
    // bounce buffer was allocated.
    std::size_t pageAllocations() { return system().vmm().pageStats().allocations; }
    std::vector<win98::StorageDriver::Command> commands() { return storage().commands(); }
};

TEST_F(Requests, ScatterGatherReadUsesSeventeenPagesAndScattersInListOrder) {
    const std::vector<std::uint32_t> pieces = {1, 7, 8, 16, 32, 64};  // 128 sectors
    // Kept to show further down that preparing the list changed the pointer. Otherwise the check
    // that it was restored would prove nothing.
    const ULONG before = request().srb()->DataBuffer;
    request().prepareScatterGather(readWrite10Cdb(false, 100, 128), Direction::In, pieces);
    const ULONG firstPiece = request().srb()->DataBuffer;
    const Outcome outcome = send();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.srbStatus, SRB_STATUS_SUCCESS);
    const auto stats = system().vmm().pageStats();
    // 128 sectors are 65536 bytes, and the driver takes 65536 / 4096 + 1 = 17 pages.
    EXPECT_EQ(stats.lastPages, 17u);
    EXPECT_EQ(stats.lastType, PG_SYS);
    EXPECT_EQ(stats.lastFlags, PAGELOCKED | PAGEZEROINIT);
    // The bounce buffer must be freed by the time the request is complete.
    EXPECT_EQ(stats.outstanding, 0u);
    std::vector<UCHAR> data(128 * kSectorSize);
    request().takeData(data);
    EXPECT_EQ(data, readImage(image_.path(), 100, 128));
    EXPECT_TRUE(request().guardsIntact());
    EXPECT_EQ(request().srb()->DataBuffer, firstPiece);  // the SRB's own pointer is back
    EXPECT_NE(before, firstPiece);
    EXPECT_NE(commands().back().dataBuffer, firstPiece);  // the device saw the bounce buffer
}

// With IORF_CHAR_COMMAND set, the transfer count and the list entries are in bytes, not sectors.
// Taken as sectors, the first piece of 1000 would be far longer than the whole transfer.
TEST_F(Requests, CharacterCommandCountsItsListInBytes) {
    request().prepareScatterGather(readWrite10Cdb(false, 50, 8), Direction::In, {8});
    IOR& ior = request().iop()->IOP_ior;
    ior.IOR_flags |= IORF_CHAR_COMMAND;
    ior.IOR_xfer_count = 8 * kSectorSize;
    UCHAR* flat = request().flatBuffer();
    // The fill marks the four pages, so that bytes written past a piece can be found afterwards.
    std::memset(flat, 0xA5, 4 * 4096);
    BlockDev_Scatter_Gather* list = request().list();
    // The pieces add up to 1000 + 3096 = 4096 bytes, and the first lies at the higher address, so
    // the data must follow the order of the list and not of memory.
    list[0] = {1000, toLinear(flat + 8192)};
    list[1] = {3096, toLinear(flat)};
    list[2] = {0, 0};
    ASSERT_TRUE(send().ok());
    EXPECT_EQ(system().vmm().pageStats().lastPages, 2u);  // 4096 / 4096 + 1
    const auto expected = readImage(image_.path(), 50, 8);
    EXPECT_TRUE(std::equal(flat + 8192, flat + 8192 + 1000, expected.begin()));
    EXPECT_TRUE(std::equal(flat, flat + 3096, expected.begin() + 1000));
    EXPECT_EQ(flat[3096], 0xA5);  // nothing beyond the pieces
    EXPECT_EQ(flat[8192 + 1000], 0xA5);
}

TEST_F(Requests, FailedScatterGatherReadStillScattersWhatArrived) {
    // Sectors 100 to 104 arrive before the bad one. Three fill the first piece and two begin the
    // second, so the partial data crosses a piece boundary.
    disk().setMediumErrorAt(105);
    request().prepareScatterGather(readWrite10Cdb(false, 100, 16), Direction::In, {3, 13});
    const Outcome outcome = send();
    // The fault stays armed until it is cleared, so it is removed before anything is checked.
    disk().setMediumErrorAt(std::nullopt);
    EXPECT_EQ(outcome.iorStatus, IORS_MEDIA_ERROR);
    std::vector<UCHAR> data(16 * kSectorSize);
    request().takeData(data);
    const auto before = readImage(image_.path(), 100, 5);  // the blocks before the bad one
    EXPECT_TRUE(std::equal(before.begin(), before.end(), data.begin()));
    EXPECT_TRUE(request().guardsIntact());
}

TEST_F(Requests, ScatterGatherWriteGathersInListOrder) {
    const auto data = pattern(20 * kSectorSize, 3);
    request().prepareScatterGather(readWrite10Cdb(true, 7, 20), Direction::Out, {5, 1, 14});
    request().putData(data);
    ASSERT_TRUE(send().ok());
    EXPECT_EQ(readImage(image_.path(), 7, 20), data);
    // 20 * 512 / 4096 is 2 in whole numbers, so the expected size is 3 pages.
    EXPECT_EQ(system().vmm().pageStats().lastPages, 20u * 512 / 4096 + 1);
}

// A request without a list uses the caller's buffer directly, so the device must see that address
// and no pages may be allocated.
TEST_F(Requests, FlatWriteMovesDataInPlaceWithoutBounceBuffer) {
    const auto data = pattern(16 * kSectorSize, 5);
    const std::size_t pagesBefore = pageAllocations();
    ASSERT_TRUE(host().write(300, data).ok());
    EXPECT_EQ(pageAllocations(), pagesBefore);
    const auto sent = commands().back();
    EXPECT_EQ(sent.dataBuffer, toLinear(request().flatBuffer()));
    EXPECT_EQ(sent.direction, 0);
    // IRP A carries the data buffer and the command block in its buffer
    // fields, and asks for its completion whatever the outcome.
    EXPECT_EQ(sent.userBuffer, sent.dataBuffer);
    EXPECT_EQ(sent.systemBuffer, sent.commandBlock);
    // In an IRP stack location, 0x20, 0x40 and 0x80 ask for the completion routine on cancel,
    // success and error. Without all three, some outcomes would never get back to the driver.
    EXPECT_EQ(sent.control & 0xE0, 0xE0);
    EXPECT_EQ(readImage(image_.path(), 300, 16), data);

    // The request's own buffer is what moves; the SRB gets its pointer back.
    request().prepare(readWrite10Cdb(false, 300, 16), Direction::In, 16 * kSectorSize);
    // A made-up address stands in the SRB. The driver must send the request's own buffer instead
    // and put this value back afterwards.
    request().srb()->DataBuffer = 0x1000;
    // Cleared because the buffer still holds the written data, which would make a read that moved
    // nothing look correct.
    std::memset(request().flatBuffer(), 0, data.size());
    ASSERT_TRUE(send().ok());
    EXPECT_EQ(commands().back().dataBuffer, toLinear(request().flatBuffer()));
    EXPECT_EQ(request().srb()->DataBuffer, 0x1000u);
    std::vector<UCHAR> back(data.size());
    request().takeData(back);
    EXPECT_EQ(back, data);
}

TEST_F(Requests, Read6AndWrite6ReachTheDisk) {
    const auto data = pattern(3 * kSectorSize, 9);
    // Block 0x634 does not fit in one byte, so a higher address byte of the 6-byte CDB has to be
    // right too.
    request().prepare(readWrite6Cdb(true, 0x634, 3), Direction::Out, 3 * kSectorSize);
    request().putData(data);
    request().iop()->IOP_ior.IOR_status = 0x55;  // a success leaves the status at 0
    // A stale error is planted in both status fields to show that a success overwrites them.
    request().srb()->ScsiStatus = SCSISTAT_CHECK_CONDITION;
    const Outcome written = send();
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.scsiStatus, SCSISTAT_GOOD);
    request().prepare(readWrite6Cdb(false, 0x634, 3), Direction::In, 3 * kSectorSize);
    ASSERT_TRUE(send().ok());
    std::vector<UCHAR> back(data.size());
    request().takeData(back);
    EXPECT_EQ(back, data);
}

// The transfer length is the smaller of the CDB's allocation length and the SRB's buffer: 36 of 96
// gives 36, and 255 of 24 gives 24.
TEST_F(Requests, InquiryTransferLengthComesFromTheAllocationLength) {
    request().prepare(inquiryCdb(36), Direction::In, 96);
    ASSERT_TRUE(send().ok());
    EXPECT_EQ(commands().back().transferLength, 36u);
    EXPECT_EQ(commands().back().outputBufferLength, 36u);
    // Never more than the buffer the SRB brings.
    request().prepare(inquiryCdb(255), Direction::In, 24);
    ASSERT_TRUE(send().ok());
    EXPECT_EQ(commands().back().transferLength, 24u);
}

TEST_F(Requests, LongCdbIsCutToTwelveBytes) {
    for (UCHAR length : {UCHAR(16), UCHAR(200)}) {
        request().prepare(readWrite10Cdb(false, 1, 1), Direction::In, kSectorSize);
        // Six filler bytes follow the 10-byte CDB. Only the first two, at 10 and 11, fit within
        // the twelve that are sent.
        std::memset(request().srb()->Cdb + 10, 0xEE, 6);
        request().srb()->CdbLength = length;
        ASSERT_TRUE(send().ok());
        const auto command = commands().back();
        EXPECT_EQ(command.cdb[10], 0xEE);
        EXPECT_EQ(command.cdb[11], 0xEE);
    }
    // A shorter CDB after it: only its own bytes go out, the rest are zero.
    request().prepare(readWrite6Cdb(false, 1, 1), Direction::In, kSectorSize);
    // The filler lies beyond the CDB's 6 bytes, so a copy of fixed length would carry it along.
    // Bytes left from the longer CDBs before would show here as well.
    std::memset(request().srb()->Cdb + 6, 0xEE, 10);
    ASSERT_TRUE(send().ok());
    const auto shorter = commands().back();
    for (int i = 6; i < 12; ++i) {
        EXPECT_EQ(shorter.cdb[i], 0) << i;
    }
}

// One wrong address and the SRB status that names the wrong part. The request status is
// IORS_NO_DEVICE in each case.
struct Refusal {
    const char* what;
    UCHAR target, lun, path;
    UCHAR srbStatus;
};

void PrintTo(const Refusal& c, std::ostream* out) {
    *out << c.what;
}

class AddressRefusal : public Requests, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AddressRefusal, IsAnsweredAtOnceWithoutACommand) {
    const Refusal& c = GetParam();
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    request().srb()->TargetId = c.target;
    request().srb()->Lun = c.lun;
    request().srb()->PathId = c.path;
    // Compared again after the request: an address that is refused must not cost a command to the
    // device.
    const std::size_t before = commands().size();
    const Outcome outcome = send();
    EXPECT_EQ(outcome.srbStatus, c.srbStatus) << c.what;
    EXPECT_EQ(outcome.iorStatus, IORS_NO_DEVICE) << c.what;
    EXPECT_EQ(commands().size(), before);
    // A busy mark left behind by a refusal would outlive the request.
    EXPECT_EQ(host().dcb()->DCB_device_flags & DCB_DEV_BUSY, 0u);
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressRefusal,
                         ::testing::Values(Refusal{"target 1", 1, 0, 0, 0x21},
                                           Refusal{"target 255", 255, 0, 0, 0x21},
                                           Refusal{"lun 1", 0, 1, 0, 0x20},
                                           Refusal{"path 1", 0, 0, 1, 0x07},
                                           // Checked in this order: target, LUN, path.
                                           Refusal{"target 1 lun 1 path 1", 1, 1, 1, 0x21},
                                           Refusal{"lun 1 path 1", 0, 1, 1, 0x20}));

struct FunctionCase {
    UCHAR function;
    UCHAR srbStatus;
    USHORT iorStatus;
};

void PrintTo(const FunctionCase& c, std::ostream* out) {
    *out << "function_" << int(c.function);
}

class SrbFunction : public Requests, public ::testing::WithParamInterface<FunctionCase> {};

// These SRB functions are answered by the driver itself, whatever the CDB says.
TEST_P(SrbFunction, IsAnsweredAtOnce) {
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    request().srb()->Function = GetParam().function;
    const Outcome outcome = send();
    EXPECT_EQ(outcome.srbStatus, GetParam().srbStatus);
    EXPECT_EQ(outcome.iorStatus, GetParam().iorStatus);
    EXPECT_EQ(commands().size(), 1u);  // only the start-up inquiry
}

// Of these, only 0x12 succeeds, and it too sends no command. 0x10 has an SRB status of its own,
// and the other two share 0x06.
INSTANTIATE_TEST_SUITE_P(Functions, SrbFunction,
                         ::testing::Values(FunctionCase{0x10, 0x03, IORS_INVALID_COMMAND},
                                           FunctionCase{0x12, 0x01, IORS_SUCCESS},
                                           FunctionCase{0x02, 0x06, IORS_INVALID_COMMAND},
                                           FunctionCase{0xFF, 0x06, IORS_INVALID_COMMAND}));

TEST_F(Requests, RequestsWithoutSrbAreAnsweredOrPassedDown) {
    for (USHORT function : {USHORT(34), USHORT(35)}) {
        request().prepare(testUnitReadyCdb(), Direction::None, 0);
        // Clearing the flags makes this a request without an SRB, so the driver decides by
        // IOR_func alone.
        request().iop()->IOP_ior.IOR_flags = 0;
        request().iop()->IOP_ior.IOR_func = function;
        request().iop()->IOP_ior.IOR_status = 0x55;  // the driver starts every request at 0
        EXPECT_EQ(send().iorStatus, IORS_SUCCESS);
    }
    EXPECT_EQ(ios().bottomReached(), 0u);
    // A function the driver does not answer itself goes to the next call-down entry, and the
    // status that entry sets must come back unchanged.
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    request().iop()->IOP_ior.IOR_flags = 0;
    request().iop()->IOP_ior.IOR_func = IOR_READ;
    EXPECT_EQ(send().iorStatus, IORS_INVALID_COMMAND);  // what the entry below answered
    EXPECT_EQ(ios().bottomReached(), 1u);
    EXPECT_EQ(ios().misroutedCalldowns(), 0u) << "passed down with its pointer advanced";
    EXPECT_EQ(commands().size(), 1u);
}

struct SenseCase {
    // Byte 2 of the sense data: the sense key is in the low four bits, with flag bits above it.
    UCHAR byte2;
    USHORT iorStatus;
    UCHAR srbStatus;
    NTSTATUS finalStatus = 0;  // of the failed command; 0: as the device answered
};

void PrintTo(const SenseCase& c, std::ostream* out) {
    *out << "sense_byte_" << int(c.byte2);
    // The final status is added to the name because two cases share their sense byte with another
    // case.
    if (c.finalStatus != 0) {
        *out << "_status_" << std::hex << static_cast<unsigned>(c.finalStatus);
    }
}

class SenseMapping : public Requests, public ::testing::WithParamInterface<SenseCase> {};

// A failed command makes the driver fetch the sense data itself and derive both statuses from it.
// The caller gets the sense bytes along with the result.
TEST_P(SenseMapping, FailedCommandCompletesWithTheMappedStatus) {
    disk().failNextWith(GetParam().byte2);
    // This applies to the next command only, so the REQUEST SENSE that follows can succeed. Zero
    // leaves the device's own status in place.
    storage().setNextFinalStatus(GetParam().finalStatus);
    request().prepare(readWrite10Cdb(false, 9, 2), Direction::In, 2 * kSectorSize);
    const Outcome outcome = send();
    EXPECT_EQ(outcome.iorStatus, GetParam().iorStatus);
    EXPECT_EQ(outcome.srbStatus, GetParam().srbStatus);
    EXPECT_EQ(outcome.scsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(request().sense()[2], GetParam().byte2);
    const auto sent = commands();
    // The check below looks at the last two entries, so there must be at least two.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back().cdb[0], 0x03);  // REQUEST SENSE
    EXPECT_EQ(sent.back().cdb[4], kSenseBytes);
    EXPECT_EQ(sent.back().transferLength, kSenseBytes);
    // REQUEST SENSE goes on the other IRP, whose buffer fields stay unset.
    EXPECT_NE(sent.back().irp, sent[sent.size() - 2].irp);
    EXPECT_EQ(sent.back().userBuffer, 0u);
    EXPECT_EQ(sent.back().systemBuffer, 0u);
    EXPECT_EQ(sent.back().control & 0xE0, 0xE0);
    // The next request works.
    EXPECT_TRUE(readWorks(9, 1));
}

// The flag bits matter too: 0x05 gives 0x16, but 0x25, with the same key, gives 0x18. An SRB
// status of 0x81 is 0x01 with the autosense bit 0x80 added. Byte 0 gets no such mark, even though
// sense data was fetched.
INSTANTIATE_TEST_SUITE_P(Keys, SenseMapping,
                         ::testing::Values(SenseCase{0x00, 0x17, 0x08}, SenseCase{0x01, 0x18, 0x81},
                                           SenseCase{0x02, 0x20, 0x81}, SenseCase{0x03, 0x14, 0x81},
                                           SenseCase{0x04, 0x1B, 0x81}, SenseCase{0x05, 0x16, 0x81},
                                           SenseCase{0x25, 0x18, 0x81}, SenseCase{0x06, 0x19, 0x81},
                                           SenseCase{0x07, 0x1F, 0x81}, SenseCase{0x08, 0x1C, 0x81},
                                           SenseCase{0x09, 0x18, 0x81}, SenseCase{0x0A, 0x11, 0x81},
                                           SenseCase{0x0B, 0x11, 0x81}, SenseCase{0x0D, 0x3B, 0x81},
                                           SenseCase{0x0E, 0x14, 0x81}, SenseCase{0xEF, 0x1B, 0x81},
                                           // A disconnected port counts only with byte 0.
                                           SenseCase{0x00, 0x1A, 0x04, STATUS_PORT_DISCONNECTED},
                                           SenseCase{0x03, 0x14, 0x81, STATUS_PORT_DISCONNECTED}));

TEST_F(Requests, DisconnectedDeviceMapsToUnrecoverableError) {
    // This stays in force until it is reset, so the REQUEST SENSE fails along with the read.
    storage().setDeviceGone(true);
    request().prepare(readWrite10Cdb(false, 0, 1), Direction::In, kSectorSize);
    const Outcome outcome = send();
    EXPECT_EQ(outcome.iorStatus, IORS_UNREC_ERROR);
    EXPECT_EQ(outcome.srbStatus, SRB_STATUS_ERROR);  // the sense never arrived
    storage().setDeviceGone(false);
    EXPECT_TRUE(readWorks(0, 1));
}

TEST_F(Requests, FailedRequestSenseLeavesNoAutosenseMark) {
    disk().failNextWith(0x03);
    // Unlike setNextFinalStatus(), this applies to each command until it is reset, and so reaches
    // the sense command as well.
    storage().setFinalStatus(STATUS_IO_DEVICE_ERROR);  // the sense command fails as well
    request().prepare(readWrite10Cdb(false, 0, 1), Direction::In, kSectorSize);
    const Outcome outcome = send();
    storage().setFinalStatus(0);
    ASSERT_EQ(commands().back().cdb[0], 0x03);
    // The bit 0x80 that marks valid sense data must be missing, because the fetch failed.
    EXPECT_EQ(outcome.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(outcome.scsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(outcome.iorStatus, IORS_MEDIA_ERROR);  // from what the buffer holds
    EXPECT_TRUE(readWorks(0, 1));
}

// STATUS_TIMEOUT is a positive NTSTATUS, which NT_SUCCESS() accepts, but the command still counts
// as failed. The driver asks for no sense data and maps whatever the caller's buffer already
// holds.
TEST_F(Requests, PositiveFinalStatusFailsWithoutRequestSense) {
    storage().setFinalStatus(STATUS_TIMEOUT);
    request().prepare(readWrite10Cdb(false, 0, 1), Direction::In, kSectorSize);
    request().sense()[2] = 0x03;  // left over in the caller's sense buffer
    const std::size_t before = commands().size();
    const Outcome outcome = send();
    EXPECT_EQ(outcome.iorStatus, IORS_MEDIA_ERROR);
    // One command more is the read itself, operation code 0x28. A second one would be the REQUEST
    // SENSE that must not be sent.
    ASSERT_EQ(commands().size(), before + 1);
    EXPECT_EQ(commands().back().cdb[0], 0x28);
    storage().setFinalStatus(0);
    EXPECT_TRUE(readWorks(0, 1));
}

TEST_F(Requests, FailedCommandWithoutSenseBufferStillFails) {
    // The sense key is in byte 2, so a buffer needs at least 3 bytes to hold it. Length 2 is the
    // largest that is still too short.
    for (UCHAR length : {UCHAR(0), UCHAR(2)}) {
        disk().failNextWith(0x02);
        request().prepare(readWrite10Cdb(false, 0, 1), Direction::In, kSectorSize);
        request().srb()->SenseInfoBufferLength = length;
        const std::size_t before = commands().size();
        const Outcome outcome = send();
        EXPECT_EQ(outcome.iorStatus, IORS_UNREC_ERROR);
        EXPECT_EQ(outcome.srbStatus, SRB_STATUS_ERROR);
        EXPECT_EQ(commands().size(), before + 1);  // no REQUEST SENSE
    }
}

TEST_F(Requests, MissingBounceBufferCompletesWithMemoryError) {
    system().vmm().setPageAllocationFailure(true);
    request().prepareScatterGather(readWrite10Cdb(false, 0, 8), Direction::In, {8});
    const ULONG dataBuffer = request().srb()->DataBuffer;
    // A marker value: the request fails before the driver touches the SRB, so it has to come back
    // as it was.
    request().srb()->SrbStatus = 0x5A;
    const std::size_t before = commands().size();
    const Outcome outcome = send();
    EXPECT_EQ(outcome.iorStatus, IORS_MEMORY_ERROR);
    EXPECT_EQ(outcome.srbStatus, 0x5A);  // the SRB is left as it was
    EXPECT_EQ(request().srb()->DataBuffer, dataBuffer);
    EXPECT_EQ(commands().size(), before);
    EXPECT_EQ(host().dcb()->DCB_device_flags & DCB_DEV_BUSY, 0u);
    system().vmm().setPageAllocationFailure(false);
    // The read uses a list on purpose, since a flat one would need no bounce buffer and would not
    // show that allocation works again.
    EXPECT_TRUE(readWorks(0, 8, {8}));
}

struct BadList {
    const char* what;
    // Counted in sectors, because these requests do not set IORF_CHAR_COMMAND.
    ULONG xferCount;
    std::vector<std::uint32_t> pieces;  // 0 entries written as given; no end entry appended
    bool endEntry;
};

void PrintTo(const BadList& c, std::ostream* out) {
    *out << c.what;
}

class BadScatterGather : public Requests, public ::testing::WithParamInterface<BadList> {};

TEST_P(BadScatterGather, IsRefusedAndNeverOverrunsTheBounceBuffer) {
    const BadList& c = GetParam();
    // Starts from a valid request for 8 sectors, so that the changes made below are the only
    // reason to refuse it.
    request().prepareScatterGather(readWrite10Cdb(false, 0, 8), Direction::In, {8});
    IOR& ior = request().iop()->IOP_ior;
    ior.IOR_xfer_count = c.xferCount;
    BlockDev_Scatter_Gather* list = request().list();
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        list[i].BD_SG_Count = c.pieces[i];
        // i % 8 keeps the addresses inside the 8 sectors of the transfer even when the list has 18
        // entries.
        list[i].BD_SG_Buffer_Ptr = toLinear(request().flatBuffer() + (i % 8) * kSectorSize);
    }
    if (c.endEntry) {
        list[c.pieces.size()] = {0, 0};
    }
    const std::size_t before = commands().size();
    const Outcome outcome = send();
    EXPECT_EQ(outcome.srbStatus, SRB_STATUS_INVALID_REQUEST) << c.what;
    EXPECT_EQ(outcome.iorStatus, IORS_INVALID_COMMAND) << c.what;
    EXPECT_EQ(commands().size(), before) << c.what;
    // A refusal that comes after the bounce buffer was allocated must free it as well.
    EXPECT_EQ(system().vmm().pageStats().outstanding, 0u);
    EXPECT_TRUE(readWorks(0, 8, {4, 4}));
}

// The last two counts wrap when turned into 32-bit byte lengths: 0x00800001 * 512 becomes 0x200,
// and 0x01000008 * 512 becomes 0x1000. The second is exactly the 8 sectors the list describes, so
// the limit has to be checked before multiplying.
INSTANTIATE_TEST_SUITE_P(
    Lists, BadScatterGather,
    ::testing::Values(
        BadList{"pieces beyond the transfer", 8, {8, 8}, true},
        BadList{"no end entry", 8, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false},
        BadList{"pieces short of the transfer", 8, {4}, true},
        BadList{"transfer beyond 64 KiB", 0x00800001, {8}, true},
        BadList{"count overflowing 32 bits", 0x00800000 * 2 + 8, {8}, true}));

TEST_F(Requests, ScatterGatherTransferLongerThanTheListIsRefused) {
    request().prepareScatterGather(readWrite10Cdb(false, 0, 8), Direction::In, {8});
    // The list covers 8 sectors, 4096 bytes, but the SRB asks for 4608. The device would write the
    // last 512 past what the list accounts for.
    request().srb()->DataTransferLength = 9 * kSectorSize;
    const Outcome outcome = send();
    EXPECT_EQ(outcome.srbStatus, SRB_STATUS_INVALID_REQUEST);
    EXPECT_EQ(system().vmm().pageStats().outstanding, 0u);
}

TEST_F(Requests, BusyMarkSpansTheRequest) {
    // Holding the completion keeps the request in progress, so the mark can be seen while it is
    // set.
    storage().setHoldCompletions(true);
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    host().submit(request());
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    EXPECT_NE(host().dcb()->DCB_device_flags & DCB_DEV_BUSY, 0u);
    storage().setHoldCompletions(false);
    ASSERT_TRUE(request().waitCompleted(1, kWait));
    ASSERT_TRUE(quiet());
    // Read only after quiet(), when the driver has finished its work after the completion.
    EXPECT_EQ(host().dcb()->DCB_device_flags & DCB_DEV_BUSY, 0u);
}

TEST_F(Requests, TraceFollowsTheRequestThroughItsContexts) {
#if !defined(QV_TRACING)
    GTEST_SKIP() << "tracing is compiled away";
#endif
    qvtrace::Capture capture;
    disk().failNextWith(0x03);
    request().prepare(readWrite10Cdb(false, 0, 1), Direction::In, kSectorSize);
    send();
    std::vector<std::string> steps;
    // Lines are taken in the order they were recorded, so the list holds the sequence of the
    // steps. A step that ran twice would appear twice and fail the comparison.
    for (const std::string& line : capture.lines()) {
        for (const char* step : {"> QVDSKPD::request", "> QVDSKPD::sendCommand",
                                 "> QVDSKPD::fetchSense", "> QVDSKPD::complete"}) {
            if (line.find(step) != std::string::npos) {
                steps.push_back(step);
            }
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"> QVDSKPD::request", "> QVDSKPD::sendCommand",
                                               "> QVDSKPD::fetchSense", "> QVDSKPD::complete"}));
    EXPECT_TRUE(capture.contains("IOR_status 0x14 SrbStatus 0x81"));
}

TEST_F(Requests, StepsRunInTheirOwnContexts) {
    disk().failNextWith(0x03);
    request().prepare(readWrite10Cdb(false, 0, 1), Direction::In, kSectorSize);
#if defined(QV_TRACING)
    qvtrace::Capture capture;
#endif
    send();
#if defined(QV_TRACING)
    EXPECT_TRUE(capture.contains("queue 1"));  // the delayed work queue
    EXPECT_FALSE(capture.contains("queue 0"));
#endif
    EXPECT_TRUE(ios().lastCompletedInEvent());
    const auto sent = commands();
    // One INQUIRY from start-up, the read and its REQUEST SENSE. The fixed count makes the three
    // indexes below valid.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[0].fromWorkQueue);  // the start-up inquiry waits in its event handler
    EXPECT_TRUE(sent[1].fromWorkQueue);   // the data command
    EXPECT_TRUE(sent[2].fromWorkQueue);   // its REQUEST SENSE

    // A request answered without the device still completes in a global event;
    // one without an SRB is completed on the spot.
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    // An address the driver refuses: no command is sent, but the completion still takes the way
    // through an event.
    request().srb()->TargetId = 1;
    send();
    EXPECT_TRUE(ios().lastCompletedInEvent());
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    request().iop()->IOP_ior.IOR_flags = 0;
    request().iop()->IOP_ior.IOR_func = 34;
    send();
    EXPECT_FALSE(ios().lastCompletedInEvent());
}

TEST_F(Requests, SecondRequestsWaitAndRunInArrivalOrder) {
    constexpr int kCount = 6;
    std::vector<std::unique_ptr<ScsiRequest>> requests;
    // Holding starts before the first submit, so the first request cannot finish and the other
    // five pile up behind it.
    storage().setHoldCompletions(true);
    for (int i = 0; i < kCount; ++i) {
        requests.push_back(std::make_unique<ScsiRequest>(ios(), system().heap()));
        // Each request starts at a block of its own, 0, 40, 80 and so on, which identifies it
        // later in the command log.
        requests.back()->prepareScatterGather(readWrite10Cdb(false, 40 * i, 8), Direction::In,
                                              {3, 5});
        host().submit(*requests.back());
    }
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    // All six are accepted and unfinished, though the device has only the first.
    EXPECT_EQ(ios().outstanding(), std::size_t(kCount));
    storage().setHoldCompletions(false);
    for (auto& r : requests) {
        ASSERT_TRUE(r->waitCompleted(1, kWait));
    }
    ASSERT_TRUE(quiet());
    // The storage driver never had two commands at once, so the waiting requests were sent one
    // after another.
    EXPECT_EQ(storage().maxInFlight(), 1u);
    const auto sent = commands();
    // The extra command is the start-up INQUIRY, which is why the loop reads entry i + 1.
    ASSERT_EQ(sent.size(), std::size_t(kCount) + 1);
    for (int i = 0; i < kCount; ++i) {
        const auto& cdb = sent[i + 1].cdb;
        // Bytes 4 and 5 are the low half of the block address in a 10-byte CDB, enough for the
        // highest start, 40 * 5 = 200.
        EXPECT_EQ((cdb[4] << 8) | cdb[5], 40 * i) << "request " << i;
        EXPECT_EQ(requests[i]->completions(), 1);
        std::vector<UCHAR> data(8 * kSectorSize);
        requests[i]->takeData(data);
        EXPECT_EQ(data, readImage(image_.path(), 40 * i, 8));
    }
    EXPECT_EQ(ios().strayCompletions(), 0u);
    EXPECT_EQ(ios().outstanding(), 0u);
}

}  // namespace
}  // namespace qvdisk::testing
