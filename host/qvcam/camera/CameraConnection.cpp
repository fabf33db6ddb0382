/*
 * Opens one camera through the driver and turns the session's items and property values into
 * pictures, camera facts and pixel rows. The constructor's steps build on each other: load the
 * module, initialize it with the port, then start WIA. pictures() must run before describe(),
 * which indexes the list it makes. A Picture holds only an item index, from which each call looks
 * up the driver's context. Transferred data passes from the driver through SinkObserver to the
 * caller's sink, and an exception from the sink is thrown on only after the driver has returned.
 */
#include "host/qvcam/camera/CameraConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "front/DriverClass.h"
#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/os/Interruption.h"
#include "host/wiahost/WiaTransfer.h"
#include "platform/usbscan/PortAddress.h"
#include "platform/win32/Utf16.h"

namespace qvcam {

namespace {

// What the driver's camera is called by the service.
constexpr char16_t kDeviceId[] = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
constexpr char16_t kRootName[] = u"0000\\Root";

// The text is 38 characters, braces included, so it fits the 40 bytes with its end mark.
std::string guidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

// The application's callback as the service hands it the driver's messages:
// they go to the sink; an exception from the sink stops the transfer and is
// kept to be thrown again once the driver has returned.
class SinkObserver final : public wiahost::TransferObserver {
public:
    explicit SinkObserver(TransferSink& sink) : sink_(sink) {}

    HRESULT onMessage(const wiahost::TransferMessage& message, const BYTE* data) override {
        // Looked at on each message, so a stop signal takes effect when the driver next calls
        // back.
        if (interruption::pending() != 0) {
            return S_FALSE;  // the application cancels
        }
        // Once the sink has thrown, later messages are refused without reaching it, so the first
        // exception is the one kept.
        if (failure_) {
            return E_FAIL;
        }
        try {
            if (message.reason == IT_MSG_STATUS &&
                message.status == IT_STATUS_TRANSFER_FROM_DEVICE) {
                sink_.progress(message.percent);
            } else if (message.reason == IT_MSG_DATA && data != nullptr) {
                sink_.data(static_cast<std::uint64_t>(message.offset), data,
                           static_cast<std::size_t>(message.length));
            }
        } catch (...) {
            // The exception must not unwind through the driver's own frames, so it is stored here
            // and the driver gets a failure code.
            failure_ = std::current_exception();
            return E_FAIL;
        }
        return S_OK;
    }

