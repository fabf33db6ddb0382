// The WIA property tables of one kind of item: names, IDs, initial values,
// specifications and attributes, entry i of each describing one property.
// They are handed unchanged to the WIA service helper functions.
#pragma once

#include <memory>

#include "platform/wia/Wia.h"

class PropertySet {
public:
    PropertySet() = default;
    PropertySet(const PropertySet&) = delete;
    PropertySet& operator=(const PropertySet&) = delete;

    // All five arrays for count entries, or none: on failure the set is
    // empty (count 0) and false comes back.
    bool allocate(LONG entries);
    // Entry i: name, ID and value; the specification and the attribute type
    // follow from them. Access flags READ | NONE unless set otherwise.
    void set(LONG i, const WCHAR* name, PROPID id, const PROPVARIANT& value,
             ULONG accessFlags = WIA_PROP_READ | WIA_PROP_NONE);
    void release();

    LONG count = 0;
    std::unique_ptr<LPOLESTR[]> names;  // constant strings, never freed
    std::unique_ptr<PROPID[]> ids;
    std::unique_ptr<PROPVARIANT[]> values;  // borrowed from the builder
    std::unique_ptr<PROPSPEC[]> specs;
    std::unique_ptr<WIA_PROPERTY_INFO[]> infos;
};
