#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

// Where a picture goes: its name, and with the default name the free ones
// after it when that is taken (IMG00001-2.jpg, IMG00001-3.jpg, ...): the
// camera numbers by place, so its names come back after every delete.
struct Download {
    const Picture* picture;
    std::string path;       // the name the pattern gives
    std::string stem;       // path without the extension
    std::string extension;  // ".jpg", or empty with %e
    bool alternatives = false;

    std::string candidate(unsigned n) const {
        return n == 1 ? path : stem + "-" + std::to_string(n) + extension;
    }
};

// More names than this taken by other files is no accident worth working around.
constexpr unsigned kMostAlternatives = 999;

std::string joinPath(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Every picture's file; two pictures that would share one are a usage error
// that names a field telling them apart.
std::vector<Download> plan(const Options& options, const std::vector<const Picture*>& pictures) {
    const NamePattern pattern = NamePattern::parse(options.pattern);
    const std::string extension = options.format == TransferFormat::Bmp ? "bmp" : "jpg";
    const std::string added = pattern.usesExtension() ? "" : "." + extension;
    std::vector<Download> downloads;
    std::map<std::string, const Picture*> taken;
    for (const Picture* picture : pictures) {
        const std::string stem =
            joinPath(options.outDir,
                     pattern.expand(picture->name, picture->time, downloads.size() + 1, extension));
        const std::string path = stem + added;
        const auto [at, fresh] = taken.emplace(path, picture);
        if (!fresh) {
            throw usageError("--name: pictures " + at->second->name + " and " + picture->name +
                             " would both be written to " + path + "; add " +
                             pattern.separatingFields(at->second->time, picture->time));
        }
        downloads.push_back(
            {picture, path, stem, added, !options.patternGiven && !pattern.usesExtension()});
    }
    return downloads;
}

// What holds a name: "d/IMG00001.jpg holds another picture".
std::string heldBy(const std::string& path) {
    return path + (folderAt(path) ? " is a folder" : " holds another picture");
}

// A name of the user's pattern held by something else: that file is kept,
// and the line says which field would give the picture a name of its own.
std::string occupiedLine(const std::string& path, const NamePattern& pattern) {
    std::string line = folderAt(path) ? path + " is a folder; it is left as it is"
                                      : path + " exists and holds another picture; it is kept";
    std::string fields;
    if (!pattern.usesField('H') || !pattern.usesField('M')) {
        fields = "%H%M (the time taken)";
    }
    if (!pattern.usesField('n')) {
        fields += (fields.empty() ? "" : " or ") + std::string("%n (the camera's name)");
    }
    return fields.empty() ? line : line + ": add " + fields + " to --name";
}

struct Fetched {
    std::string line;
    std::string path;     // the file that holds the picture
    std::string message;  // for the document: why it has another name
    bool skipped = false;
};

// --skip-existing after the camera renumbered: a file of the picture's
// folder under another name (its old one, a -N copy) with its size, its
// date and the bytes just fetched.
std::optional<std::string> heldElsewhere(const Options& options, const Download& download,
                                         const std::string& fetched) {
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string folder = parentFolder(download.path);
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') {
            continue;  // temporary files, the record
        }
        const std::string path = joinPath(folder, name);
        if (looksLikePicture(path, *download.picture, options.format) &&
            sameContents(fetched, path)) {
            return path;
        }
    }
    return std::nullopt;
}

