// The threads that carry overlapped operations while they are pending, as the
// kernel carries an I/O request after the call that began it has returned.
// A pool: an idle worker takes the next operation, a new one starts when
// none is idle, and a worker idle for a while ends.
#pragma once

#include <functional>

namespace win32 {

// Runs work on a worker thread, soon; never blocks on other work.
void runOnIoWorker(std::function<void()> work);

}  // namespace win32
