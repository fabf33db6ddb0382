// The Windows 98 stand-in on its own: the 32-bit address check, memory below
// 4 GiB, execution contexts, VMM events and pages, NTKERN and the storage
// driver's checks of what it is sent.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/win98/LinearAddress.h"
#include "platform/win98/ntkern.h"
#include "platform/win98/storage.h"
#include "tests/diskport/DiskFixture.h"

namespace qvdisk::testing {
namespace {

using win98::fromLinear;
using win98::toLinear;

TEST(LinearAddress, RefusesWhatDoesNotFitIn32Bits) {
    // Without MAP_FIXED the address is a hint the kernel may ignore, so the assertion on the
    // result proves the page really lies above 4 GiB before the refusal is tested.
    void* high = mmap(reinterpret_cast<void*>(0x7f0000000000ull), 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(high, MAP_FAILED);
    ASSERT_GT(reinterpret_cast<std::uintptr_t>(high), 0xFFFFFFFFull);
    EXPECT_THROW(toLinear(high), win98::AddressOutOfRange);
    munmap(high, 4096);
    // Code in a shared library lies above 4 GiB and cannot be handed over.
    void* shared = dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
    ASSERT_NE(shared, nullptr);
    EXPECT_THROW(toLinear(reinterpret_cast<void (*)(ULONG)>(shared)), win98::AddressOutOfRange);
    // Code and data of this program can.
    static int data = 0;
    // The round trip works only while the program itself is loaded below 4 GiB; data at a higher
    // address would make toLinear throw.
    EXPECT_EQ(fromLinear<int>(toLinear(&data)), &data);
    // The unary plus turns the captureless lambda into a plain function pointer, the form in which
    // the driver-side code passes callbacks.
    EXPECT_NO_THROW(toLinear(+[](ULONG) {}));
    EXPECT_EQ(toLinear(nullptr), 0u);
}

TEST(LowHeap, HandsOutZeroedMemoryBelow4GiB) {
    win98::LowHeap heap;
    std::vector<void*> blocks;
    // The sizes cover a single byte, a small block and one that needs more than a 4096-byte page.
    for (std::size_t bytes : {std::size_t(1), std::size_t(16), std::size_t(5000)}) {
        auto* block = static_cast<UCHAR*>(heap.allocate(bytes));
        ASSERT_NE(block, nullptr);
        // The sum is the address just past the block, so exactly 4 GiB is still allowed: the last
        // byte is then at 0xFFFFFFFF.
        EXPECT_LE(reinterpret_cast<std::uintptr_t>(block) + bytes, 0x100000000ull);
        EXPECT_TRUE(std::all_of(block, block + bytes, [](UCHAR b) { return b == 0; }));
        blocks.push_back(block);
    }
    // Three allocations count as 3. Of the three frees that follow, just the first takes effect,
    // which leaves 2.
    EXPECT_EQ(heap.outstandingBlocks(), 3u);
    heap.free(blocks[0]);
    heap.free(blocks[0]);                        // a second free of the same block is ignored
    heap.free(reinterpret_cast<void*>(0x1000));  // not ours: ignored
    EXPECT_EQ(heap.outstandingBlocks(), 2u);
}

TEST(LowHeapDeathTest, OverrunOfAPageRunFaultsAtOnce) {
    // The threadsafe style starts the test program again for the child and runs this test up to
    // the death statement, so the child allocates a page run of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    win98::LowHeap heap;
    // volatile keeps the compiler from dropping the two stores, whose values nobody reads.
    auto* run = static_cast<volatile UCHAR*>(heap.allocatePages(2));
    ASSERT_NE(run, nullptr);
    run[2 * 4096 - 1] = 1;  // the last byte is fine
    // Two pages hold the bytes 0 to 8191, so index 8192 is the first one outside and the write
    // must kill the process.
    EXPECT_DEATH(run[2 * 4096] = 1, "");
}

TEST(ContextThread, RunsTasksInOrderOnAStackBelow4GiB) {
    win98::ContextThread context("test");
    std::vector<int> order;
    std::uintptr_t stackAddress = 0;
    for (int i = 0; i < 50; ++i) {
        context.post([&order, i] { order.push_back(i); });
    }
    // call() returns only after its task has run, and tasks run in order, so the 50 posted ones
    // are finished too and the test may read order and stackAddress without a lock.
    context.call([&] {
        int local = 0;
        stackAddress = reinterpret_cast<std::uintptr_t>(&local);
        EXPECT_TRUE(context.isCurrent());
        // Queuing this task and waiting for it would block forever, because the thread that should
        // run it is busy with the outer one. Its entry makes the expected size 50 + 1 = 51.
        context.call([&] { order.push_back(-1); });  // inline when already there
    });
    EXPECT_FALSE(context.isCurrent());
    EXPECT_LT(stackAddress, 0x100000000ull);
    ASSERT_EQ(order.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }
    // An exception thrown inside the task comes out of call() on the calling thread, and the
    // context still reaches its idle state afterwards.
    EXPECT_THROW(context.call([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_TRUE(context.waitIdle(kWait));
}

// The members are built in this order and destroyed in reverse: the system goes before the disk it
// refers to, and the disk before its image file.
class StandIn : public ::testing::Test {
protected:
    TempImage image_{64};
    sim::ScsiDisk disk_{image_.path()};
    win98::Win98System system_{disk_};
};

std::atomic<int> running{0};
std::atomic<int> overlaps{0};
std::vector<ULONG> eventOrder;

// Counts itself in on entry and out on exit. If a second event started before the first had left,
// ++running would give 2 and be recorded as an overlap.
void recordEvent(ULONG refData) {
    if (++running != 1) {
        ++overlaps;
    }
    eventOrder.push_back(refData);
    --running;
}

TEST_F(StandIn, GlobalEventsRunOneAtATimeInOrder) {
    eventOrder.clear();
    overlaps = 0;
    for (ULONG i = 0; i < 200; ++i) {
        Schedule_Global_Event(&recordEvent, i);
    }
    // eventOrder is a plain vector filled by the events, so it may be read only after the system
    // has gone quiet.
    ASSERT_TRUE(system_.waitQuiet(kWait));
    ASSERT_EQ(eventOrder.size(), 200u);
    for (ULONG i = 0; i < 200; ++i) {
        EXPECT_EQ(eventOrder[i], i);
    }
    EXPECT_EQ(overlaps, 0);
}

// Layers above the bottom of a call-down chain: one passes a request down
// as it should, one forgets to advance the call-down pointer.
void passDown(IOP* iop, bool advance) {
    const ULONG next = fromLinear<DCB_cd_entry>(iop->IOP_calldown_ptr)->DCB_cd_next;
    if (advance) {
        iop->IOP_calldown_ptr = next;
    }
    fromLinear<IopRoutine>(fromLinear<DCB_cd_entry>(next)->DCB_cd_io_address)(iop);
}
void passDownAdvancing(IOP* iop) {
    passDown(iop, true);
}
void passDownWithoutAdvancing(IOP* iop) {
    passDown(iop, false);
}

TEST_F(StandIn, BottomOfTheChainSeesWhetherTheCallDownPointerWasAdvanced) {
    win98::IoSupervisor& ios = system_.ios();
    // Each pair holds the layer to insert and the number of misrouted call-downs it must add.
    for (auto [routine, misrouted] :
         {std::pair{&passDownAdvancing, 0u}, std::pair{&passDownWithoutAdvancing, 1u}}) {
        DCB* dcb = ios.createDcb(0, 0, true);
        ISP_calldown_insert insert{};
        insert.ISP_i_cd_hdr.ISP_func = ISP_INSERT_CALLDOWN;
        insert.ISP_i_cd_dcb = toLinear(dcb);
        insert.ISP_i_cd_req = toLinear(routine);
        // Puts the routine on the call-down chain of the new DCB, so sendCommand passes through it
        // before the bottom is reached.
        ios.serviceRequest(&insert.ISP_i_cd_hdr);
        ASSERT_EQ(insert.ISP_i_cd_hdr.ISP_result, 0);
        qvdisk::ScsiRequest request(ios, system_.heap());
        request.prepare(qvdisk::testUnitReadyCdb(), qvdisk::Direction::None, 0);
        request.iop()->IOP_ior.IOR_flags = 0;
        // The counter runs on over both rounds, so each round compares the difference: 0 for the
        // first layer, 1 for the second.
        const std::size_t before = ios.misroutedCalldowns();
        ios.sendCommand(dcb, request.iop());
        ASSERT_TRUE(request.waitCompleted(1, kWait));
        // The status is the same with and without advancing, so only the misrouted counter tells
        // the two layers apart.
        EXPECT_EQ(request.iop()->IOP_ior.IOR_status, IORS_INVALID_COMMAND);
        EXPECT_EQ(ios.misroutedCalldowns() - before, misrouted);
    }
}

TEST_F(StandIn, PagesAreZeroedLockedAndBelow4GiB) {
    const ULONG run = _PageAllocate(3, PG_SYS, 0, 0, 0, 0, nullptr, PAGELOCKED | PAGEZEROINIT);
    ASSERT_NE(run, 0u);
    const auto* bytes = fromLinear<UCHAR>(run);
    EXPECT_TRUE(std::all_of(bytes, bytes + 3 * 4096, [](UCHAR b) { return b == 0; }));
    // The count is in runs, not pages: three pages from one call are 1 outstanding, and one
    // _PageFree brings it back to 0.
    EXPECT_EQ(system_.vmm().pageStats().outstanding, 1u);
    _PageFree(run, 0);
    EXPECT_EQ(system_.vmm().pageStats().outstanding, 0u);
    system_.vmm().setPageAllocationFailure(true);
    // With failure switched on the allocation reports 0, the value a caller has to test for, and
    // does not throw.
    EXPECT_EQ(_PageAllocate(1, PG_SYS, 0, 0, 0, 0, nullptr, 0), 0u);
}

TEST_F(StandIn, KernelGateRefusesUnknownServices) {
    const ULONG args[4] = {};
    EXPECT_EQ(NtKernInt2E(0x80000999, args), static_cast<ULONG>(STATUS_INVALID_PARAMETER));
    // A refused service number is still counted as a call.
    EXPECT_EQ(system_.kernel().serviceCalls(0x80000999), 1u);
}

TEST_F(StandIn, SynchronizationEventResetsOnWait) {
    win98::NtKernel& kernel = system_.kernel();
    auto* event = static_cast<KEVENT*>(kernel.exAllocatePoolWithTag(NonPagedPool, 16, 0));
    kernel.keInitializeEvent(event, SynchronizationEvent, false);
    // A timeout of zero only polls the event, while the null timeout further down waits without a
    // limit.
    const std::int64_t noWait = 0;
    EXPECT_EQ(kernel.keWaitForSingleObject(event, &noWait), STATUS_TIMEOUT);
    std::jthread setter([&] { kernel.keSetEvent(event, 0, false); });
    // It does not matter whether the setter runs before or during this wait, because a set event
    // stays signalled until a wait takes it.
    EXPECT_EQ(kernel.keWaitForSingleObject(event, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(kernel.keWaitForSingleObject(event, &noWait), STATUS_TIMEOUT);  // reset by the wait
    kernel.exFreePool(event);
}

TEST_F(StandIn, DeviceNamespaceFindsOnlyTheStorageDevice) {
    win98::NtKernel& kernel = system_.kernel();
    ANSI_STRING ansi;
    UNICODE_STRING name{};
    ULONG file = 0;
    ULONG device = 0;
    kernel.rtlInitAnsiString(&ansi, "\\DosDevices\\nothing");
    // The last argument asks for a newly allocated buffer, so each converted name is released with
    // rtlFreeUnicodeString before the variable is used again.
    ASSERT_EQ(kernel.rtlAnsiStringToUnicodeString(&name, &ansi, true), STATUS_SUCCESS);
    EXPECT_EQ(kernel.ioGetDeviceObjectPointer(&name, 3, &file, &device),
              STATUS_OBJECT_NAME_NOT_FOUND);
    kernel.rtlFreeUnicodeString(&name);
    kernel.rtlInitAnsiString(&ansi, STORAGE_DEVICE_NAME);
    ASSERT_EQ(kernel.rtlAnsiStringToUnicodeString(&name, &ansi, true), STATUS_SUCCESS);
    // Length is in bytes, two for each character, and leaves out the terminator.
    EXPECT_EQ(name.Length, 2 * std::strlen(STORAGE_DEVICE_NAME));
    EXPECT_EQ(kernel.ioGetDeviceObjectPointer(&name, 0x10000, &file, &device),
              STATUS_ACCESS_DENIED);  // more than read and write data
    EXPECT_EQ(kernel.ioGetDeviceObjectPointer(&name, 3, &file, &device), STATUS_SUCCESS);
    EXPECT_EQ(fromLinear<DEVICE_OBJECT>(device)->StackSize, 1);
    kernel.rtlFreeUnicodeString(&name);
}

// Shared between the test and the completion routine: answer goes in, calls and seen come out. It
// is global because the routine gets no pointer to it.
struct Completion {
    std::atomic<int> calls{0};
    NTSTATUS answer = STATUS_MORE_PROCESSING_REQUIRED;
    NTSTATUS seen = 0;
};
Completion completion;

NTSTATUS completionRoutine(DEVICE_OBJECT*, IRP* irp, ULONG) {
    completion.seen = irp->IoStatus.Status;
    ++completion.calls;
    return completion.answer;
}

// Sends one storage command on a fresh IRP and waits for its completion.
NTSTATUS sendStorageCommand(win98::Win98System& system, STORAGE_COMMAND_BLOCK& block, ULONG ioctl,
                            ULONG inputLength, ULONG outputLength) {
    win98::NtKernel& kernel = system.kernel();
    ANSI_STRING ansi;
    UNICODE_STRING name{};
    ULONG file = 0;
    ULONG device = 0;
    kernel.rtlInitAnsiString(&ansi, STORAGE_DEVICE_NAME);
    kernel.rtlAnsiStringToUnicodeString(&name, &ansi, true);
    EXPECT_EQ(kernel.ioGetDeviceObjectPointer(&name, 3, &file, &device), STATUS_SUCCESS);
    kernel.rtlFreeUnicodeString(&name);
    // One stack location is enough because the storage device reports a StackSize of 1.
    IRP* irp = kernel.ioAllocateIrp(1, false);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioctl;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    next->Parameters.DeviceIoControl.Type3InputBuffer = toLinear(&block);
    next->CompletionRoutine = toLinear(&completionRoutine);
    // With all three flags the routine runs whatever the outcome, so exactly one completion can be
    // expected even for a refused command.
    next->Control = SL_INVOKE_ON_SUCCESS | SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL;
    // Reset before the call, as the counter still holds the result of the previous command.
    completion.calls = 0;
    kernel.iofCallDriver(fromLinear<DEVICE_OBJECT>(device), irp);
    EXPECT_TRUE(system.waitQuiet(kWait));
    EXPECT_EQ(completion.calls, 1);
    // Completion popped the stack: the IRP can carry the next command.
    EXPECT_EQ(irp->CurrentLocation, 2);
    const NTSTATUS status = irp->IoStatus.Status;
    // The status has to be copied out before this, and the IRP is released here whatever the
    // completion routine answered.
    kernel.exFreePool(irp);
    return status;
}

TEST_F(StandIn, StorageDriverRefusesMalformedCommands) {
    // Blocks and buffers of the 32-bit world live below 4 GiB.
    auto* block =
        static_cast<STORAGE_COMMAND_BLOCK*>(system_.heap().allocate(sizeof(STORAGE_COMMAND_BLOCK)));
    auto* data = static_cast<UCHAR*>(system_.heap().allocate(512));
    block->Cdb[0] = SCSIOP_READ;
    // Bytes 7 and 8 of a ten-byte READ hold the block count, high byte first, so this asks for one
    // block, the 512 bytes of TransferLength. Bytes not set here are 0 because the heap hands out
    // zeroed memory.
    block->Cdb[8] = 1;
    block->CdbLength = 12;
    block->TransferLength = 512;
    block->Direction = STORAGE_DIRECTION_IN;
    block->DataBuffer = toLinear(data);
    EXPECT_EQ(sendStorageCommand(system_, *block, IOCTL_STORAGE_SCSI_COMMAND, 26, 512),
              STATUS_SUCCESS);
    // From here on each case changes one thing in the command that just succeeded, so a refusal
    // can be traced to that change.
    EXPECT_EQ(sendStorageCommand(system_, *block, 0x5342202F, 26, 512),
              STATUS_INVALID_DEVICE_REQUEST);
    // One byte less than the input length of 26 accepted above.
    EXPECT_EQ(sendStorageCommand(system_, *block, IOCTL_STORAGE_SCSI_COMMAND, 25, 512),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(sendStorageCommand(system_, *block, IOCTL_STORAGE_SCSI_COMMAND, 26, 511),
              STATUS_INVALID_PARAMETER);  // the block and the IRP disagree
    block->CdbLength = 16;
    EXPECT_EQ(sendStorageCommand(system_, *block, IOCTL_STORAGE_SCSI_COMMAND, 26, 512),
              STATUS_INVALID_PARAMETER);
    // Put back to the accepted length, so that the next refusal comes from the null data buffer
    // alone.
    block->CdbLength = 12;
    block->DataBuffer = 0;
    EXPECT_EQ(sendStorageCommand(system_, *block, IOCTL_STORAGE_SCSI_COMMAND, 26, 512),
              STATUS_INVALID_PARAMETER);
    // A completion routine that does not ask for more processing lets the
    // completion continue; the one above it still sees the final status.
    completion.answer = STATUS_SUCCESS;
    block->DataBuffer = toLinear(data);
    EXPECT_EQ(sendStorageCommand(system_, *block, IOCTL_STORAGE_SCSI_COMMAND, 26, 512),
              STATUS_SUCCESS);
    EXPECT_EQ(completion.seen, STATUS_SUCCESS);
    // The object outlives this test, so the default answer is restored for tests that run later in
    // the same process.
    completion.answer = STATUS_MORE_PROCESSING_REQUIRED;
}

TEST(Win98System, OnlyOneRunsAtATime) {
    TempImage image(8);
    sim::ScsiDisk disk(image.path());
    win98::Win98System first(disk);
    // The constructor itself throws, so no second object exists and current() must still name the
    // first.
    EXPECT_THROW(win98::Win98System second(disk), std::logic_error);
    EXPECT_EQ(&win98::Win98System::current(), &first);
}

}  // namespace
}  // namespace qvdisk::testing
