/*
 * Passes each kernel call on to NtKernInt2E as a service number and an array of ULONG arguments in
 * the order of the routine's parameters. Pointers go out as linear addresses, and the value that
 * comes back is converted to the stub's return type or dropped. The stubs keep no state and add no
 * checks, so each kernel routine's own rules bind the caller directly.
 */
#include "diskport/KernelStubs.h"

#include "diskport/Sections.h"
#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/ntkern.h"

using win98::fromLinear;
using win98::toLinear;

namespace qvdskpd {

QV_LOCKED_CODE void* ExAllocatePoolWithTag(ULONG poolType, ULONG numberOfBytes, ULONG tag) {
    TRACE_SCOPE("QVDSKPD", "ExAllocatePoolWithTag");
    const ULONG args[] = {poolType, numberOfBytes, tag};
    return fromLinear<void>(NtKernInt2E(NTKERN_ExAllocatePoolWithTag, args));
}

QV_LOCKED_CODE IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota) {
    TRACE_SCOPE("QVDSKPD", "IoAllocateIrp");
    // Going through UCHAR prevents sign extension: a stackSize of -1 is passed as 0xFF, not as
    // 0xFFFFFFFF.
    const ULONG args[] = {static_cast<ULONG>(static_cast<UCHAR>(stackSize)), chargeQuota};
    return fromLinear<IRP>(NtKernInt2E(NTKERN_IoAllocateIrp, args));
}

QV_LOCKED_CODE NTSTATUS IoGetDeviceObjectPointer(UNICODE_STRING* objectName,
                                                 ACCESS_MASK desiredAccess, ULONG* fileObject,
                                                 ULONG* deviceObject) {
    TRACE_SCOPE("QVDSKPD", "IoGetDeviceObjectPointer");
    // The last two arguments are the addresses the kernel writes its results to.
    const ULONG args[] = {toLinear(objectName), desiredAccess, toLinear(fileObject),
                          toLinear(deviceObject)};
    return static_cast<NTSTATUS>(NtKernInt2E(NTKERN_IoGetDeviceObjectPointer, args));
}

QV_LOCKED_CODE void KeClearEvent(KEVENT* event) {
    TRACE_SCOPE("QVDSKPD", "KeClearEvent");
    const ULONG args[] = {toLinear(event)};
    NtKernInt2E(NTKERN_KeClearEvent, args);
}

// An event has to pass through here before it is set, cleared or waited for.
QV_LOCKED_CODE void KeInitializeEvent(KEVENT* event, ULONG type, BOOLEAN state) {
    TRACE_SCOPE("QVDSKPD", "KeInitializeEvent");
    const ULONG args[] = {toLinear(event), type, state};
    NtKernInt2E(NTKERN_KeInitializeEvent, args);
}

QV_LOCKED_CODE LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait) {
    TRACE_SCOPE("QVDSKPD", "KeSetEvent");
    const ULONG args[] = {toLinear(event), static_cast<ULONG>(increment), wait};
    return static_cast<LONG>(NtKernInt2E(NTKERN_KeSetEvent, args));
}

// STATUS_TIMEOUT counts as a success code, so a caller that gives a timeout must compare the
// result with STATUS_SUCCESS rather than only test for failure.
QV_LOCKED_CODE NTSTATUS KeWaitForSingleObject(void* object, ULONG waitReason, UCHAR waitMode,
                                              BOOLEAN alertable, const std::int64_t* timeout) {
    TRACE_SCOPE("QVDSKPD", "KeWaitForSingleObject");
    const ULONG args[] = {toLinear(object), waitReason, waitMode, alertable, toLinear(timeout)};
    return static_cast<NTSTATUS>(NtKernInt2E(NTKERN_KeWaitForSingleObject, args));
}

// With allocateDestination true the kernel allocates the buffer, and the caller gives it back
// through RtlFreeUnicodeString.
QV_LOCKED_CODE NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* destination,
                                                     ANSI_STRING* source,
                                                     BOOLEAN allocateDestination) {
    TRACE_SCOPE("QVDSKPD", "RtlAnsiStringToUnicodeString");
    const ULONG args[] = {toLinear(destination), toLinear(source), allocateDestination};
    return static_cast<NTSTATUS>(NtKernInt2E(NTKERN_RtlAnsiStringToUnicodeString, args));
}

QV_LOCKED_CODE void RtlFreeUnicodeString(UNICODE_STRING* string) {
    TRACE_SCOPE("QVDSKPD", "RtlFreeUnicodeString");
    const ULONG args[] = {toLinear(string)};
    NtKernInt2E(NTKERN_RtlFreeUnicodeString, args);
}

// The characters are not copied: destination points at source, which must stay in place for as
// long as the string is used.
QV_LOCKED_CODE void RtlInitAnsiString(ANSI_STRING* destination, const char* source) {
    TRACE_SCOPE("QVDSKPD", "RtlInitAnsiString");
    const ULONG args[] = {toLinear(destination), toLinear(source)};
    NtKernInt2E(NTKERN_RtlInitAnsiString, args);
}

// The IRP may already be completed when this returns, so the status alone does not tell that it is
// still pending below.
QV_LOCKED_CODE NTSTATUS IofCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp) {
    TRACE_SCOPE("QVDSKPD", "IofCallDriver");
    const ULONG args[] = {toLinear(deviceObject), toLinear(irp)};
    return static_cast<NTSTATUS>(NtKernInt2E(NTKERN_IofCallDriver, args));
}

}  // namespace qvdskpd
