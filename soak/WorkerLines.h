// What an application process of the soak tells its conductor: one line per
// event on its standard output, written in one piece so that a kill never
// leaves half a line.
//
//   ready PICTURES               the session is open and the tree built
//   fetching NUMBER              the picture's bytes are coming from the
//                                camera: the camera lock is held
//   fetched NUMBER               the first bytes reached the application:
//                                the camera lock has been released
//   waited NUMBER WAIT_MS HOLD_MS
//                                the picture was asked for WAIT_MS before
//                                its bytes came from the camera (the wait
//                                for the camera lock, and one short exchange),
//                                and held the camera HOLD_MS
//   picture NUMBER identical     byte for byte what the camera holds
//   picture NUMBER differs
//   picture NUMBER failed HRESULT
//   round ROUND RSS_KIB          a round over every picture ended; the
//                                process's resident memory then
//   refused HRESULT              the driver refused the camera at open
//   failed WHAT HRESULT          the session could not be set up
//   done                         the session was closed in order
//
// NUMBER is the camera's object handle, as in the item name "IMG00001".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace soak {

enum class LineKind {
    Ready,
    Fetching,
    Fetched,
    Waited,
    Identical,
    Differs,
    Failed,
    Round,
    Refused,
    SetupFailed,
    Done,
};

struct WorkerLine {
    LineKind kind = LineKind::Done;
    long number = 0;           // picture number, round, or picture count
    long value = 0;            // RSS in KiB for Round; the wait in ms for Waited
    long held = 0;             // the hold in ms for Waited
    std::uint32_t result = 0;  // HRESULT for Failed, Refused, SetupFailed
    std::string what;          // SetupFailed: the step
};

// The text of a line, without its newline.
std::string formatLine(const WorkerLine& line);
// nullopt for anything that is not a line of the list above.
std::optional<WorkerLine> parseLine(const std::string& text);

}  // namespace soak
