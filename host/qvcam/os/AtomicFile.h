// A file that appears under its final name only when complete: it is written
// under a hidden temporary name beside the final one and renamed over it by
// commit(). Until then a failure, an exception or a signal removes it.
#pragma once

#include <cstdint>

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvcam {

class AtomicFile {
public:
    // Creates the temporary file (mode 0666 less the umask). Throws a
    // failure ToolError naming the final path.
    explicit AtomicFile(std::string finalPath);
    // Removes the temporary file unless committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& finalPath() const { return finalPath_; }
    const std::string& temporaryPath() const { return temporaryPath_; }

    // Each throws a failure ToolError when the bytes cannot all be written
    // (a full disk, a size limit).
    void append(const void* bytes, std::size_t size);
    void writeAt(const void* bytes, std::size_t size, std::uint64_t offset);
    // Sets the length (new bytes read as zeros).
    void resize(std::uint64_t size);

    // Gives the file its modification time (when given), closes it and
    // renames it to the final name. A file there is replaced when replace is
    // true; else it is left and false returned (the temporary file is then
    // removed). durable: the bytes and the new name are flushed to the disk
    // (fsync of the file and of its folder) before it returns.
    bool commit(std::optional<std::time_t> modified, bool replace = true, bool durable = false);
    // commit() under another name in the same folder. When replace is false
    // and something is at path, false is returned and the temporary file
    // stays, still this file's, for another name to be tried.
    bool commitAs(const std::string& path, std::optional<std::time_t> modified, bool replace,
                  bool durable);

private:
    void discard() noexcept;
    [[noreturn]] void fail(const char* what, int error);

    // What the operating system holds for the file: its descriptor, the
    // writer's lock on it and its entry in the signal cleanup.
    struct Platform;

    std::string finalPath_;
    std::string temporaryPath_;
    std::unique_ptr<Platform> os_;
    bool committed_ = false;
};

// Makes dir and its missing parents; returns those it made, outermost
// first. Throws a failure ToolError, having removed those it made.
std::vector<std::string> makeFolders(const std::string& dir);
// Removes those of folders (as makeFolders returns them) that are empty,
// innermost first.
void removeEmptyFolders(const std::vector<std::string>& folders) noexcept;
// Makes dir if missing and checks that files can be made in it, so that an
// unwritable folder is reported, by its name, before the camera is asked
// for anything.
void checkWritableFolder(const std::string& dir);
// The same check making nothing: of dir, or when dir is missing of the
// nearest folder above it that exists.
void checkFolderCanBeWritten(const std::string& dir);
// Flushes the file at path and its folder's entry to the disk. Throws a
// failure ToolError.
void syncToDisk(const std::string& path);
// The size of the file at path, or nullopt when there is no regular file.
std::optional<std::uint64_t> regularFileSize(const std::string& path);
// The folder part of path ("." when none).
std::string parentFolder(const std::string& path);

}  // namespace qvcam
