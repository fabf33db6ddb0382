/*
 * Connects to the camera on a thread of its own, lists the pictures, then runs queued jobs one at
 * a time against the session. mutex_ guards the two queues and the progress of the listing, and
 * wake_ signals changes to them; the session is used without the lock because it stays on that
 * thread. Another thread may read pictures_ only after waitListed() has returned. A job that
 * reports a lost camera through failed() sets silent_, which holds background jobs back and turns
 * the idle loop to recovery. Recovery may replace the session, and listed indexes then resolve
 * through now_.
 */
#include "host/qvcam/mount/CameraWorker.h"

#include <csignal>
#include <map>
#include <tuple>

#include "host/qvcam/commands/Commands.h"

namespace qvcam::mount {

namespace {

// What a picture is, wherever the camera puts it: its size and capture time;
// pictures of one burst that share both are told apart by their order.
using Identity = std::tuple<std::uint64_t, std::string, std::string>;

Identity identityOf(const Picture& picture) {
    return {picture.size, picture.time.display(), picture.format};
}

}  // namespace

// step_ is set before the thread starts, so that waitListed() measures its first quiet period from
// here.
CameraWorker::CameraWorker(const std::string& port) : port_(port) {
    {
        qvthreads::MutexLock lock(mutex_);
        step_ = std::chrono::steady_clock::now();
    }
    thread_ = std::thread([this] { run(); });
}

CameraWorker::~CameraWorker() {
    // Ends a listing under way after the picture being described; once the listing is done,
    // stopping_ is what ends the loop.
    abandoned_ = true;
    {
        qvthreads::MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CameraWorker::waitListed(std::chrono::milliseconds quiet) {
    qvthreads::MutexLock lock(mutex_);
    for (;;) {
        if (listFailure_) {
            std::rethrow_exception(listFailure_);
        }
        if (listed_) {
            return;
        }
        // The limit applies to each step, not the whole listing: with 5 s, forty pictures at 1 s
        // each pass. Steps do not signal wake_, hence the short wait below.
        if (std::chrono::steady_clock::now() - step_ >= quiet) {
            abandoned_ = true;
            throw failure(
                "the camera at " + port_ +
                " stopped answering while its pictures were "
                "listed (nothing for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(quiet).count()) +
                " s)");
        }
        wake_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

// Indexes are those of pictures_ before and after a renewal, since now_ is built to the same
// length.
const Picture* CameraWorker::current(std::size_t listed) const {
    if (!renewed_) {
        return listed < pictures_.size() ? &pictures_[listed] : nullptr;
    }
    return listed < now_.size() && now_[listed] ? &*now_[listed] : nullptr;
}

void CameraWorker::failed(CameraConnection& camera, HRESULT result) {
    if (cameraGone(camera, result)) {
        silent_ = true;
    }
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

bool CameraWorker::list() {
    const auto stepped = [this] {
        qvthreads::MutexLock lock(mutex_);
        step_ = std::chrono::steady_clock::now();
    };
    try {
        camera_ = std::make_unique<CameraConnection>(port_);
        stepped();
        const std::size_t count = camera_->pictures().size();
        for (std::size_t index = 0; index < count && !abandoned_; ++index) {
            pictures_.push_back(camera_->describe(index));
            stepped();
        }
    } catch (...) {
        qvthreads::MutexLock lock(mutex_);
        listFailure_ = std::current_exception();
        wake_.notify_all();
        return false;
    }
    // Taking the lock here also makes the finished pictures_ visible to the thread that sees
    // listed_ set.
    qvthreads::MutexLock lock(mutex_);
    listed_ = !abandoned_;
    wake_.notify_all();
    return listed_;
}

void CameraWorker::recover() {
    if (camera_->answering()) {
        silent_ = false;
        return;
    }
    // The old session reaches the camera no more (it restarted, or was
    // plugged again): a new one; asked again after kRetry when that fails.
    if (renew()) {
        silent_ = false;
    }
}

// The new session is listed in full before any member changes, so a failure leaves the old one in
// use.
bool CameraWorker::renew() {
    // Every picture listed at mount time found again by what it is.
    std::unique_ptr<CameraConnection> fresh;
    std::map<Identity, std::vector<Picture>> found;
    try {
        fresh = std::make_unique<CameraConnection>(port_);
        const std::size_t count = fresh->pictures().size();
        for (std::size_t index = 0; index < count; ++index) {
            const Picture& picture = fresh->describe(index);
            found[identityOf(picture)].push_back(picture);
        }
    } catch (const std::exception&) {
        return false;
    }
    // Counts the listed pictures already met per identity. If listed 3 and 4 share one and the
    // camera now holds a single match, 3 takes it (k = 0) and 4 stays empty (k = 1).
    std::map<Identity, std::size_t> taken;
    now_.assign(pictures_.size(), std::nullopt);
    for (std::size_t i = 0; i < pictures_.size(); ++i) {
        const Identity identity = identityOf(pictures_[i]);
        const auto same = found.find(identity);
        std::size_t& k = taken[identity];
        if (same != found.end() && k < same->second.size()) {
            now_[i] = same->second[k];
        }
        ++k;
    }
    // A running job may still hold a reference to the old session, so run() destroys it only after
    // the job returns.
    retired_ = std::move(camera_);
    camera_ = std::move(fresh);
    renewed_ = true;
    return true;
}

void CameraWorker::run() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, number);
    }
    // Blocked before list(), so that threads started while connecting inherit the mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (!list()) {
        return;
    }
    for (;;) {
        Job job;
        {
            qvthreads::MutexLock lock(mutex_);
            const auto ready = [this]() QV_REQUIRES(mutex_) {
                return stopping_ || !jobs_.empty() || (!silent_ && !background_.empty());
            };
            if (silent_) {
                wake_.wait_for(lock, kRetry, ready);
            } else {
                wake_.wait(lock, ready);
            }
            // Stopping takes effect only once the queues are drained; background jobs are dropped
            // if the camera is silent.
            if (jobs_.empty() && (silent_ || background_.empty())) {
                if (stopping_) {
                    return;
                }
            }
            std::deque<Job>& from = !jobs_.empty() ? jobs_ : background_;
            if (!jobs_.empty() || (!silent_ && !from.empty())) {
                job = std::move(from.front());
                from.pop_front();
            }
        }
        // No job means that the wait timed out or had nothing to run.
        if (!job) {
            if (silent_) {
                recover();
                retired_.reset();
            }
            continue;
        }
        // An exception leaving the thread's function would terminate the process.
        try {
            job(*camera_);
        } catch (...) {
            // A job answers its own waiters; nothing else is owed here.
        }
        retired_.reset();
    }
}

}  // namespace qvcam::mount
