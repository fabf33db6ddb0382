/*
 * Presents a camera's pictures as a folder: originals at the root, thumbnails and bitmaps in two
 * subfolders, and an HTML contact sheet. Paths resolve to a Node through find, handles to an
 * OpenFile. For content, a call attaches to a PictureFetch in the cache; starter posts the job
 * that fills it on the camera thread while readers wait. mutex_ guards the tables both sides use
 * and is released before waiting, since the jobs take it too. Entry indexes stay fixed for the
 * folder's life, and a deleted picture is marked gone.
 */
#include "host/qvcam/mount/CameraFolder.h"

#include <fcntl.h>

#include <cerrno>

#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/formats/ContactSheet.h"
#include "host/qvcam/formats/PngRows.h"
#include "host/qvcam/mount/MemorySinks.h"
#include "host/qvcam/pictures/NamePattern.h"

namespace qvcam::mount {

namespace {

constexpr char kThumbDir[] = "thumbnails";
constexpr char kBmpDir[] = "bmp";
constexpr char kIndex[] = "index.html";

// Formats other than these two get no extension, so the file's name is then the stem alone.
std::string extension(const std::string& format) {
    if (format == "jpeg") {
        return ".jpg";
    }
    if (format == "tiff") {
        return ".tif";
    }
    return "";
}

// The strict comparison refuses a name that is nothing but the tail: ".png" would leave an empty
// stem.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() > tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Names one content in the cache and in made_: kind 't' and index 3 give "t:3". settle tells the
// kind by the first character.
std::string key(char kind, std::size_t index) {
    return std::string(1, kind) + ":" + std::to_string(index);
}

}  // namespace

// The state behind one handle. node, key and expected are set before the handle is published;
// fetch may come and go afterwards and is guarded by this struct's own mutex. Ownership is shared
// so that a read in progress outlives release.
struct CameraFolder::OpenFile {
    Node node;
    std::string key;
    std::uint64_t expected = PictureFetch::kUnknownSize;
    std::mutex mutex;
    std::shared_ptr<PictureFetch> fetch;
};

CameraFolder::CameraFolder(CameraWorker& camera, const FolderOptions& options)
    : camera_(camera), options_(options), mounted_(std::time(nullptr)), cache_(options.cacheBytes) {
    {
        qvthreads::MutexLock lock(mutex_);
        listed_ = std::chrono::steady_clock::now();
    }
    for (const Picture& picture : camera.pictures()) {
        Entry entry;
        entry.picture = picture;
        entry.stem = safeComponent(picture.name);
        // The reserved names, and a name two pictures would share, get a suffix.
        const std::size_t index = entries_.size();
        // If the fifth picture (index 4) repeats the stem "A", it becomes "A~5"; the loop goes on
        // in case that is taken as well. Stems must differ, not just file names, because the
        // thumbnail and bitmap folders are looked up by stem.
        while (byStem_.count(entry.stem) != 0 || entry.stem == kThumbDir || entry.stem == kBmpDir ||
               entry.stem + extension(picture.format) == kIndex) {
            entry.stem += "~" + std::to_string(index + 1);
        }
        entry.file = entry.stem + extension(picture.format);
        // A picture without a usable time gets the time of mounting.
        entry.mtime = picture.time.toLocalEpoch().value_or(mounted_);
        byStem_.emplace(entry.stem, index);
        byFile_.emplace(entry.file, index);
        entries_.push_back(std::move(entry));
    }
}

CameraFolder::~CameraFolder() {
    // The camera thread runs its jobs in order: once this one has run, none
    // posted before still refers to this folder.
    stopping_ = true;
    // An exception leaving a destructor would end the process.
    try {
        camera_.call([](CameraConnection&) {});
    } catch (...) {
    }
}

// Maps a path to its node without asking the camera. "/thumbnails/A.png" splits into folder and
// name, loses its tail and finds stem "A" in byStem_. Unknown names and pictures marked gone both
// give the default node, which callers treat as Missing.
CameraFolder::Node CameraFolder::find(const std::string& path) const {
    if (path == "/") {
        return {Kind::Root, 0};
    }
    if (path.empty() || path[0] != '/') {
        return {};
    }
    const std::string rest = path.substr(1);
    const auto slash = rest.find('/');
    if (slash == std::string::npos) {
        if (rest == kThumbDir) {
            return {Kind::ThumbDir, 0};
        }
        if (rest == kBmpDir) {
            return {Kind::BmpDir, 0};
        }
        if (rest == kIndex) {
            return {Kind::Index, 0};
        }
        const auto found = byFile_.find(rest);
        return found == byFile_.end() || !present(found->second)
                   ? Node{}
                   : Node{Kind::Picture, found->second};
    }
    const std::string dir = rest.substr(0, slash);
    const std::string name = rest.substr(slash + 1);
    const bool thumbs = dir == kThumbDir;
    if (!thumbs && dir != kBmpDir) {
        return {};
    }
    const std::string tail = thumbs ? ".png" : ".bmp";
    if (!endsWith(name, tail)) {
        return {};
    }
    const auto found = byStem_.find(name.substr(0, name.size() - tail.size()));
    if (found == byStem_.end() || !present(found->second)) {
        return {};
    }
    return {thumbs ? Kind::Thumb : Kind::Bmp, found->second};
}

bool CameraFolder::present(std::size_t index) const {
    qvthreads::MutexLock lock(mutex_);
    return !entries_[index].gone;
}

// Files are read-only whatever the delete option says. st_blocks counts units of 512 bytes,
// rounded up: 1000 bytes give (1000 + 511) / 512 = 2.
void CameraFolder::fillFile(struct stat& st, std::uint64_t size, std::time_t mtime) const {
    st.st_mode = S_IFREG | 0444;
    st.st_nlink = 1;
    st.st_size = static_cast<off_t>(size);
    st.st_blksize = 65536;
    st.st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
    st.st_mtime = mtime;
    st.st_ctime = mtime;
    st.st_atime = mtime;
}

std::uint64_t CameraFolder::estimate(std::size_t index) const {
    // The listing's width and height are the camera's size class, not read
    // from the picture: right for its own geometries, a guess for others.
    const Picture& picture = entries_[index].picture;
    // A listing of 320 x 240 gives 54 + 960 * 240 = 230454 bytes. Without dimensions the estimate
    // is 0.
    return picture.width > 0 && picture.height > 0
               ? BmpLayout(picture.width, picture.height).fileSize()
               : 0;
}

std::uint64_t CameraFolder::madeSize(const std::string& key, std::uint64_t otherwise) const {
    qvthreads::MutexLock lock(mutex_);
    const auto found = made_.find(key);
    return found == made_.end() ? otherwise : found->second;
}

int CameraFolder::getattr(const std::string& path, struct stat& st) {
    return attributes(find(path), st);
}

int CameraFolder::getattr(std::uint64_t handle, struct stat& st) {
    Node node;
    {
        qvthreads::MutexLock lock(mutex_);
        const auto found = open_.find(handle);
        if (found == open_.end()) {
            return -EBADF;
        }
        // The node is copied so that the lock can go before attributes runs: that takes mutex_
        // itself and may wait for a camera job that needs it as well.
        node = found->second->node;
    }
    // Removed or not, an open file keeps its attributes.
    return attributes(node, st);
}

// Fills in the attributes by kind. A picture's size comes from the listing and a bitmap's from an
// estimate until it has been made, but a thumbnail or the contact sheet is made on the spot if its
// size is unknown, so this call can wait for the camera.
int CameraFolder::attributes(const Node& node, struct stat& st) {
    st = {};
    st.st_uid = getuid();
    st.st_gid = getgid();
    switch (node.kind) {
        case Kind::Root:
        case Kind::ThumbDir:
        case Kind::BmpDir:
            // Removing a file needs write permission on its folder, so the root alone becomes
            // writable, and just when deleting is allowed.
            st.st_mode = S_IFDIR | (options_.allowDelete && node.kind == Kind::Root ? 0755 : 0555);
            // A folder counts two links of its own plus one for each subfolder; the root has two
            // subfolders.
            st.st_nlink = node.kind == Kind::Root ? 4 : 2;
            st.st_mtime = st.st_ctime = st.st_atime = mounted_;
            return 0;
        case Kind::Picture:
            fillFile(st, entries_[node.index].picture.size, entries_[node.index].mtime);
            return 0;
        case Kind::Thumb:
            fillFile(st, made(node, key('t', node.index)), entries_[node.index].mtime);
            return 0;
        case Kind::Bmp:
            fillFile(st, madeSize(key('b', node.index), estimate(node.index)),
                     entries_[node.index].mtime);
            return 0;
        case Kind::Index:
            fillFile(st, made(node, "index"), mounted_);
            return 0;
        case Kind::Missing:
            break;
    }
    return -ENOENT;
}

// Queues a fresh listing if the last is older than options_.relist. The age test and the
// relisting_ flag share one lock, so folder reads arriving together queue a single job. The caller
// does not wait for it.
void CameraFolder::relistLater() {
    {
        qvthreads::MutexLock lock(mutex_);
        if (relisting_ || std::chrono::steady_clock::now() - listed_ < options_.relist) {
            return;
        }
        relisting_ = true;
    }
    camera_.postBackground([this](CameraConnection&) {
        relistNow();
        qvthreads::MutexLock lock(mutex_);
        relisting_ = false;
    });
}

// Runs on the camera thread, from queued jobs and from unlink's call. It renews the listing and
// drops the entries that no longer match a picture on the camera.
void CameraFolder::relistNow() {
    const bool renewed = !stopping_ && camera_.renew();
    {
        qvthreads::MutexLock lock(mutex_);
        // Noted even when the renewal failed, so the next attempt waits a full interval instead of
        // coming with the next folder read.
        listed_ = std::chrono::steady_clock::now();
    }
    if (!renewed) {
        return;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (camera_.current(i) == nullptr) {
            forgetPicture(i);  // deleted by another program
        }
    }
}

// Lists what the folder knows now; a relisting started here is not waited for. A silent camera is
// not asked to relist, but its known pictures are still shown. names is left untouched when the
// path is not a folder.
int CameraFolder::readdir(const std::string& path, std::vector<std::string>& names) {
    const Node node = find(path);
    if (node.kind == Kind::Root && !camera_.silent()) {
        relistLater();
    }
    if (node.kind != Kind::Root && node.kind != Kind::ThumbDir && node.kind != Kind::BmpDir) {
        return node.kind == Kind::Missing ? -ENOENT : -ENOTDIR;
    }
    names = {".", ".."};
    if (node.kind == Kind::Root) {
        names.insert(names.end(), {kThumbDir, kBmpDir, kIndex});
    }
    qvthreads::MutexLock lock(mutex_);
    for (const Entry& entry : entries_) {
        if (entry.gone) {
            continue;
        }
        if (node.kind == Kind::Root) {
            names.push_back(entry.file);
        } else {
            names.push_back(entry.stem + (node.kind == Kind::ThumbDir ? ".png" : ".bmp"));
        }
    }
    return 0;
}

// Opens for reading and hands out a handle. Pictures, thumbnails and the contact sheet are not
// fetched until the first read; a bitmap is made before this returns. No handle is registered on
// failure.
int CameraFolder::open(const std::string& path, int flags, std::uint64_t& handle, bool& direct,
                       bool& resized) {
    const Node node = find(path);
    resized = false;
    switch (node.kind) {
        case Kind::Missing:
            return -ENOENT;
        case Kind::Root:
        case Kind::ThumbDir:
        case Kind::BmpDir:
            return -EISDIR;
        default:
            break;
    }
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0) {
        return -EACCES;
    }
    auto file = std::make_shared<OpenFile>();
    file->node = node;
    switch (node.kind) {
        case Kind::Picture:
            file->key = key('p', node.index);
            file->expected = entries_[node.index].picture.size;
            direct = true;
            break;
        case Kind::Thumb:
            file->key = key('t', node.index);
            direct = true;
            break;
        case Kind::Bmp: {
            file->key = key('b', node.index);
            direct = true;
            // Made now, so that the size a program sees once it holds the
            // file (fstat, stat, reads to the end) is the bitmap's own; the
            // open file holds it even when it is too big to be cached.
            const bool known =
                madeSize(file->key, PictureFetch::kUnknownSize) != PictureFetch::kUnknownSize;
            // A silent camera does not stop a bitmap that the cache already holds from being
            // opened.
            if (stopping_ || (camera_.silent() && !cached(file->key))) {
                return -EIO;
            }
            file->fetch =
                cache_.attach(file->key, PictureFetch::kUnknownSize, starter(node, file->key));
            char probe = 0;
            const auto giveUp = [this] { return stopping_.load(); };
            // Past any end: answers once the bitmap is made or failed.
            file->fetch->read(PictureFetch::kUnknownSize - 1, 1, &probe, giveUp);
            if (!file->fetch->complete()) {
                // This file never reaches open_, so release will not detach it; it must happen
                // here.
                file->fetch->detach();
                return -EIO;
            }
            {
                // Recorded here too: the camera thread settles it only after
                // this reader may already ask for the size.
                qvthreads::MutexLock lock(mutex_);
                made_[file->key] = file->fetch->size();
            }
            // True when the size is new knowledge and differs from the one announced earlier. A
            // picture listed as 320 x 240 was announced with 230454 bytes; if it decodes to 640 x
            // 480, the bitmap has 921654.
            resized = !known && file->fetch->size() != estimate(node.index);
            break;
        }
        default:
            file->key = "index";
            direct = true;
            break;
    }
    qvthreads::MutexLock lock(mutex_);
    handle = nextHandle_++;
    open_.emplace(handle, std::move(file));
    return 0;
}

