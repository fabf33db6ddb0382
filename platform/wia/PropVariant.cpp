/*
 * Frees and deep-copies PROPVARIANT values, with the type tag vt deciding which union member is
 * live and who must release it. A copy starts as a bitwise image of the source, then each pointer
 * in it is replaced by a fresh allocation from the allocator that PropVariantClear later frees
 * with. Both functions need the same list of owning types: one that is copied but not cleared
 * would leak.
 */
#include <cstring>
#include <string>

#include "platform/wia/Properties.h"
#include "platform/win32/errors.h"

namespace {

// Serves each counted array whose elements hold no pointers, taking the element type from pElems.
// The destination arrives still holding the source's pointer, so it is emptied first; an empty
// source or a failed allocation then leaves nothing shared.
template <class Counted>
HRESULT copyElements(Counted& destination, const Counted& source) {
    destination.cElems = 0;
    destination.pElems = nullptr;
    if (source.cElems == 0) {
        return S_OK;
    }
    // Three ULONGs give 12 bytes. sizeof does not evaluate its operand, so pElems is not
    // dereferenced here.
    const size_t bytes = source.cElems * sizeof(*source.pElems);
    auto* elements = static_cast<decltype(source.pElems)>(CoTaskMemAlloc(bytes));
    if (elements == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(elements, source.pElems, bytes);
    destination.cElems = source.cElems;
    destination.pElems = elements;
    return S_OK;
}

// A plain byte copy would share the BSTRs and have them freed twice, so each string gets its own
// allocation. Null entries stay null.
HRESULT copyStrings(CABSTR& destination, const CABSTR& source) {
    destination.cElems = 0;
    destination.pElems = nullptr;
    if (source.cElems == 0) {
        return S_OK;
    }
    auto* strings = static_cast<BSTR*>(CoTaskMemAlloc(source.cElems * sizeof(BSTR)));
    if (strings == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (ULONG i = 0; i < source.cElems; ++i) {
        strings[i] = nullptr;
        if (source.pElems[i] != nullptr) {
            // The length comes from the BSTR's stored prefix, so embedded null characters survive.
            strings[i] = SysAllocStringLen(source.pElems[i], SysStringLen(source.pElems[i]));
            if (strings[i] == nullptr) {
                // Undoes the entries already made: a failure at i = 2 frees strings 0 and 1, then
                // the array. SysFreeString ignores null entries.
                for (ULONG j = 0; j < i; ++j) {
                    SysFreeString(strings[j]);
                }
                CoTaskMemFree(strings);
                return E_OUTOFMEMORY;
            }
        }
    }
    destination.cElems = source.cElems;
    destination.pElems = strings;
    return S_OK;
}

}  // namespace

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (value == nullptr) {
        return E_INVALIDARG;
    }
    switch (value->vt) {
        case VT_BSTR:
            SysFreeString(value->bstrVal);
            break;
        case VT_LPWSTR:
        case VT_CLSID:
            // pwszVal and puuid share the same union storage, so freeing through puuid releases
            // either.
            CoTaskMemFree(value->puuid);
            break;
        case VT_VECTOR | VT_BSTR:
            // The strings go first, since their pointers live in the array freed after them.
            for (ULONG i = 0; i < value->cabstr.cElems; ++i) {
                SysFreeString(value->cabstr.pElems[i]);
            }
            CoTaskMemFree(value->cabstr.pElems);
            break;
        case VT_VECTOR | VT_UI1:
        case VT_VECTOR | VT_UI2:
        case VT_VECTOR | VT_I4:
        case VT_VECTOR | VT_UI4:
        case VT_VECTOR | VT_CLSID:
            // These vector structs share one layout, a ULONG count and then a pointer, so
            // caub.pElems reads the pointer of whichever is live.
            CoTaskMemFree(value->caub.pElems);
            break;
        default:
            break;
    }
    // Zero is VT_EMPTY, so clearing the same value twice frees nothing the second time.
    std::memset(value, 0, sizeof *value);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source) {
    if (destination == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    PROPVARIANT copy;
    // This completes the scalar types. For the others it also copies the source's pointers, which
    // the cases below must replace before the result is handed out.
    std::memcpy(&copy, source, sizeof copy);
    HRESULT hr = S_OK;
    switch (source->vt) {
        case VT_EMPTY:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
            break;
        case VT_BSTR:
            copy.bstrVal = source->bstrVal == nullptr
                               ? nullptr
                               : SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            // A null result is an allocation failure only when the source was not null; a null
            // BSTR copies as null.
            hr = source->bstrVal != nullptr && copy.bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
            break;
        case VT_LPWSTR: {
            copy.pwszVal = nullptr;
            if (source->pwszVal != nullptr) {
                // The terminator is counted too: "abc" takes 4 units.
                const size_t units = std::char_traits<WCHAR>::length(source->pwszVal) + 1;
                copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(units * sizeof(WCHAR)));
                if (copy.pwszVal == nullptr) {
                    hr = E_OUTOFMEMORY;
                } else {
                    std::memcpy(copy.pwszVal, source->pwszVal, units * sizeof(WCHAR));
                }
            }
            break;
        }
        case VT_CLSID:
            copy.puuid = nullptr;
            if (source->puuid != nullptr) {
                copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
                if (copy.puuid == nullptr) {
                    hr = E_OUTOFMEMORY;
                } else {
                    *copy.puuid = *source->puuid;
                }
            }
            break;
        case VT_VECTOR | VT_UI1:
            hr = copyElements(copy.caub, source->caub);
            break;
        case VT_VECTOR | VT_UI2:
            hr = copyElements(copy.caui, source->caui);
            break;
        case VT_VECTOR | VT_I4:
            hr = copyElements(copy.cal, source->cal);
            break;
        case VT_VECTOR | VT_UI4:
            hr = copyElements(copy.caul, source->caul);
            break;
        case VT_VECTOR | VT_CLSID:
            hr = copyElements(copy.cauuid, source->cauuid);
            break;
        case VT_VECTOR | VT_BSTR:
            hr = copyStrings(copy.cabstr, source->cabstr);
            break;
        default:
            hr = E_INVALIDARG;
            break;
    }
    // Nothing needs freeing here, as a failed case has released its own allocations. For an
    // unsupported type, copy may still hold the source's pointers, so clearing it could free
    // memory the source owns.
    if (FAILED(hr)) {
        std::memset(destination, 0, sizeof *destination);
        return hr;
    }
    // Ownership of the new allocations moves to the destination, whose previous contents are
    // overwritten without being freed.
    std::memcpy(destination, &copy, sizeof copy);
    return S_OK;
}
