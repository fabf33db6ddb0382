#include "platform/wiaservc/PropertyStore.h"

#include <cstring>
#include <vector>

namespace wiaservc {

namespace {

// Replaces target with a deep copy of source; target is unchanged on failure.
HRESULT assign(PROPVARIANT& target, const PROPVARIANT& source) {
    PROPVARIANT copy;
    const HRESULT hr = PropVariantCopy(&copy, &source);
    if (FAILED(hr)) {
        return hr;
    }
    PropVariantClear(&target);
    // Ownership passes to target with this plain assignment, so copy must not be cleared
    // afterwards.
    target = copy;
    return S_OK;
}

// The arrays must come from the COM task allocator, because PropVariantClear frees vector elements
// with CoTaskMemFree. The memory is uninitialised, so callers fill each slot.
template <class T>
T* taskArray(size_t count) {
    return static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
}

// Builds the handed-out form of the valid values (see the header).
HRESULT validValuesOf(const WIA_PROPERTY_INFO& info, PROPVARIANT& out) {
    std::memset(&out, 0, sizeof out);
    // Drops modifier bits such as VT_VECTOR, so VT_VECTOR | VT_I4 is treated as VT_I4. The access
    // flags are then tested in the order range, flag, list, and the first match decides the form.
    const VARTYPE type = info.vt & VT_TYPEMASK;
    if ((info.lAccessFlags & WIA_PROP_RANGE) != 0) {
        if (type != VT_I4 && type != VT_UI4) {
            // out stays VT_EMPTY here, which makes attributes() fall back to the type of the
            // current value.
            return S_OK;  // float ranges are not used by any driver here
        }
        LONG* values = taskArray<LONG>(4);
        if (values == nullptr) {
            return E_OUTOFMEMORY;
        }
        values[0] = info.ValidVal.Range.Min;
        values[1] = info.ValidVal.Range.Nom;
        values[2] = info.ValidVal.Range.Max;
        values[3] = info.ValidVal.Range.Inc;
        // VT_UI4 ranges are handed out as VT_I4 too. A range of 75 to 600 in steps of 25 with
        // nominal 300 becomes {75, 300, 600, 25}.
        out.vt = VT_VECTOR | VT_I4;
        out.cal = {4, values};
        return S_OK;
    }
    if ((info.lAccessFlags & WIA_PROP_FLAG) != 0) {
        LONG* values = taskArray<LONG>(2);
        if (values == nullptr) {
            return E_OUTOFMEMORY;
        }
        values[0] = info.ValidVal.Flag.Nom;
        values[1] = info.ValidVal.Flag.ValidBits;
        out.vt = VT_VECTOR | VT_I4;
        out.cal = {2, values};
        return S_OK;
    }
    if ((info.lAccessFlags & WIA_PROP_LIST) != 0) {
        if (type == VT_CLSID) {
            const LONG count = info.ValidVal.ListGuid.cNumList;
            if (count < 0 || (count > 0 && info.ValidVal.ListGuid.pList == nullptr)) {
                return E_INVALIDARG;
            }
            // One slot more than the list for the nominal in front: two GUIDs give a vector of
            // three.
            GUID* values = taskArray<GUID>(static_cast<size_t>(count) + 1);
            if (values == nullptr) {
                return E_OUTOFMEMORY;
            }
            values[0] = info.ValidVal.ListGuid.Nom;
            for (LONG i = 0; i < count; ++i) {
                values[i + 1] = info.ValidVal.ListGuid.pList[i];
            }
            out.vt = VT_VECTOR | VT_CLSID;
            out.cauuid = {static_cast<ULONG>(count) + 1, values};
            return S_OK;
        }
        if (type == VT_BSTR) {
            const LONG count = info.ValidVal.ListBStr.cList;
            if (count < 0 || (count > 0 && info.ValidVal.ListBStr.pList == nullptr)) {
                return E_INVALIDARG;
            }
            std::vector<BSTR> strings(static_cast<size_t>(count) + 1);
            strings[0] = info.ValidVal.ListBStr.Nom;
            for (LONG i = 0; i < count; ++i) {
                strings[i + 1] = info.ValidVal.ListBStr.pList[i];
            }
            // Points at the caller's strings and at the local vector, so it must not be cleared.
            // PropVariantCopy duplicates the array and the strings into memory that out owns.
            PROPVARIANT borrowed{};
            borrowed.vt = VT_VECTOR | VT_BSTR;
            borrowed.cabstr = {static_cast<ULONG>(strings.size()), strings.data()};
            return PropVariantCopy(&out, &borrowed);
        }
        if (type == VT_I4 || type == VT_UI4) {
            const LONG count = info.ValidVal.List.cNumList;
            if (count < 0 || (count > 0 && info.ValidVal.List.pList == nullptr)) {
                return E_INVALIDARG;
            }
            // Two slots more than the list: the values 100, 200, 300 with nominal 200 become {3,
            // 200, 100, 200, 300}, a vector of five.
            LONG* values = taskArray<LONG>(static_cast<size_t>(count) + 2);
            if (values == nullptr) {
                return E_OUTOFMEMORY;
            }
            values[0] = count;
            values[1] = info.ValidVal.List.Nom;
            std::memcpy(values + 2, info.ValidVal.List.pList, count * sizeof(LONG));
            out.vt = VT_VECTOR | VT_I4;
            out.cal = {static_cast<ULONG>(count) + 2, values};
            return S_OK;
        }
    }
    // Also reached by a list whose type is none of those handled above.
    out.vt = type;  // no valid values: only the type is known
    return S_OK;
}

}  // namespace

PropertyStore::~PropertyStore() {
    // Property has no destructor that frees its PROPVARIANTs, so they are cleared here before the
    // map drops the entries.
    for (auto& [id, property] : properties_) {
        PropVariantClear(&property.value);
        PropVariantClear(&property.oldValue);
        PropVariantClear(&property.validValues);
    }
}

HRESULT PropertyStore::setName(PROPID id, const WCHAR* name) {
    qvthreads::MutexLock guard(mutex_);
    properties_[id].name = name == nullptr ? WideText() : WideText(name);
    return S_OK;
}

bool PropertyStore::exists(PROPID id) const {
    qvthreads::MutexLock guard(mutex_);
    return properties_.count(id) != 0;
}

std::vector<PROPID> PropertyStore::ids() const {
    qvthreads::MutexLock guard(mutex_);
    std::vector<PROPID> result;
    for (const auto& entry : properties_) {
        result.push_back(entry.first);
    }
    return result;
}

WideText PropertyStore::name(PROPID id) const {
    qvthreads::MutexLock guard(mutex_);
    const auto found = properties_.find(id);
    return found == properties_.end() ? WideText() : found->second.name;
}

HRESULT PropertyStore::write(PROPID id, const PROPVARIANT& value) {
    qvthreads::MutexLock guard(mutex_);
    const auto found = properties_.find(id);
    if (found == properties_.end()) {
        return E_INVALIDARG;
    }
    return assign(found->second.value, value);
}

HRESULT PropertyStore::writeByApplication(PROPID id, const PROPVARIANT& value) {
    qvthreads::MutexLock guard(mutex_);
    const auto found = properties_.find(id);
    if (found == properties_.end()) {
        return E_INVALIDARG;
    }
    PROPVARIANT newValue;
    HRESULT hr = PropVariantCopy(&newValue, &value);
    if (FAILED(hr)) {
        return hr;
    }
    Property& property = found->second;
    // The current value moves to oldValue without a copy, and value is overwritten at once, so its
    // memory keeps a single owner. With 100 stored, application writes of 200 and then 300 leave
    // value 300 and old value 200.
    PropVariantClear(&property.oldValue);
    property.oldValue = property.value;
    property.value = newValue;
    return S_OK;
}

HRESULT PropertyStore::read(PROPID id, PROPVARIANT* value, PROPVARIANT* oldValue) const {
    qvthreads::MutexLock guard(mutex_);
    const auto found = properties_.find(id);
    if (found == properties_.end()) {
        if (value != nullptr) {
            std::memset(value, 0, sizeof *value);
        }
        if (oldValue != nullptr) {
            std::memset(oldValue, 0, sizeof *oldValue);
        }
        return S_FALSE;
    }
    const Property& property = found->second;
    if (value != nullptr) {
        const HRESULT hr = PropVariantCopy(value, &property.value);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (oldValue != nullptr) {
        // Before any write by the application the old value is the current one.
        const PROPVARIANT& old =
            property.oldValue.vt == VT_EMPTY ? property.value : property.oldValue;
        const HRESULT hr = PropVariantCopy(oldValue, &old);
        if (FAILED(hr)) {
            // On failure the caller has nothing to free, so the copy already made is released
            // here.
            if (value != nullptr) {
                PropVariantClear(value);
            }
            return hr;
        }
    }
    return S_OK;
}

HRESULT PropertyStore::restoreOld(PROPID id) {
    qvthreads::MutexLock guard(mutex_);
    const auto found = properties_.find(id);
    if (found == properties_.end()) {
        return E_INVALIDARG;
    }
    Property& property = found->second;
    // Moves the old value back and empties its slot, so the memory has one owner and a second call
    // changes nothing. With value 300 and old value 200 the first call leaves 200, and read() then
    // reports 200 for both.
    if (property.oldValue.vt != VT_EMPTY) {
        PropVariantClear(&property.value);
        property.value = property.oldValue;
        std::memset(&property.oldValue, 0, sizeof property.oldValue);
    }
    return S_OK;
}

HRESULT PropertyStore::setAttributes(PROPID id, const WIA_PROPERTY_INFO& info) {
    PROPVARIANT valid;
    // Built before the lock is taken: invalid info is refused without touching the entry, and
    // other threads do not wait for the allocations.
    const HRESULT hr = validValuesOf(info, valid);
    if (FAILED(hr)) {
        return hr;
    }
    qvthreads::MutexLock guard(mutex_);
    const auto found = properties_.find(id);
    if (found == properties_.end()) {
        // valid was not handed to an entry, so its memory is still owned here.
        PropVariantClear(&valid);
        return E_INVALIDARG;
    }
    PropVariantClear(&found->second.validValues);
    found->second.validValues = valid;
    found->second.accessFlags = info.lAccessFlags;
    return S_OK;
}

HRESULT PropertyStore::attributes(PROPID id, ULONG* accessFlags, PROPVARIANT* validValues) const {
    qvthreads::MutexLock guard(mutex_);
    const auto found = properties_.find(id);
    if (found == properties_.end()) {
        return E_INVALIDARG;
    }
    const Property& property = found->second;
    if (validValues != nullptr) {
        // Stands in when no valid values are stored: a property holding VT_VECTOR | VT_UI1 reports
        // a bare VT_UI1. It carries no data, so it needs no clearing.
        PROPVARIANT bare{};
        bare.vt = property.value.vt & VT_TYPEMASK;
        const PROPVARIANT& source =
            property.validValues.vt == VT_EMPTY ? bare : property.validValues;
        const HRESULT hr = PropVariantCopy(validValues, &source);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Written last, so a failed copy leaves the caller's flags untouched.
    if (accessFlags != nullptr) {
        *accessFlags = property.accessFlags;
    }
    return S_OK;
}

}  // namespace wiaservc
