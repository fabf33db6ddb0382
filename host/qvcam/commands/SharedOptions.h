// The options several commands share, each worded once.
#pragma once

#include <CLI/CLI.hpp>

#include "host/qvcam/CommandLine.h"

namespace qvcam {

// NAME... and -a/--all: the pictures to verb ("download", "show", "delete").
void addSelection(CLI::App& command, Options& options, const char* verb);
// --since and --until: capture date bounds of the selection.
void addDateBounds(CLI::App& command, Options& options);
// --json for a batch command: per-picture results as one JSON document.
void addResults(CLI::App& command, Options& options);
// --json for a listing: "print a stable JSON document instead of <instead>".
void addJsonListing(CLI::App& command, Options& options, const char* instead);

}  // namespace qvcam
