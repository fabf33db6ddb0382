/*
 * Turns what the framed protocol knows into datasets shaped like PTP's. Each fill function first
 * rebuilds the caller's record through renew() and then sets its fields, mostly to fixed values;
 * fillObjectInfo() also draws on the object record and calls defaultFileName() and convertDate()
 * for its texts. propertyName() stands apart and looks up a table by property code.
 */
#include "protocol/ProtocolDatasets.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "platform/trace/Trace.h"

namespace ProtocolDatasets {

namespace {

// Replaces object by a new one: assignment would keep old texts, since an
// empty WideString does not overwrite.
template <class T>
void renew(T& object) {
    // Destroys and rebuilds in place, so the caller's reference stays good. The object must be
    // exactly a T: StorageInfo, for one, has a virtual destructor, which would end a whole derived
    // object while only its T part came back.
    std::destroy_at(&object);
    std::construct_at(&object);
}

constexpr std::uint32_t kSmallWidth = 640;
constexpr std::uint32_t kSmallHeight = 480;
constexpr std::uint32_t kLargeWidth = 960;
constexpr std::uint32_t kLargeHeight = 1280;

constexpr const char* kPropertyNames[] = {
    "Undefined",
    "BatteryLevel",
    "FunctionalMode",
    "ImageSize",
    "CompressionSetting",
    "WhiteBalance",
    "RGB Gain",
    "F-Number",
    "FocalLength",
    "FocusDistance",
    "FocusMode",
    "ExposureMeteringMode",
    "FlashMode",
    "ExposureTime",
    "ExposureProgramMode",
    "ExposureIndex",
    "ExposureBiasCompensation",
    "DateTime",
    "CaptureDelay",
    "StillCaptureMode",
    "Contrast",
    "Sharpness",
    "DigitalZoom",
    "EffectMode",
    "BurstNumber",
    "BurstInterval",
    "TimelapseNumber",
    "TimelapseInterval",
    "FocusMeteringMode",
    "UploadURL",
    "Artist",
    "CopyrightInfo",
};
constexpr std::uint32_t kFirstPropertyCode = 0x5000;

}  // namespace

void fillDeviceInfo(DeviceInfo& info) {
    TRACE_SCOPE("ProtocolDatasets", "fillDeviceInfo");
    renew(info);
    info.standardVersion = 1;
    info.vendorExtensionDesc = WideString(QV_WIDE("Brenvik-Oltara"));
    info.captureFormats = {kFormatExifJpeg};
    info.imageFormats = {kFormatExifJpeg};
    info.manufacturer = WideString(QV_WIDE("Brenvik Oltara"));
}

void fillStorageInfo(StorageInfo& info) {
    TRACE_SCOPE("ProtocolDatasets", "fillStorageInfo");
    renew(info);
    info.storageType = 2;       // removable ROM
    info.filesystemType = 2;    // generic hierarchical
    info.accessCapability = 0;  // read-write
    info.maxCapacity = 0xFFFFFFFF;
    info.freeSpaceInBytes = 0xFFFFFFFF;
    info.freeSpaceInImages = 0xFFFFFFFF;
    info.storageDescription = WideString(QV_WIDE("Unknown memory type"));
    info.volumeLabel = WideString(QV_WIDE("Vol1"));
}

void fillObjectInfo(ObjectInfo& info, std::uint32_t handle, const ObjectRecord& record) {
    TRACE_SCOPE("ProtocolDatasets", "fillObjectInfo");
    renew(info);
    info.storageID = 1;
    info.format = kFormatExifJpeg;
    info.protectionStatus = 0;  // also for protected pictures
    info.objectCompressedSize = record.pictureSize;
    info.thumbFormat = kFormatJfif;
    info.thumbCompressedSize = record.thumbnailSize;
    // The dimensions are inferred from the file size alone: 119999 bytes gives 640 x 480, 120000
    // gives 960 x 1280.
    const bool large = record.pictureSize >= kLargePictureSize;
    info.imagePixWidth = large ? kLargeWidth : kSmallWidth;
    info.imagePixHeight = large ? kLargeHeight : kSmallHeight;
    info.imageBitDepth = 8;
    info.filename = defaultFileName(handle);
    info.captureDate = convertDate(record.date);
    // If captureDate came out empty this assignment does nothing, and the field is still empty
    // only because renew() ran first.
    info.modificationDate = info.captureDate;
}

WideString convertDate(const std::uint8_t (&date)[ObjectRecord::kDateSize]) {
    TRACE_SCOPE("ProtocolDatasets", "convertDate");
    // Takes two characters and ends them; the callers' steps of three pass over the separator
    // after each pair.
    auto pair = [&](int at, char(&out)[3]) {
        out[0] = static_cast<char>(date[at]);
        out[1] = static_cast<char>(date[at + 1]);
        out[2] = '\0';
    };
    char month[3], day[3], year[3], hour[3], minute[3];
    pair(0, month);
    pair(3, day);
    pair(6, year);
    pair(9, hour);
    pair(12, minute);
    int yearNumber = 0;
    // Text that does not start with a number counts as year 0 and so gives "2000"; "7x" reads as 7
    // and gives "2007".
    if (std::sscanf(year, "%d", &yearNumber) != 1) {
        yearNumber = 0;
    }
    // Room for any int the two characters can give ("-9" included).
    char text[64];
    // "07?04?03?15?30?" gives "20030704T153000.0". Year 76 becomes 1976, while 75 becomes 2075.
    std::snprintf(text, sizeof text, yearNumber > 75 ? "19%.2d" : "20%.2d", yearNumber);
    std::string result = text;
    // Copied as they stand; a zero byte ends its own pair.
    result += month;
    result += day;
    result += 'T';
    result += hour;
    result += minute;
    result += "00.0";
    return WideString(result.c_str());
}

WideString defaultFileName(std::uint32_t handle) {
    TRACE_SCOPE("ProtocolDatasets", "defaultFileName");
    char text[16];
    // Handle 0x00010007 gives "IMG00007.jpg", as does handle 7. The mask also bounds the number at
    // 65535, so the name takes at most 13 of the 16 bytes.
    std::snprintf(text, sizeof text, "IMG%.5d.jpg", static_cast<int>(handle & 0xFFFF));
    return WideString(text);
}

const char* propertyName(std::uint32_t code) {
    TRACE_SCOPE("ProtocolDatasets", "propertyName");
    // Unsigned on purpose of the single check below: a code under 0x5000 wraps to a huge index and
    // fails it just as 0x5020 does.
    const std::uint32_t index = (code & 0xFFFF) - kFirstPropertyCode;
    if (index < std::size(kPropertyNames)) {
        return kPropertyNames[index];
    }
    return "UNKNOWN";
}

}  // namespace ProtocolDatasets
