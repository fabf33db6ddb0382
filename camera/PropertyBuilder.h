// The WIA property tables of the camera's items, built once when the first
// WIA user arrives and handed unchanged to every item that is initialised:
// the root's deviceSet, a picture's imageSet and the nonImageSet of any
// other item. Each item then overwrites the values particular to it.
//
// Every pointer inside the values is borrowed from the builder: a string
// from strings, a format from formats, the time stamp from createdAt. The
// tables stay valid and unchanged until the builder is destroyed.
#pragma once

#include <cstdint>
#include <memory>

#include "camera/PropertySet.h"
#include "platform/wia/Wia.h"
#include "platform/win32/system.h"
#include "protocol/CameraProtocol.h"
#include "protocol/WideString.h"

class PropertyBuilder {
public:
    static constexpr LONG kDeviceEntries = 3;
    static constexpr LONG kImageEntries = 20;
    static constexpr LONG kNonImageEntries = 1;
    static constexpr LONG kStringGrowth = 5;

    // Asks the camera for its device information; throws _PTPCommErrors.
    explicit PropertyBuilder(CameraProtocol& protocol);
    // Frees the tables and every string once.
    virtual ~PropertyBuilder();
    PropertyBuilder(const PropertyBuilder&) = delete;
    PropertyBuilder& operator=(const PropertyBuilder&) = delete;

    // A BSTR copy of text, now owned by the builder; an empty text gives a
    // null BSTR, as does a failed allocation.
    BSTR addString(const WideString& text);

    PropertySet deviceSet;
    PropertySet imageSet;
    PropertySet nonImageSet;
    // The formats a picture can be transferred in, in this order.
    GUID formats[4] = {WiaImgFmt_JPEG, WiaImgFmt_TIFF, WiaImgFmt_BMP, WiaImgFmt_MEMORYBMP};
    SYSTEMTIME createdAt{};

    std::int32_t stringCount() const { return stringCount_; }
    std::int32_t stringCapacity() const { return stringCapacity_; }

private:
    void buildDeviceSet(CameraProtocol& protocol);
    void buildImageSet();
    void buildNonImageSet();

    std::unique_ptr<BSTR[]> strings_;
    std::int32_t stringCount_ = 0;
    std::int32_t stringCapacity_ = 0;
};
