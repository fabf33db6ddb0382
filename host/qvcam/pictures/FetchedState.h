// The pictures earlier runs of get brought into an output folder, kept in
// the folder's ".qvcam-fetched" so that get --new takes only the others,
// also after the camera renumbered its pictures (a delete moves later
// pictures down). A picture is known by its identity: its size and capture
// date. Pictures of one identity are counted: when the file records two
// and the camera holds three, the third in the camera's order is new.
//
// The file is text, one picture a line: size, capture date (ISO, or
// "unknown"), item name and file, separated by tabs, after a comment line.
// A line is appended, in one write, as each picture's file completes, so a
// killed run loses at most the picture in hand; a line without its size and
// date (torn by a kill) is passed over.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/qvcam/camera/CameraConnection.h"

namespace qvcam {

class FetchedState {
public:
    static constexpr char kFileName[] = ".qvcam-fetched";

    // Reads folder's state file when there is one. Throws a failure
    // ToolError when it exists and cannot be read.
    explicit FetchedState(std::string folder);

    // Of these pictures (in the camera's order), those the file does not
    // account for.
    std::vector<const Picture*> unfetched(const std::vector<const Picture*>& pictures) const;
    // The others: those the file accounts for, counted as unfetched counts.
    std::vector<const Picture*> accounted(const std::vector<const Picture*>& pictures) const;
    // The files recorded for pictures of this one's identity that are still
    // there (as recorded, or by that name in the folder when the run that
    // recorded them was started elsewhere).
    std::vector<std::string> filesOf(const Picture& picture) const;
    // Records a picture whose file is complete; durable flushes the state
    // file to the disk. Throws a failure ToolError.
    void record(const Picture& picture, const std::string& file, bool durable);

    static std::string identity(std::uint64_t size, const CaptureTime& time);

private:
    void append(const std::string& line, bool durable) const;
    // Pictures split into those the file does not account for and those it does.
    std::pair<std::vector<const Picture*>, std::vector<const Picture*>> split(
        const std::vector<const Picture*>& pictures) const;

    std::string folder_;

    std::string path_;
    std::vector<std::string> lines_;              // every line after the comment
    std::map<std::string, std::size_t> counted_;  // identity -> pictures recorded
};

}  // namespace qvcam