// Reads through the file's fetch, attaching to one first if there is none. Neither lock is held
// during the read itself, so other reads and a release of the same handle can proceed while it
// waits for bytes.
ssize_t CameraFolder::read(std::uint64_t handle, char* out, std::size_t size, std::uint64_t offset,
                           const Stop& stop) {
    // Held for the read, even if the file is released meanwhile.
    std::shared_ptr<OpenFile> file;
    {
        qvthreads::MutexLock lock(mutex_);
        const auto found = open_.find(handle);
        if (found == open_.end()) {
            return -EBADF;
        }
        file = found->second;
    }
    std::shared_ptr<PictureFetch> fetch;
    {
        // Two first reads on one handle would otherwise both attach, while the file keeps and
        // later detaches just one fetch.
        std::lock_guard lock(file->mutex);
        if (!file->fetch) {
            // A camera known silent fails what it would have to send at once.
            if (stopping_ || (camera_.silent() && !cached(file->key))) {
                return -EIO;
            }
            file->fetch = cache_.attach(file->key, file->expected, starter(file->node, file->key));
        }
        fetch = file->fetch;
    }
    const auto giveUp = [this, &stop] { return stopping_ || (stop && stop()); };
    const ssize_t result = fetch->read(offset, size, out, giveUp);
    if (result == -EINTR) {
        // The reader went: it no longer keeps the transfer going.
        std::lock_guard lock(file->mutex);
        // Another reader or release may already have dropped this fetch, or a later read replaced
        // it. The comparison keeps one attachment from being detached twice. With fetch empty, the
        // next read attaches anew.
        if (file->fetch == fetch) {
            file->fetch.reset();
            fetch->detach();
        }
    }
    return result;
}

