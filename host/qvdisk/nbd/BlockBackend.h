// What an export serves: its shape and the block operations behind it. The
// operations answer 0 or an NBD error (kEperm, kEio, kEinval); they are
// called from several threads at once, with ranges already checked to lie
// on the export in whole blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace nbd {

struct Export {
    std::string name;
    std::string description;
    std::uint64_t size = 0;
    std::uint32_t blockSize = 512;  // the minimum: requests come in whole blocks
    std::uint32_t preferredBlockSize = 4096;
    bool readOnly = false;
};

// A thread running one body, joined when destroyed.
class Worker {
public:
    virtual ~Worker() = default;
};

class BlockBackend {
public:
    virtual ~BlockBackend() = default;
    // The threads that run requests; a backend may want them made its own way.
    virtual std::unique_ptr<Worker> startWorker(std::function<void()> body);
    virtual std::uint32_t read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // fua: the data is on stable storage before the answer.
    virtual std::uint32_t write(std::uint64_t offset, std::span<const std::uint8_t> in,
                                bool fua) = 0;
    virtual std::uint32_t flush() = 0;
};

// The transmission flags of an export.
std::uint16_t transmissionFlags(const Export& exported);

}  // namespace nbd
