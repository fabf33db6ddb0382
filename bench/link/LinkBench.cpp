// Bulk download through FrameLink::receiveData over the socket backend,
// against the same bytes read from a plain Unix stream socket pair in
// 2048-byte reads with nothing else done. Prints both throughputs and the
// ratio (target: at least 0.9).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "protocol/FrameLink.h"
#include "protocol/PtpCommErrors.h"
#include "sim/camera/CameraSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kPicture = 0xB4;
constexpr std::uint32_t kPiece = 2048;
constexpr int kRounds = 7;

double megabytesPerSecond(std::size_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    const auto start = Clock::now();
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fds[1], bytes.data() + sent, bytes.size() - sent, 0);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
    });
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

// One picture download as the command layer does it: the picture command,
// its reply, the bulk data with progress, the buffer cut back.
double linkRound(FrameLink& link, std::uint16_t handle, const std::vector<std::uint8_t>& bytes) {
    CountingSink progress;
    const auto start = Clock::now();
    PacketBuffer& buffer = link.buffer();
    buffer.setLength(3);
    buffer.put16(handle);
    link.send(kPicture);
    link.receive();
    const std::uint32_t size = buffer.get32();
    link.receiveData(size, &progress);
    const auto elapsed = Clock::now() - start;
    if (size != bytes.size() || std::memcmp(buffer.data(), bytes.data(), size) != 0 ||
        progress.last != 100) {
        throw std::runtime_error("link delivered wrong bytes");
    }
    buffer.reserve(FrameLink::kWorkingSize);
    return megabytesPerSecond(bytes.size(), elapsed);
}

}  // namespace

int main() {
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

    bool met = true;
    try {
        FrameLink link{WideString(simulator.portName().c_str())};
        std::printf("%-8s %14s %14s %7s\n", "object", "socket MB/s", "link MB/s", "ratio");
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto& bytes = pictures[i].jpeg;
            std::vector<std::uint8_t> scratch(bytes.size());
            std::vector<double> baseline;
            std::vector<double> framed;
            baselineRound(bytes, scratch);  // warm-up
            linkRound(link, static_cast<std::uint16_t>(i + 1), bytes);
            for (int round = 0; round < kRounds; ++round) {
                baseline.push_back(baselineRound(bytes, scratch));
                framed.push_back(linkRound(link, static_cast<std::uint16_t>(i + 1), bytes));
            }
            const double b = median(baseline);
            const double f = median(framed);
            std::printf("%4zu MiB %14.1f %14.1f %7.3f\n", bytes.size() >> 20, b, f, f / b);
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
    std::printf("target ratio >= 0.9: %s\n", met ? "met" : "NOT met");
    return 0;
}
