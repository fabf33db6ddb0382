// NTKERN: the gate through which a virtual device reaches WDM kernel routines
// (interrupt 2Eh with the service number in EAX and the arguments on the
// caller's stack), and the NTKERN VxD services.
#pragma once

#include "platform/win98/types.h"
#include "platform/win98/wdm.h"

// Service numbers, top bit set.
inline constexpr ULONG NTKERN_ExAllocatePoolWithTag = 0x80000008;
inline constexpr ULONG NTKERN_IoAllocateIrp = 0x80000023;
inline constexpr ULONG NTKERN_IoGetDeviceObjectPointer = 0x8000003B;
inline constexpr ULONG NTKERN_KeClearEvent = 0x8000004D;
inline constexpr ULONG NTKERN_KeInitializeEvent = 0x80000053;
inline constexpr ULONG NTKERN_KeSetEvent = 0x8000006A;
inline constexpr ULONG NTKERN_KeWaitForSingleObject = 0x80000070;
inline constexpr ULONG NTKERN_RtlAnsiStringToUnicodeString = 0x8000009B;
inline constexpr ULONG NTKERN_RtlFreeUnicodeString = 0x800000A1;
inline constexpr ULONG NTKERN_RtlInitAnsiString = 0x800000A2;
inline constexpr ULONG NTKERN_IofCallDriver = 0x80000122;

// Interrupt 2Eh: eax is the service number, args the 32-bit argument words in
// call order. Returns what the routine leaves in EAX. An unknown service
// answers STATUS_INVALID_PARAMETER (0xC000000D).
ULONG NtKernInt2E(ULONG eax, const ULONG* args);

void _NtKernQueueWorkItem(WORK_QUEUE_ITEM* item, ULONG queueType);
