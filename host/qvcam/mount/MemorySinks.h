// Transfer sinks that hand a picture to a shared fetch: the camera's own bytes
// as they come, or the driver's bitmap rows made into a whole BMP file in
// memory (appended once complete, as its rows come top-down and the file
// stores them bottom-up).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/qvcam/camera/CameraConnection.h"
#include "host/qvcam/formats/BmpAssembly.h"
#include "host/qvcam/mount/PictureFetch.h"

namespace qvcam::mount {

class FetchSink : public TransferSink {
public:
    FetchSink(PictureFetch& fetch, const std::atomic<bool>& stopping)
        : fetch_(fetch), stopping_(stopping) {}
    void progress(int percent) override;
    void data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) override;

private:
    PictureFetch& fetch_;
    const std::atomic<bool>& stopping_;
};

class BmpMemorySink : public TransferSink {
public:
    // The largest bitmap made in memory.
    static constexpr std::uint64_t kLimit = 512ull << 20;

    BmpMemorySink(PictureFetch& fetch, const std::atomic<bool>& stopping, int width, int height)
        : fetch_(fetch), stopping_(stopping), assembly_(width, height) {}
    void progress(int percent) override;
    void data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) override;
    // Hands the complete file to the fetch; throws when rows are missing.
    void finish();

private:
    void check() const;
    void begin();

    PictureFetch& fetch_;
    const std::atomic<bool>& stopping_;
    BmpAssembly assembly_;
    std::vector<std::uint8_t> file_;
};

}  // namespace qvcam::mount
