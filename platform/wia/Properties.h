// Property selectors (PROPSPEC) and typed values (PROPVARIANT), as the property storage of COM
// lays them out (on this 64-bit build: PROPSPEC 16 bytes, PROPVARIANT 24).
#pragma once

#ifdef _WIN32
// Windows declares these in propidl.h.
#include "platform/win32/com_memory.h"
#else
#include "platform/win32/com_memory.h"
#include "platform/win32/types.h"

using PROPID = ULONG;
using VARTYPE = USHORT;

inline constexpr ULONG PRSPEC_LPWSTR = 0;
inline constexpr ULONG PRSPEC_PROPID = 1;

struct PROPSPEC {
    ULONG ulKind;
    union {
        PROPID propid;
        LPOLESTR lpwstr;
    };
};

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_TYPEMASK = 0x0FFF,
};

struct CAUB {
    ULONG cElems;
    UCHAR* pElems;
};
struct CAUI {
    ULONG cElems;
    USHORT* pElems;
};
struct CAL {
    ULONG cElems;
    LONG* pElems;
};
struct CAUL {
    ULONG cElems;
    ULONG* pElems;
};
struct CACLSID {
    ULONG cElems;
    CLSID* pElems;
};
struct CABSTR {
    ULONG cElems;
    BSTR* pElems;
};

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        LONGLONG hVal;
        ULONGLONG uhVal;
        float fltVal;
        double dblVal;
        BSTR bstrVal;
        LPWSTR pwszVal;
        CLSID* puuid;
        CAUB caub;
        CAUI caui;
        CAL cal;
        CAUL caul;
        CACLSID cauuid;
        CABSTR cabstr;
    };
};
static_assert(sizeof(PROPVARIANT) == 24);

// Frees what the value owns (BSTRs with SysFreeString, everything else with
// CoTaskMemFree) and leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* value);
// Deep copy into an uninitialised destination. Types other than those above
// give E_INVALIDARG (destination left VT_EMPTY), no memory E_OUTOFMEMORY.
HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source);

#endif  // _WIN32
