/*
 * Passes what the driver delivers on to a PictureFetch. FetchSink appends each piece as it comes,
 * while BmpMemorySink builds the file in its own buffer and hands it over in finish, after the
 * last data call. Both throw once the mount is stopping or the fetch is cancelled.
 */
#include "host/qvcam/mount/MemorySinks.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "host/qvcam/ExitCodes.h"

namespace qvcam::mount {

void FetchSink::progress(int) {
    if (stopping_ || fetch_.cancelled()) {
        throw failure("the transfer is no longer wanted");
    }
}

void FetchSink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    // Only stopping is looked at here, as append itself throws for a cancelled fetch.
    if (stopping_) {
        throw failure("the folder is being unmounted");
    }
    fetch_.append(offset, bytes, size);
}

void BmpMemorySink::check() const {
    if (stopping_ || fetch_.cancelled()) {
        throw failure("the conversion is no longer wanted");
    }
}

void BmpMemorySink::progress(int) {
    check();
}

void BmpMemorySink::begin() {
    const BmpLayout& layout = assembly_.start();
    // Checked before the resize, so an oversized bitmap never claims its memory.
    if (layout.fileSize() > kLimit) {
        throw failure("the bitmap would be larger than a mount makes in memory");
    }
    file_ = layout.header();
    file_.resize(static_cast<std::size_t>(layout.fileSize()), 0);
}

void BmpMemorySink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    check();
    if (assembly_.takeHeader(offset, bytes, size)) {
        return;
    }
    if (!assembly_.started()) {
        begin();
    }
    assembly_.place(offset, bytes, size,
                    [this](std::uint64_t at, const std::uint8_t* piece, std::size_t length) {
                        std::memcpy(file_.data() + at, piece, length);
                    });
}

void BmpMemorySink::finish() {
    // Without any pixel data nothing has called begin yet, and the layout compared below would not
    // be there.
    if (!assembly_.started()) {
        begin();
    }
    if (assembly_.pixels() != assembly_.layout().pixelBytes()) {
        throw failure("the bitmap came short");
    }
    fetch_.adopt(std::move(file_));
}

}  // namespace qvcam::mount
