// The camera as qvcam sees it: the driver module QvWiaZph.dll loaded and
// driven through WiaSession as the still-image and imaging services would.
// Every picture, property, transfer and deletion goes through the driver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/camera/DriverErrors.h"
#include "host/qvcam/camera/StepLog.h"
#include "host/qvcam/formats/PixelRows.h"
#include "host/qvcam/pictures/CaptureTime.h"
#include "host/wiahost/WiaSession.h"

namespace qvcam {

struct Picture {
    std::size_t item = 0;  // index into the session's items
    std::string name;      // the driver's item name
    std::uint64_t size = 0;
    int width = 0;
    int height = 0;
    CaptureTime time;
    std::string format;  // "jpeg", "tiff" or "other"
    bool described = false;
    std::string problem;  // why its properties could not be read; empty when they were
};

struct CapabilityEntry {
    std::string kind;  // "event" or "command"
    std::string name;
    std::string description;
    std::string guid;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    std::uint32_t flags = 0;
};

struct CameraInfo {
    std::string firmware;
    long picturesTaken = 0;
    long picturesRemaining = 0;
    std::vector<CapabilityEntry> capabilities;
};

enum class TransferFormat { Jpeg, Bmp };

// A driver call that failed: its line, and the driver's result, by which a
// command tells a camera gone from one picture's failure.
class DriverFailure : public ToolError {
public:
    DriverFailure(HRESULT result, const std::string& message)
        : ToolError(kExitFailure, message), result_(result) {}
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// Receives one picture as the driver hands it over.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    // The percent of the picture come from the camera.
    virtual void progress(int percent) = 0;
    // Bytes of the transferred item (header included) at offset. May throw:
    // the transfer is then stopped and the exception passed on.
    virtual void data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) = 0;
};

class CameraConnection {
public:
    // Loads the driver, hands it the port and builds the item tree. Throws a
    // failure ToolError with one line that names the port. name is what a
    // person calls the camera (the port when empty); steps, when given, is
    // told of each step and must outlive the connection.
    explicit CameraConnection(const std::string& port, std::string name = {},
                              const StepLog* steps = nullptr);
    // Ends WIA, releases the device object and unloads the driver.
    ~CameraConnection();
    CameraConnection(const CameraConnection&) = delete;
    CameraConnection& operator=(const CameraConnection&) = delete;

    const std::string& port() const { return port_; }
    const std::string& name() const { return name_.empty() ? port_ : name_; }
    // Every picture item, in the camera's order, by name; their properties
    // are read by describe().
    const std::vector<Picture>& pictures();
    // Reads the properties of pictures()[index] once (the service initialises
    // an item when it is first used); a failure is kept in its problem. An
    // index past the list throws std::out_of_range.
    const Picture& describe(std::size_t index);
    CameraInfo info();
    // The picture's thumbnail rows. Throws a failure ToolError.
    PixelRows thumbnail(const Picture& picture);
    // A callback transfer of the picture. A stop signal makes the callback
    // answer S_FALSE (the application's cancel) and is then thrown as
    // Interrupted. Throws a DriverFailure, or what the sink threw.
    void transfer(const Picture& picture, TransferFormat format, TransferSink& sink);
    // Deletes the picture on the camera: the driver's result.
    HRESULT remove(const Picture& picture);
    // True when the camera still answers (its root properties can be read).
    bool answering();

private:
    BYTE* context(const Picture& picture) const;
    std::optional<LONG> readLong(BYTE* context, PROPID id);

    std::string port_;
    std::string name_;
    const StepLog* steps_;
    wiahost::WiaSession session_;
    bool listed_ = false;
    std::vector<Picture> pictures_;
};

// "\\.\usb-BBB-DDD" from "usb:BUS:DEV"; other names get the "\\.\" prefix
// when they lack it. Throws a usage ToolError for a malformed name.
std::string devicePortName(const std::string& port);

std::string toUtf8(const std::u16string& text);

}  // namespace qvcam
