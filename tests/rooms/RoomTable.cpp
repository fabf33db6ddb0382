/*
 * Reads a table of rooms and reports the quoted includes of a source tree that the table does not
 * permit. RoomTable::parse builds the rooms and works out in advance which rooms each one reaches;
 * roomOf then maps a path to its room, and allows is a lookup in those sets. findViolations
 * gathers and sorts the sources, finds the room of each file and of each file it includes, and
 * asks allows about the pair. A malformed table throws, while problems in the tree are returned as
 * texts.
 */
#include "tests/rooms/RoomTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace rooms {
namespace {

// A lone "-" stands for an empty list, since a column cannot be left blank. Empty items are
// dropped, so "a,,b" gives a and b.
std::vector<std::string> splitList(const std::string& column) {
    std::vector<std::string> items;
    if (column == "-") {
        return items;
    }
    std::stringstream stream(column);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

[[noreturn]] void refuse(int line, const std::string& why) {
    throw std::invalid_argument("room table line " + std::to_string(line) + ": " + why);
}

// The trailing slash decides the kind of match. Because it is part of the prefix, "low/" takes
// low/deeper/X.h but not lowly/X.h.
bool matches(const std::string& roomPath, std::string_view path) {
    if (roomPath.ends_with('/')) {
        return path.starts_with(roomPath);
    }
    // A file stem: the path up to its extension.
    const auto slash = path.rfind('/');
    // A dot counts only after the last slash, so a dot in a folder name is not taken for an
    // extension. The stem must match whole: split/ApiMore.h does not belong to "split/Api".
    const auto dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) == roomPath;
}

bool isSource(const fs::path& path) {
    static const std::set<std::string> kExtensions = {".c", ".cpp", ".h", ".hpp", ".inc"};
    return kExtensions.count(path.extension().string()) != 0;
}

// The quoted name of an `#include "name"` line, or empty.
std::string quotedInclude(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') {
        return {};
    }
    at = line.find_first_not_of(" \t", at + 1);
    // compare shortens the count near the end of the line, so short lines are no problem. A longer
    // word such as include_next passes here but fails below, where a quote must follow.
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) {
        return {};
    }
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || line[at] != '"') {
        return {};
    }
    const std::size_t end = line.find('"', at + 1);
    return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
}

}  // namespace

RoomTable RoomTable::parse(std::string_view text) {
    RoomTable table;
    // Maps each room name to its line; it finds duplicates and lets the check after the loop name
    // the line of a room read earlier.
    std::map<std::string, int> lineOf;
    std::stringstream stream{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(stream, line)) {
        ++number;
        const auto hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        std::stringstream words(line);
        std::vector<std::string> columns;
        for (std::string word; words >> word;) {
            columns.push_back(word);
        }
        if (columns.empty()) {
            continue;
        }
        // Columns are split at white space, so a list must not contain any: "api, middle" would
        // count as two columns.
        if (columns.size() != 3) {
            refuse(number, "needs NAME PATHS MAY-INCLUDE");
        }
        Room room{columns[0], splitList(columns[1]), splitList(columns[2])};
        if (room.paths.empty()) {
            refuse(number, "room " + room.name + " has no paths");
        }
        if (!lineOf.emplace(room.name, number).second) {
            refuse(number, "room " + room.name + " named twice");
        }
        table.rooms_.push_back(std::move(room));
    }
    // Runs only after all lines are read, so a room may name one that stands further down.
    for (const Room& room : table.rooms_) {
        for (const std::string& other : room.mayInclude) {
            if (lineOf.count(other) == 0) {
                refuse(lineOf[room.name], "unknown room " + other);
            }
        }
    }
    // What each room reaches through the rooms it names, itself included.
    for (const Room& room : table.rooms_) {
        std::set<std::string>& reached = table.reach_[room.name];
        std::vector<std::string> pending{room.name};
        while (!pending.empty()) {
            // A copy, because pop_back destroys the element it came from.
            const std::string name = pending.back();
            pending.pop_back();
            // A name already in the set has been expanded before. Stopping here keeps rooms that
            // name each other from looping for ever.
            if (!reached.insert(name).second) {
                continue;
            }
            // The search always succeeds, because unknown names were refused above; the result is
            // used without a check. If top names middle and middle names low, top ends up with
            // top, middle and low.
            const auto named = std::find_if(table.rooms_.begin(), table.rooms_.end(),
                                            [&](const Room& r) { return r.name == name; });
            pending.insert(pending.end(), named->mayInclude.begin(), named->mayInclude.end());
        }
    }
    return table;
}

const Room* RoomTable::roomOf(std::string_view path) const {
    const Room* best = nullptr;
    std::size_t bestLength = 0;
    for (const Room& room : rooms_) {
        for (const std::string& roomPath : room.paths) {
            // For split/Api.h both "split/" (6) and "split/Api" (9) match, and the longer wins. On
            // equal length the room listed first stays. The returned pointer leads into the table
            // and must not outlive it.
            if (matches(roomPath, path) && roomPath.size() > bestLength) {
                best = &room;
                bestLength = roomPath.size();
            }
        }
    }
    return best;
}

bool RoomTable::allows(const Room& from, const Room& to) const {
    const auto reached = reach_.find(from.name);
    return reached != reach_.end() && reached->second.count(to.name) != 0;
}

std::vector<std::string> findViolations(const fs::path& root, const RoomTable& table) {
    std::vector<fs::path> sources;
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        const std::string name = top.path().filename().string();
        // This applies to the root's own entries, files as well as folders; a folder named build
        // further down is still read.
        if (name.starts_with('.') || name.starts_with("build")) {
            continue;
        }
        if (top.is_regular_file() && isSource(top.path())) {
            sources.push_back(top.path());
        } else if (top.is_directory()) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top.path())) {
                if (entry.is_regular_file() && isSource(entry.path())) {
                    sources.push_back(entry.path());
                }
            }
        }
    }
    // Directory iteration has no fixed order; sorting makes the report the same on each run.
    std::sort(sources.begin(), sources.end());

    std::vector<std::string> violations;
    for (const fs::path& source : sources) {
        const std::string relative = source.lexically_relative(root).generic_string();
        const Room* from = table.roomOf(relative);
        if (from == nullptr) {
            violations.push_back(relative + ": belongs to no room");
            // Without a room there is nothing to check against, so the file gets this one entry
            // and its includes are not read.
            continue;
        }
        std::ifstream in(source);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string included = quotedInclude(line);
            if (included.empty()) {
                continue;
            }
            const std::string where = relative + ":" + std::to_string(number) + ": ";
            fs::path target = source.parent_path() / included;
            if (!fs::is_regular_file(target)) {
                target = root / included;
            }
            if (!fs::is_regular_file(target)) {
                violations.push_back(where + "includes " + included + ", which is not in the tree");
                continue;
            }
            // Normalising resolves ".." before the room is looked up: top/../low/Low.h becomes
            // low/Low.h, which would otherwise match "top/".
            const std::string targetPath =
                target.lexically_normal().lexically_relative(root).generic_string();
            const Room* to = table.roomOf(targetPath);
            if (to == nullptr) {
                violations.push_back(where + "includes " + targetPath + ", which is in no room");
            } else if (!table.allows(*from, *to)) {
                violations.push_back(where + "includes " + targetPath + ": room " + from->name +
                                     " may not include from room " + to->name);
            }
        }
    }
    return violations;
}

}  // namespace rooms
