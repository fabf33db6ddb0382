// bench_camera, in the same run against the same simulated camera:
//  1. The item tree of 200 pictures built through the driver module
//     (drvInitializeWia through WiaSession) against the same walk done
//     directly on CameraProtocol: getStorageIDs, getObjectHandles, and
//     getObjectInfo per picture. drvInitializeWia also waits its fixed
//     500 ms pause; that is measured where it happens (this program's
//     Sleep stands in front of the platform's, see below), left out of the
//     ratio and reported beside it. The module lists right after that
//     pause, when the processors have idled (caches cold, clocks down), and
//     is markedly slower for it than straight after other work; so the walk
//     compared with it waits as long before it starts. Target: ratio >= 0.9.
//     The walk without a pause before it is reported beside.
//  2. getImage of a 4 MiB picture on PtpCamera against getObject of it on
//     CameraProtocol into a new block of its size, as getImage hands one
//     over. Target: ratio >= 0.95. getObject into one reused block is
//     reported beside. Beside the ratio, its bound: getImage first makes
//     sure the picture is still the one listed (the picture count and its
//     object information, two exchanges under one hold of the camera), and
//     the same exchanges before getObject, straight on the protocol, cost
//     that much whatever the module does; getObject against them is the
//     ratio the module could at best reach, getImage against them its own
//     cost.
// Each side runs once unmeasured first (allocations, the property tables,
// the simulator's first replies); the rounds measured alternate their order
// and are paired (see bench/BenchRun.h). The build and the machine's load
// average, at the start and at the end, are printed with the figures.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchRun.h"
#include "camera/PtpCamera.h"
#include "front/DriverClass.h"
#include "host/wiahost/WiaSession.h"
#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"
#include "platform/win32/windows.h"
#include "protocol/CameraHold.h"
#include "protocol/FramedCameraProtocol.h"
#include "protocol/ObjectInfo.h"
#include "protocol/ProgressSink.h"
#include "protocol/PtpCommErrors.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/camera/MiniDriverStub.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kPictures = 200;
constexpr std::size_t kLargePicture = 4u << 20;
constexpr int kTreeRounds = 40;    // even: as many rounds of each order
constexpr int kImageRounds = 100;  // even, as the tree's

// drvInitializeWia calls made here, to balance before the session closes.
int wiaStarts = 0;

// Time spent inside Sleep since the last reset, by any thread.
std::atomic<std::int64_t> sleptNanoseconds{0};

}  // namespace

