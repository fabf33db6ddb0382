// A sample disk image for a run without -d: made in $TMPDIR (else /tmp),
// removed when the object goes.
#pragma once

#include <cstdint>
#include <string>

namespace qvdisk {

class SampleImage {
public:
    static constexpr std::uint32_t kBlocks = 16384;  // 8 MiB

    // Throws std::runtime_error when the file cannot be made.
    SampleImage();
    ~SampleImage();
    SampleImage(const SampleImage&) = delete;
    SampleImage& operator=(const SampleImage&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace qvdisk
