// A second process for the camera lock tests: a protocol object of its own on
// the camera, as another application loading the driver would have.
//   download PORT ROUNDS   lists and downloads every picture ROUNDS times;
//                          prints "picture HANDLE SIZE HASH" once per
//                          picture, then "done"
//   hold PORT              registers, takes the camera lock, prints "locked"
//                          and waits to be killed
//   churn NAME ROUNDS      registers and unregisters NAME and "common" ROUNDS
//                          times, interleaved, then prints "done"
//   register NAME [lock]   registers NAME (no camera needed), with lock also
//                          takes its lock, prints "registered" and waits to
//                          be killed
//   stop PORT HANDLE HOW   starts picture HANDLE and stops at its first
//                          progress report: HOW cancel stops the transfer
//                          and prints "cancelled"; HOW hang prints
//                          "partway" and waits, inside the transfer, to be
//                          killed
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/CameraHandleRegistry.h"
#include "protocol/CameraLock.h"
#include "protocol/FramedCameraProtocol.h"
#include "protocol/PtpCommErrors.h"
#include "tests/protocol/PictureHash.h"

namespace {

using qvtest::fnv1a;

int download(const WideString& port, int rounds) {
    FramedCameraProtocol camera(port);
    camera.openSession();
    std::map<std::uint32_t, std::uint64_t> seen;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::uint32_t> storages;
        camera.getStorageIDs(storages);
        std::vector<std::uint32_t> handles;
        camera.getObjectHandles(handles, storages.at(0), 0, 0);
        for (const std::uint32_t handle : handles) {
            ObjectInfo info;
            camera.getObjectInfo(info, handle);
            std::vector<std::uint8_t> bytes(info.objectCompressedSize);
            camera.getObject(handle, bytes.data(), info.objectCompressedSize, nullptr);
            const std::uint64_t hash = fnv1a(bytes);
            const auto [at, added] = seen.emplace(handle, hash);
            if (added) {
                std::printf("picture %u %zu %016" PRIx64 "\n", handle, bytes.size(), hash);
            } else if (at->second != hash) {
                std::printf("changed %u\n", handle);
                return 1;
            }
        }
    }
    camera.closeSession();
    std::printf("done\n");
    return 0;
}

// Stops a transfer at its first report, by cancelling or by hanging there.
class StoppingSink : public ProgressSink {
public:
    explicit StoppingSink(bool hang) : hang_(hang) {}
    void reportProgress(std::int32_t /*percent*/) override {
        if (hang_) {
            std::printf("partway\n");
            std::fflush(stdout);
            for (;;) {
                ::pause();
            }
        }
        throw PTP_COMM_TRANSACTION_CANCELLED;
    }

private:
    bool hang_;
};

int stop(const WideString& port, std::uint32_t handle, bool hang) {
    FramedCameraProtocol camera(port);
    camera.openSession();
    ObjectInfo info;
    camera.getObjectInfo(info, handle);
    std::vector<std::uint8_t> bytes(info.objectCompressedSize);
    StoppingSink sink(hang);
    try {
        camera.getObject(handle, bytes.data(), info.objectCompressedSize, &sink);
    } catch (_PTPCommErrors error) {
        if (error != PTP_COMM_TRANSACTION_CANCELLED) {
            throw;
        }
        std::printf("cancelled\n");
        return 0;
    }
    std::printf("finished\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string command = argv[1];
    const WideString port(argv[2]);
    try {
        if (command == "download" && argc == 4) {
            return download(port, std::atoi(argv[3]));
        }
        if (command == "stop" && argc == 5) {
            return stop(port, static_cast<std::uint32_t>(std::atoi(argv[3])),
                        std::string(argv[4]) == "hang");
        }
        if (command == "churn" && argc == 4) {
            const WideString common("common");
            for (int round = std::atoi(argv[3]); round > 0; --round) {
                CameraHandleRegistry::registerCamera(port);
                CameraHandleRegistry::registerCamera(common);
                CameraHandleRegistry::unregisterCamera(port);
                CameraHandleRegistry::unregisterCamera(common);
            }
            std::printf("done\n");
            return 0;
        }
        if (command == "register") {
            CameraHandleRegistry::registerCamera(port);
            std::unique_ptr<CameraLock> lock;
            if (argc == 4 && std::string(argv[3]) == "lock") {
                lock = std::make_unique<CameraLock>(port);
            }
            std::printf("registered\n");
            std::fflush(stdout);
            for (;;) {
                ::pause();
            }
        }
        if (command == "hold") {
            FramedCameraProtocol camera(port);
            CameraLock lock(port);
            std::printf("locked\n");
            std::fflush(stdout);
            for (;;) {
                ::pause();
            }
        }
    } catch (_PTPCommErrors error) {
        std::printf("error %#x\n", static_cast<unsigned>(error));
        return 1;
    }
    return 2;
}
