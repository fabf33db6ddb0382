/*
 * Finds a namespace's shared memory objects by file name alone. The constructor derives the prefix
 * by asking the name layer for a probe name while the environment variable is switched for a
 * moment; listing and removal then work from that prefix.
 */
#include "soak/SharedMemoryObjects.h"

#include <dirent.h>
#include <sys/mman.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/win32/NamedObjectSpace.h"

namespace soak {

namespace {

constexpr const char* kDirectory = "/dev/shm";

}  // namespace

SharedMemoryObjects::SharedMemoryObjects(const std::string& space, bool subspaces) {
    // The name layer's own mapping of a name, so the prefix follows it.
    const char* previous = std::getenv(win32::kObjectNamespaceVariable);
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv(win32::kObjectNamespaceVariable, space.c_str(), 1);
    DWORD error = 0;
    const std::string name = win32::NamedObjectSpace::sharedMemoryName("Global\\probe", error);
    if (previous != nullptr) {
        ::setenv(win32::kObjectNamespaceVariable, kept.c_str(), 1);
    } else {
        ::unsetenv(win32::kObjectNamespaceVariable);
    }
    // For "/qvwin32@soak-12.x" the dot is at 16: substr(1, 16) keeps it, giving
    // "qvwin32@soak-12.". With subspaces 15 characters remain, so "qvwin32@soak-123." matches too.
    const auto dot = name.find('.');
    if (name.empty() || dot == std::string::npos) {
        throw std::runtime_error("no shared memory name for namespace " + space);
    }
    // Without the leading slash; the dot ends the namespace's part.
    prefix_ = name.substr(1, subspaces ? dot - 1 : dot);
}

std::vector<std::string> SharedMemoryObjects::list() const {
    std::vector<std::string> found;
    DIR* directory = ::opendir(kDirectory);
    if (directory == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix_.size(), prefix_) == 0) {
            found.push_back(name);
        }
    }
    ::closedir(directory);
    return found;
}

int SharedMemoryObjects::removeAll() const {
    int removed = 0;
    // list() has closed the directory before the first unlink, so removals cannot disturb the
    // scan.
    for (const std::string& name : list()) {
        removed += ::shm_unlink(("/" + name).c_str()) == 0 ? 1 : 0;
    }
    return removed;
}

}  // namespace soak
