/*
 * Keeps the record of fetched pictures, on disk as text lines and in memory twice: the lines
 * themselves, searched for file names and repeats, and a count for each identity, which separates
 * new pictures from known ones. The constructor fills both from the file, and record adds to the
 * file first and then to both. Lookups use the memory, so lines that another run appends later are
 * not seen.
 */
#include "host/qvcam/pictures/FetchedState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/os/AtomicFile.h"

namespace qvcam {

namespace {

constexpr char kComment[] =
    "# qvcam: pictures fetched into this folder (size, capture date, item name, file)";

// A tab or line break inside a name would shift the fields or split the record, so each becomes a
// space.
std::string cleaned(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

FetchedState::FetchedState(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + "/" + kFileName) {
    std::ifstream in(path_);
    if (!in) {
        if (errno != ENOENT && regularFileSize(path_)) {
            throw failure(path_ + ": cannot read: " + std::strerror(errno));
        }
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The line is kept even when it lacks its second tab, but then it is not counted.
        lines_.push_back(line);
        const auto first = line.find('\t');
        const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second != std::string::npos) {
            // The text before the second tab has the very form identity builds, size, tab, date,
            // so the two must change together.
            ++counted_[line.substr(0, second)];
        }
    }
    if (in.bad()) {
        throw failure(path_ + ": cannot read");
    }
}

// Pictures of one size without a valid date share an identity, and only their count tells them
// apart.
std::string FetchedState::identity(std::uint64_t size, const CaptureTime& time) {
    return std::to_string(size) + "\t" + (time.valid() ? time.iso() : std::string("unknown"));
}

std::pair<std::vector<const Picture*>, std::vector<const Picture*>> FetchedState::split(
    const std::vector<const Picture*>& pictures) const {
    // The counts are used up on a copy, so each call starts afresh. With two recorded and three
    // pictures of that identity given, the first two bring the count to 0 and the third goes to
    // the new ones; the order of the input decides which.
    std::map<std::string, std::size_t> left = counted_;
    std::pair<std::vector<const Picture*>, std::vector<const Picture*>> parts;
    for (const Picture* picture : pictures) {
        const auto known = left.find(identity(picture->size, picture->time));
        if (known != left.end() && known->second > 0) {
            --known->second;
            parts.second.push_back(picture);
        } else {
            parts.first.push_back(picture);
        }
    }
    return parts;
}

std::vector<const Picture*> FetchedState::unfetched(
    const std::vector<const Picture*>& pictures) const {
    return split(pictures).first;
}

std::vector<const Picture*> FetchedState::accounted(
    const std::vector<const Picture*>& pictures) const {
    return split(pictures).second;
}

std::vector<std::string> FetchedState::filesOf(const Picture& picture) const {
    // The closing tab makes the date match as a whole field.
    const std::string key = identity(picture.size, picture.time) + "\t";
    std::vector<std::string> files;
    const auto add = [&files](const std::string& path) {
        if (std::find(files.begin(), files.end(), path) == files.end() && regularFileSize(path)) {
            files.push_back(path);
        }
    };
    for (const std::string& line : lines_) {
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        const auto last = line.rfind('\t');
        // With size, date and name alone, the last tab is the one that ends the key, at key.size()
        // - 1.
        if (last < key.size()) {
            continue;  // no file field
        }
        const std::string file = line.substr(last + 1);
        if (file.empty()) {
            continue;
        }
        add(file);
        const auto slash = file.rfind('/');
        // A relative path holds only from the directory its run started in. For "out/a.jpg" the
        // name a.jpg is therefore also tried in this folder; add drops a path already listed.
        if (file[0] != '/' && slash != std::string::npos) {
            add(folder_ + "/" + file.substr(slash + 1));
        }
    }
    return files;
}

void FetchedState::record(const Picture& picture, const std::string& file, bool durable) {
    const std::string key = identity(picture.size, picture.time);
    const std::string line = key + "\t" + cleaned(picture.name) + "\t" + cleaned(file);
    // The item name is left out of the comparison, so a picture that was renumbered but lies in
    // the same file is still a repeat. The length test below keeps the subtraction from wrapping.
    const std::string tail = "\t" + cleaned(file);
    for (const std::string& known : lines_) {
        // The same picture in the same file again (a repeated get): once.
        if (known.rfind(key + "\t", 0) == 0 && known.size() >= tail.size() &&
            known.compare(known.size() - tail.size(), tail.size(), tail) == 0) {
            return;
        }
    }
    // Written before the memory is changed: when append throws, the picture does not count as
    // recorded.
    append(line, durable);
    lines_.push_back(line);
    ++counted_[key];
}

void FetchedState::append(const std::string& line, bool durable) const {
    // O_APPEND puts the write at the file's end even if another run has added lines since; reading
    // is needed for the look at the last byte.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw failure(path_ + ": cannot write: " + std::strerror(errno));
    }
    struct stat info {};
    const bool fresh = ::fstat(fd, &info) == 0 && info.st_size == 0;
    // One write per line: lines of runs into the same folder never mix, and
    // a run killed mid-write leaves at most a torn last line, which a later
    // read passes over.
    char last = '\n';
    // If the last line has no line break, the new text begins with one, or the new record would be
    // joined to the torn one.
    if (!fresh && ::pread(fd, &last, 1, info.st_size - 1) != 1) {
        last = '\n';
    }
    const std::string text = (fresh ? std::string(kComment) + "\n" : std::string()) +
                             (last != '\n' ? "\n" : "") + line + "\n";
    const ssize_t written = ::write(fd, text.data(), text.size());
    // Saved at once, since fsync and close may change errno.
    const int error = errno;
    const bool synced = !durable || ::fsync(fd) == 0;
    ::close(fd);
    // A short write sets no errno, so it is reported as a full disk.
    if (written != static_cast<ssize_t>(text.size()) || !synced) {
        throw failure(path_ + ": cannot write: " +
                      std::strerror(written < 0 ? error : (synced ? ENOSPC : errno)));
    }
    if (durable && fresh) {
        syncToDisk(path_);
    }
}

}  // namespace qvcam