// Downloads one picture into its file. A file already at the name is
// replaced only when it holds the same bytes, or with --force and the
// user's --name; with the default name the picture takes the next free
// name instead. durable: the file is on the disk when this returns.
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
    if (options.force && !download.alternatives) {
        if (folderAt(download.path)) {
            throw failure(occupiedLine(download.path, NamePattern::parse(options.pattern)));
        }
        file.commitAs(download.path, taken, true, durable);
        return {picture.name + " -> " + download.path, download.path, "", false};
    }
    if (options.skipExisting) {
        if (const std::optional<std::string> there =
                heldElsewhere(options, download, file.temporaryPath())) {
            if (durable) {
                syncToDisk(*there);
            }
            return {picture.name + " skipped: " + *there + " already holds this picture", *there,
                    "already there", true};
        }
    }
    std::string held;  // the first name taken, to say why the picture has another
    unsigned n = 1;
    while (n <= kMostAlternatives) {
        const std::string path = download.candidate(n);
        if (!somethingAt(path)) {
            if (!file.commitAs(path, taken, false, durable)) {
                continue;  // it appeared while we looked: judge it as any other
            }
            if (held.empty()) {
                return {picture.name + " -> " + path, path, "", false};
            }
            return {picture.name + " -> " + path + " (" + held + ")", path, held, false};
        }
        if (sameContents(file.temporaryPath(), path)) {
            if (options.skipExisting) {
                if (durable) {
                    syncToDisk(path);
                }
                return {picture.name + " skipped: " + path + " already holds this picture", path,
                        "already there", true};
            }
            file.commitAs(path, taken, true, durable);
            return {picture.name + " -> " + path, path, "", false};
        }
        if (!download.alternatives) {
            throw failure(occupiedLine(path, NamePattern::parse(options.pattern)));
        }
        if (held.empty()) {
            held = heldBy(path);
        }
        ++n;
    }
    throw failure(held + ", and so do " + std::to_string(kMostAlternatives - 1) +
                  " names after it; the picture is not written");
}

