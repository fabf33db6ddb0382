// What a batch command (get, thumbs, delete) did, picture by picture: each
// result is told as it happens (a line per picture on standard output, a
// problem on standard error) and kept, so that the run ends with a summary
// line on standard error, or with --json one document on standard output:
//
//   {"command": "get",
//    "pictures": [{"name": "IMG00001", "file": "out/IMG00001.jpg" or null,
//                  "bytes": 27242, "outcome": "done", "message": "..."}, ...],
//    "totals": {"done": 1, "skipped": 0, "failed": 0, "kept": 0,
//               "bytes": 27242, "seconds": 0.25}}
//
// outcome is done, skipped (already in its file), failed, or kept (get
// --delete: the file is complete but the picture stays on the camera).
// -q keeps the problems only; --json keeps standard output for the document.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/qvcam/CommandLine.h"
#include "host/qvcam/Console.h"
#include "host/qvcam/camera/CameraConnection.h"

namespace qvcam {

// How a picture that was not deleted is told, and why when the camera went.
inline constexpr char kLeftOnCamera[] = "left on the camera";
inline constexpr char kCameraWentAway[] = "the camera went away";

enum class Result { Done, Skipped, Failed, Kept };

struct PictureResult {
    std::string name;  // the item name, or what was asked for when nothing matched
    std::string file;  // empty: no file
    std::uint64_t bytes = 0;
    Result outcome = Result::Done;
    std::string message;
};

struct Totals {
    int done = 0;
    int skipped = 0;
    int failed = 0;
    int kept = 0;
    std::uint64_t bytes = 0;
};

class Report {
public:
    Report(const Options& options, std::string command);

    Console& console() { return console_; }

    // line goes to standard output (not with -q or --json); message is what
    // the document keeps.
    void done(const PictureResult& result, const std::string& line);
    void skipped(const PictureResult& result, const std::string& line);
    // "qvcam: <name>: <message>" on standard error, always.
    void failed(const std::string& name, const std::string& message,
                const std::string& file = std::string());
    // Something asked for that is no picture: the line alone on standard
    // error; asked is the document's name.
    void unmatched(const std::string& asked, const std::string& line);
    // A problem that is no picture's: the line alone, counted as count
    // failed pictures (pictures never reached after the camera went away).
    void failedUnnamed(const std::string& line, int count);
    // A file written whose picture was left on the camera.
    void kept(const PictureResult& result);
    // get --delete, for the entry at index (a done or skipped picture): its
    // picture was deleted on the camera (a line on standard output), or it
    // stays there for the reason given (kept, a problem line).
    void deleted(std::size_t index);
    void keep(std::size_t index, const std::string& reason);
    // keep with "left on the camera: <why>".
    void keepOnCamera(std::size_t index, const std::string& why);
    // "left on the camera: IMG00002, IMG00005": those of pictures that
    // failed or were kept; nothing when none.
    void nameLeft(const std::vector<const Picture*>& pictures);
    // A remark on standard error that is no failure; not with -q.
    void remark(const std::string& line);

    const Totals& totals() const { return totals_; }
    const std::vector<PictureResult>& results() const { return results_; }
    // 0 when nothing failed or was kept; 3 when some pictures were handled
    // and others not; 1 when none was.
    int exitCode() const;
    // The JSON document, and the summary line when any picture was handled
    // (a run that found none to work on ends with its one line; with --json
    // only when -v is given too).
    void finish();
    // Runs the command's body; a failure that ends it still gives the JSON
    // document, with the pictures so far and the failure as its "error",
    // before it goes on to end the program. Usage errors give none.
    int guard(const std::function<int()>& body);

    // "get: 2 done, 1 skipped, 1 failed, 54484 bytes in 0.31 s (171.6 kB/s)"
    static std::string summaryLine(const std::string& command, const Totals& totals,
                                   double seconds);
    // error: why the command ended early; the member is left out when empty.
    static std::string document(const std::string& command, const std::vector<PictureResult>&,
                                const Totals& totals, double seconds,
                                const std::string& error = std::string());

private:
    Console console_;
    bool quiet_;
    bool json_;
    bool verbose_;
    bool finished_ = false;
    std::string error_;  // the failure that ended the run early
    std::string command_;
    std::chrono::steady_clock::time_point started_;
    Totals totals_;
    std::vector<PictureResult> results_;
    std::size_t handled_ = 0;  // pictures done, skipped, failed or kept
};

const char* resultName(Result result);

}  // namespace qvcam
