// Named kernel objects shared between processes. Each object is a POSIX
// shared memory object: a header page (magic, kind, size) and the object's
// bytes after it. Every holder keeps a shared flock on it, so an exclusive
// flock tells its taker that no process holds the object any more, killed
// holders included: the last holder removes it, and whoever finds one left
// behind by crashed holders starts it afresh. Whoever creates an object also
// removes every object of its namespace that nobody holds, so that what
// killed processes leave does not pile up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/types.h"

inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

namespace win32 {

enum class NamedKind : std::uint32_t { Mapping = 1, Mutex = 2 };

// Environment variable that selects a private object namespace (like a
// separate login session): processes that set it to the same value share
// named objects with each other and with nobody else. Unset: the machine's.
inline constexpr const char* kObjectNamespaceVariable = "QVWIN32_OBJECT_NAMESPACE";

class NamedObjectSpace {
public:
    // The shared memory name for a Win32 object name ("Global\x", "Local\x"
    // or "x"), or an empty string with error set. Every byte outside
    // [A-Za-z0-9_-] is escaped, so no name can reach a path separator or
    // collide with another name.
    static std::string sharedMemoryName(const char* name, DWORD& error);
};

class SharedSection {
public:
    // Fills a freshly created object's bytes (already zeroed).
    using Initializer = std::function<void(void* data)>;

    // Opens the object called name (a Win32 name; nullptr or "" for an
    // unnamed object) of the given kind. With create, a missing object is
    // made with size bytes and file mode (see ObjectAccess.h) and passed to
    // initialize; existed then tells whether it was there before. Returns
    // nullptr with error set. All handles of one process to one object share
    // one section.
    static std::shared_ptr<SharedSection> open(const char* name, NamedKind kind, bool create,
                                               mode_t mode, std::uint64_t size,
                                               const Initializer& initialize, DWORD& error,
                                               bool& existed);
    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    std::uint64_t size() const { return size_; }
    // Maps length bytes of the object from offset, or returns nullptr with
    // error set. Unmap with ::munmap(address, length).
    void* map(std::uint64_t offset, std::uint64_t length, bool writable, DWORD& error) const;
    // The whole object mapped once for all its users in this process (one
    // view for reading, one for writing), or nullptr with error set. Mapping
    // and unmapping cost a TLB flush on every processor; sharing makes
    // repeated views of a held object free.
    void* sharedView(bool writable, DWORD& error);
    // Keeps the object held (and its shared view mapped) by this process
    // until it ends (see NamedMutex).
    void keepUntilExit();

private:
    static std::shared_ptr<SharedSection> openShared(const std::string& path, NamedKind kind,
                                                     bool create, mode_t mode, std::uint64_t size,
                                                     const Initializer& initialize, DWORD& error,
                                                     bool& existed);
    SharedSection(int fd, std::string path, NamedKind kind, std::uint64_t size)
        : fd_(fd), path_(std::move(path)), kind_(kind), size_(size) {}

    int fd_;
    std::string path_;  // empty for an unnamed object
    NamedKind kind_;
    std::uint64_t size_;
    std::atomic<bool> keep_{false};
    std::mutex viewMutex_;
    void* views_[2] = {nullptr, nullptr};  // read-only, writable
};

}  // namespace win32
