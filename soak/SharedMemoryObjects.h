// The named objects of an object namespace as files in /dev/shm, looked at
// from outside: listing them opens none (an open would clear leftovers and
// hide them).
#pragma once

#include <string>
#include <vector>

namespace soak {

class SharedMemoryObjects {
public:
    // For the object namespace called space, as QVWIN32_OBJECT_NAMESPACE
    // names it; with subspaces also for every namespace whose name begins
    // with space. Reads and restores the environment: make it before other
    // threads run.
    explicit SharedMemoryObjects(const std::string& space, bool subspaces = false);

    // Names of the files of the namespace now.
    std::vector<std::string> list() const;
    // Removes them; the number removed.
    int removeAll() const;

private:
    std::string prefix_;  // file name prefix, e.g. "qvwin32@soak-12."
};

}  // namespace soak
