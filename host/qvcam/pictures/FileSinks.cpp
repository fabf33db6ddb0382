/*
 * Takes a picture's bytes piece by piece from a transfer and puts them into a file or a stream.
 * The JPEG sinks accept only contiguous pieces and count them against the expected size, while the
 * bitmap sink has its assembly work out where each piece belongs. The caller must call finish
 * after the last piece, as only that notices a transfer that ended early.
 */
#include "host/qvcam/pictures/FileSinks.h"

#include <cstdio>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/os/Interruption.h"

namespace qvcam {

namespace {

// Builds the value from single bytes, so the host's byte order does not matter: 36 00 00 00 in hex
// gives 54. The casts come before the shifts because a byte would otherwise be shifted as a signed
// int.
std::uint32_t le32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

void JpegFileSink::progress(int percent) {
    interruption::check();
    bar_.update(percent);
}

void JpegFileSink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    interruption::check();
    // written_ is also the next offset due: after two pieces of 4096 bytes only 8192 is accepted,
    // so a gap and a repeat both fail.
    if (offset != written_) {
        throw failure("the driver's data came out of order");
    }
    // Tested before the append, so no byte beyond the expected size reaches the file.
    if (written_ + size > expected_) {
        throw failure("the driver sent more bytes than the picture has");
    }
    file_.append(bytes, size);
    written_ += size;
}

void JpegFileSink::finish() const {
    if (written_ != expected_) {
        throw failure("the picture came short: " + std::to_string(written_) + " of " +
                      std::to_string(expected_) + " bytes");
    }
}

void JpegStreamSink::progress(int percent) {
    interruption::check();
    bar_.update(percent);
}

void JpegStreamSink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    interruption::check();
    if (offset != written_) {
        throw failure("the driver's data came out of order");
    }
    if (written_ + size > expected_) {
        throw failure("the driver sent more bytes than the picture has");
    }
    if (std::fwrite(bytes, 1, size, stream_) != size) {
        throw failure("cannot write to standard output");
    }
    written_ += size;
}

void JpegStreamSink::finish() const {
    if (written_ != expected_) {
        throw failure("the picture came short: " + std::to_string(written_) + " of " +
                      std::to_string(expected_) + " bytes");
    }
    // fwrite may have left bytes in the stream's buffer, so a write error can first show here.
    if (std::fflush(stream_) != 0) {
        throw failure("cannot write to standard output");
    }
}

void BmpFileSink::progress(int percent) {
    interruption::check();
    bar_.update(percent);
}

void BmpFileSink::begin() {
    // The size and header are set before any row is placed, which lets rows be written at their
    // own positions in whatever order they come.
    const BmpLayout& layout = assembly_.start();
    const std::vector<std::uint8_t> header = layout.header();
    file_.resize(static_cast<off_t>(layout.fileSize()));  // the row padding reads as zeros
    file_.writeAt(header.data(), header.size(), 0);
}

void BmpFileSink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    interruption::check();
    // A true result ends the call: nothing of this piece is placed as pixels.
    if (assembly_.takeHeader(offset, bytes, size)) {
        return;
    }
    if (!assembly_.started()) {
        begin();
    }
    assembly_.place(offset, bytes, size,
                    [this](std::uint64_t at, const std::uint8_t* piece, std::size_t length) {
                        file_.writeAt(piece, length, at);
                    });
}

void BmpFileSink::finish() {
    // When no pixels came, the layout is started here, so the check below has a size to compare
    // with.
    if (!assembly_.started()) {
        begin();
    }
    if (assembly_.pixels() != assembly_.layout().pixelBytes()) {
        throw failure("the bitmap came short: " + std::to_string(assembly_.pixels()) + " of " +
                      std::to_string(assembly_.layout().pixelBytes()) + " bytes of rows");
    }
}

bool completeBmpFile(const std::string& path, int width, int height) {
    std::uint8_t header[54];
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    const auto size = regularFileSize(path);
    if (!read || !size || header[0] != 'B' || header[1] != 'M') {
        return false;
    }
    const auto w = static_cast<std::int32_t>(le32(header + 18));
    const auto h = static_cast<std::int32_t>(le32(header + 22));
    const bool sameGeometry = (w == width && h == height) || (w == height && h == width);
    // The order matters: a layout is computed only from a width and height that already matched.
    // The size must then agree three ways, in the header, on disk and by the geometry, so a
    // truncated file fails. For a 640 x 480 picture, 480 x 640 passes too, but a height stored as
    // -480 does not.
    return sameGeometry && le32(header + 2) == *size && BmpLayout(w, h).fileSize() == *size;
}

}  // namespace qvcam
