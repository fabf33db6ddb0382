/*
 * Works out which pictures a command handles from the names, patterns, positions and dates in its
 * options. checkSelection tests what can be judged without a camera; selectPictures then applies
 * the options to the camera's listing, with takeAsked resolving each word and a Chooser gathering
 * the pictures without repeats. The result holds pointers into the listing of the
 * CameraConnection, so they last only as long as that vector is neither changed nor destroyed.
 * Dates are applied last, to the pictures already chosen.
 */
#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <optional>

#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/os/Interruption.h"
#include "host/qvcam/pictures/DateBound.h"
#include "host/qvcam/pictures/NamePattern.h"

namespace qvcam {

namespace {

// What was asked is cut at its first dot, so "img00001.jpg" finds IMG00001. Text that starts with
// a dot leaves an empty stem and matches nothing.
bool sameName(const std::string& asked, const std::string& item) {
    const std::string stem = asked.substr(0, asked.find('.'));
    return !stem.empty() && strcasecmp(stem.c_str(), item.c_str()) == 0;
}

bool isPattern(const std::string& asked) {
    return asked.find_first_of("*?[") != std::string::npos;
}

// A shell pattern against the item name, also with the extension its file
// would have (IMG*.JPG).
bool matchesPattern(const std::string& pattern, const Picture& picture) {
    const std::string withExtension = picture.name + (picture.format == "tiff" ? ".tif" : ".jpg");
    return ::fnmatch(pattern.c_str(), picture.name.c_str(), FNM_CASEFOLD) == 0 ||
           ::fnmatch(pattern.c_str(), withExtension.c_str(), FNM_CASEFOLD) == 0;
}

std::string shellWord(const std::string& word) {
    return word.find_first_of(" \t'\"") == std::string::npos ? word : "'" + word + "'";
}

// The selection as it was given: "IMG9* --since 2001-07-13".
std::string selectionText(const Options& options) {
    std::string text;
    for (const std::string& asked : options.names) {
        text += (text.empty() ? "" : " ") + shellWord(asked);
    }
    if (!options.since.empty()) {
        // The std::string in the middle is needed: the two operands around the first plus would
        // otherwise both be character pointers, which cannot be added.
        text += (text.empty() ? "" : " ") + std::string("--since ") + shellWord(options.since);
    }
    if (!options.until.empty()) {
        text += (text.empty() ? "" : " ") + std::string("--until ") + shellWord(options.until);
    }
    return text;
}

// Both ends are included and count from 1. positions does not check their order or refuse 0; its
// callers do.
struct Range {
    std::size_t first;
    std::size_t last;
};

// "3" or "2-5,8": positions from 1; nullopt when the text is no such list.
std::optional<std::vector<Range>> positions(const std::string& asked) {
    // Any other character means a name or a pattern. A plain number of up to nine digits is
    // therefore taken as a position, even if a picture has that name.
    if (asked.empty() || asked.find_first_not_of("0123456789-,") != std::string::npos) {
        return std::nullopt;
    }
    std::vector<Range> ranges;
    std::size_t start = 0;
    // The test is <= so that a trailing comma yields one more, empty part and the list is refused.
    // "2-5,8" gives {2,5} with start moving to 4, then {8,8} with start at 6, past the size of 5.
    while (start <= asked.size()) {
        const std::size_t comma = std::min(asked.find(',', start), asked.size());
        const std::string part = asked.substr(start, comma - start);
        const std::size_t dash = part.find('-');
        const std::string low = part.substr(0, dash);
        const std::string high = dash == std::string::npos ? low : part.substr(dash + 1);
        // "-5" and "5-" have an empty end, and "1-2-3" has a second dash in high. Nine digits fit
        // in a 32-bit unsigned long, so stoul cannot go out of range.
        if (low.empty() || high.empty() || high.find('-') != std::string::npos || low.size() > 9 ||
            high.size() > 9) {
            return std::nullopt;
        }
        ranges.push_back({std::stoul(low), std::stoul(high)});
        start = comma + 1;
    }
    return ranges;
}

// Gathers the chosen pictures in the order they are first asked for. With describe set, a picture
// that cannot be described is reported as failed and not chosen.
class Chooser {
public:
    Chooser(CameraConnection& camera, Report& report, bool describe)
        : camera_(camera), report_(report), describe_(describe) {}

    // index: the picture's place in the camera's listing.
    void take(std::size_t index) {
        const Picture& picture = camera_.pictures()[index];
        // Pointers are compared, not names, so two different pictures that share a name are both
        // kept.
        if (std::find(chosen_.begin(), chosen_.end(), &picture) != chosen_.end()) {
            return;  // asked for twice: handled once
        }
        interruption::check();
        if (describe_ && !camera_.describe(index).problem.empty()) {
            // picture refers into the camera's listing, so its problem is read only after describe
            // has run for that index.
            report_.failed(picture.name, picture.problem);
            return;
        }
        chosen_.push_back(&picture);
    }