    void rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    TransferSink& sink_;
    std::exception_ptr failure_;
};

// Frees what a property read put into the value, on early returns and exceptions too. Strings and
// arrays must therefore be copied out before the holder's scope ends. The value starts zeroed,
// which makes clearing it harmless after a failed read.
struct PropVariantHolder {
    PROPVARIANT value{};
    ~PropVariantHolder() { PropVariantClear(&value); }
};

}  // namespace

std::string toUtf8(const std::u16string& text) {
    return win32::utf16ToUtf8(text.data(), text.size());
}

std::string devicePortName(const std::string& port) {
    if (port.empty()) {
        throw usageError("--port: the port name is empty");
    }
    if (port.rfind("usb:", 0) == 0) {
        const auto address = usbscan::PortAddress::fromUsbSpelling(port);
        if (!address) {
            throw usageError("--port: '" + port + "' is not usb:BUS:DEV (numbers up to 255)");
        }
        return address->deviceName();
    }
    // Other names go to the driver as given, so that its answer names them so.
    const std::string name = usbscan::PortAddress::withDevicePrefix(port);
    constexpr std::size_t kLongest = usbscan::PortAddress::kMaxDeviceNameBytes;
    // The limit applies to the name with its prefix. The message takes the prefix off again, to
    // give the length a person may type.
    if (name.size() > kLongest) {
        throw usageError("--port: '" + port + "' is longer than a port name can be (" +
                         std::to_string(kLongest - usbscan::PortAddress::kDevicePrefix.size()) +
                         " characters)");
    }
    return name;
}

CameraConnection::CameraConnection(const std::string& port, std::string name, const StepLog* steps)
    : port_(port), name_(std::move(name)), steps_(steps) {
    const auto opening = step(steps_, "open " + port_);
    HRESULT hr = session_.open(wiahost::DriverModule::defaultPath(), CLSID_QvWiaZph);
    if (FAILED(hr)) {
        throw failure("cannot load the camera driver " + wiahost::DriverModule::defaultPath() +
                      ": " + describeResult(hr));
    }
    const std::u16string wide(port.begin(), port.end());
    const auto asked = std::chrono::steady_clock::now();
    hr = session_.initialize(wide);
    if (FAILED(hr)) {
        // A camera that is there but silent fails after the driver's wait;
        // one that is missing fails at once.
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        char why[128];
        // The result is tested before the time, because a full table has its own code while the
        // other two cases differ only in how long the call took. A failure after 3.0 s is told as
        // a camera not answering, one after 0.1 s as none plugged in.
        if (hr == kTableFullResult) {
            std::snprintf(why, sizeof why,
                          "the camera table is full: the driver serves %u cameras at once",
                          kCamerasAtOnce);
        } else if (waited >= 1.0) {
            std::snprintf(why, sizeof why, "the camera is not answering (no reply in %.1f s)",
                          waited);
        } else {
            std::snprintf(why, sizeof why, "none is plugged in there, or it cannot be used");
        }
        throw failure("no camera answers at " + port + ": " + why + " (" + hexResult(hr) + ")");
    }
    hr = session_.initializeWia(kDeviceId, kRootName);
    if (FAILED(hr)) {
        // The session's device error can tell which picture failed and why; hr is what
        // describeListingFailure() falls back on when that value is 0.
        throw failure("the camera at " + port +
                      " cannot be read: " + describeListingFailure(session_.lastDeviceError(), hr));
    }
}

// Runs only for a connection whose constructor finished. When the constructor throws, this body is
// skipped and just the members are destroyed.
CameraConnection::~CameraConnection() {
    const auto closing = step(steps_, "close");
    session_.close();
}

BYTE* CameraConnection::context(const Picture& picture) const {
    // at() throws std::out_of_range for an index past the session's items, rather than handing the
    // driver a stray pointer.
    return session_.items().at(picture.item).context;
}

// A failed read and a value of another type both give nullopt, so the union is read only when it
// holds a LONG. The callers here take 0 instead.
std::optional<LONG> CameraConnection::readLong(BYTE* context, PROPID id) {
    PropVariantHolder holder;
    if (FAILED(session_.readProperty(context, id, &holder.value)) || holder.value.vt != VT_I4) {
        return std::nullopt;
    }
    return holder.value.lVal;
}

const std::vector<Picture>& CameraConnection::pictures() {
    // The list is made once and stays as it is, even after remove(): callers hold pointers and
    // indexes into it, which a rebuild would break.
    if (listed_) {
        return pictures_;
    }
    auto listing = step(steps_, "list");
    const auto& items = session_.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items without the image flag are passed over, so a picture's place in this list can
        // differ from its item index. If item 0 is a folder and item 1 an image, the first picture
        // has item 1.
        if ((items[i].flags & WiaItemTypeImage) != 0) {
            Picture picture;
            picture.item = i;
            picture.name = toUtf8(items[i].name);
            pictures_.push_back(std::move(picture));
        }
    }
    listed_ = true;
    listing.note(std::to_string(pictures_.size()) + " pictures");
    return pictures_;
}

const Picture& CameraConnection::describe(std::size_t index) {
    Picture& picture = pictures_.at(index);
    if (picture.described) {
        return picture;
    }
    // Set before the read, so a failure counts as described too: its problem stays, and the driver
    // is not asked again.
    picture.described = true;
    BYTE* item = context(picture);
    const HRESULT hr = session_.initItemProperties(item);
    if (FAILED(hr)) {
        picture.problem = "its properties cannot be read: " + describeResult(hr);
        return picture;
    }
    // The property is a 32-bit count: sizes from 2 GB up arrive with the sign
    // bit set.
    picture.size = static_cast<std::uint32_t>(readLong(item, WIA_IPA_ITEM_SIZE).value_or(0));
    picture.width = readLong(item, WIA_IPA_PIXELS_PER_LINE).value_or(0);
    picture.height = readLong(item, WIA_IPA_NUMBER_OF_LINES).value_or(0);
    PropVariantHolder time;
    if (SUCCEEDED(session_.readProperty(item, WIA_IPA_ITEM_TIME, &time.value)) &&
        time.value.vt == (VT_VECTOR | VT_UI2)) {
        // The time is a counted vector of 16-bit words. A time that is absent or not accepted
        // leaves a default CaptureTime and is not recorded as a problem.
        picture.time = CaptureTime::fromSystemTime(time.value.caui.pElems, time.value.caui.cElems)
                           .value_or(CaptureTime{});
    }
    PropVariantHolder format;
    // Set first, so that an unreadable property or a format not compared below leaves "other".
    picture.format = "other";
    if (SUCCEEDED(session_.readProperty(item, WIA_IPA_PREFERRED_FORMAT, &format.value)) &&
        format.value.vt == VT_CLSID && format.value.puuid != nullptr) {
        if (*format.value.puuid == WiaImgFmt_JPEG) {
            picture.format = "jpeg";
        } else if (*format.value.puuid == WiaImgFmt_TIFF) {
            picture.format = "tiff";
        }
    }
    return picture;
}

