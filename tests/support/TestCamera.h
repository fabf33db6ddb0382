// The camera device double behind AbstractCamera, in one library that the
// driver module's test builds and the tests share, so that both see one
// script. Tests script the answers and read back every call the device
// object forwarded, with its arguments.
//
// Given pictures (servePictures), it also serves them as a camera would: a
// root with one picture item per picture, item properties as the camera
// model gives them (format, preferred format, geometry, item size for the
// chosen format), and getImage handing out the picture's bytes with progress
// messages in 2048-byte pieces. A failure scripted for a slot is returned
// before any picture is served.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "front/AbstractCamera.h"

#define QV_TESTCAMERA_API __attribute__((visibility("default")))

namespace testcamera {

struct Picture {
    std::vector<BYTE> bytes;
    GUID format = WiaImgFmt_JPEG;  // the format the camera holds it in
    LONG width = 0;                // the item's geometry, which may be an
    LONG height = 0;               // estimate that differs from the picture's
};

enum class Slot {
    cameraConnected,
    buildImageTree,
    stiInitialize,
    wiaInitialize,
    setNotificationHandle,
    deleteItem,
    initDeviceProperties,
    initImageInformation,
    deviceCommand,
    getImage,
    getCapabilities,
    updateItemSize,
    writeItemProperties,
    readItemProperties,
    freeDrvItemContext,
    drvUnInitializeWia,
    destructor,
    count
};

struct Call {
    Call(Slot s, BYTE* c = nullptr, LONG f = 0, ULONG n = 0)
        : slot(s), context(c), flags(f), count(n) {}

    Slot slot;
    BYTE* context;
    LONG flags;
    ULONG count;
    PROPSPEC property{};
    const void* pointers[4] = {};  // the call's other pointer arguments, in order
    HANDLE handle = nullptr;
    HKEY key = nullptr;
    std::u16string text;   // port name or device id
    std::u16string text2;  // root item name
};

struct Script {
    bool factoryFails = false;
    bool connected = true;
    int pictures = 2;  // items under the root; negative: no root
    // Pictures served; when there are any, they make the items instead.
    std::vector<Picture> served;
    HRESULT results[static_cast<int>(Slot::count)] = {};
    int created = 0;
    int destroyed = 0;
    std::vector<Call> calls;
    // Runs inside every recorded call, outside the script's lock.
    std::function<void(Slot)> during;

    HRESULT& result(Slot slot) { return results[static_cast<int>(slot)]; }
    std::vector<Call> callsTo(Slot slot) const;
};

// The one script of the process; lock it while reading or changing it.
QV_TESTCAMERA_API std::mutex& lock();
QV_TESTCAMERA_API Script& script();
QV_TESTCAMERA_API void reset();
// Resets the script to serve pictures; the slots a picture camera lacks
// (delete, commands, capabilities) answer E_NOTIMPL.
QV_TESTCAMERA_API void servePictures(std::vector<Picture> pictures);
// What the module's camera factory returns.
QV_TESTCAMERA_API AbstractCamera* make();

}  // namespace testcamera
