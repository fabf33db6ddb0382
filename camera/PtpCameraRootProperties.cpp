// The root item's properties: the firmware version and picture counts, and
// the camera's own device properties carried between WIA and the camera.
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "camera/EntryFailure.h"
#include "camera/PropertyMapping.h"
#include "camera/PtpCamera.h"
#include "front/WiaServiceBinding.h"
#include "platform/trace/Trace.h"
#include "protocol/DeviceInfo.h"
#include "protocol/DevicePropDesc.h"
#include "protocol/ProtocolDatasets.h"
#include "protocol/PtpCommErrors.h"
#include "protocol/StorageInfo.h"

namespace {

// As the storage argument of a PTP object count this value stands for all storages, so the count
// is not tied to one card.
constexpr ULONG kEveryObject = 0xFFFFFFFF;

// A BSTR freed when it goes out of scope.
class Bstr {
public:
    // Takes ownership of the string. Null is allowed, since SysFreeString ignores it.
    explicit Bstr(BSTR text) : text_(text) {}
    ~Bstr() { SysFreeString(text_); }
    // A copy would free the same string twice.
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return text_; }
    // For a callee that returns a new string through a pointer. The holder must be empty at that
    // moment, because the old pointer is overwritten without being freed.
    BSTR* out() { return &text_; }

private:
    BSTR text_;
};

// A camera property's description as read, to go on the item once the
// camera is free again.
struct PropertyReading {
    PROPID id;
    DevicePropDesc desc;
};

// The description of the camera property behind id, read while the caller
// holds the camera; none when id is not read from the camera.
std::optional<PropertyReading> readProperty(CameraProtocol& camera, PROPID id) {
    const std::uint16_t code = PropertyMapping::wiaToCamera(id);
    if (code == 0 || !PropertyMapping::isReadFromCamera(code)) {
        return std::nullopt;
    }
    PropertyReading reading{id, {}};
    camera.getDevicePropDesc(reading.desc, code);
    TRACE("getDevicePropDesc propCode = 0x%.4x (%s)", code, ProtocolDatasets::propertyName(code));
    return reading;
}

// The value on the item: the service's result.
HRESULT writeProperty(BYTE* context, const PropertyReading& reading) {
    HRESULT result = S_OK;
    if (reading.desc.dataType == DevicePropDesc::kStringType) {
        Bstr text(SysAllocString(reading.desc.currentValue.text.text()));
        result = WiaServiceBinding::wiasWritePropStr(context, reading.id, text.get());
        TRACE("wiasWritePropStr result = 0x%.4x", static_cast<unsigned>(result));
    } else {
        const auto number = static_cast<LONG>(reading.desc.currentValue.numbers[2]);
        result = WiaServiceBinding::wiasWritePropLong(context, reading.id, number);
        TRACE("wiasWritePropLong propid(0x%.4x) data(0x%.4x) result = 0x%.4x",
              static_cast<unsigned>(reading.id), static_cast<unsigned>(number),
              static_cast<unsigned>(result));
    }
    return result;
}

bool anyReadFromCamera(ULONG count, const PROPSPEC* properties) {
    for (ULONG i = 0; i < count; ++i) {
        const std::uint16_t code = PropertyMapping::wiaToCamera(properties[i].propid);
        if (code != 0 && PropertyMapping::isReadFromCamera(code)) {
            return true;
        }
    }
    return false;
}

// What the root shows of the camera, read under one hold.
struct RootReadings {
    std::optional<std::uint32_t> taken;
    std::optional<std::uint32_t> remaining;
    std::vector<PropertyReading> properties;
};

}  // namespace