// The handle is taken out of the table first, so later calls with it find nothing; then the file's
// attachment is given up. An unknown handle is ignored.
void CameraFolder::release(std::uint64_t handle) {
    std::shared_ptr<OpenFile> file;
    {
        qvthreads::MutexLock lock(mutex_);
        const auto found = open_.find(handle);
        if (found == open_.end()) {
            return;
        }
        file = std::move(found->second);
        open_.erase(found);
    }
    std::lock_guard lock(file->mutex);
    if (file->fetch) {
        file->fetch->detach();
        file->fetch.reset();
    }
}

// Returns the function that the cache runs to get a fetch filled. It posts a job to the camera
// thread and returns at once. Kind, index and key are captured by value because node and key may
// be gone when the job runs, and the shared pointer keeps the fetch alive until then.
PictureCache::Start CameraFolder::starter(const Node& node, const std::string& key) {
    const Kind kind = node.kind;
    const std::size_t index = node.index;
    return [this, kind, index, key](const std::shared_ptr<PictureFetch>& fetch) {
        camera_.post([this, kind, index, key, fetch](CameraConnection& camera) {
            bool made = false;
            HRESULT failed = S_OK;
            const Picture* now = kind == Kind::Index ? nullptr : camera_.current(index);
            if (kind != Kind::Index && now == nullptr) {
                // Handled below like a deletion reported by the driver.
                failed = WIA_ERROR_ITEM_DELETED;  // not on the camera since it came back
            } else if (!stopping_ && !fetch->cancelled()) {
                const Picture picture = now == nullptr ? Picture{} : *now;
                try {
                    if (kind == Kind::Picture) {
                        // Originals and bitmaps flow into the fetch through a sink as the driver
                        // delivers them; thumbnails and the contact sheet are built whole and
                        // appended in one go.
                        FetchSink sink(*fetch, stopping_);
                        camera.transfer(picture, TransferFormat::Jpeg, sink);
                    } else if (kind == Kind::Bmp) {
                        BmpMemorySink sink(*fetch, stopping_, picture.width, picture.height);
                        camera.transfer(picture, TransferFormat::Bmp, sink);
                        sink.finish();
                    } else if (kind == Kind::Thumb) {
                        makeThumbnail(camera, index, *fetch);
                    } else {
                        const std::string html = sheet(camera, *fetch);
                        fetch->append(0, reinterpret_cast<const std::uint8_t*>(html.data()),
                                      html.size());
                    }
                    made = true;
                } catch (const DriverFailure& error) {
                    failed = error.result();
                } catch (const std::exception&) {
                    made = false;
                }
            }
            if (failed == WIA_ERROR_ITEM_DELETED && kind != Kind::Index) {
                // Not the picture listed: another program deleted pictures.
                // A fresh listing tells which; the folder drops those.
                relistNow();
            } else if (FAILED(failed)) {
                // A stall is not an unplug: the camera is given moments to
                // fall quiet and asked again; one that answers none is
                // silent until it does, before this read fails, so that the
                // reads after it fail at once. The mount stays either way.
                camera_.failed(camera, failed);
            }
            // Reached after success, failure and a skipped job alike, because readers wait until
            // the fetch is finished. It comes before settle, which asks whether the fetch is
            // complete.
            fetch->finish(made);
            settle(key, fetch);
        });
    };
}

