/*
 * Builds the input pictures, works out what qvcam should make of them, and starts the simulator
 * and the program's launches against it. A test calls startCamera first, then launch or run, which
 * send the program to that simulator's port. pictures_ keeps the list last given to startCamera,
 * so checks can compare files with it even after the simulator has deleted some. The pixel readers
 * pass images through outside tools by way of a shell pipe and one PPM parser, and the summary
 * helpers divide standard error by one regular expression.
 */
#include "tests/host/qvcam/QvcamFixture.h"

#include <algorithm>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include "sim/camera/JpegTools.h"

namespace qvcamtest {

namespace {

// Runs a shell command and returns its standard output.
Bytes commandOutput(const std::string& command) {
    Bytes out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out.insert(out.end(), chunk, chunk + n);
    }
    // Output counts only when the command exits with status 0, so a tool that fails half way
    // yields nothing instead of a truncated image.
    return ::pclose(pipe) == 0 ? out : Bytes{};
}

// The pixels of a binary PPM (P6, maxval 255).
Bytes ppmPixels(const Bytes& ppm, int& width, int& height) {
    const std::string text(ppm.begin(), ppm.end());
    std::size_t at = 0;
    std::vector<long> fields;
    if (text.rfind("P6", 0) != 0) {
        return {};
    }
    at = 2;
    // Reads width, height and maxval in turn: "P6", 640 480, 255 gives the fields 640, 480 and
    // 255, with at left just behind the last digit.
    while (fields.size() < 3 && at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        fields.push_back(std::stol(text.substr(at, end - at)));
        at = end;
    }
    ++at;  // the one white-space byte before the samples
    if (fields.size() != 3 || fields[2] != 255) {
        return {};
    }
    width = static_cast<int>(fields[0]);
    height = static_cast<int>(fields[1]);
    return Bytes(ppm.begin() + static_cast<long>(at), ppm.end());
}

}  // namespace

const std::vector<qvsim::Picture>& samples() {
    // Built on the first call and shared by reference afterwards.
    static const std::vector<qvsim::Picture> pictures = qvsim::makeSamplePictures(4);
    return pictures;
}

qvsim::Picture noisePicture(std::size_t size, const std::string& date) {
    qvsim::Picture picture;
    // The size is the seed: equal sizes give equal bytes on every run, and tests that must tell
    // pictures apart give them different sizes.
    std::mt19937 random(static_cast<unsigned>(size));
    picture.jpeg.resize(size);
    for (auto& byte : picture.jpeg) {
        byte = static_cast<std::uint8_t>(random());
    }
    picture.thumbnail = samples()[0].thumbnail;
    // The date carries a trailing NUL of its own; isoDate reads fixed columns before it and so is
    // not affected.
    picture.date = date + '\0';
    return picture;
}

std::string itemName(std::size_t number) {
    char name[16];
    std::snprintf(name, sizeof name, "IMG%05zu", number);
    return name;
}

std::string isoDate(const std::string& cameraDate) {
    const int year = std::atoi(cameraDate.substr(6, 2).c_str());
    // Two-digit years above 75 belong to the 1900s, the rest to the 2000s: 76 becomes 1976, 75
    // becomes 2075. The camera sends no seconds, so they are 00.
    return (year > 75 ? "19" : "20") + cameraDate.substr(6, 2) + "-" + cameraDate.substr(0, 2) +
           "-" + cameraDate.substr(3, 2) + "T" + cameraDate.substr(9, 2) + ":" +
           cameraDate.substr(12, 2) + ":00";
}

std::time_t epochOf(const std::string& cameraDate) {
    const std::string iso = isoDate(cameraDate);
    std::tm fields{};
    fields.tm_year = std::atoi(iso.substr(0, 4).c_str()) - 1900;
    fields.tm_mon = std::atoi(iso.substr(5, 2).c_str()) - 1;
    fields.tm_mday = std::atoi(iso.substr(8, 2).c_str());
    fields.tm_hour = std::atoi(iso.substr(11, 2).c_str());
    fields.tm_min = std::atoi(iso.substr(14, 2).c_str());
    // timegm takes the fields as UTC, and EST5 lies five hours behind it: 21:39 there is 02:39 UTC
    // the next day, hence the addition.
    return ::timegm(&fields) + 5 * 3600;  // EST5
}