    std::vector<const Picture*>& chosen() { return chosen_; }

private:
    CameraConnection& camera_;
    Report& report_;
    bool describe_;
    std::vector<const Picture*> chosen_;
};

// Tries the word as positions, then as a pattern, then as a name, and the first form that fits
// decides. A pattern takes each match, a name only the first. A pattern without a match is not
// reported here; selectPictures fails if nothing at all was chosen.
void takeAsked(const std::string& asked, const std::vector<Picture>& pictures, Chooser& chooser,
               Report& report) {
    if (const auto ranges = positions(asked)) {
        for (const Range& range : *ranges) {
            if (range.first == 0 || range.first > range.last) {
                throw usageError("'" + asked + "': positions count from 1, low to high");
            }
            // Stopping at the end of the listing keeps a range such as 1-999999999 short. With 10
            // pictures, "8-12" takes indexes 7 to 9, and the whole range is then reported once as
            // unmatched.
            for (std::size_t at = range.first; at <= range.last && at <= pictures.size(); ++at) {
                chooser.take(at - 1);
            }
            if (range.last > pictures.size()) {
                const std::string which =
                    range.first == range.last
                        ? std::to_string(range.first)
                        : std::to_string(range.first) + "-" + std::to_string(range.last);
                report.unmatched(asked, "no picture " + which + " on the camera: it has " +
                                            std::to_string(pictures.size()));
            }
        }
        return;
    }
    if (isPattern(asked)) {
        for (std::size_t index = 0; index < pictures.size(); ++index) {
            if (matchesPattern(asked, pictures[index])) {
                chooser.take(index);
            }
        }
        return;
    }
    for (std::size_t index = 0; index < pictures.size(); ++index) {
        if (sameName(asked, pictures[index].name)) {
            chooser.take(index);
            return;
        }
    }
    // safeComponent replaces control characters, so the message stays on one line whatever was
    // typed.
    report.unmatched(asked, "no picture named '" + safeComponent(asked) + "' on the camera");
}

}  // namespace

// Needs only the options, so contradictions can be refused before a camera is used. Names and
// patterns are not judged, as that takes the listing.
void checkSelection(const Options& options) {
    if (!options.since.empty() && !options.until.empty() &&
        DateBound::disjoint(DateBound::since(options.since), DateBound::until(options.until))) {
        throw usageError("--since " + options.since + " is after --until " + options.until +
                         ": no picture can be taken in between");
    }
    if (!options.since.empty()) {
        // The bound is dropped: the call can matter only through an error it raises for the text.
        DateBound::since(options.since);
    }
    if (!options.until.empty()) {
        DateBound::until(options.until);
    }
    // Looks at each list in full, so a bad range in a later word is found before a picture is
    // taken for an earlier one.
    for (const std::string& asked : options.names) {
        if (const auto ranges = positions(asked)) {
            for (const Range& range : *ranges) {
                if (range.first == 0 || range.first > range.last) {
                    throw usageError("'" + asked + "': positions count from 1, low to high");
                }
            }
        }
    }
}

std::vector<const Picture*> selectPictures(const Options& options, CameraConnection& camera,
                                           Report& report, bool describe) {
    const bool bounded = !options.since.empty() || !options.until.empty();
    const std::vector<Picture>& pictures = camera.pictures();
    // A date bound forces the describe step, so that each picture has been described before its
    // time is read below.
    Chooser chooser(camera, report, describe || bounded);
    // Without names the whole listing is taken in camera order; with names the order follows the
    // words given.
    if (options.names.empty()) {
        for (std::size_t index = 0; index < pictures.size(); ++index) {
            chooser.take(index);
        }
    }
    for (const std::string& asked : options.names) {
        takeAsked(asked, pictures, chooser, report);
    }
    std::vector<const Picture*>& chosen = chooser.chosen();
    if (bounded) {
        std::optional<DateBound> since;
        std::optional<DateBound> until;
        if (!options.since.empty()) {
            since = DateBound::since(options.since);
        }
        if (!options.until.empty()) {
            until = DateBound::until(options.until);
        }
        std::vector<const Picture*> within;
        for (const Picture* picture : chosen) {
            // A picture without a valid date can be neither inside nor outside the bounds. It is
            // left out with a remark, which does not change the exit code.
            if (!picture->time.valid()) {
                report.remark(picture->name +
                              ": no capture date, so --since and --until leave it out");
            } else if ((!since || since->admits(picture->time)) &&
                       (!until || until->admits(picture->time))) {
                within.push_back(picture);
            }
        }
        // chosen is a reference, so this replaces the list inside chooser.
        chosen = within;
    }
    // Asked for every picture (--all, or nothing narrower than --new): an
    // empty camera is no failure.
    const bool everything = options.all || (options.names.empty() && !bounded);
    // With --all, or with neither names nor dates, an empty camera gets a note and an empty
    // result.
    if (pictures.empty() && everything) {
        report.console().note("no pictures on the camera");
    } else if (chosen.empty() && report.totals().failed == 0) {
        throw failure("no pictures match " + selectionText(options) + " (the camera has " +
                      std::to_string(pictures.size()) + ")");
    }
    // Returns a copy, since chosen refers to a member of chooser, which ends with this function.
    return chosen;
}

}  // namespace qvcam
