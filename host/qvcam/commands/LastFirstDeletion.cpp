/*
 * Sorts indexes instead of the pictures, so that each callback can name a picture by its place in
 * the caller's list while deletion runs by falling item number. A refusal leaves the loop running;
 * a lost camera ends it.
 */
#include "host/qvcam/commands/LastFirstDeletion.h"

#include <algorithm>
#include <numeric>

#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/os/Interruption.h"

namespace qvcam {

void deleteLastFirst(CameraConnection& camera, const std::vector<const Picture*>& pictures,
                     const DeletionSteps& steps) {
    std::vector<std::size_t> order(pictures.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Items 2, 5, 3 at indexes 0, 1, 2 give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return pictures[a]->item > pictures[b]->item;
    });
    for (std::size_t at = 0; at < order.size(); ++at) {
        interruption::check();
        const std::size_t index = order[at];
        const HRESULT result = camera.remove(*pictures[index]);
        if (SUCCEEDED(result)) {
            steps.deleted(index);
        } else if (result != WIA_ERROR_ITEM_DELETED && cameraGone(camera, result)) {
            // The picture that just failed is among those left: with four pictures and the loss at
            // 1, left holds three indexes and handled is 1.
            steps.gone(std::vector<std::size_t>(order.begin() + static_cast<std::ptrdiff_t>(at),
                                                order.end()),
                       at, result);
            return;
        } else {
            steps.refused(index, deleteFailureText(result));
        }
    }
}

}  // namespace qvcam
