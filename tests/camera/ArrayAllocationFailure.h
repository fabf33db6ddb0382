// Makes one of the calling thread's coming nothrow array allocations fail,
// the way a full heap fails them, for code that allocates with
// new (std::nothrow) T[n] and must cope with a null result.
#pragma once

namespace cameratest {

// The nth nothrow array allocation from now on this thread returns null
// (counted from 1); 0 disarms.
void failNothrowArrayAllocation(int nth);
// Nothrow array allocations made on this thread since the last call.
int nothrowArrayAllocationsSinceArmed();

}  // namespace cameratest
