/*
 * Binds command line options to fields of the one Options given. CLI11 keeps references to these
 * fields and fills them when it parses, so the Options must outlive the parse.
 */
#include "host/qvcam/commands/SharedOptions.h"

#include <string>

namespace qvcam {

void addSelection(CLI::App& command, Options& options, const char* verb) {
    auto* names = command.add_option(
        "NAME", options.names,
        std::string("the pictures to ") + verb +
            ": item names as `qvcam list` shows them, positions in that list (3, 2-5,8) or "
            "shell patterns (IMG0001*), without letter case");
    auto* all =
        command.add_flag("-a,--all", options.all, std::string("every picture on the camera"));
    // CLI11 refuses a command line with both names and --all, whichever comes first.
    all->excludes(names);
}

void addDateBounds(CLI::App& command, Options& options) {
    // Both bounds are stored as the text given; nothing is parsed or compared at this point.
    command.add_option("--since", options.since,
                       "only pictures taken on or after this local date: YYYY-MM-DD or "
                       "'YYYY-MM-DD HH:MM[:SS]' (the camera dates its pictures to the minute); "
                       "pictures without a date are left out");
    command.add_option("--until", options.until,
                       "only pictures taken on or before this local date (a day or minute "
                       "given counts whole: 2001-07-12 is up to 23:59); pictures without a date "
                       "are left out");
}

void addResults(CLI::App& command, Options& options) {
    // Writes the same field under the same flag as addJsonListing. A command takes one of the two,
    // as CLI11 throws when an option name is added twice.
    command.add_flag("--json", options.json,
                     "print one JSON document: {\"command\", \"pictures\": [{\"name\", "
                     "\"file\" (or null), \"bytes\", \"outcome\" (done, skipped, failed, kept), "
                     "\"message\"}], \"totals\": {\"done\", \"skipped\", \"failed\", "
                     "\"kept\", \"bytes\", \"seconds\"}}");
}

void addJsonListing(CLI::App& command, Options& options, const char* instead) {
    // With "a table" the help ends in "instead of a table".
    command.add_flag("--json", options.json,
                     std::string("print a stable JSON document instead of ") + instead);
}

}  // namespace qvcam
