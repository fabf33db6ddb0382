#include "platform/win32/NamedObjectSpace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/win32/errors.h"

namespace win32 {

namespace {

constexpr std::uint32_t kMagic = 0x4F4E5751;  // "QWNO"
constexpr std::uint64_t kHeaderSize = 4096;   // the object's bytes start page-aligned
constexpr std::size_t kMaxSharedMemoryName = 250;
constexpr const char* kSharedMemoryDirectory = "/dev/shm";  // where shm_open keeps objects
constexpr int kAttempts = 1000;

struct Header {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint64_t size;
};

void escapeInto(std::string& out, const char* text, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '~';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
}

DWORD errorFromErrno(int code) {
    switch (code) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL:
            return ERROR_INVALID_NAME;
        case ENOMEM:
        case ENOSPC:
        case EFBIG:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_GEN_FAILURE;
    }
}

int lockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

bool isUnlinked(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) != 0 || status.st_nlink == 0;
}

bool readHeader(int fd, Header& header) {
    return ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           header.magic == kMagic;
}

// Makes the object afresh: zeroed bytes, the header, then the initializer.
DWORD initialise(int fd, NamedKind kind, std::uint64_t size,
                 const SharedSection::Initializer& initialize) {
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(kHeaderSize + size)) != 0) {
        return errorFromErrno(errno);
    }
    if (initialize) {
        void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kHeaderSize);
        if (data == MAP_FAILED) {
            return errorFromErrno(errno);
        }
        initialize(data);
        ::munmap(data, size);
    }
    // The magic goes in last: a creator killed half-way leaves no valid header.
    const Header header{kMagic, static_cast<std::uint32_t>(kind), size};
    if (::pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return errorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

// Removes the object at path when no process holds it. Taking it exclusively
// proves that, as for a last holder; an object unlinked meanwhile is left
// alone, as its name may already be another's.
void removeIfUnheld(const std::string& path) {
    const int fd = ::shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (lockFile(fd, LOCK_EX | LOCK_NB) == 0 && !isUnlinked(fd)) {
        ::shm_unlink(path.c_str());
    }
    ::close(fd);
}

// Removes the objects of the namespace of path (a shared memory name) that
// no process holds: those whose holders were all killed. path itself is the
// caller's.
void removeLeftovers(const std::string& path) {
    // "/qvwin32[@space]." : the namespace's escaped name holds no dot.
    const std::string prefix = path.substr(1, path.find('.'));
    DIR* directory = ::opendir(kSharedMemoryDirectory);
    if (directory == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            path.compare(1, std::string::npos, entry->d_name) != 0) {
            removeIfUnheld(std::string("/") + entry->d_name);
        }
    }
    ::closedir(directory);
}

// The sections this process holds, by shared memory name: a second handle to
// an object costs no system call, and the process holds one shared flock
// per object.
class SectionCache {
public:
    static SectionCache& instance() {
        static SectionCache* cache = new SectionCache;  // outlives every section
        return *cache;
    }
    std::shared_ptr<SharedSection> find(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = sections_.find(path);
        return found == sections_.end() ? nullptr : found->second.lock();
    }
    void add(const std::string& path, const std::shared_ptr<SharedSection>& section) {
        std::lock_guard<std::mutex> guard(mutex_);
        sections_[path] = section;
    }
    // Forgets path unless a newer section has taken its place.
    void removeExpired(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = sections_.find(path);
        if (found != sections_.end() && found->second.expired()) {
            sections_.erase(found);
        }
    }
    // One opening at a time per process, so two threads never both set up
    // a section for one object.
    std::mutex& openMutex() { return openMutex_; }

private:
    std::mutex mutex_;
    std::mutex openMutex_;
    std::unordered_map<std::string, std::weak_ptr<SharedSection>> sections_;
};

}  // namespace

std::string NamedObjectSpace::sharedMemoryName(const char* name, DWORD& error) {
    static constexpr char kGlobal[] = "Global\\";
    static constexpr char kLocal[] = "Local\\";
    char space = 'L';
    if (std::strncmp(name, kGlobal, sizeof kGlobal - 1) == 0) {
        space = 'G';
        name += sizeof kGlobal - 1;
    } else if (std::strncmp(name, kLocal, sizeof kLocal - 1) == 0) {
        name += sizeof kLocal - 1;
    }
    if (*name == '\0') {
        error = ERROR_INVALID_NAME;
        return {};
    }
    std::string result = "/qvwin32";
    if (const char* root = std::getenv(kObjectNamespaceVariable); root != nullptr && *root != 0) {
        result += '@';
        escapeInto(result, root, std::strlen(root));
    }
    result += '.';
    result += space;
    result += '.';
    escapeInto(result, name, std::strlen(name));
    if (result.size() > kMaxSharedMemoryName) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return {};
    }
    error = ERROR_SUCCESS;
    return result;
}

