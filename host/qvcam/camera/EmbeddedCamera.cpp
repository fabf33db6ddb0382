/*
 * Starts a camera simulator loaded with sample pictures and turns a standard exception thrown
 * while it starts into a tool failure; callers then reach it by its port name.
 */
#include "host/qvcam/camera/EmbeddedCamera.h"

#include <exception>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/os/Interruption.h"
#include "sim/camera/CameraSimulator.h"

namespace qvcam {

EmbeddedCamera::EmbeddedCamera() {
    // The simulator's thread takes no stop signal: they are for the command.
    const interruption::StopSignalsBlocked forTheSimulator;
    try {
        qvsim::SimulatorOptions options;
        options.pictures = qvsim::makeSamplePictures();
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
    } catch (const std::exception& error) {
        throw failure(std::string("cannot start the camera simulator: ") + error.what());
    }
}

// Defined here, where CameraSimulator is a complete type, as unique_ptr needs to delete it.
EmbeddedCamera::~EmbeddedCamera() = default;

std::string EmbeddedCamera::portName() const {
    return simulator_->portName();
}

}  // namespace qvcam
