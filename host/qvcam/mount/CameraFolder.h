// The camera as a tree of files, apart from FUSE: one file per picture (the
// item name and its format's extension), thumbnails/NAME.png, bmp/NAME.bmp
// and index.html. Attributes come from the listing read at mount time, so
// that stat and readdir never reach the camera. The operations answer 0 or a
// byte count, or a negative errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/qvcam/mount/CameraWorker.h"
#include "host/qvcam/mount/PictureCache.h"
#include "platform/threads/ThreadSafety.h"

namespace qvcam::mount {

struct FolderOptions {
    bool allowDelete = false;
    std::uint64_t cacheBytes = 256ull << 20;
    // A listing of the root this long after the camera was last listed has
    // it listed again in the background, so that pictures deleted by another
    // program leave the folder.
    std::chrono::milliseconds relist{10000};
};

class CameraFolder {
public:
    CameraFolder(CameraWorker& camera, const FolderOptions& options);
    ~CameraFolder();
    CameraFolder(const CameraFolder&) = delete;
    CameraFolder& operator=(const CameraFolder&) = delete;

    // Where a read may look whether it should give up waiting.
    using Stop = std::function<bool()>;

    // A thumbnail's or the contact sheet's size is known once made: the first
    // stat of one makes it (camera traffic); every other answer comes from
    // the listing.
    int getattr(const std::string& path, struct stat& st);
    // Of an open file, which may have been removed since.
    int getattr(std::uint64_t handle, struct stat& st);
    int readdir(const std::string& path, std::vector<std::string>& names);
    // handle: for read and release. direct: reads bypass the kernel's page
    // cache (true for every file here): each read is then a request of the
    // reading process, which the kernel interrupts when that process is
    // signalled, while readahead would keep a transfer going for no one; a
    // made file's size may also differ from the one announced. A bitmap is
    // made before its open returns; resized tells that its size now differs
    // from the one announced before, so that attributes held elsewhere go.
    int open(const std::string& path, int flags, std::uint64_t& handle, bool& direct,
             bool& resized);
    ssize_t read(std::uint64_t handle, char* out, std::size_t size, std::uint64_t offset,
                 const Stop& stop);
    void release(std::uint64_t handle);
    int unlink(const std::string& path);

    // Makes the thumbnails and the contact sheet in the background, reads of
    // pictures going first, so that their sizes are known when asked.
    void prepare();
    // Ends every transfer at its next piece and lets waiting reads give up.
    void shutdown() { stopping_ = true; }
    bool stopping() const { return stopping_; }
    const PictureCache& cache() const { return cache_; }

private:
    enum class Kind { Root, ThumbDir, BmpDir, Picture, Thumb, Bmp, Index, Missing };
    struct Node {
        Kind kind = Kind::Missing;
        std::size_t index = 0;
    };
    struct Entry {
        Picture picture;
        std::string stem;  // the name made safe as a file name
        std::string file;  // stem and extension
        std::time_t mtime = 0;
        bool gone = false;
    };
    struct OpenFile;

    Node find(const std::string& path) const;
    int attributes(const Node& node, struct stat& st);
    bool present(std::size_t index) const;
    void fillFile(struct stat& st, std::uint64_t size, std::time_t mtime) const;
    std::uint64_t estimate(std::size_t index) const;
    bool cached(const std::string& key) const;
    // The picture leaves the folder (deleted here or elsewhere).
    void forgetPicture(std::size_t index);
    std::uint64_t madeSize(const std::string& key, std::uint64_t otherwise) const;
    PictureCache::Start starter(const Node& node, const std::string& key);
    void settle(const std::string& key, const std::shared_ptr<PictureFetch>& fetch);
    std::uint64_t made(const Node& node, const std::string& key);
    std::string sheet(CameraConnection& camera, const PictureFetch& fetch);
    void makeThumbnail(CameraConnection& camera, std::size_t index, PictureFetch& fetch);
    // Lists the camera again (on the camera thread, in the background) and
    // drops the pictures no longer on it.
    void relistLater();
    void relistNow();

    CameraWorker& camera_;
    FolderOptions options_;
    std::time_t mounted_;
    std::vector<Entry> entries_;
    std::map<std::string, std::size_t> byFile_;
    std::map<std::string, std::size_t> byStem_;
    PictureCache cache_;
    std::atomic<bool> stopping_{false};

    mutable qvthreads::Mutex mutex_;  // gone flags, made sizes, open files
    std::map<std::string, std::uint64_t> made_ QV_GUARDED_BY(mutex_);
    std::map<std::size_t, std::pair<int, int>> thumbSizes_ QV_GUARDED_BY(mutex_);
    std::map<std::uint64_t, std::shared_ptr<OpenFile>> open_ QV_GUARDED_BY(mutex_);
    std::uint64_t nextHandle_ QV_GUARDED_BY(mutex_) = 1;
    std::chrono::steady_clock::time_point listed_ QV_GUARDED_BY(mutex_);
    bool relisting_ QV_GUARDED_BY(mutex_) = false;
};

}  // namespace qvcam::mount
