// Transfer sinks that write a picture into an AtomicFile: the camera's JPEG
// bytes as they come, or the driver's bitmap rows placed into a BMP file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/qvcam/PictureProgress.h"
#include "host/qvcam/camera/CameraConnection.h"
#include "host/qvcam/formats/BmpAssembly.h"
#include "host/qvcam/os/AtomicFile.h"

namespace qvcam {

class JpegFileSink : public TransferSink {
public:
    JpegFileSink(AtomicFile& file, PictureProgress& bar, std::uint64_t expected)
        : file_(file), bar_(bar), expected_(expected) {}
    void progress(int percent) override;
    void data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) override;
    // Throws a failure ToolError unless every byte came, in order.
    void finish() const;

private:
    AtomicFile& file_;
    PictureProgress& bar_;
    std::uint64_t expected_;
    std::uint64_t written_ = 0;
};

// The camera's JPEG bytes written as they come to a stream (get -o -).
class JpegStreamSink : public TransferSink {
public:
    JpegStreamSink(std::FILE* stream, PictureProgress& bar, std::uint64_t expected)
        : stream_(stream), bar_(bar), expected_(expected) {}
    void progress(int percent) override;
    void data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) override;
    // Throws a failure ToolError unless every byte came, in order, and went out.
    void finish() const;

private:
    std::FILE* stream_;
    PictureProgress& bar_;
    std::uint64_t expected_;
    std::uint64_t written_ = 0;
};

// The driver's bitmap (see BmpAssembly) written as a bottom-up BMP file.
class BmpFileSink : public TransferSink {
public:
    // width and height: the item's, used when the driver sends no header.
    BmpFileSink(AtomicFile& file, PictureProgress& bar, int width, int height)
        : file_(file), bar_(bar), assembly_(width, height) {}
    void progress(int percent) override;
    void data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) override;
    void finish();

private:
    void begin();

    AtomicFile& file_;
    PictureProgress& bar_;
    BmpAssembly assembly_;
};

// True when path holds a complete BMP file of width x height pixels (in
// either orientation: the driver's announced geometry may be turned).
bool completeBmpFile(const std::string& path, int width, int height);

}  // namespace qvcam
