// The one way qvcam deletes pictures on the camera (delete, get --delete):
// from the last to the first. The camera numbers its pictures by place and
// moves later ones down when one goes, while the driver keeps each item's
// number from when the tree was built, so deleting the last first keeps
// every number still to be used valid. The driver deletes a picture only
// while it is still the one listed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/qvcam/camera/CameraConnection.h"

namespace qvcam {

// What became of each picture, by its index in the list given.
struct DeletionSteps {
    std::function<void(std::size_t index)> deleted;
    // why: "protected", or that the pictures changed since they were listed.
    std::function<void(std::size_t index, const std::string& why)> refused;
    // The camera went away: left holds the pictures not deleted from this one
    // on, in the order they were due; handled counts those before it.
    std::function<void(const std::vector<std::size_t>& left, std::size_t handled, HRESULT result)>
        gone;
};

void deleteLastFirst(CameraConnection& camera, const std::vector<const Picture*>& pictures,
                     const DeletionSteps& steps);

}  // namespace qvcam
