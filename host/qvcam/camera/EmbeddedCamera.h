// The camera simulator with its sample pictures, run inside qvcam when no
// port is given, so that the tool can be tried without a camera.
#pragma once

#include <memory>
#include <string>

namespace qvsim {
class CameraSimulator;
}

namespace qvcam {

class EmbeddedCamera {
public:
    // Throws a failure ToolError when the simulator cannot start.
    EmbeddedCamera();
    ~EmbeddedCamera();
    EmbeddedCamera(const EmbeddedCamera&) = delete;
    EmbeddedCamera& operator=(const EmbeddedCamera&) = delete;

    std::string portName() const;

private:
    std::unique_ptr<qvsim::CameraSimulator> simulator_;
};

}  // namespace qvcam
