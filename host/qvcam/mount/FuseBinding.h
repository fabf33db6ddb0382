// The folder mounted through libfuse3: the kernel's requests handed to
// CameraFolder from several threads. SIGINT, SIGTERM and SIGHUP end the loop;
// the folder is then unmounted and every waiting read answered.
#pragma once

#include <functional>
#include <string>

#include "host/qvcam/mount/CameraFolder.h"

struct fuse;

namespace qvcam::mount {

class FuseMount {
public:
    // Mounts folder at dir (read-only unless deleting is allowed). Throws a
    // failure ToolError when it cannot.
    FuseMount(CameraFolder& folder, const std::string& dir, bool allowDelete);
    // Unmounts (lazily when a file is still open).
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Serves requests until unmounted or signalled.
    void serve();

private:
    ::fuse* fuse_ = nullptr;
    bool mounted_ = false;
    bool handlers_ = false;
    CameraFolder& folder_;
};

}  // namespace qvcam::mount
