// What the last tree build listed: the camera's picture count and each
// picture's size and capture date, by the handle its item carries. The
// camera numbers its pictures by place, so a picture deleted by another
// program moves every later one down; a transfer or deletion checks against
// this that its picture is still the one listed. This process's own
// deletions are followed: later pictures move down, the count drops.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "protocol/ObjectInfo.h"

class PictureListing {
public:
    // What the camera must show for a listed picture.
    struct Expected {
        std::uint32_t handle = 0;  // the picture's handle on the camera now
        std::uint32_t count = 0;   // the camera's picture count now
        std::uint32_t size = 0;
        WideText date;
    };

    // A tree build starts: the camera holds count pictures.
    void start(std::uint32_t count);
    // The build met count more pictures (another storage).
    void addCount(std::uint32_t count) { count_ += count; }
    // The build met the picture at handle.
    void add(std::uint32_t handle, const ObjectInfo& info);
    // Whether a build has started; before one nothing can be checked.
    bool started() const { return started_; }
    // The expectation for the item listed with handle; none when this
    // process deleted it or it was never listed.
    std::optional<Expected> expect(std::uint32_t listedHandle) const;
    // Whether info is the picture expected.
    static bool matches(const Expected& expected, const ObjectInfo& info);
    // This process deleted the item listed with handle.
    void deleted(std::uint32_t listedHandle);

private:
    struct Entry {
        std::uint32_t handle;  // on the camera now
        std::uint32_t size;
        WideText date;
    };

    bool started_ = false;
    std::uint32_t count_ = 0;
    std::map<std::uint32_t, Entry> entries_;  // by listed handle
};