namespace {

// Must match a whole line. The count kept on the camera and the rate are optional, so a summary
// without them is still recognised.
const std::regex kSummary(
    R"((get|thumbs|delete): \d+ done, \d+ skipped, \d+ failed(, \d+ kept on the camera)?, \d+ bytes in \d+\.\d\d s( \(\d+\.\d kB/s\))?)");

// The lines of standard error that are not the summary, and the summary.
std::pair<std::string, std::string> splitSummary(const std::string& err) {
    std::string rest;
    std::string summary;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = err.find('\n', start);
        const std::string line = err.substr(start, end - start);
        if (std::regex_match(line, kSummary)) {
            // Should several lines match, the last one is returned and none of them reaches the
            // rest.
            summary = line;
        } else {
            rest += line + (end == std::string::npos ? "" : "\n");
        }
        start = end == std::string::npos ? err.size() : end + 1;
    }
    return {rest, summary};
}

}  // namespace

std::string withoutSummary(const std::string& err) {
    return splitSummary(err).first;
}

std::string summaryOf(const std::string& err) {
    return splitSummary(err).second;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    // A folder that was never created gives an empty list, so a test can expect no files without
    // creating it first.
    if (!fs::is_directory(dir)) {
        return names;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != ".qvcam-fetched") {  // get's record of its pictures
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes magickPixels(const fs::path& image, int& width, int& height) {
    // Eight bits per sample give the maxval of 255 that ppmPixels insists on.
    return ppmPixels(commandOutput("convert-im6.q16 " + quoted(image.string()) + " -depth 8 ppm:-"),
                     width, height);
}

Bytes djpegPixels(const Bytes& jpeg, int& width, int& height) {
    char name[] = "/tmp/qvcam-djpeg-XXXXXX";
    // mkstemp creates the file and fills in its unique name; the descriptor is not needed, because
    // writeFile opens the file by that name.
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    writeFile(name, jpeg);
    const Bytes pixels = ppmPixels(commandOutput(std::string("djpeg -ppm ") + name), width, height);
    ::unlink(name);
    return pixels;
}

void QvcamTest::SetUp() {
    char pattern[] = "/tmp/qvcam-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Process number and unique folder name together keep tests running at the same time out of
    // each other's named objects.
    namespace_ = "qvcamtest-" + std::to_string(::getpid()) + "-" + dir_.filename().string();
}

void QvcamTest::TearDown() {
    // The simulator stops before its test's folder goes.
    sim_.reset();
    fs::remove_all(dir_);
}

void QvcamTest::startCamera(std::vector<qvsim::Picture> pictures, bool paced) {
    // Copied before the list is moved into the options below.
    pictures_ = pictures;
    qvsim::SimulatorOptions options;
    options.pictures = std::move(pictures);
    options.paceFullSpeed = paced;
    sim_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
}

void QvcamTest::restartCamera(bool paced) {
    qvsim::SimulatorOptions options;
    // The port name has to be read while the old simulator still exists.
    options.portName = sim_->portName();
    // These are the pictures given at the start, so any deleted since are back after a restart.
    options.pictures = pictures_;
    options.paceFullSpeed = paced;
    // The old simulator must give up the port before the new one takes the same name.
    sim_.reset();
    sim_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
}

void QvcamTest::takePictures(const std::vector<qvsim::Picture>& taken) {
    // Taken from the running simulator, not from pictures_, so deletions stay in effect;
    // startCamera then makes the combined list the new pictures_.
    std::vector<qvsim::Picture> pictures = sim_->pictures();
    pictures.insert(pictures.end(), taken.begin(), taken.end());
    sim_.reset();
    startCamera(std::move(pictures));
}

Launch QvcamTest::launch(std::vector<std::string> arguments) const {
    Launch launch;
    const bool named =
        std::find(arguments.begin(), arguments.end(), "--port") != arguments.end() ||
        std::find(arguments.begin(), arguments.end(), "--simulator") != arguments.end();
    // ports and unmount reach no camera and take no camera option.
    const bool cameraless =
        !arguments.empty() && (arguments[0] == "ports" || arguments[0] == "unmount");
    // Nothing is added here, even while a simulator is running.
    if (cameraless) {
    } else if (sim_ != nullptr) {
        arguments.push_back("--port");
        arguments.push_back(sim_->portName());
    } else if (!named) {
        arguments.push_back("--simulator");  // the built-in camera
    }
    launch.arguments = std::move(arguments);
    launch.environment = {{"TZ", kZone}, {"QVWIN32_OBJECT_NAMESPACE", namespace_}};
    return launch;
}

}  // namespace qvcamtest
