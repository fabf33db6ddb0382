/*
 * Finds partial files in one folder by their names and removes the ones whose writer is gone.
 * removeLeftovers reads the folder entry by entry, and partialFileOwner turns a name into a
 * process number or rejects it. Only names that parse reach removeAbandoned, whose answer decides
 * what is listed as removed. A folder that cannot be opened gives an empty list, not an error.
 */
#include "host/qvcam/pictures/Leftovers.h"

#include <dirent.h>

#include <climits>
#include <memory>

#include "host/qvcam/os/posix/PartialFileLock.h"

namespace qvcam {

namespace {

constexpr char kMark[] = ".qvcam-";
constexpr char kEnd[] = ".part";

bool allOf(const std::string& text, const char* set) {
    return !text.empty() && text.find_first_not_of(set) == std::string::npos;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<std::int64_t> partialFileOwner(const std::string& name) {
    const std::size_t endSize = sizeof kEnd - 1;
    if (name.size() < 2 + endSize || name.front() != '.' ||
        name.compare(name.size() - endSize, endSize, kEnd) != 0) {
        return std::nullopt;
    }
    const std::string body = name.substr(0, name.size() - endSize);
    // The last mark counts, since the picture's own name may hold the same text. In
    // ".a.qvcam-12-1-ff" it stands at 2, the lowest place allowed.
    const auto mark = body.rfind(kMark);
    if (mark == std::string::npos || mark < 2) {
        return std::nullopt;  // ".<name>" needs at least one byte of name
    }
    // <pid>-<counter>-<nanoseconds in hex>, as the writer prints them.
    const std::string fields = body.substr(mark + sizeof kMark - 1);
    const auto first = fields.find('-');
    const auto second = first == std::string::npos ? first : fields.find('-', first + 1);
    // A missing first dash leaves second at npos as well, so one test covers both. A third dash
    // would land in clock and fail the hex test below.
    if (second == std::string::npos) {
        return std::nullopt;
    }
    const std::string pid = fields.substr(0, first);
    const std::string counter = fields.substr(first + 1, second - first - 1);
    const std::string clock = fields.substr(second + 1);
    // Ten digits at most keep stoll from overflowing; 9999999999 still gets through and is stopped
    // by the INT_MAX test. Refusing a leading zero also rules out process 0.
    if (!allOf(pid, "0123456789") || pid[0] == '0' || pid.size() > 10 ||
        !allOf(counter, "0123456789") || !allOf(clock, "0123456789abcdef")) {
        return std::nullopt;
    }
    const long long value = std::stoll(pid);
    if (value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::vector<std::string> removeLeftovers(const std::string& dir) {
    std::vector<std::string> removed;
    const std::unique_ptr<DIR, DirCloser> folder(::opendir(dir.c_str()));
    if (folder == nullptr) {
        return removed;
    }
    // The descriptor belongs to folder, which closes it on return, so it must not be closed here.
    const int dirFd = ::dirfd(folder.get());
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        const std::optional<std::int64_t> owner = partialFileOwner(name);
        if (owner && removeAbandoned(dirFd, name, static_cast<pid_t>(*owner))) {
            removed.push_back(dir == "/" ? "/" + name : dir + "/" + name);
        }
    }
    return removed;
}

}  // namespace qvcam
