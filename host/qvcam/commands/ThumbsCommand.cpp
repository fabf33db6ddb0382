/*
 * Saves a PNG thumbnail of each selected picture and then one index.html that shows those saved.
 * Each picture goes from the camera through the PNG encoder into an AtomicFile, and only then into
 * the list of sheet entries. One that fails goes to the Report instead and the loop carries on, so
 * the sheet is written last, from what succeeded.
 */
#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/commands/SharedOptions.h"
#include "host/qvcam/formats/ContactSheet.h"
#include "host/qvcam/formats/PngRows.h"
#include "host/qvcam/os/AtomicFile.h"
#include "host/qvcam/os/Interruption.h"
#include "host/qvcam/pictures/Leftovers.h"
#include "host/qvcam/pictures/NamePattern.h"

namespace qvcam {

static int thumbsPictures(const Options& options, CameraConnection& camera, Report& report) {
    Console& console = report.console();
    const std::vector<const Picture*> pictures = selectPictures(options, camera, report, true);
    // Made before the leftovers are looked for, so that the search has a folder to look in.
    makeFolders(options.outDir);
    for (const std::string& path : removeLeftovers(options.outDir)) {
        console.note("removed " + path + ", left by a qvcam run that was killed");
    }
    std::vector<SheetEntry> entries;
    for (const Picture* picture : pictures) {
        // Stands outside the try, so that what it throws ends the run instead of counting as one
        // picture's failure.
        interruption::check();
        const std::string image = safeComponent(picture->name) + ".png";
        const std::string path = options.outDir + "/" + image;
        try {
            // Fetched and encoded before the AtomicFile is made, so a failure in either begins no
            // file for this picture.
            const PixelRows rows = camera.thumbnail(*picture);
            const std::vector<std::uint8_t> png = encodePng(rows);
            AtomicFile file(path);
            file.append(png.data(), png.size());
            file.commit(picture->time.toLocalEpoch());
            // Added only after the commit, so the sheet does not point to a thumbnail that failed.
            // The image is given by file name alone, without the folder, as index.html lies beside
            // it.
            entries.push_back({image, rows.width, rows.height, picture->name, picture->size,
                               picture->time.display(), picture->width, picture->height,
                               safeComponent(picture->name) + ".jpg"});  // as get names it
            report.done({picture->name, path, png.size(), Result::Done, ""},
                        picture->name + " -> " + path);
        } catch (const ToolError& error) {
            report.failed(picture->name, error.what());
        }
    }
    // The last look before the sheet; the one in the loop comes before each picture, not after the
    // final one.
    interruption::check();
    const std::string html = contactSheet("Pictures on " + camera.name(), entries);
    AtomicFile sheet(options.outDir + "/index.html");
    sheet.append(html.data(), html.size());
    // The sheet has no capture time to carry, unlike the thumbnails, which are committed with
    // their picture's.
    sheet.commit(std::nullopt);
    console.note("contact sheet -> " + sheet.finalPath());
    report.finish();
    return report.exitCode();
}

int runThumbs(const Options& options, CameraConnection& camera) {
    Report report(options, "thumbs");
    return report.guard([&] { return thumbsPictures(options, camera, report); });
}

void defineThumbs(CLI::App& thumbs, Options& options) {
    thumbs.description("each picture's thumbnail as a PNG file, and an index.html contact sheet");
    addSelection(thumbs, options, "show");
    thumbs.add_option("-o,--output", options.outDir, "folder to write into (made if missing)")
        ->capture_default_str();
    addDateBounds(thumbs, options);
    addResults(thumbs, options);
}

void prepareThumbs(const Options& options) {
    checkSelection(options);
    checkFolderCanBeWritten(options.outDir);
}

}  // namespace qvcam