// The driver module's calls of Sleep land here first (this program exports
// it, see CMakeLists.txt): the pause is timed, then the platform's Sleep runs.
void Sleep(DWORD milliseconds) {
    using Real = void (*)(DWORD);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_Z5Sleepj"));
    const auto start = Clock::now();
    real(milliseconds);
    sleptNanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

namespace {

// The walk of the tree build, straight on the protocol: seconds. After a
// pause, it starts as the module's listing does, after the same wait.
double protocolWalk(CameraProtocol& camera, bool afterPause) {
    if (afterPause) {
        Sleep(PtpCamera::kWiaInitializePause);
    }
    const auto start = Clock::now();
    std::vector<std::uint32_t> storages;
    camera.getStorageIDs(storages);
    std::size_t seen = 0;
    for (const std::uint32_t storage : storages) {
        std::vector<std::uint32_t> handles;
        camera.getObjectHandles(handles, storage, 0, 0);
        for (const std::uint32_t handle : handles) {
            ObjectInfo info;
            camera.getObjectInfo(info, handle);
            ++seen;
        }
    }
    const double seconds = Seconds(Clock::now() - start).count();
    if (seen != kPictures) {
        throw std::runtime_error("protocol walk saw the wrong number of pictures");
    }
    return seconds;
}

// The tree through the module, without its pause: seconds, and the pause.
// Only drvInitializeWia is timed, as the service calls it; the service's own
// bookkeeping around it (a context per item, the release of the tree) is not.
double moduleTree(wiahost::WiaSession& session, double& pause) {
    BYTE* rootContext = wiaservc::ItemContext::open(nullptr);
    BSTR id = SysAllocString(u"device");
    BSTR name = SysAllocString(u"0000\\Root");
    IWiaDrvItem* root = nullptr;
    IUnknown* inner = nullptr;
    LONG error = 0;
    sleptNanoseconds = 0;
    const auto start = Clock::now();
    const HRESULT hr = session.miniDriver()->drvInitializeWia(
        rootContext, 0, id, name, session.sti(), nullptr, &root, &inner, &error);
    const double seconds = Seconds(Clock::now() - start).count();
    pause = static_cast<double>(sleptNanoseconds.load()) / 1e9;
    std::size_t pictures = 0;
    if (auto* node = wiaservc::DrvItem::from(root)) {
        for (wiaservc::DrvItem* child : node->children()) {
            ++pictures;
            child->Release();
        }
        root->UnlinkItemTree(0);
        root->Release();
    }
    // Balanced at the end: the property tables stay, as with a service
    // that keeps the device initialised.
    ++wiaStarts;
    wiaservc::ItemContext::close(rootContext);
    SysFreeString(id);
    SysFreeString(name);
    if (hr != S_OK || pictures != kPictures) {
        throw std::runtime_error("module built the wrong tree");
    }
    return seconds - pause;
}

double imageRound(PtpCamera& camera, BYTE* context, const std::vector<std::uint8_t>& expected) {
    BYTE* data = nullptr;
    LONG size = 0;
    const auto start = Clock::now();
    const HRESULT hr = camera.getImage(context, &data, &size, nullptr);
    const double seconds = Seconds(Clock::now() - start).count();
    const bool same = hr == S_OK && static_cast<std::size_t>(size) == expected.size() &&
                      std::memcmp(data, expected.data(), expected.size()) == 0;
    LocalFree(data);
    if (!same) {
        throw std::runtime_error("getImage delivered wrong bytes");
    }
    return seconds;
}

// getObject into a block of the picture's size, as a caller that keeps the
// picture needs one (getImage hands such a block over); with reuse, into the
// same block every time.
double objectRound(CameraProtocol& camera, std::vector<std::uint8_t>& reused,
                   const std::vector<std::uint8_t>& expected, bool reuse) {
    const auto size = static_cast<std::uint32_t>(expected.size());
    const auto start = Clock::now();
    BYTE* block = reuse ? reused.data() : static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size));
    camera.getObject(1, block, size, nullptr);
    const double seconds = Seconds(Clock::now() - start).count();
    const bool same = std::memcmp(block, expected.data(), size) == 0;
    if (!reuse) {
        LocalFree(block);
    }
    if (!same) {
        throw std::runtime_error("getObject delivered wrong bytes");
    }
    return seconds;
}

class QuietSink : public ProgressSink {
public:
    void reportProgress(std::int32_t) override {}
};

// What getImage asks of the protocol, done straight on it: the identity
// check under one hold of the camera, then getObject into a new block.
// Seconds in all; check holds the seconds of the check alone.
double checkedObjectRound(CameraProtocol& camera, const std::vector<std::uint8_t>& expected,
                          double& check) {
    const auto size = static_cast<std::uint32_t>(expected.size());
    QuietSink sink;
    const auto start = Clock::now();
    const std::unique_ptr<CameraHold> hold = camera.holdCamera();
    const std::uint32_t count = camera.getNumObjects(1, 0, 0);
    ObjectInfo info;
    camera.getObjectInfo(info, 1);
    check = Seconds(Clock::now() - start).count();
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, info.objectCompressedSize));
    camera.getObject(1, block, info.objectCompressedSize, &sink);
    const double seconds = Seconds(Clock::now() - start).count();
    const bool same = count == kPictures && info.objectCompressedSize == size &&
                      std::memcmp(block, expected.data(), size) == 0;
    LocalFree(block);
    if (!same) {
        throw std::runtime_error("the checked getObject delivered wrong bytes");
    }
    return seconds;
}

}  // namespace

