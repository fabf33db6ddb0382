/*
 * Lists the selected pictures on stdout, as a table or as JSON, without fetching them. The options
 * are copied and adjusted before the selection is made, so that a bare list means every picture;
 * the caller's options still decide the form printed. The Report gathers failures of the
 * selection, and these set the exit code after whatever was found has been printed.
 */
#include <algorithm>
#include <cstdio>

#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/commands/SharedOptions.h"
#include "host/qvcam/formats/JsonWriter.h"

namespace qvcam {

namespace {

std::string dimensions(const Picture& picture) {
    return std::to_string(picture.width) + "x" + std::to_string(picture.height);
}

void printTable(const std::vector<const Picture*>& pictures) {
    // Starts at the length of the heading NAME, so the column fits its heading even with short
    // names or no pictures.
    std::size_t nameWidth = 4;
    for (const Picture* p : pictures) {
        nameWidth = std::max(nameWidth, p->name.size());
    }
    // The * in the format takes its width as an int, not a size_t.
    const int w = static_cast<int>(nameWidth);
    std::printf("%-*s  %10s  %-11s  %-19s  %s\n", w, "NAME", "SIZE", "DIMENSIONS", "DATE",
                "FORMAT");
    std::uint64_t total = 0;
    for (const Picture* p : pictures) {
        std::printf("%-*s  %10llu  %-11s  %-19s  %s\n", w, p->name.c_str(),
                    static_cast<unsigned long long>(p->size), dimensions(*p).c_str(),
                    p->time.display().c_str(), p->format.c_str());
        // Summed in 64 bits over the same pictures as the rows, so the last line always matches
        // the table above it.
        total += p->size;
    }
    std::printf("%zu picture%s, %llu bytes\n", pictures.size(), pictures.size() == 1 ? "" : "s",
                static_cast<unsigned long long>(total));
}

void printJson(const std::vector<const Picture*>& pictures) {
    JsonWriter json;
    json.beginObject();
    json.beginArray("pictures");
    for (const Picture* p : pictures) {
        json.beginObject();
        json.value("name", p->name);
        json.value("size", static_cast<std::int64_t>(p->size));
        json.value("width", static_cast<std::int64_t>(p->width));
        json.value("height", static_cast<std::int64_t>(p->height));
        if (p->time.valid()) {
            json.value("date", p->time.iso());
        } else {
            json.null("date");  // unknown or impossible
        }
        json.value("format", p->format);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    std::fputs(json.text().c_str(), stdout);
}

}  // namespace

int runList(const Options& options, CameraConnection& camera) {
    // Without a selection, every picture.
    Options selection = options;
    // A date bound counts as a selection just as a name does: with --since alone, all stays false
    // and the bound does the choosing.
    selection.all =
        options.all || (options.names.empty() && options.since.empty() && options.until.empty());
    selection.quiet = true;
    // The JSON asked for is the listing printed below; the copy given to the Report has it off,
    // while options.json still picks the form.
    selection.json = false;
    Report report(selection, "list");
    const std::vector<const Picture*> pictures = selectPictures(selection, camera, report, true);
    if (options.json) {
        printJson(pictures);
    } else {
        printTable(pictures);
    }
    std::fflush(stdout);
    // Failures beside listed pictures give kExitPartial, failures with nothing listed
    // kExitFailure. An empty list without a failure is a success.
    return report.totals().failed == 0 ? kExitOk : (pictures.empty() ? kExitFailure : kExitPartial);
}

void defineList(CLI::App& command, Options& options) {
    command.description(
        "the pictures (every one, or those selected as for get): item name, size on the "
        "camera, width x height, capture date (to the minute: the camera keeps no seconds), "
        "format");
    addSelection(command, options, "list");
    addDateBounds(command, options);
    addJsonListing(command, options, "a table");
}

void prepareList(const Options& options) {
    // Looks at the options as given, before runList sets all in its own copy.
    checkSelection(options);
}

}  // namespace qvcam
