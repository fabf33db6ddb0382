/*
 * Runs a single thread that opens the camera, describes its pictures and then takes jobs from two
 * queues. The constructor waits on a promise for that listing, so pictures_ is filled before a
 * caller can read it and is not written afterwards. Posting only queues a job and wakes the
 * thread; mutex_ guards both queues and the stop flag, and is not held while a job runs.
 */
#include "host/qvcam/mount/CameraWorker.h"

#include <csignal>

namespace qvcam::mount {

CameraWorker::CameraWorker(const std::string& port) : port_(port) {
    std::promise<void> ready;
    std::future<void> connected = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    try {
        connected.get();
    } catch (...) {
        // run() returns right after handing over its exception. The join must come before the
        // rethrow, since destroying a joinable std::thread ends the process.
        thread_.join();
        throw;
    }
}

CameraWorker::~CameraWorker() {
    {
        qvthreads::MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CameraWorker::post(Job job) {
    {
        qvthreads::MutexLock lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void CameraWorker::postBackground(Job job) {
    {
        qvthreads::MutexLock lock(mutex_);
        background_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void CameraWorker::run(std::promise<void>& ready) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, number);
    }
    // Set before the connection is made, because threads it may start inherit this mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::unique_ptr<CameraConnection> camera;
    try {
        camera = std::make_unique<CameraConnection>(port_);
        const std::size_t count = camera->pictures().size();
        for (std::size_t index = 0; index < count; ++index) {
            pictures_.push_back(camera->describe(index));
        }
    } catch (...) {
        ready.set_exception(std::current_exception());
        return;
    }
    ready.set_value();
    for (;;) {
        Job job;
        {
            qvthreads::MutexLock lock(mutex_);
            wake_.wait(lock, [this]() QV_REQUIRES(mutex_) {
                return stopping_ || !jobs_.empty() || !background_.empty();
            });
            std::deque<Job>& from = jobs_.empty() ? background_ : jobs_;
            // The wait also ends on stopping_, so finding both queues empty here means stop. Jobs
            // still queued at shutdown are run first, background ones last.
            if (from.empty()) {
                return;
            }
            job = std::move(from.front());
            from.pop_front();
        }
        try {
            job(*camera);
        } catch (...) {
            // A job answers its own waiters; nothing else is owed here.
        }
    }
}

}  // namespace qvcam::mount
