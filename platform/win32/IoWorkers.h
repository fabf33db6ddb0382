// The threads that carry overlapped operations while they are pending, as the
// kernel carries an I/O request after the call that began it has returned.
// A pool: an idle worker takes the next operation, a new one starts when
// none is idle, and a worker idle for a while ends.
#pragma once

#include <functional>

namespace win32 {

// Runs work on a worker thread, soon, then announce, once the worker counts
// itself idle again: what announce wakes (the completion of an operation)
// may hand that worker the next operation instead of starting a thread.
// Never blocks on other work.
void runOnIoWorker(std::function<void()> work, std::function<void()> announce);

}  // namespace win32
