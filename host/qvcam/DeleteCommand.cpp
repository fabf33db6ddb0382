#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "host/qvcam/Commands.h"
#include "host/qvcam/Interruption.h"

namespace qvcam {

namespace {

// Asked on the terminal: true only for an answer that starts with y.
bool confirmed(std::size_t count, const std::string& port) {
    std::fprintf(stderr, "Delete all %zu pictures on the camera at %s? [y/N] ", count,
                 port.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::fputc('\n', stderr);
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

int runDelete(const Options& options, CameraConnection& camera) {
    Console console(options.quiet);
    Tally tally;
    const std::vector<const Picture*> pictures =
        selectPictures(options, camera, console, tally, false);
    if (options.all && !options.yes && ::isatty(STDIN_FILENO) == 1 && !pictures.empty() &&
        !confirmed(pictures.size(), camera.port())) {
        throw failure("nothing deleted");
    }
    // The camera numbers its pictures by place and moves later ones down
    // when one goes, while the driver keeps each item's number from when the
    // tree was built: deleting from the last to the first keeps every
    // number still to be used valid.
    std::vector<const Picture*> order = pictures;
    std::sort(order.begin(), order.end(),
              [](const Picture* a, const Picture* b) { return a->item > b->item; });
    for (const Picture* picture : order) {
        interruption::check();
        if (camera.remove(*picture)) {
            console.note("deleted " + picture->name);
            ++tally.done;
            continue;
        }
        ++tally.failed;
        // The driver tells only that the camera refused: a camera that still
        // answers refused because the picture is protected.
        if (camera.answering()) {
            console.problem(picture->name + ": protected, left on the camera");
        } else {
            console.problem(picture->name + ": not deleted: the camera does not answer");
        }
    }
    return tally.exitCode();
}

}  // namespace qvcam
