// The asynchronous event routine and its handlers.
#include "diskport/Events.h"

#include <cstddef>
#include <cstring>

#include "diskport/PortState.h"
#include "diskport/RequestRoutine.h"
#include "diskport/Sections.h"
#include "diskport/StorageLink.h"
#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/scsi.h"

using win98::fromLinear;
using win98::toLinear;

namespace qvdskpd {

namespace {

constexpr ULONG kConfigFlagsA = 0x00090006;
constexpr ULONG kConfigFlagsB = 0x00200010;
constexpr ULONG kDemandFlags = 0x000F4009;
constexpr ULONG kInquiryLength = 36;

// Gets a device data block from the I/O Supervisor, then opens the storage link. Of the link's
// results only a lack of resources fails the start; after any other the driver stays, and
// onDeviceInquiry asks linkReady for itself.
QV_PAGEABLE_CODE USHORT onInitialize(AEP* aep) {
    TRACE_SCOPE("QVDSKPD", "AEP_INITIALIZE");
    ISP_ddb_create create{};
    create.ISP_ddb_hdr.ISP_func = ISP_CREATE_DDB;
    create.ISP_ddb_hdr.ISP_result = 0;
    create.ISP_ddb_size = 32;
    create.ISP_ddb_flags = 0;
    fromLinear<IosServiceRoutine>(ilbServiceRoutine())(&create.ISP_ddb_hdr);
    // The outcome comes back inside the packet, and a block address of 0 counts as failure too.
    if (create.ISP_ddb_hdr.ISP_result != 0 || create.ISP_ddb_ptr == 0) {
        return AEP_FAILURE;
    }
    if (openStorageLink() == STATUS_INSUFFICIENT_RESOURCES) {
        return AEP_FAILURE;
    }
    // Target 0 and unit 0 are the highest, in agreement with the single address onDeviceInquiry
    // answers for.
    aep->AEP_bi_hi_target = 0;
    aep->AEP_bi_hi_lun = 0;
    return AEP_SUCCESS;
}

// Fetches the inquiry data of the device at bus 0, target 0, unit 0 and copies it into the DCB.
// The data buffer and the command block are on this stack, so nothing may still use them once
// sendSynchronousCommand has returned.
QV_PAGEABLE_CODE USHORT onDeviceInquiry(AEP* aep) {
    TRACE_SCOPE("QVDSKPD", "AEP_DEVICE_INQUIRY");
    auto* dcb = fromLinear<DCB>(aep->AEP_object);
    if (dcb->DCB_bus_number != 0 || dcb->DCB_scsi_target_id != 0 || dcb->DCB_scsi_lun != 0) {
        return AEP_NO_INQ_DATA;
    }
    if (!linkReady()) {
        return AEP_FAILURE;
    }
    UCHAR inquiry[kInquiryLength] = {};
    STORAGE_COMMAND_BLOCK block{};
    block.Cdb[0] = SCSIOP_INQUIRY;
    // Byte 4 of an INQUIRY command is the allocation length, so it has to agree with
    // TransferLength and the size of the buffer.
    block.Cdb[4] = kInquiryLength;
    block.CdbLength = STORAGE_CDB_LENGTH;
    block.TransferLength = kInquiryLength;
    block.Direction = STORAGE_DIRECTION_IN;
    block.DataBuffer = toLinear(inquiry);
    const NTSTATUS status =
        sendSynchronousCommand(IOCTL_STORAGE_SCSI_COMMAND, &block, sizeof block, kInquiryLength);
    TRACE("inquiry status %#x", static_cast<unsigned>(status));
    if (status != STATUS_SUCCESS) {
        return AEP_FAILURE;
    }
    // The 36 bytes fill the inquiry flags, vendor, product and revision in order.
    std::memcpy(reinterpret_cast<UCHAR*>(dcb) + offsetof(DCB, DCB_inquiry_flags), inquiry,
                kInquiryLength);
    return AEP_SUCCESS;
}

// Fills in a physical device's DCB and puts requestRoutine into its calldown chain; for other DCBs
// it reports success without either step. A device is counted only once the insertion has worked,
// as onBootComplete judges by that count.
QV_PAGEABLE_CODE USHORT onConfigDcb(AEP* aep) {
    TRACE_SCOPE("QVDSKPD", "AEP_CONFIG_DCB");
    g_port.lastConfiguredDcb = aep->AEP_object;
    auto* dcb = fromLinear<DCB>(aep->AEP_object);
    if ((dcb->DCB_device_flags & DCB_DEV_PHYSICAL) == 0) {
        return AEP_SUCCESS;
    }
    dcb->DCB_device_type = DCB_type_disk;
    dcb->DCB_device_flags |= kConfigFlagsA;
    dcb->DCB_device_flags |= kConfigFlagsB;
    std::memcpy(dcb->DCB_port_name, g_portName, sizeof dcb->DCB_port_name);
    dcb->DCB_max_sg_elements = 17;
    dcb->DCB_max_sense_data_len = 14;
    dcb->DCB_byte_B7 = 7;
    // 0x10000 bytes are 64 KB. Starting in the middle of a 4 KB page, such a transfer touches 17
    // pages, which is also the scatter/gather limit set above.
    dcb->DCB_max_xfer_len = 0x10000;

    ISP_calldown_insert insert{};
    insert.ISP_i_cd_hdr.ISP_func = ISP_INSERT_CALLDOWN;
    insert.ISP_i_cd_hdr.ISP_result = 0;
    insert.ISP_i_cd_dcb = toLinear(dcb);
    insert.ISP_i_cd_req = toLinear(&requestRoutine);
    insert.ISP_i_cd_ddb = aep->AEP_ddb;
    insert.ISP_i_cd_expan_len = 0;
    // Demand flags already set in the DCB are kept, and the driver's own are added to them.
    insert.ISP_i_cd_flags = dcb->DCB_dmd_flags | kDemandFlags;
    insert.ISP_i_cd_lgn = aep->AEP_lgn;
    fromLinear<IosServiceRoutine>(ilbServiceRoutine())(&insert.ISP_i_cd_hdr);
    if (insert.ISP_i_cd_hdr.ISP_result != 0) {
        return AEP_FAILURE;
    }
    ++g_port.deviceCount;
    return AEP_SUCCESS;
}

QV_PAGEABLE_CODE USHORT onUnconfigDcb(AEP* aep) {
    if (aep->AEP_object == g_port.lastConfiguredDcb) {
        --g_port.deviceCount;
    }
    return AEP_SUCCESS;
}

QV_PAGEABLE_CODE USHORT onBootComplete(AEP*) {
    return g_port.deviceCount != 0 ? AEP_SUCCESS : AEP_FAILURE;
}

QV_PAGEABLE_CODE USHORT onIopTimeout(AEP* aep) {
    TRACE_SCOPE("QVDSKPD", "AEP_IOP_TIMEOUT");
    const ULONG object = aep->AEP_object;
    if (object == 0) {
        return AEP_FAILURE;
    }
    auto* iop = fromLinear<IOP>(object);
    // Waiting behind another request is the driver's delay, not the
    // request's, so it gets one more period while it waits, as a running
    // request does; one behind a request that never ends is still given up.
    // Asked before the current request, as the queue makes a request current
    // before letting it go.
    switch (g_port.held.timeOut(object)) {
        case HoldBackQueue::TimeOut::First:
            iopTimer(iop).store(iop->IOP_timer_orig);
            return AEP_SUCCESS;
        case HoldBackQueue::TimeOut::Again:
            return AEP_FAILURE;
        case HoldBackQueue::TimeOut::NotHeld:
            break;
    }
    if (object == g_port.currentRequest && g_port.timeoutExtended == 0) {
        iopTimer(iop).store(iop->IOP_timer_orig);
        g_port.timeoutExtended = 1;
        return AEP_SUCCESS;
    }
    return AEP_FAILURE;
}

// Accepts an event that needs no work. An empty slot in g_handlers is different: asyncEventRoutine
// answers it with AEP_FAILURE.
QV_PAGEABLE_CODE USHORT onNothing(AEP*) {
    return AEP_SUCCESS;
}

using Handler = USHORT(AEP*);

// Global data, so locked like the rest of it.
QV_LOCKED_DATA Handler* g_handlers[AEP_MAX_FUNC] = {
    onInitialize,     // 0 AEP_INITIALIZE
    nullptr,          // 1
    onBootComplete,   // 2 AEP_BOOT_COMPLETE
    onConfigDcb,      // 3 AEP_CONFIG_DCB
    onUnconfigDcb,    // 4 AEP_UNCONFIG_DCB
    onIopTimeout,     // 5 AEP_IOP_TIMEOUT
    onDeviceInquiry,  // 6 AEP_DEVICE_INQUIRY
    onNothing,        // 7 AEP_HALF_SEC
    onNothing,        // 8 AEP_1_SEC
    nullptr,         nullptr, nullptr, nullptr, nullptr, nullptr,
    onNothing,  // 15 AEP_UNINITIALIZE
    nullptr,         nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,         nullptr, nullptr, nullptr, nullptr, nullptr,
    onNothing,  // 28
    nullptr,    // 29
};

}  // namespace

// Dispatches on the function number and leaves the answer in AEP_result. The range test must come
// first because it guards the table index. Function 7 reaches onNothing and succeeds, while
// function 1 has an empty slot and fails.
QV_PAGEABLE_CODE void asyncEventRoutine(AEP* aep) {
    TRACE_SCOPE("QVDSKPD", "asyncEvent");
    if (aep->AEP_func >= AEP_MAX_FUNC || g_handlers[aep->AEP_func] == nullptr) {
        aep->AEP_result = AEP_FAILURE;
        return;
    }
    aep->AEP_result = g_handlers[aep->AEP_func](aep);
}

}  // namespace qvdskpd