int main() {
    const std::string space = "bench-camera-" + std::to_string(::getpid());
    ::setenv(win32::kObjectNamespaceVariable, space.c_str(), 1);
    std::printf("build: %s\n", bench::buildDescription());
    std::printf("load average at start: %s\n", bench::loadAverage().c_str());

    std::vector<qvsim::Picture> pictures(kPictures);
    for (int i = 0; i < kPictures; ++i) {
        pictures[i].jpeg.assign(2000 + i, static_cast<std::uint8_t>(i));
        pictures[i].thumbnail.assign(64, 0xFF);
        pictures[i].date = "07/12/01 21:39 ";
    }
    pictures[0].jpeg.resize(kLargePicture);
    for (std::size_t i = 0; i < kLargePicture; ++i) {
        pictures[0].jpeg[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    }
    const std::vector<std::uint8_t> large = pictures[0].jpeg;
    qvsim::SimulatorOptions options;
    options.pictures = std::move(pictures);
    qvsim::CameraSimulator simulator(std::move(options));
    const std::string port = simulator.portName();
    const std::u16string widePort(port.begin(), port.end());

    try {
        FramedCameraProtocol protocol{WideString(port.c_str())};
        protocol.openSession();

        // 1. The tree.
        wiahost::WiaSession session;
        if (session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph) != S_OK ||
            session.initialize(widePort) != S_OK) {
            std::printf("cannot open the driver on the camera\n");
            return 1;
        }
        double pause = 0;
        moduleTree(session, pause);  // the first also makes the property tables
        protocolWalk(protocol, true);
        std::vector<double> moduleTimes, protocolTimes, warmTimes, pauses, treeRatios, overheads;
        std::vector<double> warmRatios;
        for (int round = 0; round < kTreeRounds; ++round) {
            double module = 0, direct = 0;
            if (round % 2 == 0) {
                module = moduleTree(session, pause);
                direct = protocolWalk(protocol, true);
            } else {
                direct = protocolWalk(protocol, true);
                module = moduleTree(session, pause);
            }
            warmTimes.push_back(protocolWalk(protocol, false));
            warmRatios.push_back(warmTimes.back() / module);
            moduleTimes.push_back(module);
            protocolTimes.push_back(direct);
            pauses.push_back(pause);
            treeRatios.push_back(direct / module);
            overheads.push_back((module - direct) / kPictures);
        }
        for (; wiaStarts > 0; --wiaStarts) {
            session.miniDriver()->drvUnInitializeWia(nullptr);
        }
        session.close();
        const double treeRatio = bench::median(bench::orderFree(treeRatios));

        // 2. One picture of 4 MiB.
        cameratest::MiniDriverStub miniDriver;
        PtpCamera camera;
        BSTR rootName = SysAllocString(u"0000\\Root");
        LONG error = 0;
        IWiaDrvItem* root = nullptr;
        if (camera.stiInitialize(nullptr, nullptr, nullptr, widePort.c_str()) != S_OK ||
            camera.wiaInitialize(&miniDriver, nullptr, rootName) != S_OK ||
            (root = camera.buildImageTree(nullptr, &error)) == nullptr) {
            std::printf("cannot build the camera's tree\n");
            return 1;
        }
        SysFreeString(rootName);
        std::vector<wiaservc::DrvItem*> children = wiaservc::DrvItem::from(root)->children();
        BYTE* first = wiaservc::ItemContext::open(children.at(0));
        std::vector<std::uint8_t> destination(kLargePicture);
        std::vector<double> imageTimes, objectTimes, reusedTimes, imageRatios;
        std::vector<double> checkedTimes, boundRatios, ownRatios;
        imageRound(camera, first, large);
        objectRound(protocol, destination, large, false);
        double check = 0;
        std::vector<double> checkTimes;
        checkedObjectRound(protocol, large, check);
        for (int round = 0; round < kImageRounds; ++round) {
            double image = 0, object = 0;
            if (round % 2 == 0) {
                image = imageRound(camera, first, large);
                object = objectRound(protocol, destination, large, false);
            } else {
                object = objectRound(protocol, destination, large, false);
                image = imageRound(camera, first, large);
            }
            imageTimes.push_back(image);
            objectTimes.push_back(object);
            imageRatios.push_back(object / image);
            reusedTimes.push_back(objectRound(protocol, destination, large, true));
            checkedTimes.push_back(checkedObjectRound(protocol, large, check));
            checkTimes.push_back(check);
            boundRatios.push_back(object / checkedTimes.back());
            ownRatios.push_back(checkedTimes.back() / image);
        }
        const double imageRatio = bench::median(bench::orderFree(imageRatios));
        wiaservc::ItemContext::close(first);
        for (wiaservc::DrvItem* child : children) {
            child->Release();
        }
        root->UnlinkItemTree(0);
        root->Release();

        std::printf("tree of %d pictures, best of %d rounds each after one unmeasured\n", kPictures,
                    kTreeRounds);
        std::printf("  walk straight after other work %8.2f ms\n",
                    bench::smallest(warmTimes) * 1e3);
        std::printf("  walk after the same pause      %8.2f ms\n",
                    bench::smallest(protocolTimes) * 1e3);
        std::printf("  through the module, no pause   %8.2f ms\n",
                    bench::smallest(moduleTimes) * 1e3);
        std::printf("  the module's own per picture   %8.2f us (median)\n",
                    bench::median(overheads) * 1e6);
        std::printf("  the pause beside (median)      %8.2f ms\n", bench::median(pauses) * 1e3);
        std::printf("  ratio (median of pairs)        %8.3f  (target >= 0.9) %s\n", treeRatio,
                    treeRatio >= 0.9 ? "met" : "NOT MET");
        std::printf("  the module first, second      %7.3f %7.3f  (medians of each order)\n",
                    bench::medianOfOrder(treeRatios, 0), bench::medianOfOrder(treeRatios, 1));
        std::printf("  against the walk without pause %8.3f  (median; beside the target)\n",
                    bench::median(warmRatios));
        std::printf("4 MiB picture, best of %d rounds each after one unmeasured\n", kImageRounds);
        std::printf("  getObject into a new block     %8.1f MB/s\n",
                    kLargePicture / 1e6 / bench::smallest(objectTimes));
        std::printf("  getObject into a reused block  %8.1f MB/s\n",
                    kLargePicture / 1e6 / bench::smallest(reusedTimes));
        std::printf("  getImage on PtpCamera          %8.1f MB/s\n",
                    kLargePicture / 1e6 / bench::smallest(imageTimes));
        std::printf(
            "  getObject after getImage's check %6.1f MB/s  (the picture count and its "
            "object information, under one hold)\n",
            kLargePicture / 1e6 / bench::smallest(checkedTimes));
        std::printf("  the check alone                %8.1f us (median)\n",
                    bench::median(checkTimes) * 1e6);
        std::printf("  ratio (median of pairs)        %8.3f  (target >= 0.95) %s\n", imageRatio,
                    imageRatio >= 0.95 ? "met" : "NOT MET");
        std::printf(
            "  bound beside it                %8.3f  (getObject against getObject after "
            "the check; median)\n",
            bench::median(boundRatios));
        std::printf("  getImage against the bound    %8.3f  (the module's own cost; median)\n",
                    bench::median(ownRatios));
        std::printf("load average at end: %s\n", bench::loadAverage().c_str());
        if (simulator.violations() != 0) {
            std::printf("simulator violations: %u\n", simulator.violations());
            return 1;
        }
        return treeRatio >= 0.9 && imageRatio >= 0.95 ? 0 : 3;
    } catch (_PTPCommErrors error) {
        std::printf("camera error %#x\n", static_cast<unsigned>(error));
        return 1;
    } catch (const std::exception& failure) {
        std::printf("%s\n", failure.what());
        return 1;
    }
}
