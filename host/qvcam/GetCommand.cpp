/*
 * Downloads the selected pictures one by one into files named from the pattern. All target paths
 * are worked out before the first transfer, so a wrong format or a name clash ends the command
 * with no picture fetched. Each picture then goes through folder preparation, the skip test and
 * fetch(), which receives it into a temporary file and commits that to the final name. A ToolError
 * there costs one picture and is tallied, a camera that went away ends the batch, and an
 * Interrupted passes both handlers and leaves the command.
 */
#include <map>
#include <set>

#include "host/qvcam/AtomicFile.h"
#include "host/qvcam/Commands.h"
#include "host/qvcam/ExistingFiles.h"
#include "host/qvcam/FileSinks.h"
#include "host/qvcam/Interruption.h"
#include "host/qvcam/Leftovers.h"
#include "host/qvcam/NamePattern.h"

namespace qvcam {

namespace {

struct Download {
    const Picture* picture;
    std::string path;
};

std::string extension(TransferFormat format) {
    return format == TransferFormat::Bmp ? ".bmp" : ".jpg";
}

// An empty folder adds no slash, as "/" + name would point to the root: "" and "a.jpg" give
// "a.jpg", "out" and "a.jpg" give "out/a.jpg".
std::string joinPath(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Every picture's file; two pictures that would share one are a usage error.
std::vector<Download> plan(const Options& options, const std::vector<const Picture*>& pictures) {
    const NamePattern pattern = NamePattern::parse(options.pattern);
    std::vector<Download> downloads;
    std::map<std::string, const Picture*> taken;
    for (const Picture* picture : pictures) {
        const std::string path =
            joinPath(options.outDir,
                     pattern.expand(picture->name, picture->time) + extension(options.format));
        const auto [at, fresh] = taken.emplace(path, picture);
        // emplace() keeps the entry already there, so on a clash at->second is the earlier picture
        // and the message can name both.
        if (!fresh) {
            throw usageError("--name: pictures " + at->second->name + " and " + picture->name +
                             " would both be written to " + path + "; add %n or %S");
        }
        downloads.push_back({picture, path});
    }
    return downloads;
}

std::string occupiedLine(const std::string& path) {
    if (folderAt(path)) {
        return path + " is a folder; it is left as it is";
    }
    return path + " exists and holds another picture; use --force to replace it";
}

// Downloads one picture into its file and returns the line that tells so.
// A file already at the name is replaced only when it holds the same bytes,
// or with --force.
std::string fetch(const Options& options, CameraConnection& camera, const Download& download,
                  ProgressBar& bar) {
    const Picture& picture = *download.picture;
    // The bytes go to a temporary file first; what is at download.path stays untouched until
    // commit().
    AtomicFile file(download.path);
    if (options.format == TransferFormat::Bmp) {
        BmpFileSink sink(file, bar, picture.width, picture.height);
        camera.transfer(picture, TransferFormat::Bmp, sink);
        // Throws when rows are missing, so a short picture does not get as far as commit().
        sink.finish();
    } else {
        JpegFileSink sink(file, bar, picture.size);
        camera.transfer(picture, TransferFormat::Jpeg, sink);
        sink.finish();
    }
    // The last check before the file gets its final name; a signal seen here leaves the target as
    // it was.
    interruption::check();
    const std::optional<std::time_t> taken = picture.time.toLocalEpoch();
    // Whether the file there is the same picture can be told only now, with the new bytes at hand
    // to compare.
    if (!options.force && somethingAt(download.path)) {
        if (!sameContents(file.temporaryPath(), download.path)) {
            throw failure(occupiedLine(download.path));
        }
        // Reached when the earlier look at the file did not recognise it but its bytes turn out
        // equal; the existing file is then kept.
        if (options.skipExisting) {
            return picture.name + " skipped: " + download.path + " already holds this picture";
        }
        file.commit(taken);
    } else if (!file.commit(taken, options.force)) {
        throw failure(occupiedLine(download.path));  // it appeared while the picture came
    }
    return picture.name + " -> " + download.path;
}

// Before the first file goes into a folder: the folder exists, and partial
// files of killed runs in it are gone.
void prepareFolder(const std::string& folder, std::set<std::string>& prepared, Console& console) {
    // Leftovers are cleared once per folder, before this run puts its first temporary file there.
    if (prepared.count(folder) != 0) {
        return;
    }
    makeFolders(folder);
    // Noted only after makeFolders() succeeded, so a folder that could not be made is tried again
    // for the next picture that needs it.
    prepared.insert(folder);
    for (const std::string& path : removeLeftovers(folder)) {
        console.note("removed " + path + ", left by a qvcam run that was killed");
    }
}

}  // namespace

int runGet(const Options& options, CameraConnection& camera) {
    Console console(options.quiet);
    Tally tally;
    const std::vector<const Picture*> pictures =
        selectPictures(options, camera, console, tally, true);
    // Checked for the whole selection up front: one picture in another format stops the command
    // before anything is written.
    if (options.format == TransferFormat::Jpeg) {
        for (const Picture* picture : pictures) {
            if (picture->format != "jpeg") {
                throw usageError(picture->name + " is not a JPEG picture; use --format bmp");
            }
        }
    }
    const std::vector<Download> downloads = plan(options, pictures);
    std::set<std::string> prepared;
    std::size_t index = 0;
    for (const Download& download : downloads) {
        ++index;
        interruption::check();
        const Picture& picture = *download.picture;
        try {
            prepareFolder(parentFolder(download.path), prepared, console);
        } catch (const ToolError& error) {
            console.problem(picture.name + ": " + error.what());
            ++tally.failed;
            continue;
        }
        // Decided from the file already there, without a transfer, and counted as done so that a
        // repeated run can still exit with success.
        if (options.skipExisting && looksLikePicture(download.path, picture, options.format)) {
            console.note(picture.name + " skipped: " + download.path + " is already there");
            ++tally.done;
            continue;
        }
        // Comes after the skip test, so an empty picture counts as failed only when it would have
        // to be fetched.
        if (picture.size == 0) {
            console.problem(picture.name +
                            ": the camera reports it as empty (0 bytes); no file "
                            "is written");
            ++tally.failed;
            continue;
        }
        console.bar().start(static_cast<int>(index), static_cast<int>(downloads.size()),
                            picture.name, picture.size);
        try {
            console.note(fetch(options, camera, download, console.bar()));
            ++tally.done;
        } catch (const DriverFailure& error) {
            // The driver's result code is needed to tell a lost camera from a single picture that
            // failed.
            if (cameraGone(camera, error.result())) {
                console.problem(goneLine(index - 1, downloads.size()));
                // The current picture and all after it count as failed: when the 12th of 20 is
                // lost, index - 1 is 11 and 20 - 11 = 9 are added.
                tally.failed += static_cast<int>(downloads.size() - (index - 1));
                break;
            }
            console.problem(picture.name + ": " + error.what());
            ++tally.failed;
        } catch (const ToolError& error) {
            console.problem(picture.name + ": " + error.what());
            ++tally.failed;
        }
    }
    console.bar().clear();
    return tally.exitCode();
}

}  // namespace qvcam