// Records the size of a completed made file, then tells the cache about the outcome, failures
// included. Originals (keys starting with 'p') are left out, as their size comes from the listing.
void CameraFolder::settle(const std::string& key, const std::shared_ptr<PictureFetch>& fetch) {
    if (fetch->complete() && key[0] != 'p') {
        qvthreads::MutexLock lock(mutex_);
        made_[key] = fetch->size();
    }
    cache_.settled(key, fetch);
}

// Gives the size of a made file, making it first if need be. Failure yields 0 and is not recorded,
// so a later call tries again. Callers must not hold mutex_: it is taken here, and the job waited
// for takes it too.
std::uint64_t CameraFolder::made(const Node& node, const std::string& key) {
    {
        qvthreads::MutexLock lock(mutex_);
        const auto found = made_.find(key);
        if (found != made_.end()) {
            return found->second;
        }
    }
    if (stopping_ || (camera_.silent() && !cached(key))) {
        return 0;
    }
    const std::shared_ptr<PictureFetch> fetch =
        cache_.attach(key, PictureFetch::kUnknownSize, starter(node, key));
    char probe = 0;
    const auto giveUp = [this] { return stopping_.load(); };
    // Past any end: answers once the file is made or failed.
    fetch->read(PictureFetch::kUnknownSize - 1, 1, &probe, giveUp);
    const std::uint64_t size = fetch->complete() ? fetch->size() : 0;
    // The attachment served to learn the size; whether the content stays is now up to the cache.
    fetch->detach();
    return size;
}