// --skip-existing before a transfer: the file among the picture's names
// that looks like it, if any.
std::optional<std::string> existingFile(const Options& options, const Download& download) {
    for (unsigned n = 1; n <= kMostAlternatives; ++n) {
        const std::string path = download.candidate(n);
        if (!somethingAt(path)) {
            return std::nullopt;
        }
        if (looksLikePicture(path, *download.picture, options.format)) {
            return path;
        }
        if (!download.alternatives) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// --skip-existing: a file the folder's record holds for a picture of this
// identity, still with the picture's size and date.
std::optional<std::string> recordedFile(const Options& options, const FetchedState& state,
                                        const Picture& picture) {
    for (const std::string& path : state.filesOf(picture)) {
        if (looksLikePicture(path, picture, options.format)) {
            return path;
        }
    }
    return std::nullopt;
}

// get --new --delete: a picture the record says an earlier run brought in
// (one cut short by an unplug) is fetched again and compared byte for byte
// with the files recorded for it; the file that holds its bytes, if any.
std::optional<std::string> verifiedFile(CameraConnection& camera, const Picture& picture,
                                        const std::vector<std::string>& files,
                                        PictureProgress& bar) {
    AtomicFile file(files.front());
    JpegFileSink sink(file, bar, picture.size);
    camera.transfer(picture, TransferFormat::Jpeg, sink);
    sink.finish();
    interruption::check();
    for (const std::string& path : files) {
        if (sameContents(file.temporaryPath(), path)) {
            syncToDisk(path);
            return path;
        }
    }
    return std::nullopt;
}

// The folders a run made, removed at its end when no file went in (a
// picture that could not be written, a camera gone before the first file).
class MadeFolders {
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders() { removeEmptyFolders(made_); }

    void make(const std::string& folder) {
        const std::vector<std::string> made = makeFolders(folder);
        made_.insert(made_.end(), made.begin(), made.end());
    }

private:
    std::vector<std::string> made_;
};

// Before the first file goes into a folder: the folder exists, and partial
// files of killed runs in it are gone.
void prepareFolder(const std::string& folder, std::set<std::string>& prepared, MadeFolders& made,
                   Console& console) {
    if (prepared.count(folder) != 0) {
        return;
    }
    made.make(folder);
    prepared.insert(folder);
    for (const std::string& path : removeLeftovers(folder)) {
        console.note("removed " + path + ", left by a qvcam run that was killed");
    }
}

// The pictures of this run whose files are complete, to be deleted.
struct Saved {
    const Picture* picture;
    std::size_t result;  // its entry in the report
    std::string path;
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

// get -o -: the one picture selected to standard output.
int toStandardOutput(CameraConnection& camera, const std::vector<const Picture*>& pictures,
                     Report& report) {
    if (pictures.size() != 1) {
        throw usageError("-o - writes one picture to standard output, and " +
                         std::to_string(pictures.size()) + " are selected");
    }
    const Picture& picture = *pictures.front();
    if (picture.size == 0) {
        report.failed(picture.name, "the camera reports it as empty (0 bytes); nothing is written");
    } else {
        report.console().bar().start(1, 1, picture.name, picture.size);
        try {
            JpegStreamSink sink(stdout, report.console().bar(), picture.size);
            camera.transfer(picture, TransferFormat::Jpeg, sink);
            sink.finish();
            report.done({picture.name, kStandardOutput, picture.size, Result::Done, ""}, "");
        } catch (const ToolError& error) {
            report.failed(picture.name, error.what());
        }
    }
    report.finish();
    return report.exitCode();
}

}  // namespace

static int getPictures(const Options& options, CameraConnection& camera, Report& report) {
    std::vector<const Picture*> pictures = selectPictures(options, camera, report, true);
    if (options.format == TransferFormat::Jpeg) {
        for (const Picture* picture : pictures) {
            if (picture->format != "jpeg") {
                throw usageError(picture->name + " is not a JPEG picture; use --format bmp");
            }
        }
    }
    FetchedState state(options.outDir);
    // Brought in already by a run that could not delete them: verified and
    // deleted with this run's own.
    std::vector<const Picture*> toVerify;
    if (options.newOnly) {
        const std::size_t selected = pictures.size();
        if (options.deleteAfter) {
            toVerify = state.accounted(pictures);
        }
        pictures = state.unfetched(pictures);
        if (selected > 0 && pictures.empty() && toVerify.empty()) {
            report.console().note("no new pictures");
        }
    }
    if (options.outDir == kStandardOutput) {
        return toStandardOutput(camera, pictures, report);
    }
    const std::vector<Download> downloads = plan(options, pictures);
    std::uint64_t batchBytes = 0;
    for (const Download& download : downloads) {
        batchBytes += download.picture->size;
    }
    report.console().bar().batch(batchBytes);
    MadeFolders made;
    std::set<std::string> prepared;
    std::vector<Saved> saved;
    std::size_t index = 0;
    bool gone = false;
    std::set<const Picture*> recorded;
    if (options.skipExisting) {
        const std::vector<const Picture*> known = state.accounted(pictures);
        recorded.insert(known.begin(), known.end());
    }
    for (const Download& download : downloads) {
        ++index;
        interruption::check();
        const Picture& picture = *download.picture;
        try {
            prepareFolder(options.outDir, prepared, made, report.console());
            prepareFolder(parentFolder(download.path), prepared, made, report.console());
        } catch (const ToolError& error) {
            report.failed(picture.name, error.what(), download.path);
            continue;
        }
        if (options.skipExisting && !options.deleteAfter) {
            std::optional<std::string> there = existingFile(options, download);
            if (!there && recorded.count(&picture) != 0) {
                there = recordedFile(options, state, picture);
            }
            if (there) {
                report.console().bar().skip(picture.size);
                report.skipped({picture.name, *there, 0, Result::Skipped, "already there"},
                               picture.name + " skipped: " + *there + " is already there");
                recordFetched(state, picture, *there, false, report);
                continue;
            }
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
            const std::uint64_t bytes = regularFileSize(fetched.path).value_or(0);
            PictureResult result{picture.name, fetched.path, bytes, Result::Done, fetched.message};
            if (fetched.skipped) {
                result.bytes = 0;
                report.skipped(result, fetched.line);
            } else {
                report.done(result, fetched.line);
            }
            saved.push_back({&picture, report.results().size() - 1, fetched.path});
            recordFetched(state, picture, fetched.path, options.deleteAfter, report);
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
    }
    for (std::size_t i = 0; i < toVerify.size() && !gone; ++i) {
        const Picture& picture = *toVerify[i];
        const std::vector<std::string> files = state.filesOf(picture);
        if (files.empty()) {
            report.kept({picture.name, "", 0, Result::Kept,
                         "left on the camera: " + std::string(FetchedState::kFileName) +
                             " records it, but no file of it is in " + options.outDir});
            continue;
        }
        report.console().bar().start(static_cast<int>(i + 1), static_cast<int>(toVerify.size()),
                                     picture.name, picture.size);
        try {
            if (const std::optional<std::string> there =
                    verifiedFile(camera, picture, files, report.console().bar())) {
                report.skipped(
                    {picture.name, *there, 0, Result::Skipped, "already there"},
                    picture.name + " skipped: " + *there + " already holds this picture");
                saved.push_back({&picture, report.results().size() - 1, *there});
            } else {
                report.kept({picture.name, files.front(), 0, Result::Kept,
                             "left on the camera: " + files.front() + " does not hold its bytes"});
            }
        } catch (const DriverFailure& error) {
            if (!cameraGone(camera, error.result())) {
                report.failed(picture.name, error.what(), files.front());
                continue;
            }
            report.failedUnnamed(goneLine(i, toVerify.size(), error.result()),
                                 static_cast<int>(toVerify.size() - i));
            gone = true;
        } catch (const ToolError& error) {
            report.failed(picture.name, error.what(), files.front());
        }
    }
    pictures.insert(pictures.end(), toVerify.begin(), toVerify.end());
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

int runGet(const Options& options, CameraConnection& camera) {
    Report report(options, "get");
    return report.guard([&] { return getPictures(options, camera, report); });
}

void defineGet(CLI::App& get, Options& options) {
    get.description(
        "downloads pictures, written under a temporary name and renamed when complete; "
        "each file gets the capture date as its modification time");
    addSelection(get, options, "download");
    get.add_option("-o,--output", options.outDir,
                   "folder to write into (made when the first file goes in); - writes the one "
                   "picture selected to standard output, which must not be a terminal")
        ->capture_default_str();
    get.add_option("--format", options.formatName,
                   "jpeg: the camera's own bytes; bmp: the driver's conversion, written as a "
                   "24-bit BMP file")
        ->check(CLI::IsMember({"jpeg", "bmp"}))
        ->capture_default_str();
    get.add_flag("--skip-existing", options.skipExisting,
                 "leave pictures whose file is already there: the right size and the capture "
                 "date as its modification time (or, for a picture without a date, the same "
                 "bytes), also under an old name after the camera renumbered");
    get.add_flag("--force", options.force,
                 "with --name: replace a file at a name the pattern gives that holds something "
                 "else; that file's contents are lost. Without --name nothing is replaced: a "
                 "picture whose name another file holds is saved as NAME-2.jpg (the next free "
                 "number)");
    get.add_option("--name", options.pattern,
                   "file name pattern: %Y %y %m %d %H %M %S of the capture date (to the minute: "
                   "%S is always 00), %n the item "
                   "name, %c a counter of this run's pictures from 1 (%4c: 0001), %e the "
                   "extension, %% a percent sign; a / makes folders; .jpg or .bmp is added "
                   "unless %e is used; a name of the pattern that another file holds fails that "
                   "picture, and the file is kept")
        ->each([&options](const std::string&) { options.patternGiven = true; })
        ->capture_default_str();
    addDateBounds(get, options);
    addResults(get, options);
    get.add_flag("--new", options.newOnly,
                 "only pictures no earlier get brought into this folder (recognised by size "
                 "and capture date in the folder's .qvcam-fetched, also after the camera "
                 "renumbered them); with --delete those recorded are deleted too, once their "
                 "files are shown to hold their bytes");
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
    if (options.outDir == kStandardOutput) {
        if (options.deleteAfter || options.format == TransferFormat::Bmp || options.json) {
            throw usageError(std::string("-o - writes the camera's JPEG bytes alone; it cannot go "
                                         "with ") +
                             (options.deleteAfter ? "--delete (standard output is no file on "
                                                    "disk)"
                              : options.json      ? "--json"
                                                  : "--format bmp"));
        }
        if (::isatty(STDOUT_FILENO) == 1) {
            throw usageError(
                "-o -: standard output is a terminal; send the picture to a file or a program "
                "(qvcam get 1 -o - > picture.jpg)");
        }
        return;
    }
    checkFolderCanBeWritten(options.outDir);
}

}  // namespace qvcam
