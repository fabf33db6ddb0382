/*
 * Runs a camera simulator inside this process and gives its port name to whoever connects. The
 * constructor either leaves a running simulator or throws a ToolError, and the calling thread gets
 * its signal mask back both ways.
 */
#include "host/qvcam/EmbeddedCamera.h"

#include <signal.h>

#include <exception>

#include "host/qvcam/Outcome.h"
#include "sim/camera/CameraSimulator.h"

namespace qvcam {

EmbeddedCamera::EmbeddedCamera() {
    // The simulator's thread takes no stop signal: they are for the command.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t previous;
    // A new thread inherits its creator's signal mask, so the block has to be in place before the
    // simulator is built.
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    try {
        qvsim::SimulatorOptions options;
        options.pictures = qvsim::makeSamplePictures();
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
    } catch (const std::exception& error) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw failure(std::string("cannot start the camera simulator: ") + error.what());
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

EmbeddedCamera::~EmbeddedCamera() = default;

std::string EmbeddedCamera::portName() const {
    return simulator_->portName();
}

}  // namespace qvcam
