#include <strings.h>

#include "host/qvcam/Commands.h"
#include "host/qvcam/Interruption.h"
#include "host/qvcam/NamePattern.h"

namespace qvcam {

namespace {

bool sameName(const std::string& asked, const std::string& item) {
    const std::string stem = asked.substr(0, asked.find('.'));
    return !stem.empty() && strcasecmp(stem.c_str(), item.c_str()) == 0;
}

}  // namespace

std::vector<const Picture*> selectPictures(const Options& options, CameraConnection& camera,
                                           Console& console, Tally& tally, bool describe) {
    const std::vector<Picture>& pictures = camera.pictures();
    std::vector<const Picture*> chosen;
    const auto take = [&](const Picture& picture) {
        for (const Picture* already : chosen) {
            if (already == &picture) {
                return;  // named twice: handled once
            }
        }
        interruption::check();
        if (describe && !camera.describe(picture).problem.empty()) {
            console.problem(picture.name + ": " + picture.problem);
            ++tally.failed;
            return;
        }
        chosen.push_back(&picture);
    };
    if (options.all) {
        for (const Picture& picture : pictures) {
            take(picture);
        }
        return chosen;
    }
    for (const std::string& name : options.names) {
        const Picture* found = nullptr;
        for (const Picture& picture : pictures) {
            if (sameName(name, picture.name)) {
                found = &picture;
                break;
            }
        }
        if (found == nullptr) {
            console.problem("no picture named '" + safeComponent(name) + "' on the camera");
            ++tally.failed;
        } else {
            take(*found);
        }
    }
    return chosen;
}

}  // namespace qvcam
