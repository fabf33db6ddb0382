// The room table (cmake/rooms.txt) and the check of a tree's includes against it.
//
// A room is a set of source files: whole folders ("camera/") or file stems
// ("front/CameraHolder" is front/CameraHolder.h and .cpp); a file belongs to
// the room with the longest path that matches it. A room may include from
// itself, from the rooms its line names and, through them, from whatever
// those may include. Quoted includes resolve as the compiler resolves them
// here: beside the including file first, then from the tree's root.
//
// Malformed tables (a line without three columns, a room named twice, an
// unknown room named) are refused with std::invalid_argument naming the line.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rooms {

struct Room {
    std::string name;
    std::vector<std::string> paths;
    std::vector<std::string> mayInclude;
};

class RoomTable {
public:
    static RoomTable parse(std::string_view text);

    // The room a path relative to the tree's root ('/'-separated) belongs to,
    // or nullptr.
    const Room* roomOf(std::string_view path) const;
    bool allows(const Room& from, const Room& to) const;

private:
    std::vector<Room> rooms_;
    std::map<std::string, std::set<std::string>> reach_;
};

// One text per include the table does not allow, per source file in no room
// and per include that resolves to no file, each "file:line: what", in the
// order of the files' paths. Skips the root's hidden folders and build*.
std::vector<std::string> findViolations(const std::filesystem::path& root, const RoomTable& table);

}  // namespace rooms