// Builds the contact sheet on the camera thread. The present pictures and known thumbnail sizes
// are copied under the lock, which is then released for the slow camera calls. Sizes not yet known
// are learnt by fetching the thumbnail.
std::string CameraFolder::sheet(CameraConnection& camera, const PictureFetch& fetch) {
    std::vector<std::size_t> present;
    std::map<std::size_t, std::pair<int, int>> known;
    {
        qvthreads::MutexLock lock(mutex_);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!entries_[i].gone) {
                present.push_back(i);
            }
        }
        known = thumbSizes_;
    }
    std::vector<SheetEntry> entries;
    for (const std::size_t i : present) {
        if (stopping_ || fetch.cancelled()) {
            // The jobs that call this catch it and finish the fetch as failed, so no partial page
            // is kept.
            throw std::runtime_error("the contact sheet is no longer wanted");
        }
        // Read without the lock: after construction, gone is the one field of an entry that
        // changes, and it was checked above.
        const Entry& entry = entries_[i];
        int width = 0;
        int height = 0;
        if (const auto found = known.find(i); found != known.end()) {
            width = found->second.first;
            height = found->second.second;
        } else {
            try {
                const Picture* now = camera_.current(i);
                if (now == nullptr) {
                    throw std::runtime_error("the picture is no longer on the camera");
                }
                const PixelRows rows = camera.thumbnail(*now);
                width = rows.width;
                height = rows.height;
            } catch (const std::exception&) {
                // Listed without its thumbnail's size.
            }
        }
        entries.push_back({std::string(kThumbDir) + "/" + entry.stem + ".png", width, height,
                           entry.picture.name, entry.picture.size, entry.picture.time.display(),
                           entry.picture.width, entry.picture.height, entry.file});
    }
    const std::string html = contactSheet("Pictures on " + camera.name(), entries);
    return html;
}

