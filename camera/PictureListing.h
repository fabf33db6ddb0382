// What the last tree build listed: the camera's picture count and each
// picture's identity (size and capture date), by the handle its item
// carries. The camera numbers its pictures by place, so a picture deleted by
// any program moves every later one down; every item's way to its picture on
// the camera goes through here.
//
// This process's own deletions are followed at once: later pictures move
// down, the count drops. Another program's changes are found by a look at
// the camera (its count, the record at the expected place) and mended by
// finding the pictures again (refind): each listed picture is the k-th of
// its identity in the camera's order, as it was the k-th of the N listed;
// a camera that holds fewer than N pictures of an identity cannot say which
// went, so those N are gone, as is a picture whose identity is not there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
    // One object on the camera, as a fresh look at it found it.
    struct Seen {
        std::uint32_t handle = 0;
        std::uint32_t size = 0;
        WideText date;
    };

    // A tree build starts: nothing listed, nothing counted.
    void start();
    // The build met count more objects (a storage's).
    void addCount(std::uint32_t count) { count_ += count; }
    // The build met the object at handle.
    void add(std::uint32_t handle, const ObjectInfo& info);
    // Whether a build has started; before one nothing can be checked.
    bool started() const { return started_; }
    // The expectation for the item listed with handle; none when this
    // process deleted it, it is gone or it was never listed.
    std::optional<Expected> expect(std::uint32_t listedHandle) const;
    // Whether info is the picture expected.
    static bool matches(const Expected& expected, const ObjectInfo& info);
    // This process deleted the item listed with handle.
    void deleted(std::uint32_t listedHandle);
    // The camera's objects now, in its order (all of them): every listed
    // picture is found again or marked gone, and the count is theirs.
    void refind(const std::vector<Seen>& camera);

    static Seen seen(std::uint32_t handle, const ObjectInfo& info);

private:
    struct Entry {
        std::uint32_t handle;  // on the camera now
        std::uint32_t size;
        WideText date;
        bool gone = false;
    };

    bool started_ = false;
    std::uint32_t count_ = 0;
    std::map<std::uint32_t, Entry> entries_;  // by listed handle
};
