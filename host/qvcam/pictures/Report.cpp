/*
 * Records what became of each picture, tells it on the console at once, and closes the run with a
 * summary line, a JSON document or both. The recording methods add to totals_ and, except for
 * failedUnnamed, append an entry to results_. deleted and keep change an entry later by its index,
 * so entries must stay in the order they were added. guard runs the command's body and calls
 * finish itself when a ToolError ends the run before the body got that far.
 */
#include "host/qvcam/pictures/Report.h"

#include <cstdio>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/formats/JsonWriter.h"

namespace qvcam {

const char* resultName(Result result) {
    switch (result) {
        case Result::Done:
            return "done";
        case Result::Skipped:
            return "skipped";
        case Result::Failed:
            return "failed";
        case Result::Kept:
            return "kept";
    }
    // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
    // when a new Result has no case.
    return "failed";
}

// The console goes quiet for any of three reasons, but quiet_ holds -q alone, because remark and
// finish must tell the cases apart. The clock starts here, so the seconds reported run from
// construction to finish.
Report::Report(const Options& options, std::string command)
    // get -o -: standard output carries the picture, the lines stay off it.
    : console_(options.quiet || options.json || options.outDir == kStandardOutput),
      quiet_(options.quiet),
      json_(options.json),
      verbose_(options.verbose),
      command_(std::move(command)),
      started_(std::chrono::steady_clock::now()) {}

// The outcome is set on a copy, so whatever the caller left in that field does not matter.
void Report::done(const PictureResult& result, const std::string& line) {
    ++handled_;
    PictureResult entry = result;
    entry.outcome = Result::Done;
    ++totals_.done;
    totals_.bytes += result.bytes;
    results_.push_back(entry);
    console_.note(line);
}

// The entry keeps its byte count, but the totals do not grow, so the rate in the summary leaves
// skipped files out.
void Report::skipped(const PictureResult& result, const std::string& line) {
    ++handled_;
    PictureResult entry = result;
    entry.outcome = Result::Skipped;
    ++totals_.skipped;
    results_.push_back(entry);
    console_.note(line);
}

void Report::failed(const std::string& name, const std::string& message, const std::string& file) {
    ++handled_;
    ++totals_.failed;
    results_.push_back({name, file, 0, Result::Failed, message});
    console_.problem(name.empty() ? message : name + ": " + message);
}

// Counts as failed for the exit code but not in handled_: a run in which nothing else happened
// ends without a summary line.
void Report::unmatched(const std::string& asked, const std::string& line) {
    ++totals_.failed;
    results_.push_back({asked, "", 0, Result::Failed, line});
    console_.problem(line);
}

// Adds no entry, so totals.failed can be higher than the number of failed entries in the document.
void Report::failedUnnamed(const std::string& line, int count) {
    totals_.failed += count;
    console_.problem(line);
}

// The bytes count as they do in done, since the file was written even though the picture stays on
// the camera.
void Report::kept(const PictureResult& result) {
    ++handled_;
    PictureResult entry = result;
    entry.outcome = Result::Kept;
    ++totals_.kept;
    totals_.bytes += result.bytes;
    results_.push_back(entry);
    console_.problem(result.name + ": " + result.message);
}

// The outcome and the totals stay as they are; only the message grows, after "; " when there
// already was one. An index out of range throws from at().
void Report::deleted(std::size_t index) {
    PictureResult& result = results_.at(index);
    result.message = result.message.empty() ? "deleted on the camera"
                                            : result.message + "; deleted on the camera";
    console_.note("deleted " + result.name + " on the camera");
}

// Moves the entry from its old count to kept, so the sum of the counts stays the same, and bytes
// and handled_ need no change. The reason replaces any earlier message.
void Report::keep(std::size_t index, const std::string& reason) {
    PictureResult& result = results_.at(index);
    if (result.outcome == Result::Done) {
        --totals_.done;
    } else if (result.outcome == Result::Skipped) {
        --totals_.skipped;
    } else {
        // A failed or kept entry is left alone, so a second call for the same index neither counts
        // nor prints twice.
        return;
    }
    result.outcome = Result::Kept;
    result.message = reason;
    ++totals_.kept;
    console_.problem(result.name + ": " + reason);
}

void Report::keepOnCamera(std::size_t index, const std::string& why) {
    keep(index, std::string(kLeftOnCamera) + ": " + why);
}

void Report::nameLeft(const std::vector<const Picture*>& pictures) {
    std::string names;
    for (const Picture* picture : pictures) {
        for (const PictureResult& result : results_) {
            if (result.name == picture->name &&
                (result.outcome == Result::Failed || result.outcome == Result::Kept)) {
                names += (names.empty() ? "" : ", ") + picture->name;
                // One match is enough: without the break, a name with two failed or kept entries
                // would be listed twice.
                break;
            }
        }
    }
    if (!names.empty()) {
        console_.problem(std::string(kLeftOnCamera) + ": " + names);
    }
}

// Asks quiet_ and not the console, which is quiet with --json too; a remark is still shown there.
void Report::remark(const std::string& line) {
    if (!quiet_) {
        console_.problem(line);
    }
}

int Report::exitCode() const {
    if (totals_.failed == 0 && totals_.kept == 0) {
        return kExitOk;
    }
    // Kept pictures count as handled here, because their files were written: one kept and nothing
    // else gives kExitPartial, two failed and nothing else gives kExitFailure.
    return totals_.done + totals_.skipped + totals_.kept > 0 ? kExitPartial : kExitFailure;
}

void Report::finish() {
    // Set before any output, so that a ToolError thrown after this point does not make guard write
    // a second document.
    finished_ = true;
    console_.bar().clear();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (json_) {
        std::fputs(document(command_, results_, totals_, seconds, error_).c_str(), stdout);
        std::fflush(stdout);
    }
    if (!quiet_ && handled_ > 0 && (!json_ || verbose_)) {
        // Standard output is flushed first so that the picture lines come before the summary when
        // both streams go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", summaryLine(command_, totals_, seconds).c_str());
    }
}

// Only a ToolError is caught, and it is thrown on unchanged after the document, so the caller
// still sees the failure. Other exceptions pass through without a document.
int Report::guard(const std::function<int()>& body) {
    try {
        return body();
    } catch (const ToolError& error) {
        if (json_ && !finished_ && error.code() != kExitUsage) {
            // Has to be set before finish, which puts it into the document.
            error_ = error.what();
            finish();
        }
        throw;
    }
}

std::string Report::summaryLine(const std::string& command, const Totals& totals, double seconds) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: %d done, %d skipped, %d failed", command.c_str(),
                  totals.done, totals.skipped, totals.failed);
    std::string line = text;
    if (totals.kept > 0) {
        line += ", " + std::to_string(totals.kept) + " kept on the camera";
    }
    // The cast matches %llu, since uint64_t is unsigned long on some platforms.
    std::snprintf(text, sizeof text, ", %llu bytes in %.2f s",
                  static_cast<unsigned long long>(totals.bytes), seconds);
    line += text;
    // A rate over less than a twentieth of a second says more of the clock than of the camera.
    if (totals.bytes > 0 && seconds >= 0.05) {
        // A kB is 1000 bytes: 27242 bytes in 0.25 s give 109.0 kB/s.
        std::snprintf(text, sizeof text, " (%.1f kB/s)",
                      static_cast<double>(totals.bytes) / seconds / 1000.0);
        line += text;
    }
    return line;
}

