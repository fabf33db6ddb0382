// Declaration and registration: descriptor block, registration packet,
// control procedure and the driver's memory classes.
#include <gtest/gtest.h>

#include <cstring>

#include "diskport/Events.h"
#include "diskport/KernelStubs.h"
#include "diskport/PortState.h"
#include "diskport/Qvdskpd.h"
#include "diskport/RequestRoutine.h"
#include "diskport/StorageLink.h"
#include "platform/trace/TraceCapture.h"
#include "platform/win98/LinearAddress.h"
#include "tests/diskport/DiskFixture.h"

// The linker defines such a pair for a section whose name is a valid C identifier, here _LTEXT and
// the like. Declared as arrays, the names themselves give the addresses.
extern "C" char __start__LTEXT[], __stop__LTEXT[];
extern "C" char __start__PTEXT[], __stop__PTEXT[];
extern "C" char __start__ITEXT[], __stop__ITEXT[];
extern "C" char __start__LDATA[], __stop__LDATA[];
extern "C" char __start__IDATA[], __stop__IDATA[];

namespace qvdisk::testing {
namespace {

using win98::fromLinear;
using win98::toLinear;

bool inSection(ULONG address, const char* start, const char* stop) {
    // stop is the address just past the section, hence the strict comparison.
    return address >= toLinear(start) && address < toLinear(stop);
}

// Copies the value out because the packet's fields are not all aligned; a ULONG at offset 37 must
// not be read through a cast pointer.
template <class T>
T at(const UCHAR* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

TEST(QvdskpdDeclaration, DescriptorBlockHoldsTheStandardDeclaration) {
    qvdskpd::module().load();
    const VxD_Desc_Block& ddb = QVDSKPD_DDB;
    EXPECT_EQ(ddb.DDB_Next, 0u);
    EXPECT_EQ(ddb.DDB_SDK_Version, 0x040A);
    EXPECT_EQ(ddb.DDB_Req_Device_Number, 0);
    EXPECT_EQ(ddb.DDB_Dev_Major_Version, 1);
    EXPECT_EQ(ddb.DDB_Dev_Minor_Version, 0);
    EXPECT_EQ(ddb.DDB_Flags, 0);
    EXPECT_EQ(std::memcmp(ddb.DDB_Name, "QVDSKPD ", 8), 0);
    EXPECT_EQ(ddb.DDB_Init_Order, 0x80000000u);
    EXPECT_NE(ddb.DDB_Control_Proc, 0u);
    // Any one field that is not zero makes the whole OR non-zero, so a single check covers all
    // seven; a failure does not say which one it was.
    EXPECT_EQ(ddb.DDB_V86_API_Proc | ddb.DDB_PM_API_Proc | ddb.DDB_V86_API_CSIP |
                  ddb.DDB_PM_API_CSIP | ddb.DDB_Service_Table_Ptr | ddb.DDB_Service_Table_Size |
                  ddb.DDB_Win32_Service_Table,
              0u);
    EXPECT_EQ(ddb.DDB_Prev, 0x50726576u);
    EXPECT_EQ(ddb.DDB_Size, 0x50u);
    EXPECT_EQ(ddb.DDB_Reserved1, 0x52737631u);
    EXPECT_EQ(ddb.DDB_Reserved2, 0x52737632u);
    EXPECT_EQ(ddb.DDB_Reserved3, 0x52737633u);
}

using QvdskpdModule = DiskTest;

TEST_F(QvdskpdModule, CarriesItsDescriptionIntoTheLoader) {
    EXPECT_STREQ(qvdskpd::module().description, "Port Driver for CD-R/W");
#if defined(QV_TRACING)
    // Has to exist before load(), or the message would be gone by the time it is looked for. The
    // check is built only with tracing on.
    qvtrace::Capture capture;
    ASSERT_TRUE(host().load());
    EXPECT_TRUE(capture.contains("loaded QVDSKPD : Port Driver for CD-R/W"));
#endif
}

TEST(QvdskpdDeclaration, RegistrationPacketBytesAreExact) {
    qvdskpd::module().load();
    // Read as raw bytes at fixed offsets and not through DRP, so a change in the struct's packing
    // or field order fails here.
    const auto* drp = fromLinear<const UCHAR>(QVDSKPD_DDB.DDB_Reference_Data);
    ASSERT_NE(drp, nullptr);
    EXPECT_EQ(std::memcmp(drp, "XXXXXXXX", 8), 0);
    EXPECT_EQ(at<ULONG>(drp, 8), 0x00080000u);
    EXPECT_NE(at<ULONG>(drp, 12), 0u);  // event routine
    const ULONG ilb = at<ULONG>(drp, 16);
    ASSERT_NE(ilb, 0u);
    // 14 characters and 2 zeros fill the 16 bytes, and the comparison covers the padding too.
    const UCHAR name[16] = {'Q', 'V', ' ', 'D', 'i', 's', 'k', ' ',
                            'D', 'r', 'i', 'v', 'e', 'r', 0,   0};
    EXPECT_EQ(std::memcmp(drp + 20, name, 16), 0);
    // The name ends at 20 + 16 = 36. This single byte puts the next field at 37, which holds only
    // if the struct is packed without padding.
    EXPECT_EQ(drp[36], 0);
    EXPECT_EQ(at<ULONG>(drp, 37), 0x00002000u);
    EXPECT_EQ(at<USHORT>(drp, 41), 0x00FF);
    EXPECT_EQ(drp[43], 1);
    EXPECT_EQ(at<USHORT>(drp, 44), 0);
    EXPECT_EQ(at<ULONG>(drp, 46), 0u);
    EXPECT_EQ(at<USHORT>(drp, 50), 0);
    EXPECT_EQ(at<ULONG>(drp, 52), 0u);
    const UCHAR zeros[52] = {};
    // module().load() does not register the driver, so the linkage block is still all zero;
    // RegistrationResult checks that registering fills it.
    EXPECT_EQ(std::memcmp(fromLinear<const UCHAR>(ilb), zeros, sizeof zeros), 0);
}

TEST(QvdskpdDeclaration, CodeAndDataLieInTheirMemoryClasses) {
    qvdskpd::module().load();
    const auto* drp = fromLinear<const DRP>(QVDSKPD_DDB.DDB_Reference_Data);
    EXPECT_TRUE(inSection(QVDSKPD_DDB.DDB_Control_Proc, __start__LTEXT, __stop__LTEXT));
    EXPECT_TRUE(inSection(toLinear(&QVDSKPD_DDB), __start__LDATA, __stop__LDATA));
    EXPECT_TRUE(inSection(toLinear(drp), __start__IDATA, __stop__IDATA));
    // The packet lies in initialization data, but the linkage block it points to is needed for as
    // long as the driver runs and so lies in locked data.
    EXPECT_TRUE(inSection(drp->DRP_ilb, __start__LDATA, __stop__LDATA));
    EXPECT_TRUE(inSection(drp->DRP_aer, __start__PTEXT, __stop__PTEXT));
    // Only checks that the section is not empty, as no address of the routine is taken here.
    EXPECT_LT(__start__ITEXT, __stop__ITEXT);  // the registration routine
    // The request path, the kernel-routine stubs and the global state stay locked.
    EXPECT_TRUE(inSection(toLinear(&qvdskpd::requestRoutine), __start__LTEXT, __stop__LTEXT));
    EXPECT_TRUE(inSection(toLinear(&qvdskpd::IofCallDriver), __start__LTEXT, __stop__LTEXT));
    EXPECT_TRUE(inSection(toLinear(&qvdskpd::g_port), __start__LDATA, __stop__LDATA));
    EXPECT_TRUE(inSection(toLinear(qvdskpd::g_portName), __start__LDATA, __stop__LDATA));
    EXPECT_TRUE(inSection(toLinear(qvdskpd::g_funcAnsweredAtOnce), __start__LDATA, __stop__LDATA));
    EXPECT_TRUE(inSection(toLinear(qvdskpd::g_storageDeviceName), __start__LDATA, __stop__LDATA));
}

class RegistrationResult : public DiskTest, public ::testing::WithParamInterface<USHORT> {};

// Runs the whole load with the I/O Supervisor set to answer each value from 0 to 3; exactly the
// one equal to DRP_REMAIN_RESIDENT may leave the driver loaded.
TEST_P(RegistrationResult, OnlyRemainResidentKeepsTheDriver) {
    const USHORT result = GetParam();
    ios().setRegistrationResult(result);
    const bool loaded = host().load();
    EXPECT_EQ(loaded, result == DRP_REMAIN_RESIDENT);
    const DRP* drp = ios().lastRegistration();
    // Holds for refused results too: the driver has to make the registration call before it can
    // learn the answer.
    ASSERT_NE(drp, nullptr);
    EXPECT_EQ(drp->DRP_reg_result, result);
    // The I/O Supervisor filled the linkage block during the call.
    EXPECT_NE(fromLinear<ILB>(drp->DRP_ilb)->ILB_service_rtn, 0u);
}

INSTANTIATE_TEST_SUITE_P(Results, RegistrationResult, ::testing::Values(0, 1, 2, 3));

class OtherControlMessage : public DiskTest, public ::testing::WithParamInterface<ULONG> {};

TEST_P(OtherControlMessage, AnswersSuccessAndDoesNothing) {
    // Loads the module only. host().load() would register the driver, which is just what these
    // messages must not do.
    qvdskpd::module().load();
    // False is the success answer: by VxD convention a control procedure signals failure with the
    // carry flag set.
    EXPECT_FALSE(system().vmm().sendControl(QVDSKPD_DDB, GetParam()));
    EXPECT_FALSE(ios().registered());
    EXPECT_EQ(ios().lastRegistration(), nullptr);
}

// Besides the named messages there are two plain numbers, so that unfamiliar values are shown to
// be answered in the same way.
INSTANTIATE_TEST_SUITE_P(Messages, OtherControlMessage,
                         ::testing::Values(Sys_Critical_Init, Device_Init, Init_Complete,
                                           System_Exit, Sys_Dynamic_Device_Exit, 0x7Fu,
                                           0xFFFFFFFFu));

}  // namespace
}  // namespace qvdisk::testing
