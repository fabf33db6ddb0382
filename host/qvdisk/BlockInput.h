// The input of `qvdisk write`: a regular file of whole 512-byte blocks,
// checked before anything is written and read in request-sized pieces, so
// that neither a huge file nor an endless stream is held in memory.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/win98/types.h"

namespace qvdisk {

// What is wrong with an input, as one line for the user.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BlockInput {
public:
    // Throws InputError when the file cannot be opened, is not a regular file
    // (its size must be known first) or is not a whole number of blocks.
    explicit BlockInput(const std::string& path);
    ~BlockInput();
    BlockInput(const BlockInput&) = delete;
    BlockInput& operator=(const BlockInput&) = delete;

    std::uint64_t blocks() const { return blocks_; }
    // Fills out with the next bytes of the file; throws InputError when it
    // cannot be read or ends before out is full.
    void read(std::span<UCHAR> out);

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t blocks_ = 0;
    std::uint64_t offset_ = 0;
};

}  // namespace qvdisk
