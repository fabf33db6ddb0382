// A listing as the camera tool makes one (tree, then every picture's item
// properties: size, geometry, time stamp, format) of a camera whose every
// picture carries the largest thumbnail still decoded, against the same
// listing of a camera whose thumbnails are 16 × 16. Each listing runs in a
// process of its own and reports its peak resident memory; the ratio
// largest / small shows whether thumbnails cost a listing anything (target:
// at most 1.1). Then the thumbnails are read, as a contact sheet would, for
// the first pictures: what each one read costs, and the time of the worst
// thumbnail this program can build.
//
// bench_listing [pictures]   (default 2000; the camera accepts up to 65535)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "front/DriverClass.h"
#include "host/wiahost/WiaSession.h"
#include "platform/win32/NamedObjectSpace.h"
#include "sim/camera/CameraSimulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

void check(HRESULT hr, const char* what) {
    if (hr != S_OK) {
        char text[96];
        std::snprintf(text, sizeof text, "%s failed: 0x%08x", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A whole arithmetic-coded JPEG of width × height pixels in 106 bytes: its
// scan holds no data, which the decoder reads as zeros, so any size decodes
// and every picture of a large camera can carry one.
Bytes emptyArithmeticJpeg(unsigned width, unsigned height) {
    Bytes jpeg = {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};
    jpeg.insert(jpeg.end(), 64, 1);
    const Bytes frame = {0xff,
                         0xc9,
                         0x00,
                         0x11,
                         0x08,
                         static_cast<std::uint8_t>(height >> 8),
                         static_cast<std::uint8_t>(height),
                         static_cast<std::uint8_t>(width >> 8),
                         static_cast<std::uint8_t>(width),
                         0x03,
                         0x01,
                         0x11,
                         0x00,
                         0x02,
                         0x11,
                         0x00,
                         0x03,
                         0x11,
                         0x00};
    const Bytes scanThenEnd = {0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02,
                               0x00, 0x03, 0x00, 0x00, 0x3f, 0x00, 0xff, 0xd9};
    jpeg.insert(jpeg.end(), frame.begin(), frame.end());
    jpeg.insert(jpeg.end(), scanThenEnd.begin(), scanThenEnd.end());
    return jpeg;
}

// A camera with pictures pictures, each with thumbnail, served from a child
// process (so that its memory counts apart); killed with the returned pid.
pid_t serveCamera(const std::string& port, int pictures, const Bytes& thumbnail) {
    int ready[2];
    if (pipe(ready) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // Ended by SIGTERM, taken here so that the camera removes its socket.
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        qvsim::SimulatorOptions options;
        options.portName = port;
        const qvsim::Picture sample = qvsim::makeSamplePictures(1).front();
        for (int i = 0; i < pictures; ++i) {
            qvsim::Picture picture;
            picture.jpeg = Bytes(sample.jpeg.begin(), sample.jpeg.begin() + 64);
            picture.thumbnail = thumbnail;
            picture.date = "07/12/01 21:39";
            options.pictures.push_back(std::move(picture));
        }
        {
            qvsim::CameraSimulator camera(options);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1) {
                _exit(1);
            }
            int signal = 0;
            sigwait(&stop, &signal);
        }
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) {
        throw std::runtime_error("the camera did not start");
    }
    close(ready[0]);
    return child;
}

LONG readLong(wiahost::WiaSession& session, BYTE* item, PROPID id) {
    PROPVARIANT value{};
    session.readProperty(item, id, &value);
    const LONG result = value.vt == VT_I4 ? value.lVal : -1;
    PropVariantClear(&value);
    return result;
}

struct Listing {
    long baseKiB = 0;  // after the module is loaded, before the tree
    long peakKiB = 0;  // after every picture was listed
    double seconds = 0;
    long thumbnailsKiB = 0;  // after reading `read` thumbnails
    int read = 0;
    double worstThumbnailSeconds = 0;
};

// Lists the camera at port, then reads the first `thumbnails` thumbnails.
Listing list(const std::string& port, int pictures, int thumbnails) {
    Listing result;
    wiahost::WiaSession session;
    check(session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), "open");
    check(session.initialize(std::u16string(port.begin(), port.end())), "initialize");
    result.baseKiB = peakKiB();
    const auto start = Clock::now();
    check(session.initializeWia(u"device", u"0000\\Root"), "initializeWia");
    const auto& items = session.items();
    if (items.size() != static_cast<std::size_t>(pictures) + 1) {
        throw std::runtime_error("the tree lacks pictures");
    }
    for (std::size_t i = 1; i < items.size(); ++i) {
        check(session.initItemProperties(items[i].context), "initItemProperties");
        for (const PROPID id :
             {WIA_IPA_ITEM_SIZE, WIA_IPA_PIXELS_PER_LINE, WIA_IPA_NUMBER_OF_LINES}) {
            readLong(session, items[i].context, id);
        }
        for (const PROPID id : {WIA_IPA_ITEM_TIME, WIA_IPA_PREFERRED_FORMAT}) {
            PROPVARIANT value{};
            session.readProperty(items[i].context, id, &value);
            PropVariantClear(&value);
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peakKiB = peakKiB();
    for (int i = 1; i <= thumbnails && i < static_cast<int>(items.size()); ++i) {
        const auto before = Clock::now();
        PROPVARIANT value{};
        session.readProperty(items[static_cast<std::size_t>(i)].context, WIA_IPC_THUMBNAIL, &value);
        PropVariantClear(&value);
        const double took = std::chrono::duration<double>(Clock::now() - before).count();
        result.worstThumbnailSeconds = std::max(result.worstThumbnailSeconds, took);
        ++result.read;
    }
    result.thumbnailsKiB = peakKiB();
    session.close();
    return result;
}

// The listing in a child process of its own, its figures through a pipe.
Listing measure(const std::string& what, int pictures, const Bytes& thumbnail, int thumbnails) {
    static int round = 0;
    const std::string port =
        "qvlist" + std::to_string(getpid() % 10000) + "-" + std::to_string(++round);
    const pid_t camera = serveCamera(port, pictures, thumbnail);
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t lister = fork();
    if (lister == 0) {
        close(out[0]);
        Listing result;
        try {
            result = list("\\\\.\\" + port, pictures, thumbnails);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", what.c_str(), error.what());
            _exit(1);
        }
        if (write(out[1], &result, sizeof result) != sizeof result) {
            _exit(1);
        }
        _exit(0);
    }
    close(out[1]);
    Listing result;
    const bool got = read(out[0], &result, sizeof result) == sizeof result;
    close(out[0]);
    waitpid(lister, nullptr, 0);
    kill(camera, SIGTERM);
    waitpid(camera, nullptr, 0);
    if (!got) {
        throw std::runtime_error(what + ": the listing failed");
    }
    std::printf(
        "%s: %d pictures listed in %.1f s, peak %ld KiB (%ld KiB over the loaded module); "
        "%d thumbnails read: peak %ld KiB, slowest %.3f s\n",
        what.c_str(), pictures, result.seconds, result.peakKiB, result.peakKiB - result.baseKiB,
        result.read, result.thumbnailsKiB, result.worstThumbnailSeconds);
    std::fflush(stdout);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (pictures < 1 || pictures > 65535) {
        std::fprintf(stderr, "usage: bench_listing [pictures, 1..65535]\n");
        return 2;
    }
    const std::string space = "bench-listing-" + std::to_string(::getpid());
    ::setenv(win32::kObjectNamespaceVariable, space.c_str(), 1);
    try {
        const Listing small =
            measure("16 x 16 thumbnails", pictures, emptyArithmeticJpeg(16, 16), 20);
        const Listing largest =
            measure("2048 x 1536 thumbnails", pictures, emptyArithmeticJpeg(2048, 1536), 20);
        std::printf(
            "peak memory of the listing, largest / small thumbnails: %.3f (target <= 1.1)\n",
            static_cast<double>(largest.peakKiB) / static_cast<double>(small.peakKiB));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_listing: %s\n", error.what());
        return 1;
    }
    return 0;
}
