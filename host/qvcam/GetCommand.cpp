#include <map>

#include "host/qvcam/AtomicFile.h"
#include "host/qvcam/Commands.h"
#include "host/qvcam/FileSinks.h"
#include "host/qvcam/Interruption.h"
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

std::string joinPath(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A file already there with the right size: the camera's size for a JPEG
// picture, a complete bitmap of the picture's pixels for a BMP file.
bool alreadyThere(const Options& options, const Download& download) {
    const Picture& picture = *download.picture;
    if (options.format == TransferFormat::Bmp) {
        return completeBmpFile(download.path, picture.width, picture.height);
    }
    return regularFileSize(download.path) == picture.size;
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
        if (!fresh) {
            throw usageError("--name: pictures " + at->second->name + " and " + picture->name +
                             " would both be written to " + path + "; add %n or %S");
        }
        downloads.push_back({picture, path});
    }
    return downloads;
}

void fetch(const Options& options, CameraConnection& camera, const Download& download,
           ProgressBar& bar) {
    const Picture& picture = *download.picture;
    makeFolders(parentFolder(download.path));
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
    file.commit(picture.time.toLocalEpoch());
}

}  // namespace

int runGet(const Options& options, CameraConnection& camera) {
    Console console(options.quiet);
    Tally tally;
    const std::vector<const Picture*> pictures =
        selectPictures(options, camera, console, tally, true);
    if (options.format == TransferFormat::Jpeg) {
        for (const Picture* picture : pictures) {
            if (picture->format != "jpeg") {
                throw usageError(picture->name + " is not a JPEG picture; use --format bmp");
            }
        }
    }
    const std::vector<Download> downloads = plan(options, pictures);
    int index = 0;
    for (const Download& download : downloads) {
        ++index;
        interruption::check();
        const Picture& picture = *download.picture;
        if (options.skipExisting && alreadyThere(options, download)) {
            console.note(picture.name + " skipped: " + download.path + " is already there");
            ++tally.done;
            continue;
        }
        console.bar().start(index, static_cast<int>(downloads.size()), picture.name, picture.size);
        try {
            fetch(options, camera, download, console.bar());
            console.note(picture.name + " -> " + download.path);
            ++tally.done;
        } catch (const ToolError& error) {
            console.problem(picture.name + ": " + error.what());
            ++tally.failed;
        }
    }
    console.bar().clear();
    return tally.exitCode();
}

}  // namespace qvcam