std::string Report::document(const std::string& command, const std::vector<PictureResult>& results,
                             const Totals& totals, double seconds, const std::string& error) {
    JsonWriter json;
    json.beginObject();
    json.value("command", command);
    json.beginArray("pictures");
    for (const PictureResult& result : results) {
        json.beginObject();
        json.value("name", result.name);
        // A missing file is written as null, so a reader need not treat an empty string as a path.
        if (result.file.empty()) {
            json.null("file");
        } else {
            json.value("file", result.file);
        }
        json.value("bytes", static_cast<std::int64_t>(result.bytes));
        json.value("outcome", std::string(resultName(result.outcome)));
        json.value("message", result.message);
        json.endObject();
    }
    json.endArray();
    json.beginObject("totals");
    json.value("done", static_cast<std::int64_t>(totals.done));
    json.value("skipped", static_cast<std::int64_t>(totals.skipped));
    json.value("failed", static_cast<std::int64_t>(totals.failed));
    json.value("kept", static_cast<std::int64_t>(totals.kept));
    json.value("bytes", static_cast<std::int64_t>(totals.bytes));
    json.number("seconds", seconds);
    json.endObject();
    if (!error.empty()) {
        json.value("error", error);
    }
    json.endObject();
    return json.text();
}

}  // namespace qvcam
