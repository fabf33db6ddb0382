// Bulk download through FrameLink::receiveData over the socket backend,
// against the same bytes read from a plain Unix stream socket pair in
// 2048-byte reads with nothing else done. Prints both throughputs and the
// ratio (target: at least 0.9), and the throughput of the whole picture
// exchange (command and reply included) for reference.
//
// Beside the ratio, the bound the transport sets: the same 2048-byte pieces
// read with bare overlapped ReadFile calls on a handle opened as the
// transport opens its data handle (FILE_FLAG_OVERLAPPED, one event, each
// call ended with GetOverlappedResult), nothing else done. Every piece the
// link reads costs at least that call; where memory is fast, the call, not
// the copy, sets the pace, and the link cannot beat that bound. The link
// against the bound is its own cost. The synchronous ReadFile column reads
// on a handle without FILE_FLAG_OVERLAPPED, for comparison.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/BenchRun.h"
#include "platform/win32/windows.h"
#include "protocol/Crc16.h"
#include "protocol/FrameLink.h"
#include "protocol/KernelHandle.h"
#include "protocol/PtpCommErrors.h"
#include "sim/camera/CameraSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kPicture = 0xB4;
constexpr std::uint32_t kPiece = 2048;
constexpr int kRounds = 21;  // unless the first argument says how many

double megabytesPerSecond(std::size_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// The best round: other work on the machine only ever slows a round down,
// so the fastest one is the closest to what the code itself costs.
double best(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

class CountingSink : public ProgressSink {
public:
    void reportProgress(std::int32_t percent) override { last = percent; }
    std::int32_t last = 0;
};

// The baseline: a writer thread sends size bytes (in one go, as the
// simulator sends a transfer), the reader takes them in 2048-byte reads.
double baselineRound(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& sink) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        throw std::runtime_error("socketpair");
    }
    // The writer is up before the clock starts, as the simulator's is.
    std::atomic<bool> go{false};
    std::thread writer([&] {
        while (!go.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fds[1], bytes.data() + sent, bytes.size() - sent, 0);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
    });
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    std::size_t received = 0;
    while (received < bytes.size()) {
        const std::size_t want = std::min<std::size_t>(kPiece, bytes.size() - received);
        const ssize_t n = ::recv(fds[0], sink.data() + received, want, 0);
        if (n <= 0) {
            break;
        }
        received += static_cast<std::size_t>(n);
    }
    const auto elapsed = Clock::now() - start;
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    if (received != bytes.size()) {
        throw std::runtime_error("baseline short read");
    }
    return megabytesPerSecond(bytes.size(), elapsed);
}

struct LinkRound {
    double bulk;      // MB/s of receiveData alone
    double exchange;  // MB/s of the whole exchange: command, reply, bulk data
};

// One picture download as the command layer does it: the picture command,
// its reply, the bulk data with progress, the buffer cut back.
LinkRound linkRound(FrameLink& link, std::uint16_t handle, const std::vector<std::uint8_t>& bytes) {
    CountingSink progress;
    const auto start = Clock::now();
    PacketBuffer& buffer = link.buffer();
    buffer.setLength(3);
    buffer.put16(handle);
    link.send(kPicture);
    link.receive();
    const std::uint32_t size = buffer.get32();
    const auto bulkStart = Clock::now();
    link.receiveData(size, &progress);
    const auto end = Clock::now();
    if (size != bytes.size() || std::memcmp(buffer.data(), bytes.data(), size) != 0 ||
        progress.last != 100) {
        throw std::runtime_error("link delivered wrong bytes");
    }
    buffer.reserve(FrameLink::kWorkingSize);
    return {megabytesPerSecond(bytes.size(), end - bulkStart),
            megabytesPerSecond(bytes.size(), end - start)};
}

// The same exchange spoken by hand on a handle of its own, the bulk data
// then read with bare ReadFile calls of 2048 bytes: what the stand-in and the
// simulator cost without the link. Separates the link's own cost from theirs.
// One ReadFile or WriteFile; with an event, overlapped and ended with
// GetOverlappedResult, as the transport ends every call on its data handle.
class Caller {
public:
    Caller(HANDLE device, HANDLE event) : device_(device), event_(event) {}
    bool read(void* destination, DWORD size, DWORD& got) {
        if (event_ == nullptr) {
            return ReadFile(device_, destination, size, &got, nullptr) != FALSE;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        return finish(ReadFile(device_, destination, size, nullptr, &overlapped), overlapped, got);
    }
    bool write(const void* bytes, DWORD size) {
        DWORD put = 0;
        if (event_ == nullptr) {
            return WriteFile(device_, bytes, size, &put, nullptr) != FALSE;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        return finish(WriteFile(device_, bytes, size, nullptr, &overlapped), overlapped, put);
    }

private:
    bool finish(BOOL started, OVERLAPPED& overlapped, DWORD& moved) {
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        return GetOverlappedResult(device_, &overlapped, &moved, TRUE) != FALSE;
    }

    HANDLE device_;
    HANDLE event_;
};

double readFileRound(Caller device, std::uint16_t handle, const std::vector<std::uint8_t>& bytes,
                     std::vector<std::uint8_t>& sink) {
    auto nibbles = [](std::vector<std::uint8_t>& out, std::uint16_t value) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> shift) & 0x0F)));
        }
    };
    std::vector<std::uint8_t> frame = {0x02, kPicture, 0x84};
    nibbles(frame, handle);
    nibbles(frame, Crc16::compute(frame.data() + 1, frame.size() - 1));
    frame.push_back(0x03);
    std::uint8_t reply[600];
    DWORD got = 0;
    if (!device.write(frame.data(), static_cast<DWORD>(frame.size())) ||
        !device.read(reply, sizeof reply, got) || got != 1) {
        throw std::runtime_error("raw exchange failed");
    }
    DWORD received = 0;
    while (received == 0 || reply[received - 1] != 0x03) {
        if (!device.read(reply + received, sizeof reply - received, got)) {
            throw std::runtime_error("raw reply failed");
        }
        received += got;
    }
    const std::uint8_t ack = 0x06;
    device.write(&ack, 1);
    const auto start = Clock::now();
    std::size_t total = 0;
    while (total < bytes.size()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kPiece, bytes.size() - total));
        if (!device.read(sink.data() + total, want, got)) {
            throw std::runtime_error("raw bulk failed");
        }
        total += got;
    }
    const auto elapsed = Clock::now() - start;
    std::uint8_t trailing = 0;
    device.read(&trailing, 1, got);
    return megabytesPerSecond(bytes.size(), elapsed);
}

}  // namespace

