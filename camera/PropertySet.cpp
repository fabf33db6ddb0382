/*
 * Holds five parallel arrays that are allocated and released together, with count telling how many
 * entries they have. allocate must succeed before set is used, since set writes to the arrays
 * without checking them or the index.
 */
#include "camera/PropertySet.h"

#include <new>

bool PropertySet::allocate(LONG entries) {
    release();
    const auto n = static_cast<std::size_t>(entries);
    names.reset(new (std::nothrow) LPOLESTR[n]());
    ids.reset(new (std::nothrow) PROPID[n]());
    values.reset(new (std::nothrow) PROPVARIANT[n]());
    specs.reset(new (std::nothrow) PROPSPEC[n]());
    infos.reset(new (std::nothrow) WIA_PROPERTY_INFO[n]());
    // One failed array discards the others, so count is never above 0 with an array absent.
    if (names == nullptr || ids == nullptr || values == nullptr || specs == nullptr ||
        infos == nullptr) {
        release();
        return false;
    }
    count = entries;
    return true;
}

void PropertySet::set(LONG i, const WCHAR* name, PROPID id, const PROPVARIANT& value,
                      ULONG accessFlags) {
    // The cast only fits the table's type; the name is stored as a pointer and must outlive the
    // set.
    names[i] = const_cast<LPOLESTR>(name);
    ids[i] = id;
    values[i] = value;
    specs[i].ulKind = PRSPEC_PROPID;
    specs[i].propid = id;
    infos[i] = WIA_PROPERTY_INFO{};
    infos[i].lAccessFlags = accessFlags;
    infos[i].vt = value.vt;
}

void PropertySet::release() {
    count = 0;
    names.reset();
    ids.reset();
    values.reset();
    specs.reset();
    infos.reset();
}
