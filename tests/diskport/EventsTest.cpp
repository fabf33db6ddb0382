// The asynchronous events: start-up and the storage link, device inquiry,
// DCB configuration, boot completion and request time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string_view>

#include <cstring>

#include "diskport/RequestRoutine.h"
#include "platform/trace/TraceCapture.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/ntkern.h"
#include "tests/diskport/DiskFixture.h"

namespace qvdisk::testing {
namespace {

using win98::fromLinear;
using win98::toLinear;

// These tests play the I/O supervisor towards the driver: they send it events and compare the
// answer codes, the DCB contents and the commands that reach the simulated storage driver. The
// fixture only loads the driver, so a test that needs the storage link calls initialize() itself
// or runs the whole start-up. The usual order is initialize, inquiry, DCB configuration, boot
// completion, and several tests leave out or break one step to see how the later ones answer. The
// time-out tests hold completions back and advance the supervisor's clock by hand with tick(), so
// the result does not depend on real time.
class Events : public DiskTest {
protected:
    // Loading is a precondition, not the subject: with ASSERT a failed load ends the test before
    // its body runs.
    void SetUp() override { ASSERT_TRUE(host().load()); }
    std::size_t calls(ULONG service) { return system().kernel().serviceCalls(service); }
};

struct EventCase {
    USHORT func;
    USHORT result;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter in its messages, so it must stay in the namespace of EventCase.
void PrintTo(const EventCase& c, std::ostream* out) {
    *out << "event_" << c.func;
}

class EventTable : public Events, public ::testing::WithParamInterface<EventCase> {};

// The driver is loaded but not initialized here, so the answers must not depend on an open storage
// link.
TEST_P(EventTable, AnswersByTheHandlerTable) {
    EXPECT_EQ(ios().sendEvent(GetParam().func), GetParam().result);
}

// Codes 28, 7, 8 and 15 are answered with 0. The others get 0xFFFF, among them 27, 29 and 30 right
// next to 28 and 9 right after 8, so a handler table shifted by one entry would show.
INSTANTIATE_TEST_SUITE_P(Codes, EventTable,
                         ::testing::Values(EventCase{28, 0}, EventCase{1, 0xFFFF},
                                           EventCase{29, 0xFFFF}, EventCase{30, 0xFFFF},
                                           EventCase{0xFFFF, 0xFFFF}, EventCase{7, 0},
                                           EventCase{8, 0}, EventCase{15, 0}, EventCase{9, 0xFFFF},
                                           EventCase{27, 0xFFFF}));

TEST_F(Events, InitializeOpensTheStorageLinkThroughTheKernelGate) {
    // Both start at 0xFF so that the zeros expected below can only come from the call writing
    // them.
    UCHAR hiTarget = 0xFF;
    UCHAR hiLun = 0xFF;
#if defined(QV_TRACING)
    qvtrace::Capture capture;
#endif
    EXPECT_EQ(ios().initialize(&hiTarget, &hiLun), 0);
#if defined(QV_TRACING)
    // IRPs A and B without quota; the event and the work item from
    // non-paged pool.
    const auto count = [&](std::string_view text) {
        // This counts matching trace lines, not occurrences within a line, so it relies on one
        // line per allocation.
        const auto lines = capture.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(count("stack size 1, quota 0"), 2);
    EXPECT_EQ(count("pool 0, 16 bytes, tag \"Wdm \""), 2);
    EXPECT_TRUE(capture.contains("create DDB: 32 bytes, flags 0"));
    EXPECT_TRUE(capture.contains("access 0x3"));  // read and write data
    EXPECT_TRUE(capture.contains("type 1, signalled 0"));
#endif
    EXPECT_EQ(hiTarget, 0);
    EXPECT_EQ(hiLun, 0);
    EXPECT_NE(ios().driverDdb(), 0u);
    // The device name is built as an ANSI string, converted to Unicode, used for the open and
    // freed again. One conversion and one free together show that the converted string does not
    // leak.
    EXPECT_EQ(calls(NTKERN_RtlInitAnsiString), 1u);
    EXPECT_EQ(calls(NTKERN_RtlAnsiStringToUnicodeString), 1u);
    EXPECT_EQ(calls(NTKERN_IoGetDeviceObjectPointer), 1u);
    EXPECT_EQ(calls(NTKERN_RtlFreeUnicodeString), 1u);
    // These counts are made without tracing too, and agree with the two IRPs and two pool blocks
    // looked for in the trace above.
    EXPECT_EQ(calls(NTKERN_IoAllocateIrp), 2u);
    EXPECT_EQ(calls(NTKERN_ExAllocatePoolWithTag), 2u);
    EXPECT_EQ(calls(NTKERN_KeInitializeEvent), 1u);
}

// The DDB comes before the storage link: when creating it fails in either way, start-up answers
// 0xFFFF and must not have opened the storage device.
TEST_F(Events, InitializeFailsWithoutADdbAndLeavesTheLinkClosed) {
    for (auto failure :
         {win98::IoSupervisor::DdbFailure::Refuse, win98::IoSupervisor::DdbFailure::NoBlock}) {
        ios().setCreateDdbFailure(failure);
        EXPECT_EQ(ios().initialize(), 0xFFFF);
    }
    // The service counter runs on over both rounds of the loop, so zero covers both failures.
    EXPECT_EQ(calls(NTKERN_IoGetDeviceObjectPointer), 0u);
}

// A storage device that refuses to open is not a start-up failure: initialize() still answers 0,
// and the missing link shows only in the inquiry and in the requests.
TEST_F(Events, RefusedOpenStillStartsButInquiryAndRequestsFail) {
    // This must be set before initialize(), because that is where the link is opened.
    storage().setRefuseOpen(true);
    EXPECT_EQ(ios().initialize(), 0);
    DCB* dcb = ios().createDcb(0, 0, true);
    // The DCB has the address the driver serves, so 0xFFFF stands for the missing link. Another
    // address would be answered with 2.
    EXPECT_EQ(ios().deviceInquiry(dcb), 0xFFFF);
    ASSERT_EQ(ios().configDcb(dcb), 0);
    // A configured DCB, but no link: every SCSI request is refused at once.
    request().prepare(inquiryCdb(36), Direction::In, 36);
    ios().sendCommand(dcb, request().iop());
    ASSERT_TRUE(request().waitCompleted(1, kWait));
    EXPECT_EQ(request().srb()->SrbStatus, SRB_STATUS_INVALID_TARGET_ID);
    EXPECT_TRUE(storage().commands().empty());
}

// Each case lets the allocations before the failing link object succeed.
struct AllocationCase {
    const char* object;
    // Number of IRP allocations that succeed before the next one fails; -1 sets no limit.
    int irpBudget;
    // The same for pool blocks. The event and the work item share this budget, in that order.
    int poolBudget;
};

void PrintTo(const AllocationCase& c, std::ostream* out) {
    *out << c.object;
}

class LinkAllocationFailure : public Events,
                              public ::testing::WithParamInterface<AllocationCase> {};

// Whichever link object is missing, start-up fails and the later events must cope with the
// incomplete link: the inquiry fails, and a request is completed with an error instead of reaching
// the storage driver.
TEST_P(LinkAllocationFailure, FailsStartUpAndLaterEventsStaySafe) {
    // Both budgets must be in place before initialize(), which makes these allocations.
    system().kernel().setIrpAllocationBudget(GetParam().irpBudget);
    system().kernel().setPoolAllocationBudget(GetParam().poolBudget);
    EXPECT_EQ(ios().initialize(), 0xFFFF) << GetParam().object;
    DCB* dcb = ios().createDcb(0, 0, true);
    EXPECT_EQ(ios().deviceInquiry(dcb), 0xFFFF);
    // Configuration has to succeed even after a failed start-up, since the command below reaches
    // the driver through this DCB.
    ASSERT_EQ(ios().configDcb(dcb), 0);
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    ios().sendCommand(dcb, request().iop());
    ASSERT_TRUE(request().waitCompleted(1, kWait));
    EXPECT_EQ(request().srb()->SrbStatus, SRB_STATUS_INVALID_TARGET_ID);
    EXPECT_TRUE(storage().commands().empty());
}

// With an IRP budget of 1, IRP A is allocated and IRP B fails. With a pool budget of 1, the event
// gets its block and the work item does not.
INSTANTIATE_TEST_SUITE_P(Objects, LinkAllocationFailure,
                         ::testing::Values(AllocationCase{"IRP A", 0, -1},
                                           AllocationCase{"IRP B", 1, -1},
                                           AllocationCase{"event", -1, 0},
                                           AllocationCase{"work item", -1, 1}));

// An address other than 0:0:0 gets the answer 2, which differs from the 0xFFFF of a failed
// inquiry. No command may go out, because the device would answer for an address that is not its
// own.
TEST_F(Events, InquiryForAnotherAddressAnswersTwoWithoutSending) {
    ASSERT_EQ(ios().initialize(), 0);
    // Each entry changes one part of bus, target and LUN, so every part is shown to be checked by
    // itself.
    for (auto [bus, target, lun] : {std::tuple{0, 1, 0}, {0, 7, 0}, {0, 0, 1}, {1, 0, 0}}) {
        // The bus is the last argument of createDcb(), though it comes first in the tuple.
        DCB* dcb = ios().createDcb(UCHAR(target), UCHAR(lun), true, UCHAR(bus));
        EXPECT_EQ(ios().deviceInquiry(dcb), 2) << bus << ":" << target << ":" << lun;
    }
    EXPECT_TRUE(storage().commands().empty());
}

// The address is the one that is accepted after start-up, so the failure comes from the missing
// link and not from the address.
TEST_F(Events, InquiryWithoutLinkAnswersFailure) {
    DCB* dcb = ios().createDcb(0, 0, true);  // no AEP_INITIALIZE: no link
    EXPECT_EQ(ios().deviceInquiry(dcb), 0xFFFF);
    EXPECT_TRUE(storage().commands().empty());
}

TEST_F(Events, InquiryFillsTheDcbWithTheDevicesAnswer) {
    ASSERT_EQ(ios().initialize(), 0);
    DCB* dcb = ios().createDcb(0, 0, true);
#if defined(QV_TRACING)
    qvtrace::Capture capture;
#endif
    ASSERT_EQ(ios().deviceInquiry(dcb), 0);
#if defined(QV_TRACING)
    // The storage driver answers later: the caller waits on the event.
    EXPECT_TRUE(capture.contains("increment 0, wait 0"));
    EXPECT_TRUE(capture.contains("wait reason 0, mode 0, alertable 0, no time-out"));
#endif
    EXPECT_EQ(calls(NTKERN_KeClearEvent), 1u);
    // Raw offsets check the layout of the DCB as well as the values. The answer starts at 0x82,
    // and INQUIRY data has the vendor at byte 8, the product at 16 and the revision at 32, which
    // gives 0x8A, 0x92 and 0xA2.
    const auto* bytes = reinterpret_cast<const UCHAR*>(dcb);
    EXPECT_EQ(bytes[0x82], 0x00);  // direct-access device
    EXPECT_EQ(std::memcmp(bytes + 0x8A, "QVSIM   ", 8), 0);
    EXPECT_EQ(std::memcmp(bytes + 0x92, "Image Disk      ", 16), 0);
    EXPECT_EQ(std::memcmp(bytes + 0xA2, "1.0 ", 4), 0);
    const auto commands = storage().commands();
    // ASSERT protects the indexing below, and the count shows that one event sends one command.
    ASSERT_EQ(commands.size(), 1u);
    // 0x12 is the INQUIRY operation code, and byte 4 of the CDB is the allocation length. The
    // transfer and output buffer lengths must agree with it.
    EXPECT_EQ(commands[0].cdb[0], 0x12);
    EXPECT_EQ(commands[0].cdb[4], 36);
    EXPECT_EQ(commands[0].transferLength, 36u);
    EXPECT_EQ(commands[0].outputBufferLength, 36u);
    EXPECT_EQ(commands[0].direction, 1);
}

TEST_F(Events, InquiryAnsweredWithinTheCallDoesNotWait) {
    // A storage driver may complete a command before its call returns; the
    // final status is then the answer, and there is nothing to wait for.
    ASSERT_EQ(ios().initialize(), 0);
    storage().setCompleteInline(true);
    DCB* dcb = ios().createDcb(0, 0, true);
    ASSERT_EQ(ios().deviceInquiry(dcb), 0);
    const auto* bytes = reinterpret_cast<const UCHAR*>(dcb);
    EXPECT_EQ(std::memcmp(bytes + 0x8A, "QVSIM   ", 8), 0);
    // The second inquiry fails within the call. Its error must be taken from the returned status,
    // again without waiting on the event.
    storage().setDeviceGone(true);
    DCB* other = ios().createDcb(0, 0, true);
    EXPECT_EQ(ios().deviceInquiry(other), 0xFFFF);
    EXPECT_EQ(calls(NTKERN_KeWaitForSingleObject), 0u);
    // Both inquiries were really sent, so the failed one was not refused beforehand for want of a
    // link.
    EXPECT_EQ(storage().commands().size(), 2u);
}

TEST_F(Events, FailedInquiryLeavesTheDcbAlone) {
    ASSERT_EQ(ios().initialize(), 0);
    DCB* dcb = ios().createDcb(0, 0, true);
    // Flags, vendor, product and revision: 36 bytes from offset 0x82.
    UCHAR* fields = reinterpret_cast<UCHAR*>(dcb) + 0x82;
    // A non-zero pattern shows clearing as well as copying: a driver that zeroed the fields before
    // a failed inquiry would be caught too.
    std::memset(fields, 0x5A, 36);
    storage().setDeviceGone(true);
    EXPECT_EQ(ios().deviceInquiry(dcb), 0xFFFF);
    EXPECT_TRUE(std::all_of(fields, fields + 36, [](UCHAR b) { return b == 0x5A; }));
}

// A logical DCB is accepted with 0 but not touched, and it is not counted as a device, so boot
// completion still answers 0xFFFF.
TEST_F(Events, LogicalDcbIsLeftAloneAndCountsNothing) {
    ASSERT_EQ(ios().initialize(), 0);
    DCB* logical = ios().createDcb(0, 0, false);
    // The copy includes DCB_ptr_cd, so comparing it also shows that no call-down entry was
    // inserted for this DCB.
    const DCB before = *logical;
    EXPECT_EQ(ios().configDcb(logical), 0);
    EXPECT_EQ(std::memcmp(&before, logical, sizeof before), 0);
    EXPECT_EQ(ios().bootComplete(), 0xFFFF);
}

TEST_F(Events, PhysicalDcbIsConfiguredAndGetsTheCallDown) {
    ASSERT_EQ(ios().initialize(), 0);
    DCB* dcb = ios().createDcb(0, 0, true);
    // A bit is set beforehand because the call-down entry has to carry the flags already in the
    // DCB together with the driver's own: 0x00000100 | 0x000F4009 = 0x000F4109.
    dcb->DCB_dmd_flags = 0x00000100;
    // Taken before configuration, which puts the driver's entry at the head of the list. The new
    // entry must link to this old head, or requests could not be passed down.
    const ULONG bottom = dcb->DCB_ptr_cd;
    // No device is counted yet, so boot completion fails. The same call answers 0 at the end of
    // the test, once this DCB has been configured.
    EXPECT_EQ(ios().bootComplete(), 0xFFFF);
#if defined(QV_TRACING)
    qvtrace::Capture capture;
#endif
    ASSERT_EQ(ios().configDcb(dcb), 0);
#if defined(QV_TRACING)
    EXPECT_TRUE(capture.contains("insert call-down: expansion 0"));
#endif
    const auto* bytes = reinterpret_cast<const UCHAR*>(dcb);
    ULONG flags = 0;
    // memcpy reads the field from a byte offset without breaking alignment or aliasing rules.
    std::memcpy(&flags, bytes + 0x20, 4);
    // The whole value is compared, so the physical bit must survive and no bit beyond the driver's
    // own may appear.
    EXPECT_EQ(flags, DCB_DEV_PHYSICAL | 0x00290016u);
    EXPECT_EQ(bytes[0x40], 0);
    ULONG maxTransfer = 0;
    std::memcpy(&maxTransfer, bytes + 0x50, 4);
    // 0x10000 is 65536 bytes, or 128 sectors of 512 bytes.
    EXPECT_EQ(maxTransfer, 0x10000u);
    EXPECT_EQ(bytes[0x77], 17);
    EXPECT_EQ(bytes[0x7F], 14);
    EXPECT_EQ(std::memcmp(bytes + 0xA6, "QVI_MSPT", 8), 0);
    EXPECT_EQ(bytes[0xB7], 7);
    const auto* entry = fromLinear<DCB_cd_entry>(dcb->DCB_ptr_cd);
    EXPECT_EQ(entry->DCB_cd_io_address, toLinear(&qvdskpd::requestRoutine));
    EXPECT_EQ(entry->DCB_cd_flags, 0x00000100u | 0x000F4009u);
    EXPECT_EQ(entry->DCB_cd_ddb, ios().driverDdb());
    EXPECT_EQ(entry->DCB_cd_lgn, 19);  // load group bit of 0x00080000
    EXPECT_EQ(entry->DCB_cd_next, bottom);
    EXPECT_EQ(ios().bootComplete(), 0);
}

// The device is counted only after its call-down is in place. When the insertion is refused,
// configuration fails and boot completion still finds no device.
TEST_F(Events, RefusedCallDownInsertionCountsNoDevice) {
    ASSERT_EQ(ios().initialize(), 0);
    ios().setInsertCalldownFailure(true);
    EXPECT_EQ(ios().configDcb(ios().createDcb(0, 0, true)), 0xFFFF);
    EXPECT_EQ(ios().bootComplete(), 0xFFFF);
}

// The driver compares the DCB with the last one configured, not with its kind. The physical DCB
// raises the count to 1, and the logical one becomes the last. Removing the physical one then
// leaves 1, and removing the logical one brings it to 0.
TEST_F(Events, UnconfigCountsDownOnlyForTheLastConfiguredDcb) {
    ASSERT_EQ(ios().initialize(), 0);
    DCB* physical = ios().createDcb(0, 0, true);
    DCB* logical = ios().createDcb(0, 0, false);
    ASSERT_EQ(ios().configDcb(physical), 0);
    ASSERT_EQ(ios().configDcb(logical), 0);  // now the last configured one
    EXPECT_EQ(ios().unconfigDcb(physical), 0);
    EXPECT_EQ(ios().bootComplete(), 0);  // count unchanged
    EXPECT_EQ(ios().unconfigDcb(logical), 0);
    EXPECT_EQ(ios().bootComplete(), 0xFFFF);
}

TEST_F(Events, StartUpRunsInTheSupervisorsOrder) {
    const auto run = ios().startUp();
    EXPECT_EQ(run.initialize, 0);
    ASSERT_EQ(run.inquiries.size(), 1u);  // the driver asked for target 0 only
    EXPECT_EQ(run.inquiries[0], 0);
    EXPECT_EQ(run.configPhysical, 0);
    EXPECT_EQ(run.configLogical, 0);
    EXPECT_EQ(run.bootComplete, 0);
    // The pointer is used on the next line, so a null one has to end the test here.
    ASSERT_NE(run.physical, nullptr);
    EXPECT_EQ(std::memcmp(run.physical->DCB_vendor_id, "QVSIM   ", 8), 0);
}

// With a time of 2 ticks, the timer goes 2, 1, 0 and is filled up to 2 once. When it reaches 0
// again the driver refuses, and only this refusal counts in timeouts().
TEST_F(Events, TimeOutExtendsTheCurrentRequestOnce) {
    ASSERT_NO_THROW(host().startUp());
    // A held completion keeps the request current for as long as the test needs.
    storage().setHoldCompletions(true);
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    host().submit(request(), 2);
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    IOP* iop = request().iop();

    // This request is never submitted, so the driver does not know it and may not extend it.
    ScsiRequest other(ios(), system().heap());
    EXPECT_EQ(ios().iopTimeout(other.iop()), 0xFFFF);  // not the current request

    ios().tick();
    EXPECT_EQ(iop->IOP_timer, 1);
    ios().tick();  // runs out: the driver grants one more period
    EXPECT_EQ(iop->IOP_timer, iop->IOP_timer_orig);
    EXPECT_EQ(ios().timeouts(), 0u);
    ios().tick();
    ios().tick();  // runs out again: refused
    EXPECT_EQ(ios().timeouts(), 1u);
    // Asking directly gives the same refusal: the extension stays spent while the request runs.
    EXPECT_EQ(ios().iopTimeout(iop), 0xFFFF);

    storage().releaseHeld();
    ASSERT_TRUE(request().waitCompleted(1, kWait));
    ASSERT_TRUE(quiet());
    // Refusing the time-out does not complete the request. It ends once, with the device's own
    // answer.
    EXPECT_EQ(request().completions(), 1);
    EXPECT_EQ(iop->IOP_ior.IOR_status, IORS_SUCCESS);
    EXPECT_EQ(ios().iopTimeout(iop), 0xFFFF);  // no longer current

    // The next request gets its own extension.
    storage().setHoldCompletions(true);
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    request().resetCompletions();
    host().submit(request(), 2);
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    ios().tick();
    ios().tick();
    // The same IOP was sent again, and its second tick used a new extension. timeouts() stays at 1
    // because nothing was refused.
    EXPECT_EQ(iop->IOP_timer, iop->IOP_timer_orig);
    EXPECT_EQ(ios().timeouts(), 1u);
    storage().releaseHeld();
    ASSERT_TRUE(request().waitCompleted(1, kWait));
    ASSERT_TRUE(quiet());
}

TEST_F(Events, RequestHeldBehindASlowOneIsTimedFromItsOwnStart) {
    ASSERT_NO_THROW(host().startUp());
    storage().setHoldCompletions(true);
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    host().submit(request(), 2);
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    ScsiRequest waiting(ios(), system().heap());
    waiting.prepare(testUnitReadyCdb(), Direction::None, 0);
    host().submit(waiting, 3);

    // The slow request is extended once, then given up; the one behind it
    // runs out once while it waits and gets its timer back.
    for (int tick = 0; tick < 5; ++tick) {
        ios().tick();
    }
    EXPECT_EQ(ios().timeouts(), 1u);
    EXPECT_EQ(waiting.completions(), 0);

    // Once it starts, its timer is full and its own extension still unused.
    storage().releaseHeld();
    ASSERT_TRUE(request().waitCompleted(1, kWait));
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    // Without a refill at the start, the timer would still be at the 1 left over from waiting.
    EXPECT_EQ(iopTimer(waiting.iop()).load(), 3);
    for (int tick = 0; tick < 3; ++tick) {
        ios().tick();  // the third runs out: extended
    }
    EXPECT_EQ(ios().timeouts(), 1u);
    for (int tick = 0; tick < 3; ++tick) {
        ios().tick();  // the third runs out again: refused
    }
    EXPECT_EQ(ios().timeouts(), 2u);

    // Switching the holding off also lets go of the command that is held at this moment.
    storage().setHoldCompletions(false);
    ASSERT_TRUE(waiting.waitCompleted(1, kWait));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(request().completions(), 1);
    EXPECT_EQ(waiting.completions(), 1);
    EXPECT_EQ(waiting.iop()->IOP_ior.IOR_status, IORS_SUCCESS);
    EXPECT_EQ(ios().strayCompletions(), 0u);
}

TEST_F(Events, RequestHeldBehindOneThatNeverEndsIsExtendedOnceWhileItWaits) {
    ASSERT_NO_THROW(host().startUp());
    storage().setHoldCompletions(true);
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    host().submit(request(), 2);
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    ScsiRequest waiting(ios(), system().heap());
    waiting.prepare(testUnitReadyCdb(), Direction::None, 0);
    host().submit(waiting, 3);

    // Ticks 2 and 4 end the stuck request's time, 3 and 6 the waiting
    // one's: each is extended once and then given up.
    for (int tick = 0; tick < 5; ++tick) {
        ios().tick();
    }
    EXPECT_EQ(ios().timeouts(), 1u);
    ios().tick();
    EXPECT_EQ(ios().timeouts(), 2u) << "the waiting request's second time-out is refused";
    EXPECT_EQ(ios().iopTimeout(waiting.iop()), 0xFFFF) << "and every one after it";
    // Ten more ticks must not raise the count: a request that has been given up is not reported
    // again.
    for (int tick = 0; tick < 10; ++tick) {
        ios().tick();
    }
    EXPECT_EQ(ios().timeouts(), 2u);
    EXPECT_EQ(waiting.completions(), 0);

    // Should the stuck one end after all, the waiting one still runs, with
    // a time-out of its own to spend.
    storage().releaseHeld();
    ASSERT_TRUE(request().waitCompleted(1, kWait));
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    // The timer is emptied by hand and the event sent directly, which tests the extension without
    // counting ticks. The grant refills the timer to 3, and the second call is refused.
    iopTimer(waiting.iop()).store(0);
    EXPECT_EQ(ios().iopTimeout(waiting.iop()), 0);
    EXPECT_EQ(iopTimer(waiting.iop()).load(), 3);
    EXPECT_EQ(ios().iopTimeout(waiting.iop()), 0xFFFF);

    storage().releaseHeld();
    ASSERT_TRUE(waiting.waitCompleted(1, kWait));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(waiting.completions(), 1);
    EXPECT_EQ(waiting.iop()->IOP_ior.IOR_status, IORS_SUCCESS);

    // The supervisor reuses its IOPs and leaves the port's own field as the
    // port left it: sent again, the same one waits with a fresh extension.
    const ULONG portField = waiting.iop()->IOP_ior.IOR_private_port;
    request().prepare(testUnitReadyCdb(), Direction::None, 0);
    request().resetCompletions();
    host().submit(request(), 2);
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    waiting.prepare(testUnitReadyCdb(), Direction::None, 0);
    waiting.iop()->IOP_ior.IOR_private_port = portField;
    waiting.resetCompletions();
    host().submit(waiting, 3);
    // Both requests are still unfinished here, so quiet() does not mean that they have completed.
    ASSERT_TRUE(quiet());
    EXPECT_EQ(ios().iopTimeout(waiting.iop()), 0);
    EXPECT_EQ(ios().iopTimeout(waiting.iop()), 0xFFFF);

    // Holding goes off first, so that the waiting request's command is not caught when it starts.
    storage().setHoldCompletions(false);
    storage().releaseHeld();
    ASSERT_TRUE(waiting.waitCompleted(1, kWait));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(request().completions(), 1);
    EXPECT_EQ(waiting.completions(), 1);
    EXPECT_EQ(ios().strayCompletions(), 0u);
}

}  // namespace
}  // namespace qvdisk::testing