int main(int argc, char** argv) {
    // Fewer rounds, for a run under callgrind.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRounds;
    const std::vector<std::size_t> sizes = {1u << 20, 8u << 20};
    std::vector<qvsim::Picture> pictures;
    for (const std::size_t size : sizes) {
        qvsim::Picture picture;
        picture.jpeg.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            picture.jpeg[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
        }
        picture.thumbnail.assign(64, 0xFF);
        picture.date = "07/12/01 21:39 ";
        pictures.push_back(std::move(picture));
    }
    qvsim::SimulatorOptions options;
    options.pictures = pictures;
    qvsim::CameraSimulator simulator(std::move(options));

    std::printf("build: %s\n", bench::buildDescription());
    std::printf("load average at start: %s\n", bench::loadAverage().c_str());
    bool met = true;
    try {
        FrameLink link{WideString(simulator.portName().c_str())};
        auto open = [&](DWORD flags) {
            KernelHandle handle(CreateFileA(simulator.portName().c_str(),
                                            GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM | flags, nullptr));
            if (!handle.valid()) {
                throw std::runtime_error("cannot open the simulator");
            }
            return handle;
        };
        const KernelHandle plain = open(0);
        const KernelHandle overlapped = open(FILE_FLAG_OVERLAPPED);
        const KernelHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!event.valid()) {
            throw std::runtime_error("cannot make an event");
        }
        const Caller synchronous(plain.get(), nullptr);
        const Caller transportLike(overlapped.get(), event.get());
        std::printf("best of %d rounds each, after one unmeasured\n", rounds);
        std::printf("%-8s %11s %10s %7s %12s %7s %9s %13s %14s\n", "object", "socket MB/s",
                    "link MB/s", "ratio", "bound MB/s", "bound", "of bound", "exchange MB/s",
                    "sync ReadFile");
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto& bytes = pictures[i].jpeg;
            const auto handle = static_cast<std::uint16_t>(i + 1);
            std::vector<std::uint8_t> scratch(bytes.size());
            std::vector<double> baseline;
            std::vector<double> bulk;
            std::vector<double> exchange;
            std::vector<double> bound;
            std::vector<double> readFile;
            baselineRound(bytes, scratch);  // warm-up
            linkRound(link, handle, bytes);
            readFileRound(transportLike, handle, bytes, scratch);
            readFileRound(synchronous, handle, bytes, scratch);
            for (int round = 0; round < rounds; ++round) {
                baseline.push_back(baselineRound(bytes, scratch));
                const LinkRound r = linkRound(link, handle, bytes);
                bulk.push_back(r.bulk);
                exchange.push_back(r.exchange);
                bound.push_back(readFileRound(transportLike, handle, bytes, scratch));
                readFile.push_back(readFileRound(synchronous, handle, bytes, scratch));
            }
            const double b = best(baseline);
            const double f = best(bulk);
            const double o = best(bound);
            std::printf("%4zu MiB %11.1f %10.1f %7.3f %12.1f %7.3f %9.3f %13.1f %14.1f\n",
                        bytes.size() >> 20, b, f, f / b, o, o / b, f / o, best(exchange),
                        best(readFile));
            met = met && f / b >= 0.9;
        }
    } catch (_PTPCommErrors error) {
        std::fprintf(stderr, "bench_link: camera error 0x%X\n", static_cast<unsigned>(error));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_link: %s\n", e.what());
        return 1;
    }
    if (simulator.violations() != 0) {
        std::fprintf(stderr, "bench_link: %u protocol violations\n", simulator.violations());
        return 1;
    }
    std::printf(
        "target ratio >= 0.9: %s (bound: the transport's overlapped ReadFile per 2048-byte "
        "piece against the socket; of bound: the link against it)\n",
        met ? "met" : "NOT met");
    std::printf("load average at end: %s\n", bench::loadAverage().c_str());
    return 0;
}
