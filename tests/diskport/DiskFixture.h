// A disk image in a temporary directory and a host with QVDSKPD loaded into
// a fresh Windows 98 stand-in over it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/qvdisk/DiskHost.h"
#include "host/qvdisk/ScsiCommands.h"

namespace qvdisk::testing {

inline constexpr std::uint32_t kImageBlocks = 2048;  // 1 MiB
// Upper limit that the tests pass to their waits, so a lost completion fails a test instead of
// hanging it.
inline constexpr auto kWait = std::chrono::seconds(10);

// Owns a fresh directory with one sample image in it; the destructor removes the directory with
// everything that a test has put there.
class TempImage {
public:
    explicit TempImage(std::uint32_t blocks = kImageBlocks) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qvdisk-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer with a
        // terminating zero.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = name.data();
        path_ = (dir_ / "disk.img").string();
        sim::ScsiDisk::makeSampleImage(path_, blocks);
    }
    ~TempImage() {
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::string& path() const { return path_; }
    std::filesystem::path dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::string path_;
};

// Reads the image file directly: the disk's contents without the driver.
std::vector<UCHAR> readImage(const std::string& path, std::uint32_t lba, std::uint32_t blocks);

// Gives each test its own image and host. The constructor only creates the host; a test chooses
// itself how far to bring the driver up.
class DiskTest : public ::testing::Test {
protected:
    DiskTest() : host_(std::make_unique<DiskHost>(image_.path())) {}

    void bringUp() { host_->bringUp(); }
    DiskHost& host() { return *host_; }
    win98::Win98System& system() { return host_->system(); }
    win98::IoSupervisor& ios() { return host_->system().ios(); }
    win98::StorageDriver& storage() { return host_->system().storage(); }
    sim::ScsiDisk& disk() { return host_->disk(); }
    ScsiRequest& request() { return host_->request(); }
    bool quiet() { return system().waitQuiet(kWait); }

    // Must stay declared before host_: the host is built from this path, and members are destroyed
    // in reverse order, so the image file outlasts the host using it.
    TempImage image_;
    std::unique_ptr<DiskHost> host_;
};

}  // namespace qvdisk::testing
