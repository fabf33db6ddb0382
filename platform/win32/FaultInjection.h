// Failures a test can ask the stand-ins for, to reach a caller's error paths
// that a healthy machine never takes (no memory, no event).
#pragma once

namespace win32 {

enum class Fault { CreateEvent, SysAllocString, CoTaskMemAlloc, CreateThread, Count };

// The next count calls of the operation fail as if resources had run out.
void injectFault(Fault fault, int count);
// Consumes one pending failure of the operation; true when it must fail.
bool takeInjectedFault(Fault fault);

}  // namespace win32
