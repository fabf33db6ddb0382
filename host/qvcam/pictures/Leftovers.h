// Partial files of qvcam runs that were killed (kill -9, a power cut of the
// process) before they could remove them: ".<name>.qvcam-<pid>-<n>-<hex>.part"
// beside the file they were to become. A run removes those that no writer
// holds any more (PartialFileLock.h) in the folders it writes to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvcam {

// The process that wrote a partial file of this exact name form, or nullopt
// for any other name.
std::optional<std::int64_t> partialFileOwner(const std::string& name);

// Removes the regular files in dir whose names are partial files that no
// writer holds (never one at work, never a symbolic link; see
// removeAbandoned). Returns the paths removed.
std::vector<std::string> removeLeftovers(const std::string& dir);

}  // namespace qvcam
