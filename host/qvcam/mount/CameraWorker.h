// The one owner of the camera in the mount process: a thread that connects,
// reads the listing, then runs the jobs handed to it one at a time, so that
// the driver is never entered from two threads. Signals are blocked in it:
// they belong to the filesystem loop.
//
// A camera that stops answering is marked silent: the folder then fails its
// reads at once instead of queueing them, while this thread asks the camera
// again every kRetry, and when the old session no longer reaches it (the
// camera restarted, or was plugged again) opens a new one and finds each
// picture listed at mount time again by what it is, not where it stood.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/qvcam/camera/CameraConnection.h"
#include "platform/threads/ThreadSafety.h"

namespace qvcam::mount {

// How long the listing may go without a step done (the connection, then one
// picture described) before the mount gives up on a camera that went silent.
inline constexpr std::chrono::seconds kListingQuiet{5};
// How often a silent camera is asked again.
inline constexpr std::chrono::milliseconds kRetry{1000};

class CameraWorker {
public:
    using Job = std::function<void(CameraConnection&)>;

    // Starts the camera thread, which connects to the camera at port and
    // describes every picture.
    explicit CameraWorker(const std::string& port);
    // Runs the jobs still queued, then releases the camera (after the driver
    // call under way, when the listing was given up).
    ~CameraWorker();
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;

    // Waits for the listing. Throws the connection's ToolError when the
    // camera cannot be reached, and a failure when a step of the listing
    // takes longer than quiet.
    void waitListed(std::chrono::milliseconds quiet = kListingQuiet);

    // The pictures as listed when the camera was reached, described: the
    // identities the folder keeps for the mount's life.
    const std::vector<Picture>& pictures() const { return pictures_; }
    const std::string& port() const { return port_; }

    // On the camera thread: pictures()[listed] as the session holds it now,
    // or nullptr when the camera no longer has it.
    const Picture* current(std::size_t listed) const;
    // On the camera thread, after a driver call failed with result: marks
    // the camera silent unless it is still there.
    void failed(CameraConnection& camera, HRESULT result);
    // On the camera thread: a new session, in which each listed picture is
    // found again (current() then tells which are gone). False, and nothing
    // changed, when the camera cannot be listed.
    bool renew();
    // On the camera thread: the session now (the one a job was handed may
    // have been renewed during it; it lasts until the job ends).
    CameraConnection& currentCamera() { return *camera_; }
    // The camera was found silent and has not answered since.
    bool silent() const { return silent_; }

    void post(Job job);
    // Runs only when no job of post() is waiting, and not while silent.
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
    void run();
    bool list();
    void recover();

    std::string port_;
    std::vector<Picture> pictures_;              // written by the camera thread before listed_
    std::unique_ptr<CameraConnection> camera_;   // the camera thread's own
    std::unique_ptr<CameraConnection> retired_;  // renewed during a job, kept until it ends
    // Where each listed picture stands in the current session; the listing's
    // own places until a new session is opened.
    std::vector<std::optional<Picture>> now_;
    bool renewed_ = false;
    std::atomic<bool> silent_{false};
    std::atomic<bool> abandoned_{false};

    qvthreads::Mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> jobs_ QV_GUARDED_BY(mutex_);
    std::deque<Job> background_ QV_GUARDED_BY(mutex_);
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
    bool listed_ QV_GUARDED_BY(mutex_) = false;
    std::exception_ptr listFailure_ QV_GUARDED_BY(mutex_);
    std::chrono::steady_clock::time_point step_ QV_GUARDED_BY(mutex_);
    std::thread thread_;
};

}  // namespace qvcam::mount
