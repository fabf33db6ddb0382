/*
 * Turns the names a command was given, or its all option, into pointers to pictures, in the order
 * asked. They point into the connection's own list and are valid only as long as the connection
 * is.
 */
#include <strings.h>

#include "host/qvcam/Commands.h"
#include "host/qvcam/Interruption.h"
#include "host/qvcam/NamePattern.h"

namespace qvcam {

namespace {

bool sameName(const std::string& asked, const std::string& item) {
    // Cuts at the first dot, so "0003.jpg" asks for the item "0003". A name such as ".jpg" leaves
    // an empty stem and matches nothing.
    const std::string stem = asked.substr(0, asked.find('.'));
    return !stem.empty() && strcasecmp(stem.c_str(), item.c_str()) == 0;
}

}  // namespace

std::vector<const Picture*> selectPictures(const Options& options, CameraConnection& camera,
                                           Console& console, Tally& tally, bool describe) {
    const std::vector<Picture>& pictures = camera.pictures();
    std::vector<const Picture*> chosen;
    const auto take = [&](std::size_t index) {
        const Picture& picture = pictures[index];
        for (const Picture* already : chosen) {
            if (already == &picture) {
                return;  // named twice: handled once
            }
        }
        interruption::check();
        // describe() fills in the same Picture that the reference names, so its problem can be
        // read from there afterwards.
        if (describe && !camera.describe(index).problem.empty()) {
            console.problem(picture.name + ": " + picture.problem);
            ++tally.failed;
            return;
        }
        chosen.push_back(&picture);
    };
    if (options.all) {
        for (std::size_t index = 0; index < pictures.size(); ++index) {
            take(index);
        }
        return chosen;
    }
    for (const std::string& name : options.names) {
        std::size_t found = 0;
        while (found < pictures.size() && !sameName(name, pictures[found].name)) {
            ++found;
        }
        if (found == pictures.size()) {
            console.problem("no picture named '" + safeComponent(name) + "' on the camera");
            ++tally.failed;
        } else {
            take(found);
        }
    }
    return chosen;
}

}  // namespace qvcam
