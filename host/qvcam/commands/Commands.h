// The commands, each in a file of its own that gives it its options and help
// (define*), checks what it can before the camera is reached (prepare*), and
// runs against the camera, returning the exit code; a failure that ends the
// whole command is thrown as a ToolError. CommandTable.cpp lists them.
#pragma once

#include <vector>

#include "host/qvcam/CommandLine.h"
#include "host/qvcam/Console.h"
#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/camera/CameraConnection.h"
#include "host/qvcam/pictures/Report.h"

namespace CLI {
class App;
}

namespace qvcam {

void definePorts(CLI::App& command, Options& options);
// Needs no camera: lists those within reach.
int runPorts(const Options& options);

void defineList(CLI::App& command, Options& options);
void prepareList(const Options& options);
int runList(const Options& options, CameraConnection& camera);

void defineInfo(CLI::App& command, Options& options);
int runInfo(const Options& options, CameraConnection& camera);

void defineGet(CLI::App& command, Options& options);
void prepareGet(const Options& options);
int runGet(const Options& options, CameraConnection& camera);

void defineThumbs(CLI::App& command, Options& options);
void prepareThumbs(const Options& options);
int runThumbs(const Options& options, CameraConnection& camera);

void defineDelete(CLI::App& command, Options& options);
void prepareDelete(const Options& options);
int runDelete(const Options& options, CameraConnection& camera);

// The pictures a command works on: every picture when none are asked for,
// else those asked for in that order: item names (without letter case; an
// extension after the first "." is ignored), positions as `list` shows
// them ("3", "2-5,8") or shell patterns ("IMG0001*"); then those within
// --since and --until (pictures without a date never are). With describe,
// their properties are read. Unknown names, positions past the last picture
// and pictures whose properties cannot be read are reported and counted as
// failed. An empty camera with --all is told as "no pictures"; a selection
// that matches nothing else is a failure ("no pictures match").
std::vector<const Picture*> selectPictures(const Options& options, CameraConnection& camera,
                                           Report& report, bool describe);
// The selection's usage checks that need no camera.
void checkSelection(const Options& options);

// After a failed driver call in a batch: true when the camera itself went
// away (the driver says so, or once quiet the camera does not answer a cheap
// question), so that the batch stops once instead of failing every picture
// left after the driver's wait.
bool cameraGone(CameraConnection& camera, HRESULT result);
// Why a delete the camera still answered failed: "protected", or the
// pictures changed since they were listed.
std::string deleteFailureText(HRESULT result);
// "the camera went away after 11 of 20 pictures: it was unplugged (0x80210005)",
// or "...: it stopped answering (0x80004005)" for a camera still there but silent.
std::string goneLine(std::size_t handled, std::size_t count, HRESULT result);

}  // namespace qvcam
