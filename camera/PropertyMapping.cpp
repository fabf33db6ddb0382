/*
 * Answers every lookup by a linear search of one constant table, so both directions and the read
 * rule stay in step. A row pairs a WIA property with a camera code, and its two flags limit what
 * the pair is used for. 0 means no match, which works because no row has camera code 0.
 */
#include "camera/PropertyMapping.h"

#include "platform/wia/Wia.h"

namespace PropertyMapping {

namespace {

// The flags are independent: exposure mode is read on request but not carried at initialisation,
// and exposure time is neither.
struct Row {
    PROPID wia;
    std::uint16_t camera;
    bool carried;  // camera to WIA at initialisation
    bool read;     // asked for when WIA reads the property
};

// Each camera code stands in one row only. The searches stop at the first match, so a second row
// for a code could be hidden by the first.
constexpr Row kRows[] = {
    {WIA_DPC_EXPOSURE_MODE, 0x500E, false, true},
    {WIA_DPC_EXPOSURE_TIME, 0x500D, false, false},
    {WIA_DPC_FNUMBER, 0x5007, false, false},
    {WIA_DPC_FLASH_MODE, 0x500C, true, true},
    {WIA_DPC_FOCUS_MODE, 0x500A, true, true},
    {WIA_DPC_ZOOM_POSITION, 0x5016, true, true},
    {WIA_DPC_BATTERY_STATUS, 0x5001, true, true},
    {WIA_DPC_DIMENSION, 0x5003, true, true},
    {WIA_DPC_COMPRESSION_SETTING, 0x5004, true, true},
    {WIA_DPC_TIMELAPSE_INTERVAL, 0x501B, true, true},
    {WIA_DPC_TIMELAPSE_NUMBER, 0x501A, true, true},
    {WIA_DPC_BURST_INTERVAL, 0x5019, true, true},
    {WIA_DPC_BURST_NUMBER, 0x5018, true, true},
    {WIA_DPC_EFFECT_MODE, 0x5017, true, true},
    {WIA_DPC_SHARPNESS, 0x5015, true, true},
    {WIA_DPC_CONTRAST, 0x5014, true, true},
    {WIA_DPC_CAPTURE_MODE, 0x5013, true, true},
    {WIA_DPC_CAPTURE_DELAY, 0x5012, true, true},
    {WIA_DPC_EXPOSURE_INDEX, 0x500F, true, true},
    {WIA_DPC_EXPOSURE_METERING_MODE, 0x500B, true, true},
    {WIA_DPC_FOCUS_METERING_MODE, 0x501C, true, true},
    {WIA_DPC_FOCUS_DISTANCE, 0x5009, false, false},
    {WIA_DPC_FOCAL_LENGTH, 0x5008, true, true},
    {WIA_DPC_RGB_GAIN, 0x5006, false, false},
    {WIA_DPC_WHITE_BALANCE, 0x5005, true, true},
    {WIA_DPC_UPLOAD_URL, 0x501D, true, true},
    {WIA_DPC_ARTIST, 0x501E, true, true},
    {WIA_DPC_COPYRIGHT_INFO, 0x501F, true, true},
};

}  // namespace

// Ignores both flags, so a code other than 0 does not mean that a read asks the camera;
// isReadFromCamera tells that.
std::uint16_t wiaToCamera(PROPID id) {
    for (const Row& row : kRows) {
        if (row.wia == id) {
            return row.camera;
        }
    }
    return 0;
}

// 0x500E has a row but is not carried, so it gives 0 just like an unknown code.
PROPID cameraToWia(std::uint16_t code) {
    for (const Row& row : kRows) {
        if (row.camera == code && row.carried) {
            return row.wia;
        }
    }
    return 0;
}

bool isReadFromCamera(std::uint16_t code) {
    for (const Row& row : kRows) {
        if (row.camera == code) {
            return row.read;
        }
    }
    return false;
}

}  // namespace PropertyMapping
