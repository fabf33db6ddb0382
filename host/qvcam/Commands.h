// The commands. Each checks what it can before the camera is reached
// (prepare*), then runs against the camera and returns the exit code; a
// failure that ends the whole command is thrown as a ToolError.
#pragma once

#include <vector>

#include "host/qvcam/CameraConnection.h"
#include "host/qvcam/CommandLine.h"
#include "host/qvcam/Console.h"
#include "host/qvcam/Outcome.h"

namespace qvcam {

// Usage and output-folder checks that need no camera.
void prepareCommand(const Options& options);

// Needs no camera: lists those within reach.
int runPorts(const Options& options);
int runList(const Options& options, CameraConnection& camera);
int runInfo(const Options& options, CameraConnection& camera);
int runGet(const Options& options, CameraConnection& camera);
int runThumbs(const Options& options, CameraConnection& camera);
int runDelete(const Options& options, CameraConnection& camera);

// The pictures a command works on: every picture for --all, else those
// named (matched without letter case; an extension after the first "." is
// ignored). With describe, their properties are read. Unknown names and
// pictures whose properties cannot be read are reported and counted as
// failed.
std::vector<const Picture*> selectPictures(const Options& options, CameraConnection& camera,
                                           Console& console, Tally& tally, bool describe);

// After a failed driver call in a batch: true when the camera itself went
// away (the driver says so, or the camera no longer answers a cheap
// question), so that the batch stops once instead of failing every picture
// left after the driver's wait.
bool cameraGone(CameraConnection& camera, HRESULT result);
// "the camera went away after 11 of 20 pictures"
std::string goneLine(std::size_t handled, std::size_t count);

}  // namespace qvcam
