// The base COM interfaces. Slot order is the binary contract: never reorder.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#ifndef _WIN32
// Windows declares IUnknown, IClassFactory and their identifiers itself.

#define STDMETHODCALLTYPE

// Class factories return this when CreateInstance gets an outer object but the class cannot be
// aggregated.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Slots 0, 1 and 2 of each COM interface. A pointer returned by QueryInterface carries its own
// reference, which the receiver must give back with Release.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;  // objects die through Release, never through delete
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                     void** ppvObject) = 0;
    // TRUE adds a lock and FALSE removes one, so calls must balance before the module can be
    // unloaded.
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? S_OK
                      : static_cast<HRESULT>((error & 0x0000FFFF) | (7u << 16) | 0x80000000u);
}

#endif  // _WIN32

// The module entry points of an in-process server.
using PFN_DllGetClassObject = HRESULT(STDMETHODCALLTYPE*)(REFCLSID rclsid, REFIID riid,
                                                          LPVOID* ppv);
using PFN_DllCanUnloadNow = HRESULT(STDMETHODCALLTYPE*)();
