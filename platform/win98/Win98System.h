// One running Windows 98 stand-in: memory below 4 GiB, the VMM, NTKERN, the
// I/O Supervisor and the storage driver over a SCSI target. The services a
// virtual device calls (Schedule_Global_Event, IOS_Register, interrupt 2Eh,
// ...) reach the system that is current; one exists at a time.
#pragma once

#include <chrono>

#include "platform/win98/ContextBoard.h"
#include "platform/win98/IoSupervisor.h"
#include "platform/win98/LowHeap.h"
#include "platform/win98/NtKernel.h"
#include "platform/win98/ScsiTarget.h"
#include "platform/win98/StorageDriver.h"
#include "platform/win98/VirtualMachineManager.h"
#include "platform/win98/vmm.h"

namespace win98 {

// A loadable virtual device: its descriptor block, the loader step that maps
// a fresh copy of its data and applies its address fixups, and the module's
// description text.
struct DeviceModule {
    VxD_Desc_Block* ddb;
    void (*load)();
    const char* description = "";
};

class Win98System {
public:
    explicit Win98System(ScsiTarget& target);
    // Lets every context run dry, then stops them.
    ~Win98System();
    Win98System(const Win98System&) = delete;
    Win98System& operator=(const Win98System&) = delete;

    static Win98System& current();

    LowHeap& heap() { return heap_; }
    ContextBoard& board() { return board_; }
    VirtualMachineManager& vmm() { return vmm_; }
    NtKernel& kernel() { return kernel_; }
    IoSupervisor& ios() { return ios_; }
    StorageDriver& storage() { return storage_; }

    // Loads the device and sends it Sys_Dynamic_Device_Init; true when the
    // device answered success (and so stays loaded).
    bool loadDynamicDevice(const DeviceModule& module);

    // True once no context has work left (bounded by timeout).
    bool waitQuiet(std::chrono::milliseconds timeout);

    static void iosServiceRoutine(ISP* isp);

private:
    ContextBoard board_;  // first: it outlives every context
    LowHeap heap_;
    NtKernel kernel_{heap_};
    VirtualMachineManager vmm_{heap_};
    IoSupervisor ios_{heap_, vmm_};
    StorageDriver storage_;
};

}  // namespace win98
