// qvcam mount and qvcam unmount: the camera's pictures as a folder, served by
// a process of their own that holds one camera session for the mount's life.
#pragma once

#include "host/qvcam/CommandLine.h"

namespace CLI {
class App;
}

namespace qvcam::mount {

// Their options and help.
void defineMount(CLI::App& mount, Options& options);
void defineUnmount(CLI::App& unmount, Options& options);

// Returns once the folder is ready (exit code 0), or with 1 and one line on
// standard error when it cannot be mounted. Without --foreground the serving
// process goes on in the background.
int runMount(const Options& options);
// Unmounts through fusermount3; the serving process then ends by itself.
int runUnmount(const Options& options);

}  // namespace qvcam::mount
