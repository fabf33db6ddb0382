// The camera kept for one caller across several operations: while a hold
// lives, no other thread or process talks to the camera. The operations the
// holder calls meanwhile take the camera again, which the holding thread
// may (the camera's lock is recursive).
#pragma once

class CameraHold {
public:
    CameraHold() = default;
    virtual ~CameraHold() = default;
    CameraHold(const CameraHold&) = delete;
    CameraHold& operator=(const CameraHold&) = delete;
};
