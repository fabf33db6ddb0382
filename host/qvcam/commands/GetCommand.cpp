#include <algorithm>
#include <map>
#include <set>

#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/commands/LastFirstDeletion.h"
#include "host/qvcam/commands/SharedOptions.h"
#include "host/qvcam/os/AtomicFile.h"
#include "host/qvcam/os/Interruption.h"
#include "host/qvcam/pictures/ExistingFiles.h"
#include "host/qvcam/pictures/FetchedState.h"
#include "host/qvcam/pictures/FileSinks.h"
#include "host/qvcam/pictures/Leftovers.h"
#include "host/qvcam/pictures/NamePattern.h"

namespace qvcam {

namespace {

struct Download {
    const Picture* picture;
    std::string path;
};

std::string joinPath(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Every picture's file; two pictures that would share one are a usage error
// that names a field telling them apart.
std::vector<Download> plan(const Options& options, const std::vector<const Picture*>& pictures) {
    const NamePattern pattern = NamePattern::parse(options.pattern);
    const std::string extension = options.format == TransferFormat::Bmp ? "bmp" : "jpg";
    std::vector<Download> downloads;
    std::map<std::string, const Picture*> taken;
    for (const Picture* picture : pictures) {
        const std::string path =
            joinPath(options.outDir,
                     pattern.expand(picture->name, picture->time, downloads.size() + 1, extension) +
                         (pattern.usesExtension() ? "" : "." + extension));
        const auto [at, fresh] = taken.emplace(path, picture);
        if (!fresh) {
            throw usageError("--name: pictures " + at->second->name + " and " + picture->name +
                             " would both be written to " + path + "; add " +
                             pattern.separatingFields(at->second->time, picture->time));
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

struct Fetched {
    std::string line;
    bool skipped = false;
};

// Downloads one picture into its file. A file already at the name is
// replaced only when it holds the same bytes, or with --force. durable: the
// file is on the disk when this returns.
Fetched fetch(const Options& options, CameraConnection& camera, const Download& download,
              PictureProgress& bar) {
    const Picture& picture = *download.picture;
    const bool durable = options.deleteAfter;
    AtomicFile file(download.path);
    if (options.format == TransferFormat::Bmp) {
        BmpFileSink sink(file, bar, picture.width, picture.height);
        camera.transfer(picture, TransferFormat::Bmp, sink);
        sink.finish();
    } else {
        JpegFileSink sink(file, bar, picture.size);
        camera.transfer(picture, TransferFormat::Jpeg, sink);
        sink.finish();
    }
    interruption::check();
    const std::optional<std::time_t> taken = picture.time.toLocalEpoch();
    if (!options.force && somethingAt(download.path)) {
        if (!sameContents(file.temporaryPath(), download.path)) {
            throw failure(occupiedLine(download.path));
        }
        if (options.skipExisting) {
            if (durable) {
                syncToDisk(download.path);
            }
            return {picture.name + " skipped: " + download.path + " already holds this picture",
                    true};
        }
        file.commit(taken, true, durable);
    } else if (!file.commit(taken, options.force, durable)) {
        throw failure(occupiedLine(download.path));  // it appeared while the picture came
    }
    return {picture.name + " -> " + download.path, false};
}

// Before the first file goes into a folder: the folder exists, and partial
// files of killed runs in it are gone.
void prepareFolder(const std::string& folder, std::set<std::string>& prepared, Console& console) {
    if (prepared.count(folder) != 0) {
        return;
    }
    makeFolders(folder);
    prepared.insert(folder);
    for (const std::string& path : removeLeftovers(folder)) {
        console.note("removed " + path + ", left by a qvcam run that was killed");
    }
}

// The pictures of this run whose files are complete, to be deleted.
struct Saved {
    const Picture* picture;
    std::size_t result;  // its entry in the report
};

// get --delete: each saved picture deleted, or kept with the reason.
void deleteSaved(CameraConnection& camera, const std::vector<Saved>& saved, Report& report) {
    std::vector<const Picture*> pictures;
    for (const Saved& entry : saved) {
        pictures.push_back(entry.picture);
    }
    deleteLastFirst(
        camera, pictures,
        {[&](std::size_t i) { report.deleted(saved[i].result); },
         [&](std::size_t i, const std::string& why) { report.keepOnCamera(saved[i].result, why); },
         [&](const std::vector<std::size_t>& left, std::size_t, HRESULT) {
             for (const std::size_t i : left) {
                 report.keepOnCamera(saved[i].result, kCameraWentAway);
             }
         }});
}

void recordFetched(FetchedState& state, const Picture& picture, const std::string& path,
                   bool durable, Report& report) {
    try {
        state.record(picture, path, durable);
    } catch (const ToolError& error) {
        report.console().problem(std::string(error.what()) + "; a later get --new may fetch " +
                                 picture.name + " again");
    }
}

}  // namespace

int runGet(const Options& options, CameraConnection& camera) {
    Report report(options, "get");
    std::vector<const Picture*> pictures = selectPictures(options, camera, report, true);
    if (options.format == TransferFormat::Jpeg) {
        for (const Picture* picture : pictures) {
            if (picture->format != "jpeg") {
                throw usageError(picture->name + " is not a JPEG picture; use --format bmp");
            }
        }
    }
    FetchedState state(options.outDir);
    if (options.newOnly) {
        const std::size_t selected = pictures.size();
        pictures = state.unfetched(pictures);
        if (selected > 0 && pictures.empty()) {
            report.console().note("no new pictures");
        }
    }
    const std::vector<Download> downloads = plan(options, pictures);
    std::set<std::string> prepared;
    std::vector<Saved> saved;
    std::size_t index = 0;
    bool gone = false;
    for (const Download& download : downloads) {
        ++index;
        interruption::check();
        const Picture& picture = *download.picture;
        try {
            prepareFolder(options.outDir, prepared, report.console());
            prepareFolder(parentFolder(download.path), prepared, report.console());
        } catch (const ToolError& error) {
            report.failed(picture.name, error.what(), download.path);
            continue;
        }
        if (options.skipExisting && !options.deleteAfter &&
            looksLikePicture(download.path, picture, options.format)) {
            report.skipped({picture.name, download.path, 0, Result::Skipped, "already there"},
                           picture.name + " skipped: " + download.path + " is already there");
            recordFetched(state, picture, download.path, false, report);
            continue;
        }
        if (picture.size == 0) {
            report.failed(picture.name,
                          "the camera reports it as empty (0 bytes); no file is written");
            continue;
        }
        report.console().bar().start(static_cast<int>(index), static_cast<int>(downloads.size()),
                                     picture.name, picture.size);
        try {
            const Fetched fetched = fetch(options, camera, download, report.console().bar());
            const std::uint64_t bytes = regularFileSize(download.path).value_or(0);
            PictureResult result{picture.name, download.path, bytes, Result::Done, ""};
            if (fetched.skipped) {
                result.bytes = 0;
                result.message = "already there";
                report.skipped(result, fetched.line);
            } else {
                report.done(result, fetched.line);
            }
            saved.push_back({&picture, report.results().size() - 1});
        } catch (const DriverFailure& error) {
            if (cameraGone(camera, error.result())) {
                report.failedUnnamed(goneLine(index - 1, downloads.size(), error.result()),
                                     static_cast<int>(downloads.size() - (index - 1)));
                gone = true;
                break;
            }
            report.failed(picture.name, error.what(), download.path);
            continue;
        } catch (const ToolError& error) {
            report.failed(picture.name, error.what(), download.path);
            continue;
        }
        recordFetched(state, picture, download.path, options.deleteAfter, report);
    }
    report.console().bar().clear();
    if (options.deleteAfter) {
        if (gone) {
            for (const Saved& entry : saved) {
                report.keepOnCamera(entry.result, kCameraWentAway);
            }
        } else {
            deleteSaved(camera, saved, report);
        }
        report.nameLeft(pictures);
    }
    report.finish();
    return report.exitCode();
}

void defineGet(CLI::App& get, Options& options) {
    get.description(
        "downloads pictures, written under a temporary name and renamed when complete; "
        "each file gets the capture date as its modification time");
    addSelection(get, options, "download");
    get.add_option("-o,--output", options.outDir,
                   "folder to write into (made when the first file goes in)")
        ->capture_default_str();
    get.add_option("--format", options.formatName,
                   "jpeg: the camera's own bytes; bmp: the driver's conversion, written as a "
                   "24-bit BMP file")
        ->check(CLI::IsMember({"jpeg", "bmp"}))
        ->capture_default_str();
    get.add_flag("--skip-existing", options.skipExisting,
                 "leave pictures whose file is already there: the right size and the capture "
                 "date as its modification time (or, for a picture without a date, the same "
                 "bytes)");
    get.add_flag("--force", options.force,
                 "replace a file that holds something else; without it such a picture fails "
                 "and the file is kept");
    get.add_option("--name", options.pattern,
                   "file name pattern: %Y %y %m %d %H %M %S of the capture date, %n the item "
                   "name, %c a counter of this run's pictures from 1 (%4c: 0001), %e the "
                   "extension, %% a percent sign; a / makes folders; .jpg or .bmp is added "
                   "unless %e is used")
        ->capture_default_str();
    addDateBounds(get, options);
    addResults(get, options);
    get.add_flag("--new", options.newOnly,
                 "only pictures no earlier get brought into this folder (recognised by size "
                 "and capture date in the folder's .qvcam-fetched, also after the camera "
                 "renumbered them)");
    get.add_flag("--delete", options.deleteAfter,
                 "move: delete each picture on the camera once its file is complete and on "
                 "disk, if it is still the picture listed; the last first");
}

void prepareGet(const Options& options) {
    checkSelection(options);
    NamePattern::parse(options.pattern);
    // A bitmap is the driver's conversion: the camera's own bytes would be
    // gone with the picture.
    if (options.deleteAfter && options.format == TransferFormat::Bmp) {
        throw usageError(
            "--delete keeps only the camera's own bytes; it cannot go with "
            "--format bmp");
    }
    checkFolderCanBeWritten(options.outDir);
}

}  // namespace qvcam
