// What the driver declares: the device descriptor block, the registration
// packet, the linkage block, the control procedure and the registration.
#include <cstring>

#include "diskport/Events.h"
#include "diskport/PortState.h"
#include "diskport/Qvdskpd.h"
#include "diskport/Sections.h"
#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/ios.h"

using win98::toLinear;

namespace qvdskpd {

// The module's description, as its header carries it.
constexpr char kDescription[] = "Port Driver for CD-R/W";

QV_INIT_DATA DRP g_drp;
QV_LOCKED_DATA ILB g_ilb;
QV_LOCKED_DATA char g_portName[12];
QV_LOCKED_DATA PortState g_port;

QV_LOCKED_CODE ULONG ilbServiceRoutine() {
    TRACE_SCOPE("QVDSKPD", "ilbServiceRoutine");
    return g_ilb.ILB_service_rtn;
}

QV_LOCKED_CODE bool linkReady() {
    TRACE_SCOPE("QVDSKPD", "linkReady");
    return g_port.linkPresent != 0 && g_port.irpA != 0 && g_port.irpB != 0 && g_port.event != 0 &&
           g_port.workItem != 0;
}

namespace {

// Registration with the I/O Supervisor: success only when it asks the driver
// to remain resident.
QV_INIT_CODE bool registerPortDriver() {
    TRACE_SCOPE("QVDSKPD", "register");
    IOS_Register(&g_drp);
    TRACE("registration result %u", g_drp.DRP_reg_result);
    return g_drp.DRP_reg_result == DRP_REMAIN_RESIDENT;
}

// Answers through the carry flag: true (set) means failure.
QV_LOCKED_CODE bool controlProcedure(ULONG message) {
    TRACE_SCOPE("QVDSKPD", "control");
    if (message == Sys_Dynamic_Device_Init) {
        return !registerPortDriver();
    }
    return false;
}

// The image of the module's data as the loader maps it, fixups applied.
void loadImage() {
    std::memset(&g_drp, 0, sizeof g_drp);
    std::memcpy(g_drp.DRP_eyecatch_str, "XXXXXXXX", 8);
    g_drp.DRP_LGN = 0x00080000;
    g_drp.DRP_aer = toLinear(&asyncEventRoutine);
    g_drp.DRP_ilb = toLinear(&g_ilb);
    std::strncpy(g_drp.DRP_ascii_name, "QV Disk Driver", sizeof g_drp.DRP_ascii_name);
    g_drp.DRP_revision = 0;
    g_drp.DRP_feature_code = 0x00002000;
    g_drp.DRP_if_requirements = 0x00FF;
    g_drp.DRP_bus_type = DRP_BT_SCSI;

    std::memset(&g_ilb, 0, sizeof g_ilb);
    std::memset(g_portName, 0, sizeof g_portName);
    std::memcpy(g_portName, "QVI_MSPT ", 9);

    g_port.deviceCount = 0;
    g_port.linkPresent = 0;
    g_port.currentRequest = 0;
    g_port.timeoutExtended = 0;
    g_port.lastConfiguredDcb = 0;
    g_port.fileObject = 0;
    g_port.deviceObject = 0;
    g_port.irpA = 0;
    g_port.irpB = 0;
    g_port.event = 0;
    g_port.workItem = 0;
    g_port.record = RequestRecord{};
    g_port.commandBlock = STORAGE_COMMAND_BLOCK{};
    g_port.savedDataBuffer = 0;
    g_port.bounceBuffer = 0;
    g_port.held.reset();

    VxD_Desc_Block& ddb = QVDSKPD_DDB;
    std::memset(&ddb, 0, sizeof ddb);
    ddb.DDB_SDK_Version = DDK_VERSION_98;
    ddb.DDB_Req_Device_Number = UNDEFINED_DEVICE_ID;
    ddb.DDB_Dev_Major_Version = 1;
    ddb.DDB_Dev_Minor_Version = 0;
    std::memcpy(ddb.DDB_Name, "QVDSKPD ", 8);
    ddb.DDB_Init_Order = UNDEFINED_INIT_ORDER;
    ddb.DDB_Control_Proc = toLinear(&controlProcedure);
    ddb.DDB_Reference_Data = toLinear(&g_drp);
    ddb.DDB_Prev = DDB_PREV_SIGNATURE;
    ddb.DDB_Size = sizeof(VxD_Desc_Block);
    ddb.DDB_Reserved1 = DDB_RSV1_SIGNATURE;
    ddb.DDB_Reserved2 = DDB_RSV2_SIGNATURE;
    ddb.DDB_Reserved3 = DDB_RSV3_SIGNATURE;
}

}  // namespace

win98::DeviceModule module() {
    TRACE_SCOPE("QVDSKPD", "module");
    return {&QVDSKPD_DDB, &loadImage, kDescription};
}

}  // namespace qvdskpd

QV_LOCKED_DATA VxD_Desc_Block QVDSKPD_DDB;
