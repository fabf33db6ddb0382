/*
 * Puts the driver's two kinds of error into words: HRESULTs from its calls, and the camera error
 * packed into the device error of a failed listing. describeListingFailure() joins them, using the
 * result only when there is no device error. Most texts end with the number, so that it can be
 * looked up.
 */
#include "host/qvcam/camera/DriverErrors.h"

#include <cstdio>

#include "camera/ListingFailure.h"

namespace qvcam {

namespace {

// The converter's answer for a picture it cannot decode, and the transfer's
// when the application cancelled it.
constexpr HRESULT kInvalidData = HRESULT_FROM_WIN32(13);  // ERROR_INVALID_DATA
// 1223 is 0x4C7, so this value is 0x800704C7.
constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(1223);  // ERROR_CANCELLED

}  // namespace

std::string hexResult(HRESULT result) {
    char text[16];
    // The cast drops the sign, so E_FAIL prints as 0x80004005.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(result));
    return text;
}

std::string describeResult(HRESULT result) {
    const std::string inParentheses = " (" + hexResult(result) + ")";
    switch (result) {
        case E_FAIL:
            return "the driver reports a failure" + inParentheses;
        case E_INVALIDARG:
            return "the driver refused an argument" + inParentheses;
        case E_OUTOFMEMORY:
            return "out of memory" + inParentheses;
        case E_NOTIMPL:
            return "the driver does not offer this" + inParentheses;
        case kInvalidData:
            return "the picture cannot be converted: it is not a JPEG, or it is damaged" +
                   inParentheses;
        case WIA_ERROR_ITEM_DELETED:
            return "the camera's pictures changed since they were listed; list again";
        case WIA_ERROR_OFFLINE:
            return "the camera was unplugged" + inParentheses;
        case WIA_ERROR_GENERAL_ERROR:
            return "the camera reports an error" + inParentheses;
        case kCancelled:
            return "the transfer was cancelled" + inParentheses;
        // Success codes land here too: S_FALSE gives "the driver answered 0x00000001".
        default:
            return "the driver answered " + hexResult(result);
    }
}

// What the driver's camera errors mean to a person.
std::string describeCameraError(std::uint32_t error) {
    std::string words;
    // The number need not match an enumerator. One that no case names gets the general words, and
    // the code added at the end still tells it from others.
    switch (static_cast<CameraError>(error)) {
        case CameraError::DeviceNotOpened:
            words = "the camera's device cannot be opened";
            break;
        case CameraError::NoMemory:
            words = "out of memory";
            break;
        case CameraError::NoAnswer:
            words = "the camera does not answer";
            break;
        case CameraError::Gone:
            words = "the camera went away";
            break;
        case CameraError::LinkFailure:
            words = "the camera's answer was missing, refused or wrong";
            break;
        default:
            words = "the camera reports an error";
            break;
    }
    char code[32];
    // Pads to four digits, so 5 prints as 0x0005. A larger value prints up to eight, which still
    // fits.
    std::snprintf(code, sizeof code, " (camera error 0x%04X)", error);
    return words + code;
}

// Why the listing failed, from the device error value the driver gave.
std::string describeListingFailure(LONG deviceError, HRESULT result) {
    // With no device error, the result is all there is to describe.
    if (deviceError == 0) {
        return describeResult(result);
    }
    const ListingFailure failure = ListingFailure::fromDeviceError(deviceError);
    // Picture 0 means the failure is not tied to one picture. With 3, the line starts "listing
    // picture 3 failed: ".
    const std::string where =
        failure.picture == 0 ? "the listing failed: "
                             : "listing picture " + std::to_string(failure.picture) + " failed: ";
    return where + describeCameraError(failure.cameraError);
}

}  // namespace qvcam
