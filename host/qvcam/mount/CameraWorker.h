// The one owner of the camera in the mount process: a thread that connects,
// reads the listing, then runs the jobs handed to it one at a time, so that
// the driver is never entered from two threads. Signals are blocked in it:
// they belong to the filesystem loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/qvcam/camera/CameraConnection.h"
#include "platform/threads/ThreadSafety.h"

namespace qvcam::mount {

class CameraWorker {
public:
    using Job = std::function<void(CameraConnection&)>;

    // Connects to the camera at port and describes every picture. Throws the
    // connection's ToolError when the camera cannot be reached.
    explicit CameraWorker(const std::string& port);
    // Runs the jobs still queued, then releases the camera.
    ~CameraWorker();
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;

    // The pictures as listed when the camera was reached, described.
    const std::vector<Picture>& pictures() const { return pictures_; }
    const std::string& port() const { return port_; }

    void post(Job job);
    // Runs only when no job of post() is waiting.
    void postBackground(Job job);

    // Runs f on the camera thread and returns what it returned (or throws
    // what it threw).
    template <class F>
    auto call(F f) -> decltype(f(std::declval<CameraConnection&>())) {
        using Result = decltype(f(std::declval<CameraConnection&>()));
        auto task = std::make_shared<std::packaged_task<Result(CameraConnection&)>>(std::move(f));
        std::future<Result> result = task->get_future();
        post([task](CameraConnection& camera) { (*task)(camera); });
        return result.get();
    }

private:
    void run(std::promise<void>& ready);

    std::string port_;
    std::vector<Picture> pictures_;
    qvthreads::Mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> jobs_ QV_GUARDED_BY(mutex_);
    std::deque<Job> background_ QV_GUARDED_BY(mutex_);
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace qvcam::mount
