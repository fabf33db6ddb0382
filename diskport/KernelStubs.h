// The WDM kernel routines the driver calls. Each stub loads the routine's
// service number into EAX and raises interrupt 2Eh with its arguments.
#pragma once

#include <cstdint>

#include "platform/win98/wdm.h"

namespace qvdskpd {

void* ExAllocatePoolWithTag(ULONG poolType, ULONG numberOfBytes, ULONG tag);
IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
NTSTATUS IoGetDeviceObjectPointer(UNICODE_STRING* objectName, ACCESS_MASK desiredAccess,
                                  ULONG* fileObject, ULONG* deviceObject);
void KeClearEvent(KEVENT* event);
void KeInitializeEvent(KEVENT* event, ULONG type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);
NTSTATUS KeWaitForSingleObject(void* object, ULONG waitReason, UCHAR waitMode, BOOLEAN alertable,
                               const std::int64_t* timeout);
NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* destination, ANSI_STRING* source,
                                      BOOLEAN allocateDestination);
void RtlFreeUnicodeString(UNICODE_STRING* string);
void RtlInitAnsiString(ANSI_STRING* destination, const char* source);
NTSTATUS IofCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp);

}  // namespace qvdskpd
