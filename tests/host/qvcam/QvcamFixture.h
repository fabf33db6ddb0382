// What the qvcam program tests share: a camera simulator the program reaches
// by its port, a scratch folder, a named-object namespace of the test's own,
// and the camera's expected view of each picture.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/camera/CameraSimulator.h"
#include "tests/host/qvcam/QvcamProcess.h"

namespace qvcamtest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The sample pictures of the simulator (real JPEGs), made once per process.
const std::vector<qvsim::Picture>& samples();

// A picture of size bytes of noise (passed through unchanged, never decoded)
// with a real thumbnail, taken at the given date text "MM/DD/YY hh:mm".
qvsim::Picture noisePicture(std::size_t size, const std::string& date = "07/12/01 21:39");

// The driver's view of simulator picture number i (from 1).
std::string itemName(std::size_t number);
// "2001-07-12T21:39:00" from the camera's "07/12/01 21:39".
std::string isoDate(const std::string& cameraDate);
// The date as seconds since the epoch in the zone the tests give qvcam.
std::time_t epochOf(const std::string& cameraDate);
inline constexpr char kZone[] = "EST5";  // no summer time: one fixed offset

// Standard error without the summary line get, thumbs and delete end with
// ("get: 2 done, 0 skipped, 1 failed, 2004 bytes in 0.01 s (...)").
std::string withoutSummary(const std::string& err);
// That summary line; empty when there is none.
std::string summaryOf(const std::string& err);

Bytes readFile(const fs::path& path);
void writeFile(const fs::path& path, const Bytes& bytes);
// The file names in dir, sorted; hidden ones included, but for the record
// get keeps of the pictures it brought (.qvcam-fetched).
std::vector<std::string> namesIn(const fs::path& dir);
// Raw RGB pixels of an image file through ImageMagick, and of a JPEG through
// djpeg; empty when the tool fails.
Bytes magickPixels(const fs::path& image, int& width, int& height);
Bytes djpegPixels(const Bytes& jpeg, int& width, int& height);

class QvcamTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void startCamera(std::vector<qvsim::Picture> pictures, bool paced = false);
    // The camera stopped and started again on the same port, as a restarted
    // simulator or a camera plugged again: every connection to it breaks.
    void restartCamera(bool paced = false);
    qvsim::CameraSimulator& camera() { return *sim_; }
    // New pictures taken: the camera, off and on again, holds those it had
    // (after deletions, in their places) and then these.
    void takePictures(const std::vector<qvsim::Picture>& taken);
    // A launch of qvcam against the simulator (--port added; --simulator
    // when no simulator was started and no camera is named) in the test's
    // zone and namespace.
    Launch launch(std::vector<std::string> arguments) const;
    Outcome run(std::vector<std::string> arguments) const { return runQvcam(launch(arguments)); }

    fs::path dir_;
    std::vector<qvsim::Picture> pictures_;

private:
    std::unique_ptr<qvsim::CameraSimulator> sim_;
    std::string namespace_;
};

}  // namespace qvcamtest