HRESULT PtpCamera::initDeviceProperties(BYTE* context) {
    TRACE_SCOPE("PtpCamera", "initDeviceProperties");
    const std::shared_ptr<PropertyBuilder> tables = builder();
    if (tables == nullptr) {
        return E_FAIL;
    }
    PropertySet& set = tables->deviceSet;
    HRESULT hr =
        WiaServiceBinding::wiasSetItemPropNames(context, set.count, set.ids.get(), set.names.get());
    if (FAILED(hr)) {
        return hr;
    }
    hr =
        WiaServiceBinding::wiasWriteMultiple(context, set.count, set.specs.get(), set.values.get());
    if (FAILED(hr)) {
        return hr;
    }
    // A failed later stiInitialize leaves the tables without a camera: the
    // names and initial values are on the item by now, the attributes not.
    const std::shared_ptr<CameraProtocol> camera = protocol();
    if (camera == nullptr) {
        TRACE("no camera protocol");
        return E_FAIL;
    }
    // Everything from the camera under one hold, so that the root waits for
    // another program's exchange once; the service only once it is free.
    RootReadings read;
    std::exception_ptr failure;
    try {
        const std::unique_ptr<CameraHold> hold = camera->holdCamera();
        DeviceInfo info;
        camera->getDeviceInfo(info);
        read.taken = camera->getNumObjects(kEveryObject, 0xFFFF, 0);

        std::vector<std::uint32_t> storages;
        camera->getStorageIDs(storages);
        std::uint32_t remaining = 0;  // wraps, as the camera's counts are unsigned
        for (const std::uint32_t storage : storages) {
            StorageInfo storageInfo;
            camera->getStorageInfo(storageInfo, storage);
            remaining += storageInfo.freeSpaceInImages;
        }
        read.remaining = remaining;

        for (const std::uint16_t code : info.devicePropertiesSupported) {
            const PROPID id = PropertyMapping::cameraToWia(code);
            if (id == 0) {
                continue;
            }
            TRACE("Get property 0x%.4x", code);
            // A property the camera fails to describe is left as it is, as a
            // read of it alone would leave it; the others are still read.
            try {
                if (auto reading = readProperty(*camera, id)) {
                    read.properties.push_back(std::move(*reading));
                }
            } catch (...) {
                static_cast<void>(
                    entry::failed("readItemProperties", "getDevicePropDesc threw error = "));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // What was read before a failure goes on the item all the same.
        if (read.taken) {
            WiaServiceBinding::wiasWritePropLong(context, WIA_DPC_PICTURES_TAKEN,
                                                 static_cast<LONG>(*read.taken));
        }
        if (read.remaining) {
            TRACE("images remaining = %d", static_cast<int>(*read.remaining));
            WiaServiceBinding::wiasWritePropLong(context, WIA_DPC_PICTURES_REMAINING,
                                                 static_cast<LONG>(*read.remaining));
        }
        for (const PropertyReading& reading : read.properties) {
            writeProperty(context, reading);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (...) {
        return entry::failed("initDeviceProperties", "thrown error = ");
    }
    hr = WiaServiceBinding::wiasSetItemPropAttribs(context, set.count, set.specs.get(),
                                                   set.infos.get());
    TRACE("wiasSetItemPropAttribs NumProperties(%d) result = 0x%.4x", static_cast<int>(set.count),
          static_cast<unsigned>(hr));
    return hr;
}

HRESULT PtpCamera::readItemProperties(BYTE* context, LONG /*flags*/, ULONG count,
                                      const PROPSPEC* properties) {
    TRACE_SCOPE("PtpCamera", "readItemProperties");
    if (count > 0 && properties == nullptr) {
        return E_INVALIDARG;
    }
    readThumbnail(context, count, properties);  // never the read's result
    const TransferGate::Read reading(gate_);
    if (!reading.admitted()) {
        // Waiting would last the whole picture, or for ever when the
        // transfer's callback waits for this read: the values stay as the
        // item holds them.
        TRACE("a picture transfer is in progress: no camera value read");
        return S_OK;
    }
    return readCameraProperties(context, count, properties);
}

HRESULT PtpCamera::readCameraProperties(BYTE* context, ULONG count, const PROPSPEC* properties) {
    if (!anyReadFromCamera(count, properties)) {
        return S_OK;
    }
    const std::shared_ptr<CameraProtocol> camera = protocol();
    if (camera == nullptr) {
        return E_FAIL;
    }
    // Read under one hold, written once the camera is free; the properties
    // before a failing one get their values, the rest are not read.
    std::vector<PropertyReading> read;
    std::exception_ptr failure;
    try {
        const std::unique_ptr<CameraHold> hold = camera->holdCamera();
        for (ULONG i = 0; i < count; ++i) {
            if (auto value = readProperty(*camera, properties[i].propid)) {
                read.push_back(std::move(*value));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    HRESULT result = S_OK;
    try {
        for (const PropertyReading& value : read) {
            result = writeProperty(context, value);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (...) {
        return entry::failed("readItemProperties", "getDevicePropDesc threw error = ");
    }
    return result;
}

// Keeps exceptions from leaving the driver's entry point: writeCameraProperty does the work and
// may throw, and here that becomes an HRESULT.
HRESULT PtpCamera::writeItemProperties(BYTE* context, PROPSPEC property) {
    TRACE_SCOPE("PtpCamera", "writeItemProperties");
    try {
        return writeCameraProperty(context, property);
    } catch (...) {
        return entry::failed("writeItemProperties",
                             "getDevicePropDesc or setDevicePropValue threw ");
    }
}

// Carries one property from the item to the camera. The type in the item's attributes decides how
// the value is read, and the value is taken from the item before the camera is asked anything.
HRESULT PtpCamera::writeCameraProperty(BYTE* context, PROPSPEC property) {
    const std::uint16_t code = PropertyMapping::wiaToCamera(property.propid);
    if (code == 0) {
        return E_FAIL;
    }
    ULONG access = 0;
    PROPVARIANT valid{};
    if (FAILED(
            WiaServiceBinding::wiasGetPropertyAttributes(context, 1, &property, &access, &valid))) {
        return E_FAIL;
    }
    // The mask drops flags such as VT_VECTOR, so a property with a list of valid numbers
    // (VT_VECTOR | VT_I4, 0x1003) still counts as VT_I4 (3). The type must be saved before
    // PropVariantClear, which resets vt to VT_EMPTY.
    const VARTYPE type = valid.vt & VT_TYPEMASK;
    PropVariantClear(&valid);  // a copy made for us: ours to free

    HRESULT result = S_OK;
    DevicePropValue value;
    if (type == VT_I4) {
        LONG number = 0;
        WiaServiceBinding::wiasReadPropLong(context, property.propid, &number, nullptr, TRUE);
        // The whole number goes on, not only its low byte.
        value.numbers[2] = static_cast<std::uint32_t>(number);
    } else if (type == VT_BSTR) {
        // Starts empty, so out() overwrites no string that would need freeing.
        Bstr text(nullptr);
        result =
            WiaServiceBinding::wiasReadPropStr(context, property.propid, text.out(), nullptr, TRUE);
        // The text is replaced in place: the old object is ended before a new one is built in the
        // same storage from the string just read. The two calls belong together, in this order.
        std::destroy_at(&value.text);
        std::construct_at(&value.text, static_cast<const WCHAR*>(text.get()));
    } else {
        // Any other type is refused before the camera is contacted.
        return E_FAIL;
    }
    const std::shared_ptr<CameraProtocol> camera = protocol();
    if (camera == nullptr) {
        return E_FAIL;
    }
    // Only the description's dataType is used: it is handed to setDevicePropValue along with the
    // value, so this query has to come before the set.
    DevicePropDesc desc;
    camera->getDevicePropDesc(desc, code);
    camera->setDevicePropValue(code, value, desc.dataType);
    return result;
}
