// What a soak run measured, each figure against its target.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace soak {

// A holder's death to the next exchange any process starts on the camera.
inline constexpr double kHandoverTargetMs = 1000.0;
// A picture waits for each other application's turn of the camera at most
// once (the camera lock goes to its waiters in turn, and a listing or the
// root's properties keep it across their exchanges, so they are one turn
// each) and for one exchange cut short by a kill, plus this for those short
// turns, a killed holder's hand-over and the applications' own work
// (measured: up to 100 ms beyond the exchanges, also under load).
inline constexpr double kWaitAllowanceMs = 500.0;
// A survivor's resident memory from the end of its first round to the end of
// its last: the allocator keeps some picture-sized blocks around, a leak
// adds to them every round.
inline constexpr long kResidentGrowthLimitKiB = 1024;

struct SurvivorMemory {
    long pid = 0;
    std::vector<long> roundKiB;  // resident memory at the end of each round
};

struct Figures {
    // The run itself.
    int processes = 0;  // started, replacements included
    int killsRequested = 0;
    int kills = 0;                   // landed while the victim held the camera for a picture
    int killsMissed = 0;             // the picture had reached the application: not counted
    std::vector<double> handoverMs;  // one per kill that landed
    int handoverTimeouts = 0;        // no exchange at all within the bound after a kill
    double seconds = 0;
    bool stalled = false;  // no process said anything for the stall bound

    // What the camera saw.
    unsigned interleavings = 0;
    unsigned otherViolations = 0;
    std::vector<std::string> violationSamples;

    // How long pictures waited for the camera (each from being asked for to
    // its bytes coming), and the longest a picture held it.
    std::vector<double> waitMs;
    double longestHoldMs = 0;
    int applicationsAtOnce = 0;

    // What the applications saw.
    long picturesFetched = 0;
    long picturesIdentical = 0;
    long picturesExpected = 0;  // every survivor's every picture of every round
    int refusals = 0;           // cameras refused at open
    int sessionsFailed = 0;     // survivors that did not finish in order
    std::vector<std::string> failureSamples;

    // What the system kept.
    std::vector<std::string> objectsLeft;  // files of the namespace after the last process
    std::size_t objectsSeen = 0;           // most files of the namespace seen during the run
    std::vector<SurvivorMemory> survivors;
};

// Prints every figure with its target; true when all are met.
bool report(const Figures& figures, std::FILE* out);

}  // namespace soak
