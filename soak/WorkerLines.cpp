/*
 * Turns an application's events into single lines of text and such lines back into events. Both
 * directions share one shape: a keyword, then fields split by blanks, with counts in decimal and
 * results as 0x-prefixed hex. formatLine and parseLine each spell out the keywords and field
 * order, so a change to one needs the same change in the other. Parsing splits the line into
 * words, then accepts it only when keyword, word count and every field fit.
 */
#include "soak/WorkerLines.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace soak {

namespace {

// Any run of whitespace separates words, so doubled or trailing blanks change nothing, and a blank
// text gives an empty list.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string word; in >> word;) {
        found.push_back(word);
    }
    return found;
}

// The whole word must be consumed: "12" gives 12, while "12x" stops at the x and gives nullopt.
// The empty check is needed because strtol would leave end at the terminator and "" would pass as
// 0.
std::optional<long> number(const std::string& word, int base = 10) {
    if (word.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, base);
    if (*end != 0) {
        return std::nullopt;
    }
    return value;
}

// Ten characters and the terminator, so 16 bytes are enough.
std::string hresult(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, value);
    return text;
}

}  // namespace

std::string formatLine(const WorkerLine& line) {
    const std::string n = std::to_string(line.number);
    switch (line.kind) {
        case LineKind::Ready:
            return "ready " + n;
        case LineKind::Fetching:
            return "fetching " + n;
        case LineKind::Fetched:
            return "fetched " + n;
        case LineKind::Waited:
            return "waited " + n + " " + std::to_string(line.value) + " " +
                   std::to_string(line.held);
        case LineKind::Identical:
            return "picture " + n + " identical";
        case LineKind::Differs:
            return "picture " + n + " differs";
        case LineKind::Failed:
            return "picture " + n + " failed " + hresult(line.result);
        case LineKind::Round:
            return "round " + n + " " + std::to_string(line.value);
        case LineKind::Refused:
            return "refused " + hresult(line.result);
        case LineKind::SetupFailed:
            // what has to be a single non-empty word, since parseLine expects exactly three words
            // here.
            return "failed " + line.what + " " + hresult(line.result);
        case LineKind::Done:
            return "done";
    }
    return {};
}

std::optional<WorkerLine> parseLine(const std::string& text) {
    const std::vector<std::string> w = words(text);
    if (w.empty()) {
        return std::nullopt;
    }
    WorkerLine line;
    const auto second = w.size() > 1 ? number(w[1]) : std::nullopt;
    const auto result = [](const std::string& word) -> std::optional<std::uint32_t> {
        if (word.rfind("0x", 0) != 0) {
            return std::nullopt;
        }
        // The prefix is cut off first: "0x80070005" is read as "80070005" in base 16.
        const auto value = number(word.substr(2), 16);
        return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value))
                     : std::nullopt;
    };
    if (w[0] == "done" && w.size() == 1) {
        line.kind = LineKind::Done;
        return line;
    }
    // A "refused" line has two words as well but does not enter here: in base 10 its "0x..." stops
    // at the x, so second is empty.
    if (w.size() == 2 && second) {
        line.number = *second;
        if (w[0] == "ready") {
            line.kind = LineKind::Ready;
            return line;
        }
        if (w[0] == "fetching") {
            line.kind = LineKind::Fetching;
            return line;
        }
        if (w[0] == "fetched") {
            line.kind = LineKind::Fetched;
            return line;
        }
    }
    if (w[0] == "refused" && w.size() == 2 && result(w[1])) {
        line.kind = LineKind::Refused;
        line.result = *result(w[1]);
        return line;
    }
    if (w[0] == "failed" && w.size() == 3 && result(w[2])) {
        line.kind = LineKind::SetupFailed;
        line.what = w[1];
        line.result = *result(w[2]);
        return line;
    }
    // The size test comes first because it guards w[2] and w[3].
    if (w[0] == "waited" && w.size() == 4 && second && number(w[2]) && number(w[3])) {
        line.kind = LineKind::Waited;
        line.number = *second;
        line.value = *number(w[2]);
        line.held = *number(w[3]);
        return line;
    }
    if (w[0] == "round" && w.size() == 3 && second && number(w[2])) {
        line.kind = LineKind::Round;
        line.number = *second;
        line.value = *number(w[2]);
        return line;
    }
    // number is set before the verdict is known; an unknown verdict falls through to nullopt, so
    // the half-filled line is dropped.
    if (w[0] == "picture" && second && w.size() >= 3) {
        line.number = *second;
        if (w[2] == "identical" && w.size() == 3) {
            line.kind = LineKind::Identical;
            return line;
        }
        if (w[2] == "differs" && w.size() == 3) {
            line.kind = LineKind::Differs;
            return line;
        }
        if (w[2] == "failed" && w.size() == 4 && result(w[3])) {
            line.kind = LineKind::Failed;
            line.result = *result(w[3]);
            return line;
        }
    }
    return std::nullopt;
}

}  // namespace soak
