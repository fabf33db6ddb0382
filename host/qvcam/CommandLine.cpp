#include "host/qvcam/CommandLine.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/qvcam/Outcome.h"

namespace qvcam {

namespace {

constexpr char kFooter[] =
    "Without --port, qvcam starts a camera simulator with sample pictures.\n"
    "Exit codes: 0 success; 1 camera, transfer or file failure; 2 usage error;\n"
    "3 some pictures failed while others were done; 130/143 stopped by SIGINT/SIGTERM.";

void addCommonOptions(CLI::App& app, Options& options) {
    app.add_option("--port", options.port,
                   "the camera: a simulator's port name, \\\\.\\usb-BBB-DDD or usb:BUS:DEV "
                   "for a camera on USB");
    app.add_flag("-q,--quiet", options.quiet,
                 "failures only: no progress bar, no line per picture, no summary");
}

void addSelection(CLI::App& command, Options& options, const char* verb) {
    auto* names = command.add_option(
        "NAME", options.names,
        std::string("the pictures to ") + verb +
            ": item names as `qvcam list` shows them, positions in that list (3, 2-5,8) or "
            "shell patterns (IMG0001*), without letter case");
    auto* all =
        command.add_flag("-a,--all", options.all, std::string("every picture on the camera"));
    all->excludes(names);
}

// Additions to the selection: capture date bounds.
void addDateBounds(CLI::App& command, Options& options) {
    command.add_option("--since", options.since,
                       "only pictures taken on or after this local date: YYYY-MM-DD or "
                       "'YYYY-MM-DD HH:MM[:SS]'; pictures without a date are left out");
    command.add_option("--until", options.until,
                       "only pictures taken on or before this local date (a day or minute "
                       "given counts whole); pictures without a date are left out");
}

// Per-picture results as one JSON document on standard output.
void addResults(CLI::App& command, Options& options) {
    command.add_flag("--json", options.json,
                     "print one JSON document: {\"command\", \"pictures\": [{\"name\", "
                     "\"file\" (or null), \"bytes\", \"outcome\" (done, skipped, failed, kept), "
                     "\"message\"}], \"totals\": {\"done\", \"skipped\", \"failed\", "
                     "\"kept\", \"bytes\", \"seconds\"}}");
}

void addRepeatDownloads(CLI::App& get, Options& options) {
    get.add_flag("--new", options.newOnly,
                 "only pictures no earlier get brought into this folder (recognised by size "
                 "and capture date in the folder's .qvcam-fetched, also after the camera "
                 "renumbered them)");
    get.add_flag("--delete", options.deleteAfter,
                 "move: delete each picture on the camera once its file is complete and on "
                 "disk, if it is still the picture listed; the last first");
}

}  // namespace

Parsed parseCommandLine(int argc, char** argv) {
    Options options;
    CLI::App app(
        "qvcam: lists, downloads and deletes the pictures on a camera, through the "
        "camera driver",
        "qvcam");
    app.footer(kFooter);
    app.require_subcommand(1);
    addCommonOptions(app, options);

    CLI::App* list = app.add_subcommand(
        "list",
        "the pictures: item name, size on the camera, width x height, capture date, format");
    list->add_flag("--json", options.json, "print a stable JSON document instead of a table");

    CLI::App* info = app.add_subcommand(
        "info", "firmware version, pictures taken and remaining, events and commands");
    info->add_flag("--json", options.json, "print a stable JSON document instead of text");

    CLI::App* get = app.add_subcommand(
        "get",
        "downloads pictures, written under a temporary name and renamed when complete; "
        "each file gets the capture date as its modification time");
    addSelection(*get, options, "download");
    get->add_option("-o,--output", options.outDir,
                    "folder to write into (made when the first file goes in)")
        ->capture_default_str();
    get->add_option("--format", options.formatName,
                    "jpeg: the camera's own bytes; bmp: the driver's conversion, written as a "
                    "24-bit BMP file")
        ->check(CLI::IsMember({"jpeg", "bmp"}))
        ->capture_default_str();
    get->add_flag("--skip-existing", options.skipExisting,
                  "leave pictures whose file is already there: the right size and the capture "
                  "date as its modification time (or, for a picture without a date, the same "
                  "bytes)");
    get->add_flag("--force", options.force,
                  "replace a file that holds something else; without it such a picture fails "
                  "and the file is kept");
    get->add_option("--name", options.pattern,
                    "file name pattern: %Y %y %m %d %H %M %S of the capture date, %n the item "
                    "name, %c a counter of this run's pictures from 1 (%4c: 0001), %e the "
                    "extension, %% a percent sign; a / makes folders; .jpg or .bmp is added "
                    "unless %e is used")
        ->capture_default_str();

    CLI::App* thumbs = app.add_subcommand(
        "thumbs", "each picture's thumbnail as a PNG file, and an index.html contact sheet");
    addSelection(*thumbs, options, "show");
    thumbs->add_option("-o,--output", options.outDir, "folder to write into (made if missing)")
        ->required();

    CLI::App* remove = app.add_subcommand(
        "delete", "deletes pictures; protected pictures are reported by name and left");
    addSelection(*remove, options, "delete");
    remove->add_flag("-y,--yes", options.yes, "do not ask before deleting every picture");

    for (CLI::App* command : {get, thumbs, remove}) {
        addDateBounds(*command, options);
        addResults(*command, options);
    }
    addRepeatDownloads(*get, options);

    CLI::App* mount = app.add_subcommand(
        "mount", "the camera's pictures as a folder every program can read, until unmounted");
    mount->add_option("DIR", options.mountDir, "an empty folder to mount at")->required();
    mount->add_flag("--foreground", options.foreground, "serve the folder from this process");
    mount->add_flag("--allow-delete", options.allowDelete,
                    "rm of a picture file deletes the picture on the camera");
    CLI::App* unmount = app.add_subcommand("unmount", "ends a mount made by qvcam mount");
    unmount->add_option("DIR", options.mountDir, "the mounted folder")->required();

    for (CLI::App* command : {list, info, get, thumbs, remove, mount, unmount}) {
        addCommonOptions(*command, options);
        command->footer(kFooter);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return {std::nullopt, app.exit(help)};
    } catch (const CLI::CallForAllHelp& help) {
        return {std::nullopt, app.exit(help)};
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "qvcam: %s\nRun 'qvcam --help' or 'qvcam COMMAND --help'.\n",
                     error.what());
        return {std::nullopt, kExitUsage};
    }
    for (CLI::App* command : {list, info, get, thumbs, remove, mount, unmount}) {
        if (command->parsed()) {
            options.command = command->get_name();
        }
    }
    options.format = options.formatName == "bmp" ? TransferFormat::Bmp : TransferFormat::Jpeg;
    const bool selects =
        options.command == "get" || options.command == "thumbs" || options.command == "delete";
    const bool bounded = !options.since.empty() || !options.until.empty() || options.newOnly;
    if (selects && options.names.empty() && !options.all && !bounded) {
        std::fprintf(stderr,
                     "qvcam: %s: give picture names, numbers or patterns, --since/--until, or "
                     "--all\n",
                     options.command.c_str());
        return {std::nullopt, kExitUsage};
    }
    return {std::move(options), kExitOk};
}

}  // namespace qvcam
