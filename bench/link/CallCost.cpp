// The stand-in's cost per call, for a run under callgrind (instructions do
// not depend on the machine's load): a picture of the simulator read in
// 2048-byte pieces, as the transport reads bulk data, once with synchronous
// ReadFile on a plain handle and once with overlapped ReadFile and
// GetOverlappedResult on a handle opened as the transport opens its data
// handle; and the exchange's writes, overlapped. Each kind of call runs in a
// function of its own, so that
//   valgrind --tool=callgrind --toggle-collect='*synchronousPieces*' ...
// counts one kind alone (noipa: identical bodies are not folded into one);
// the program prints how many calls each made.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/win32/windows.h"
#include "protocol/Crc16.h"
#include "protocol/KernelHandle.h"
#include "sim/camera/CameraSimulator.h"

namespace {

constexpr std::uint8_t kPicture = 0xB4;
constexpr DWORD kPiece = 2048;
constexpr std::size_t kSize = 1u << 20;

struct Handles {
    HANDLE device;
    HANDLE event;  // nullptr: synchronous calls
};

bool finish(const Handles& h, BOOL started, OVERLAPPED& overlapped, DWORD& moved) {
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    return GetOverlappedResult(h.device, &overlapped, &moved, TRUE) != FALSE;
}

bool readOnce(const Handles& h, void* destination, DWORD size, DWORD& got) {
    if (h.event == nullptr) {
        return ReadFile(h.device, destination, size, &got, nullptr) != FALSE;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = h.event;
    return finish(h, ReadFile(h.device, destination, size, nullptr, &overlapped), overlapped, got);
}

[[gnu::noipa]] bool overlappedWrites(const Handles& h, const std::uint8_t* bytes, DWORD size) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = h.event;
    DWORD put = 0;
    return finish(h, WriteFile(h.device, bytes, size, nullptr, &overlapped), overlapped, put);
}

// The picture command, its answer and reply, the ACK: the bulk data follows.
void requestPicture(const Handles& h, std::uint16_t handle) {
    std::vector<std::uint8_t> frame = {0x02, kPicture, 0x84};
    auto nibbles = [&frame](std::uint16_t value) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            frame.push_back(static_cast<std::uint8_t>(0x80 | ((value >> shift) & 0x0F)));
        }
    };
    nibbles(handle);
    nibbles(Crc16::compute(frame.data() + 1, frame.size() - 1));
    frame.push_back(0x03);
    std::uint8_t reply[600];
    DWORD got = 0;
    const Handles writer{h.device, h.event};
    if (!overlappedWrites(writer, frame.data(), static_cast<DWORD>(frame.size())) ||
        !readOnce(h, reply, sizeof reply, got) || got != 1) {
        throw std::runtime_error("exchange failed");
    }
    DWORD received = 0;
    while (received == 0 || reply[received - 1] != 0x03) {
        if (!readOnce(h, reply + received, sizeof reply - received, got)) {
            throw std::runtime_error("reply failed");
        }
        received += got;
    }
    const std::uint8_t ack = 0x06;
    overlappedWrites(writer, &ack, 1);
}

// Reads the bulk data and its trailing byte; returns the calls made.
long readPieces(const Handles& h, std::vector<std::uint8_t>& sink) {
    long calls = 0;
    std::size_t total = 0;
    DWORD got = 0;
    while (total < kSize) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kPiece, kSize - total));
        if (!readOnce(h, sink.data() + total, want, got)) {
            throw std::runtime_error("bulk read failed");
        }
        total += got;
        ++calls;
    }
    std::uint8_t trailing = 0;
    readOnce(h, &trailing, 1, got);
    return calls + 1;
}

[[gnu::noipa]] long synchronousPieces(const Handles& h, std::vector<std::uint8_t>& sink) {
    return readPieces(h, sink);
}

[[gnu::noipa]] long overlappedPieces(const Handles& h, std::vector<std::uint8_t>& sink) {
    return readPieces(h, sink);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    qvsim::Picture picture;
    picture.jpeg.resize(kSize);
    for (std::size_t i = 0; i < kSize; ++i) {
        picture.jpeg[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    }
    picture.thumbnail.assign(64, 0xFF);
    picture.date = "07/12/01 21:39 ";
    qvsim::SimulatorOptions options;
    options.pictures = {picture};
    qvsim::CameraSimulator simulator(std::move(options));
    auto open = [&](DWORD flags) {
        KernelHandle handle(CreateFileA(simulator.portName().c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_SYSTEM | flags, nullptr));
        if (!handle.valid()) {
            throw std::runtime_error("cannot open the simulator");
        }
        return handle;
    };
    const KernelHandle plain = open(0);
    const KernelHandle overlapped = open(FILE_FLAG_OVERLAPPED);
    const KernelHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const Handles synchronous{plain.get(), nullptr};
    const Handles transportLike{overlapped.get(), event.get()};
    // The exchange is spoken overlapped on both: only the pieces differ.
    const Handles syncExchange{plain.get(), event.get()};
    std::vector<std::uint8_t> sink(kSize);
    long syncCalls = 0;
    long overlappedCalls = 0;
    for (int round = 0; round < rounds; ++round) {
        requestPicture(syncExchange, 1);
        syncCalls += synchronousPieces(synchronous, sink);
        requestPicture(transportLike, 1);
        overlappedCalls += overlappedPieces(transportLike, sink);
    }
    std::printf("synchronousPieces: %ld ReadFile calls\n", syncCalls);
    std::printf("overlappedPieces: %ld ReadFile + GetOverlappedResult calls\n", overlappedCalls);
    std::printf("overlappedWrites: %d WriteFile + GetOverlappedResult calls\n", rounds * 4);
    return simulator.violations() == 0 ? 0 : 1;
}