void CameraFolder::makeThumbnail(CameraConnection& camera, std::size_t index, PictureFetch& fetch) {
    const Picture* now = camera_.current(index);
    if (now == nullptr) {
        throw std::runtime_error("the picture is no longer on the camera");
    }
    const PixelRows rows = camera.thumbnail(*now);
    const std::vector<std::uint8_t> png = encodePng(rows);
    {
        qvthreads::MutexLock lock(mutex_);
        // Remembered for sheet, which then need not fetch this thumbnail again to learn its size.
        thumbSizes_[index] = {rows.width, rows.height};
    }
    fetch.append(0, png.data(), png.size());
}

// Queues background jobs that fill the cache ahead of use: one for each thumbnail, then the
// contact sheet, which can use the thumbnail sizes recorded by the jobs before it.
void CameraFolder::prepare() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        camera_.postBackground([this, i](CameraConnection& camera) {
            const std::string thumb = key('t', i);
            if (stopping_ || !present(i)) {
                return;
            }
            bool fresh = false;
            // The start function just notes that the fetch is new. This job is already on the
            // camera thread and fills the fetch itself, where starter would post another job. If
            // fresh stays false, the content exists or is someone else's to make.
            const auto fetch = cache_.attach(thumb, PictureFetch::kUnknownSize,
                                             [&fresh](const auto&) { fresh = true; });
            if (fresh) {
                bool made = false;
                try {
                    makeThumbnail(camera, i, *fetch);
                    made = true;
                } catch (const std::exception&) {
                    made = false;
                }
                fetch->finish(made);
                settle(thumb, fetch);
            }
            // Gives up this job's attachment whether or not it did the work.
            fetch->detach();
        });
    }
    camera_.postBackground([this](CameraConnection& camera) {
        if (stopping_) {
            return;
        }
        bool fresh = false;
        const auto fetch = cache_.attach("index", PictureFetch::kUnknownSize,
                                         [&fresh](const auto&) { fresh = true; });
        if (fresh) {
            bool made = false;
            try {
                const std::string html = sheet(camera, *fetch);
                fetch->append(0, reinterpret_cast<const std::uint8_t*>(html.data()), html.size());
                made = true;
            } catch (const std::exception&) {
                made = false;
            }
            fetch->finish(made);
            settle("index", fetch);
        }
        fetch->detach();
        // Every picture was just asked for its thumbnail: the listing is
        // as fresh as a new one.
        qvthreads::MutexLock lock(mutex_);
        listed_ = std::chrono::steady_clock::now();
    });
}

