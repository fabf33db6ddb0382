/*
 * Deletes the selected pictures and reports each outcome. The run selects the pictures, asks on a
 * terminal before deleting everything, then hands the list to deleteLastFirst, whose callbacks
 * turn positions in that list into report entries. The question waits on standard input and the
 * stop signal's descriptor together, so an interruption ends it.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/commands/LastFirstDeletion.h"
#include "host/qvcam/commands/SharedOptions.h"
#include "host/qvcam/os/Interruption.h"

namespace qvcam {

namespace {

// One line from standard input, given up as soon as a stop signal comes
// (a terminal in line mode holds the bytes until Enter). nullopt at the end
// of input.
std::optional<std::string> answerLine() {
    std::string line;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interruption::signalledFd(), POLLIN, 0}};
        // A negative signal descriptor leaves only standard input polled; the timeout of -1 waits
        // without limit.
        const int ready = ::poll(fds, fds[1].fd < 0 ? 1 : 2, -1);
        // Comes before the EINTR test, so a stop signal that cut poll short ends the question
        // instead of starting another wait.
        interruption::check();
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        char byte = 0;
        // One byte at a time, so nothing after the newline is taken from standard input.
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            // A last line without a newline still counts: "y" and then end of input gives "y",
            // while end of input at once gives nullopt.
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        }
        if (byte == '\n') {
            return line;
        }
        line += byte;
    }
}

// Asked on the terminal: true only for an answer that starts with y.
bool confirmed(std::size_t count, const std::string& port) {
    std::fprintf(stderr, "Delete all %zu pictures on the camera at %s? [y/N] ", count,
                 port.c_str());
    std::fflush(stderr);
    std::optional<std::string> answer;
    try {
        answer = answerLine();
    } catch (const Interrupted&) {
        std::fputc('\n', stderr);
        throw;
    }
    if (!answer) {
        std::fputc('\n', stderr);
        return false;
    }
    // Enter alone is a no; "y", "Yes" and "yellow" are all a yes.
    return !answer->empty() && ((*answer)[0] == 'y' || (*answer)[0] == 'Y');
}

}  // namespace

static int deletePictures(const Options& options, CameraConnection& camera, Report& report) {
    const std::vector<const Picture*> pictures = selectPictures(options, camera, report, false);
    // Without a terminal on standard input nothing is asked, so a script that selects all pictures
    // deletes them even without --yes.
    if (options.all && !options.yes && ::isatty(STDIN_FILENO) == 1 && !pictures.empty() &&
        !confirmed(pictures.size(), camera.port())) {
        report.remark("nothing deleted");  // a no is an answer, not a failure (as rm -i)
        report.finish();
        return kExitOk;
    }
    deleteLastFirst(
        camera, pictures,
        {[&](std::size_t i) {
             report.done({pictures[i]->name, "", 0, Result::Done, "deleted"},
                         "deleted " + pictures[i]->name);
         },
         [&](std::size_t i, const std::string& why) {
             // The reason is matched by its exact text, so "protected" must stay the same here and
             // where it is produced.
             report.failed(pictures[i]->name,
                           why == "protected" ? "protected, " + std::string(kLeftOnCamera) : why);
         },
         [&](const std::vector<std::size_t>& left, std::size_t handled, HRESULT result) {
             report.failedUnnamed(goneLine(handled, pictures.size(), result),
                                  static_cast<int>(left.size()));
         }});
    report.finish();
    return report.exitCode();
}

int runDelete(const Options& options, CameraConnection& camera) {
    Report report(options, "delete");
    return report.guard([&] { return deletePictures(options, camera, report); });
}

void defineDelete(CLI::App& remove, Options& options) {
    remove.description("deletes pictures; protected pictures are reported by name and left");
    addSelection(remove, options, "delete");
    remove.add_flag("-y,--yes", options.yes, "do not ask before deleting every picture");
    addDateBounds(remove, options);
    addResults(remove, options);
}

void prepareDelete(const Options& options) {
    checkSelection(options);
}

}  // namespace qvcam
