// The properties of one WIA item: names, values of any type COM property
// storage carries, access flags and valid values, and the value before the
// application's last write (the "old" value that validation can compare).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/ThreadSafety.h"
#include "platform/wia/Wia.h"
#include "platform/wiaservc/Api.h"

namespace wiaservc {

class QV_WIASERVC_API PropertyStore {
public:
    PropertyStore() = default;
    ~PropertyStore();
    PropertyStore(const PropertyStore&) = delete;
    PropertyStore& operator=(const PropertyStore&) = delete;

    // Declares a property; a value can be written only to a declared one.
    HRESULT setName(PROPID id, const WCHAR* name);
    bool exists(PROPID id) const;
    std::vector<PROPID> ids() const;
    WideText name(PROPID id) const;

    // Deep copies. write() leaves the old value as it was; writeByApplication()
    // first keeps the current value as the old one.
    HRESULT write(PROPID id, const PROPVARIANT& value);
    HRESULT writeByApplication(PROPID id, const PROPVARIANT& value);
    // S_FALSE (value VT_EMPTY) when the property is not declared.
    HRESULT read(PROPID id, PROPVARIANT* value, PROPVARIANT* oldValue) const;
    // Puts back the value before the application's last write.
    HRESULT restoreOld(PROPID id);

    // Valid values are kept in the form the service hands out: a range as a
    // long vector {min, nominal, max, step}; a list as a vector of the
    // property's type, long lists led by {count, nominal}, other lists by
    // the nominal; flags as {nominal, valid bits}; otherwise the bare type.
    HRESULT setAttributes(PROPID id, const WIA_PROPERTY_INFO& info);
    HRESULT attributes(PROPID id, ULONG* accessFlags, PROPVARIANT* validValues) const;

private:
    struct Property {
        WideText name;
        PROPVARIANT value{};
        PROPVARIANT oldValue{};
        ULONG accessFlags = WIA_PROP_READ | WIA_PROP_NONE;
        PROPVARIANT validValues{};
    };

    mutable qvthreads::Mutex mutex_;
    std::map<PROPID, Property> properties_ QV_GUARDED_BY(mutex_);
};

}  // namespace wiaservc