// Deletes an original from the camera; thumbnails, bitmaps and the contact sheet cannot be removed
// by themselves. Open files secure their content first, then the delete runs on the camera thread,
// and the entry is dropped after it has succeeded. The result is 0 or a negative errno.
int CameraFolder::unlink(const std::string& path) {
    const Node node = find(path);
    if (node.kind == Kind::Missing) {
        return -ENOENT;
    }
    if (node.kind != Kind::Picture) {
        return node.kind == Kind::Root || node.kind == Kind::ThumbDir || node.kind == Kind::BmpDir
                   ? -EISDIR
                   : -EACCES;
    }
    if (!options_.allowDelete) {
        return -EROFS;
    }
    // A program that has the picture open reads on, as on a file system:
    // its transfers are queued now, before the delete, and it holds them.
    std::vector<std::shared_ptr<OpenFile>> holders;
    {
        qvthreads::MutexLock lock(mutex_);
        for (const auto& [handle, file] : open_) {
            // The kinds are tested as well because the contact sheet's node carries index 0 too
            // and would pass for the first picture.
            if (file->node.index == node.index &&
                (file->node.kind == Kind::Picture || file->node.kind == Kind::Thumb ||
                 file->node.kind == Kind::Bmp)) {
                holders.push_back(file);
            }
        }
    }
    for (const std::shared_ptr<OpenFile>& file : holders) {
        // Taken after mutex_ was released, so the two locks are not nested. Files that already
        // have a fetch keep it.
        std::lock_guard lock(file->mutex);
        if (!file->fetch) {
            file->fetch = cache_.attach(file->key, file->expected, starter(file->node, file->key));
        }
    }
    if (camera_.silent()) {
        return -EIO;
    }
    const std::size_t index = node.index;
    int answer = 0;
    try {
        // Waits for the camera thread's answer. Transfers queued above come first, as jobs run in
        // order.
        answer = camera_.call([this, index](CameraConnection& camera) {
            const Picture* now = camera_.current(index);
            HRESULT result = now == nullptr ? WIA_ERROR_ITEM_DELETED : camera.remove(*now);
            if (result == WIA_ERROR_ITEM_DELETED) {
                // Not where it was listed: another program deleted pictures.
                // Found again by what it is, it is deleted where it is now.
                relistNow();
                now = camera_.current(index);
                if (now == nullptr) {
                    return -ENOENT;
                }
                // Goes through currentCamera() and not the reference passed in, since relistNow
                // has renewed the listing in between.
                result = camera_.currentCamera().remove(*now);
            }
            if (SUCCEEDED(result)) {
                return 0;
            }
            if (result == WIA_ERROR_ITEM_DELETED) {
                return -ENOENT;  // the camera no longer shows the picture listed
            }
            // A camera that still answers refused because the picture is protected.
            return camera_.currentCamera().answering() ? -EACCES : -EIO;
        });
    } catch (const std::exception&) {
        return -EIO;
    }
    if (answer != 0) {
        return answer;
    }
    forgetPicture(index);
    return 0;
}

// Marks a picture as gone and drops its cached content. Calls come from the camera thread and from
// unlink's caller, and the flag makes a second one do nothing. The entry itself stays, so the
// other indexes remain right and handles still open keep their attributes.
void CameraFolder::forgetPicture(std::size_t index) {
    {
        qvthreads::MutexLock lock(mutex_);
        if (entries_[index].gone) {
            return;
        }
        entries_[index].gone = true;
    }
    for (const char kind : {'p', 't', 'b'}) {
        cache_.forget(key(kind, index));
    }
    // The contact sheet is made again without the picture.
    cache_.forget("index");
    qvthreads::MutexLock lock(mutex_);
    // Without this, the attributes would go on giving the old page's size for the new one.
    made_.erase("index");
}

// Lets callers serve stored content while the camera is silent.
bool CameraFolder::cached(const std::string& key) const {
    return cache_.holds(key);
}

}  // namespace qvcam::mount
