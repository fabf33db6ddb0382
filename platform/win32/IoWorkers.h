// The threads that carry overlapped operations while they are pending, as the
// kernel carries an I/O request after the call that began it has returned.
// A pool: an idle worker takes the next operation, a new one starts when
// none is idle, and a worker idle for a while ends.
#pragma once

#include <functional>

namespace win32 {

// Runs work on a worker thread, soon, then what work returns, once the
// worker counts itself idle again: what that wakes (the completion of an
// operation) may hand this worker the next operation instead of starting a
// thread. Never blocks on other work.
using IoWork = std::function<std::function<void()>()>;
void runOnIoWorker(IoWork work);

}  // namespace win32
