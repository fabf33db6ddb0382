#include "soak/Figures.h"

#include <algorithm>
#include <numeric>

namespace soak {

namespace {

class Table {
public:
    explicit Table(std::FILE* out) : out_(out) {}

    void row(const char* name, const std::string& value, const std::string& target, bool met) {
        std::fprintf(out_, "  %-44s %-34s %-22s %s\n", name, value.c_str(), target.c_str(),
                     met ? "ok" : "MISSED");
        allMet_ = allMet_ && met;
    }
    void note(const std::string& text) { std::fprintf(out_, "      %s\n", text.c_str()); }
    bool allMet() const { return allMet_; }

private:
    std::FILE* out_;
    bool allMet_ = true;
};

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

}  // namespace

bool report(const Figures& f, std::FILE* out) {
    Table table(out);
    std::fprintf(out, "soak figures (%.0f s, %d processes started, %d killed)\n", f.seconds,
                 f.processes, f.kills + f.killsMissed);

    table.row("interleavings counted by the camera", std::to_string(f.interleavings), "0",
              f.interleavings == 0);
    table.row("other protocol violations", std::to_string(f.otherViolations), "0",
              f.otherViolations == 0);
    for (const std::string& line : f.violationSamples) {
        table.note(line);
    }

    table.row("pictures byte-identical",
              std::to_string(f.picturesIdentical) + " of " + std::to_string(f.picturesFetched),
              "all, at least " + std::to_string(f.picturesExpected),
              f.picturesIdentical == f.picturesFetched && f.picturesFetched >= f.picturesExpected &&
                  f.picturesFetched > 0);
    table.row("sessions that did not finish in order", std::to_string(f.sessionsFailed), "0",
              f.sessionsFailed == 0 && !f.stalled);
    if (f.stalled) {
        table.note("the run stalled: no process made progress");
    }
    for (const std::string& line : f.failureSamples) {
        table.note(line);
    }

    table.row("kills while a picture was coming",
              std::to_string(f.kills) + " (" + std::to_string(f.killsMissed) + " more missed)",
              std::to_string(f.killsRequested), f.kills == f.killsRequested);
    if (f.handoverMs.empty()) {
        table.row("holder's death to next exchange", "none measured", "< 1000 ms",
                  f.killsRequested == 0 && f.handoverTimeouts == 0);
    } else {
        const double mean = std::accumulate(f.handoverMs.begin(), f.handoverMs.end(), 0.0) /
                            static_cast<double>(f.handoverMs.size());
        const double worst = *std::max_element(f.handoverMs.begin(), f.handoverMs.end());
        table.row(
            "holder's death to next exchange, max",
            format("%.1f ms (median %.1f, mean %.1f)", worst, percentile(f.handoverMs, 0.5), mean),
            "< 1000 ms", worst < kHandoverTargetMs && f.handoverTimeouts == 0);
    }
    if (f.handoverTimeouts != 0) {
        table.note(std::to_string(f.handoverTimeouts) + " kills were followed by no exchange");
    }

    if (f.waitMs.empty()) {
        table.row("longest wait for the camera", "none measured", "a picture fetched", false);
    } else {
        const double worst = *std::max_element(f.waitMs.begin(), f.waitMs.end());
        // One exchange of each other application, and the cut one of a
        // holder killed in the middle.
        const double bound = std::max(f.applicationsAtOnce, 1) * f.longestHoldMs + kWaitAllowanceMs;
        table.row("longest wait for the camera",
                  format("%.0f ms (median %.0f; longest exchange %.0f ms)", worst,
                         percentile(f.waitMs, 0.5), f.longestHoldMs),
                  format("< %.0f ms", bound), worst < bound);
    }

    table.row("registrations refused", std::to_string(f.refusals), "0", f.refusals == 0);

    table.row("named objects left in /dev/shm", std::to_string(f.objectsLeft.size()),
              "0 (" + std::to_string(f.objectsSeen) + " during the run)",
              f.objectsLeft.empty() && f.objectsSeen > 0);
    for (const std::string& name : f.objectsLeft) {
        table.note(name);
    }

    long worstGrowth = 0;
    long lowest = -1;
    long highest = 0;
    bool measured = !f.survivors.empty();
    for (const SurvivorMemory& survivor : f.survivors) {
        if (survivor.roundKiB.size() < 2) {
            measured = false;
            continue;
        }
        worstGrowth = std::max(worstGrowth, survivor.roundKiB.back() - survivor.roundKiB.front());
        for (const long kib : survivor.roundKiB) {
            lowest = lowest < 0 ? kib : std::min(lowest, kib);
            highest = std::max(highest, kib);
        }
    }
    table.row("survivors' resident memory, most growth",
              measured ? format("%+.0f KiB (%.0f..%.0f KiB)", static_cast<double>(worstGrowth),
                                static_cast<double>(lowest), static_cast<double>(highest))
                       : std::string("not measured"),
#ifdef QV_ADDRESS_SANITIZER
              // The address checker keeps freed blocks in quarantine, so resident
              // memory grows by design there: shown, not judged.
              "shown only (address checker)", true);
#else
              "<= " + std::to_string(kResidentGrowthLimitKiB) + " KiB",
              measured && worstGrowth <= kResidentGrowthLimitKiB);
#endif
    for (const SurvivorMemory& survivor : f.survivors) {
        std::string series = "pid " + std::to_string(survivor.pid) + ", KiB by round:";
        for (const long kib : survivor.roundKiB) {
            series += " " + std::to_string(kib);
        }
        table.note(series);
    }
    return table.allMet();
}

}  // namespace soak
