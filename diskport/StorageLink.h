// The driver's link to the outside storage driver: opening it, setting up a
// storage command in an IRP and the synchronous command of the inquiry.
#pragma once

#include "platform/win98/storage.h"
#include "platform/win98/wdm.h"

namespace qvdskpd {

inline constexpr ULONG POOL_TAG_WDM = 0x206D6457;  // "Wdm "

// The storage driver's device name, the driver's own copy.
extern char g_storageDeviceName[sizeof STORAGE_DEVICE_NAME];

// Opens the device and allocates IRP A, IRP B, the event and the work item.
// A device that cannot be opened leaves the link absent and is no failure;
// returns STATUS_INSUFFICIENT_RESOURCES when a link object could not be
// allocated, STATUS_SUCCESS otherwise.
NTSTATUS openStorageLink();

// Fills the IRP's next stack location with a storage command.
void setUpStorageCommand(IRP* irp, STORAGE_COMMAND_BLOCK* block, ULONG outputLength,
                         IO_COMPLETION_ROUTINE* completion, ULONG context);

// Sends the command on IRP A and waits for it; returns the final status.
NTSTATUS sendSynchronousCommand(ULONG controlCode, STORAGE_COMMAND_BLOCK* block, ULONG blockLength,
                                ULONG transferLength);

}  // namespace qvdskpd
