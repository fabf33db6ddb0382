// A whole download as an application makes it: every picture of a camera
// paced at USB full speed (1,216,000 bytes per second), fetched through the
// driver module as JPEG by callback, after the application has browsed the
// item tree. The baseline is the wire time of the pictures' bytes; the
// ratio wire time / download time should be at least 0.9. The pause that
// comes before every file transfer is reported apart: one picture fetched
// by file transfer against the same by callback.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "front/DriverClass.h"
#include "host/wiahost/WiaSession.h"
#include "host/wiahost/WiaTransfer.h"
#include "platform/win32/NamedObjectSpace.h"
#include "sim/camera/CameraSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kWireBytesPerSecond = 1216000.0;
constexpr int kPictures = 6;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(HRESULT hr, const char* what) {
    if (hr != S_OK) {
        char text[96];
        std::snprintf(text, sizeof text, "%s failed: 0x%08x", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

// One picture as JPEG; its seconds.
double fetch(wiahost::WiaSession& session, BYTE* item, LONG tymed,
             const std::vector<std::uint8_t>& expected) {
    wiahost::AcquireOptions options;
    options.format = WiaImgFmt_JPEG;
    options.tymed = tymed;
    wiahost::AcquiredPicture picture;
    const auto start = Clock::now();
    check(wiahost::acquire(session, item, options, picture), "acquire");
    const double elapsed = seconds(start);
    if (picture.file != expected) {
        throw std::runtime_error("the picture differs from the camera's");
    }
    return elapsed;
}

}  // namespace

int main() {
    // A camera table of our own, apart from any test running alongside.
    const std::string space = "bench-download-" + std::to_string(::getpid());
    ::setenv(win32::kObjectNamespaceVariable, space.c_str(), 1);

    qvsim::SimulatorOptions options;
    options.pictures = qvsim::makeSamplePictures(kPictures);
    options.paceFullSpeed = true;
    qvsim::CameraSimulator camera(options);
    const std::string port = camera.portName();

    wiahost::WiaSession session;
    check(session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), "open");
    check(session.initialize(std::u16string(port.begin(), port.end())), "initialize");
    check(session.initializeWia(u"device", u"0000\\Root"), "initializeWia");
    const auto& items = session.items();
    for (size_t i = 1; i < items.size(); ++i) {
        check(session.initItemProperties(items[i].context), "initItemProperties");
    }
    if (items.size() != options.pictures.size() + 1) {
        throw std::runtime_error("the tree lacks pictures");
    }

    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (size_t i = 0; i < options.pictures.size(); ++i) {
        fetch(session, items[i + 1].context, TYMED_CALLBACK, options.pictures[i].jpeg);
        bytes += options.pictures[i].jpeg.size();
    }
    const double download = seconds(start);
    const double wire = static_cast<double>(bytes) / kWireBytesPerSecond;
    std::printf(
        "download of %d pictures, %zu bytes: %.3f s, wire time %.3f s, ratio %.3f "
        "(target >= 0.9)\n",
        kPictures, bytes, download, wire, wire / download);

    const double byCallback =
        fetch(session, items[1].context, TYMED_CALLBACK, options.pictures[0].jpeg);
    const double byFile = fetch(session, items[1].context, TYMED_FILE, options.pictures[0].jpeg);
    std::printf(
        "one picture of %zu bytes: callback %.3f s, file %.3f s: the file transfer's "
        "pause adds %.3f s\n",
        options.pictures[0].jpeg.size(), byCallback, byFile, byFile - byCallback);
    session.close();
    return 0;
}