std::shared_ptr<SharedSection> SharedSection::open(const char* name, NamedKind kind, bool create,
                                                   mode_t mode, std::uint64_t size,
                                                   const Initializer& initialize, DWORD& error,
                                                   bool& existed) {
    existed = false;
    if (name == nullptr || *name == '\0') {
        if (!create) {
            error = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        const int fd = ::memfd_create("qvwin32-unnamed", MFD_CLOEXEC);
        if (fd < 0) {
            error = errorFromErrno(errno);
            return nullptr;
        }
        error = initialise(fd, kind, size, initialize);
        if (error != ERROR_SUCCESS) {
            ::close(fd);
            return nullptr;
        }
        return std::shared_ptr<SharedSection>(new SharedSection(fd, {}, kind, size));
    }

    std::string path = NamedObjectSpace::sharedMemoryName(name, error);
    if (path.empty()) {
        return nullptr;
    }
    SectionCache& cache = SectionCache::instance();
    std::shared_ptr<SharedSection> held;
    {
        std::lock_guard<std::mutex> opening(cache.openMutex());
        held = cache.find(path);
        if (held == nullptr) {
            auto section = openShared(path, kind, create, mode, size, initialize, error, existed);
            if (section != nullptr) {
                cache.add(path, section);
            }
            if (section != nullptr && !existed) {
                // A new object: the namespace is in use again, so whatever
                // killed processes left in it goes now instead of piling up.
                removeLeftovers(path);
            }
            return section;
        }
    }
    // Outside the lock: dropping held may end the section, which takes it.
    if (held->kind_ != kind) {
        error = ERROR_INVALID_HANDLE;  // the name belongs to an object of another kind
        return nullptr;
    }
    existed = true;
    error = ERROR_SUCCESS;
    return held;
}

std::shared_ptr<SharedSection> SharedSection::openShared(const std::string& path, NamedKind kind,
                                                         bool create, mode_t mode,
                                                         std::uint64_t size,
                                                         const Initializer& initialize,
                                                         DWORD& error, bool& existed) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), mode);
        if (fd < 0) {
            error = errorFromErrno(errno);
            return nullptr;
        }
        if (lockFile(fd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds this object: it is new, or left by holders that
            // are gone (killed ones included). Either way it starts afresh.
            if (isUnlinked(fd)) {
                ::close(fd);  // the last holder removed it meanwhile
                continue;
            }
            if (!create) {
                ::shm_unlink(path.c_str());
                ::close(fd);
                error = ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            // The mode whatever the umask; this may fail for a leftover of
            // another member of the group, made with the same rule.
            ::fchmod(fd, mode);
            error = initialise(fd, kind, size, initialize);
            // Downgrading a flock is atomic on Linux: no one can take the
            // object exclusively in between.
            if (error != ERROR_SUCCESS || lockFile(fd, LOCK_SH) != 0) {
                ::shm_unlink(path.c_str());
                ::close(fd);
                if (error == ERROR_SUCCESS) {
                    error = ERROR_GEN_FAILURE;
                }
                return nullptr;
            }
            error = ERROR_SUCCESS;
            return std::shared_ptr<SharedSection>(new SharedSection(fd, path, kind, size));
        }
        if (errno != EWOULDBLOCK || lockFile(fd, LOCK_SH) != 0) {
            error = errorFromErrno(errno);
            ::close(fd);
            return nullptr;
        }
        if (isUnlinked(fd)) {
            ::close(fd);
            continue;
        }
        Header header{};
        if (!readHeader(fd, header) || header.kind != static_cast<std::uint32_t>(kind)) {
            // The name belongs to an object of another kind.
            ::close(fd);
            error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        existed = true;
        error = ERROR_SUCCESS;
        return std::shared_ptr<SharedSection>(new SharedSection(fd, path, kind, header.size));
    }
    error = ERROR_GEN_FAILURE;
    return nullptr;
}

SharedSection::~SharedSection() {
    if (keep_) {
        return;
    }
    for (void* view : views_) {
        if (view != nullptr) {
            ::munmap(view, size_);
        }
    }
    if (!path_.empty()) {
        SectionCache& cache = SectionCache::instance();
        std::lock_guard<std::mutex> opening(cache.openMutex());
        // Taking the object exclusively succeeds only for its last holder.
        if (lockFile(fd_, LOCK_EX | LOCK_NB) == 0) {
            ::shm_unlink(path_.c_str());
        }
        ::close(fd_);
        cache.removeExpired(path_);
        return;
    }
    ::close(fd_);
}

void* SharedSection::sharedView(bool writable, DWORD& error) {
    std::lock_guard<std::mutex> guard(viewMutex_);
    void*& view = views_[writable ? 1 : 0];
    if (view == nullptr) {
        view = map(0, size_, writable, error);
    } else {
        error = ERROR_SUCCESS;
    }
    return view;
}

void* SharedSection::map(std::uint64_t offset, std::uint64_t length, bool writable,
                         DWORD& error) const {
    void* address = ::mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                           MAP_SHARED, fd_, static_cast<off_t>(kHeaderSize + offset));
    if (address == MAP_FAILED) {
        error = errorFromErrno(errno);
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return address;
}

void SharedSection::keepUntilExit() {
    keep_ = true;
}

}  // namespace win32