CameraInfo CameraConnection::info() {
    const wiahost::Item* root = session_.root();
    if (root == nullptr) {
        throw failure("the camera at " + port_ + " has no root item");
    }
    const HRESULT hr = session_.initItemProperties(root->context);
    if (FAILED(hr)) {
        throw failure("the camera's properties cannot be read: " + describeResult(hr));
    }
    CameraInfo info;
    PropVariantHolder firmware;
    // The firmware text and the two counts are optional: when unreadable they stay empty or 0. The
    // capabilities further down are not, and a failure there ends the call.
    if (SUCCEEDED(
            session_.readProperty(root->context, WIA_DPA_FIRMWARE_VERSION, &firmware.value)) &&
        firmware.value.vt == VT_BSTR && firmware.value.bstrVal != nullptr) {
        info.firmware = toUtf8(firmware.value.bstrVal);
    }
    info.picturesTaken = readLong(root->context, WIA_DPC_PICTURES_TAKEN).value_or(0);
    info.picturesRemaining = readLong(root->context, WIA_DPC_PICTURES_REMAINING).value_or(0);
    for (const LONG kind : {WIA_DEVICE_EVENTS, WIA_DEVICE_COMMANDS}) {
        std::vector<wiahost::Capability> found;
        const HRESULT capabilities = session_.capabilities(kind, found);
        if (FAILED(capabilities)) {
            throw failure("the camera's capabilities cannot be read: " +
                          describeResult(capabilities));
        }
        for (const wiahost::Capability& entry : found) {
            info.capabilities.push_back({kind == WIA_DEVICE_EVENTS ? "event" : "command",
                                         toUtf8(entry.name), toUtf8(entry.description),
                                         guidText(entry.guid), entry.flags});
        }
    }
    return info;
}

PixelRows CameraConnection::thumbnail(const Picture& picture) {
    const auto reading = step(steps_, "thumbnail " + picture.name);
    BYTE* item = context(picture);
    PixelRows rows;
    rows.bottomUp = true;
    rows.width = readLong(item, WIA_IPC_THUMB_WIDTH).value_or(0);
    rows.height = readLong(item, WIA_IPC_THUMB_HEIGHT).value_or(0);
    PropVariantHolder data;
    const HRESULT hr = session_.readProperty(item, WIA_IPC_THUMBNAIL, &data.value);
    if (FAILED(hr) || data.value.vt != (VT_VECTOR | VT_UI1)) {
        // A read that succeeds with the wrong type has no failure code of its own, so E_FAIL is
        // described instead.
        throw failure(picture.name + ": no thumbnail: " + describeResult(FAILED(hr) ? hr : E_FAIL));
    }
    // Copied, because data frees its array when this method returns.
    rows.pixels.assign(data.value.caub.pElems, data.value.caub.pElems + data.value.caub.cElems);
    return rows;
}

void CameraConnection::transfer(const Picture& picture, TransferFormat format, TransferSink& sink) {
    const auto transferring = step(steps_, "transfer " + picture.name);
    BYTE* item = context(picture);
    SinkObserver observer(sink);
    wiahost::AcquireOptions options;
    options.format = format == TransferFormat::Bmp ? WiaImgFmt_BMP : WiaImgFmt_JPEG;
    options.tymed = TYMED_CALLBACK;
    options.observer = &observer;
    // Bands of at least two bitmap rows.
    const LONG rowBytes = readLong(item, WIA_IPA_BYTES_PER_LINE).value_or(0);
    // Rows of 1920 bytes would need only 3904, so the floor of 65536 holds; rows of 40000 bytes
    // raise the buffer to 80064.
    options.callbackBufferSize = std::max<LONG>(65536, 2 * rowBytes + 64);
    wiahost::AcquiredPicture acquired;
    const HRESULT hr = wiahost::acquire(session_, item, options, acquired);
    // The order of these checks decides what the caller is told. A stop signal comes first, since
    // the S_FALSE it causes would otherwise read as the driver's own cancel. The sink's exception
    // comes next, since its E_FAIL would otherwise be reported as a failed transfer. Only then
    // does hr speak for the driver.
    interruption::check();
    observer.rethrow();
    if (hr == WIA_ERROR_ITEM_DELETED) {
        throw DriverFailure(hr, describeResult(hr));
    }
    if (FAILED(hr)) {
        throw DriverFailure(hr, "the transfer failed: " + describeResult(hr));
    }
    if (hr != S_OK) {
        // S_FALSE: cancelled, though this side never asked.
        throw DriverFailure(hr, "the transfer was cancelled by the driver");
    }
}

HRESULT CameraConnection::remove(const Picture& picture) {
    auto removing = step(steps_, "delete " + picture.name);
    // A refusal is returned, not thrown, so the caller can go on with other pictures. The entry in
    // pictures_ stays either way.
    const HRESULT hr = session_.deleteItem(context(picture));
    if (FAILED(hr)) {
        removing.note("refused: " + describeResult(hr));
    }
    return hr;
}

bool CameraConnection::answering() {
    // Without a root item there is nothing to ask, which counts as not answering.
    const wiahost::Item* root = session_.root();
    return root != nullptr && SUCCEEDED(session_.initItemProperties(root->context));
}

}  // namespace qvcam
