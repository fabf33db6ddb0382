// The exported helper functions of the WIA service, except the transfer
// geometry (ImageInformation.cpp).
#include <cstring>

#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/Checks.h"
#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"

using wiaservc::ItemContext;

namespace {

// The shared pointer from find() keeps the context alive until the write is done, even if another
// thread closes it meanwhile. An id that was not declared comes back as E_INVALIDARG from write().
HRESULT writeValue(BYTE* pWiasContext, PROPID propid, const PROPVARIANT& value) {
    const auto context = ItemContext::find(pWiasContext);
    if (context == nullptr) {
        return E_INVALIDARG;
    }
    return context->properties().write(propid, value);
}

// Reads a property of an expected type into value and old value.
// A missing property is S_FALSE (both left VT_EMPTY) unless it must exist.
HRESULT readValue(BYTE* pWiasContext, PROPID propid, VARTYPE type, PROPVARIANT& value,
                  PROPVARIANT* oldValue, BOOL mustExist) {
    const auto context = ItemContext::find(pWiasContext);
    if (context == nullptr) {
        return E_INVALIDARG;
    }
    const HRESULT hr = context->properties().read(propid, &value, oldValue);
    // S_FALSE counts as a success code, so FAILED() would let it through to the type check, where
    // an absent long or GUID would be reported as a wrong type.
    if (hr == S_FALSE) {
        return mustExist ? E_INVALIDARG : S_FALSE;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // An empty string property reads as a null string. The old value is
    // checked too: a driver's own write may have changed the type since.
    auto wrongType = [type](const PROPVARIANT& v) {
        // Types must match exactly, and only strings may be VT_EMPTY. A long or GUID that was
        // declared but not yet written is VT_EMPTY and fails with E_INVALIDARG, even when
        // mustExist is false.
        return v.vt != type && !(type == VT_BSTR && v.vt == VT_EMPTY);
    };
    if (wrongType(value) || (oldValue != nullptr && wrongType(*oldValue))) {
        // Clearing also zeroes both variants. The callers unpack them without looking at the
        // result first, so after a type mismatch they hand out zero or null.
        PropVariantClear(&value);
        if (oldValue != nullptr) {
            PropVariantClear(oldValue);
        }
        return E_INVALIDARG;
    }
    return S_OK;
}

}  // namespace

extern "C" {

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasCreateDrvItem(LONG lObjectFlags, BSTR bstrItemName,
                                                      BSTR bstrFullItemName, IWiaMiniDrv* pIMiniDrv,
                                                      LONG cbDevSpecContext,
                                                      BYTE** ppDevSpecContext,
                                                      IWiaDrvItem** ppIWiaDrvItem) {
    QV_REQUIRE_OUT(ppIWiaDrvItem);
    *ppIWiaDrvItem = nullptr;
    if (bstrItemName == nullptr || bstrFullItemName == nullptr || pIMiniDrv == nullptr ||
        cbDevSpecContext < 0) {
        return E_INVALIDARG;
    }
    auto* item = wiaservc::DrvItem::create(lObjectFlags, bstrItemName, bstrFullItemName, pIMiniDrv,
                                           cbDevSpecContext);
    if (item == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (ppDevSpecContext != nullptr) {
        *ppDevSpecContext = item->deviceSpecContext();
    }
    *ppIWiaDrvItem = item;
    return S_OK;
}

// The item is handed out without a reference, as the service does: the
// context holds one for as long as it lives.
QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasGetDrvItem(BYTE* pWiasContext,
                                                   IWiaDrvItem** ppIWiaDrvItem) {
    QV_REQUIRE_OUT(ppIWiaDrvItem);
    *ppIWiaDrvItem = nullptr;
    const auto context = ItemContext::find(pWiasContext);
    if (context == nullptr) {
        return E_INVALIDARG;
    }
    IWiaDrvItem* item = context->item();
    if (item == nullptr) {
        return E_INVALIDARG;
    }
    item->Release();
    *ppIWiaDrvItem = item;
    return S_OK;
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasReadPropGuid(BYTE* pWiasContext, PROPID propid,
                                                     GUID* pguidVal, GUID* pguidValOld,
                                                     BOOL bMustExist) {
    QV_REQUIRE_OUT(pguidVal);
    PROPVARIANT value{};
    PROPVARIANT old{};
    const HRESULT hr = readValue(pWiasContext, propid, VT_CLSID, value,
                                 pguidValOld != nullptr ? &old : nullptr, bMustExist);
    *pguidVal = value.puuid != nullptr ? *value.puuid : GUID{};
    if (pguidValOld != nullptr) {
        *pguidValOld = old.puuid != nullptr ? *old.puuid : GUID{};
    }
    PropVariantClear(&value);
    PropVariantClear(&old);
    return hr;
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasReadPropLong(BYTE* pWiasContext, PROPID propid, LONG* plVal,
                                                     LONG* plValOld, BOOL bMustExist) {
    QV_REQUIRE_OUT(plVal);
    PROPVARIANT value{};
    PROPVARIANT old{};
    const HRESULT hr = readValue(pWiasContext, propid, VT_I4, value,
                                 plValOld != nullptr ? &old : nullptr, bMustExist);
    *plVal = value.lVal;
    if (plValOld != nullptr) {
        *plValOld = old.lVal;
    }
    return hr;
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasReadPropStr(BYTE* pWiasContext, PROPID propid, BSTR* pbstr,
                                                    BSTR* pbstrOld, BOOL bMustExist) {
    QV_REQUIRE_OUT(pbstr);
    PROPVARIANT value{};
    PROPVARIANT old{};
    const HRESULT hr = readValue(pWiasContext, propid, VT_BSTR, value,
                                 pbstrOld != nullptr ? &old : nullptr, bMustExist);
    // The strings move to the caller, who frees them with SysFreeString.
    *pbstr = value.vt == VT_BSTR ? value.bstrVal : nullptr;
    if (pbstrOld != nullptr) {
        *pbstrOld = old.vt == VT_BSTR ? old.bstrVal : nullptr;
    } else {
        PropVariantClear(&old);
    }
    return hr;
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasSetItemPropAttribs(BYTE* pWiasContext, LONG cPropSpec,
                                                           PROPSPEC* pPropSpec,
                                                           PWIA_PROPERTY_INFO pwpi) {
    const auto context = ItemContext::find(pWiasContext);
    if (context == nullptr || cPropSpec < 0 ||
        (cPropSpec > 0 && (pPropSpec == nullptr || pwpi == nullptr))) {
        return E_INVALIDARG;
    }
    for (LONG i = 0; i < cPropSpec; ++i) {
        const HRESULT hr = context->properties().setAttributes(pPropSpec[i].propid, pwpi[i]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasSetItemPropNames(BYTE* pWiasContext, LONG cItemProps,
                                                         PROPID* ppId, LPOLESTR* ppszNames) {
    const auto context = ItemContext::find(pWiasContext);
    if (context == nullptr || cItemProps < 0 ||
        (cItemProps > 0 && (ppId == nullptr || ppszNames == nullptr))) {
        return E_INVALIDARG;
    }
    for (LONG i = 0; i < cItemProps; ++i) {
        const HRESULT hr = context->properties().setName(ppId[i], ppszNames[i]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasWritePropLong(BYTE* pWiasContext, PROPID propid,
                                                      LONG lVal) {
    PROPVARIANT value{};
    value.vt = VT_I4;
    value.lVal = lVal;
    return writeValue(pWiasContext, propid, value);
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasWritePropGuid(BYTE* pWiasContext, PROPID propid,
                                                      GUID guidVal) {
    PROPVARIANT value{};
    value.vt = VT_CLSID;
    value.puuid = &guidVal;
    return writeValue(pWiasContext, propid, value);
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasWriteMultiple(BYTE* pWiasContext, LONG ulCount,
                                                      PROPSPEC* ps, PROPVARIANT* pvs) {
    if (ItemContext::find(pWiasContext) == nullptr || ulCount < 0 ||
        (ulCount > 0 && (ps == nullptr || pvs == nullptr))) {
        return E_INVALIDARG;
    }
    for (LONG i = 0; i < ulCount; ++i) {
        const HRESULT hr = writeValue(pWiasContext, ps[i].propid, pvs[i]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasWritePropStr(BYTE* pWiasContext, PROPID propid, BSTR bstr) {
    PROPVARIANT value{};
    value.vt = VT_BSTR;
    value.bstrVal = bstr;
    return writeValue(pWiasContext, propid, value);
}

QV_WIAS_EXPORT HRESULT QV_WIAS_CALL wiasGetPropertyAttributes(BYTE* pWiasContext, LONG cPropSpec,
                                                              PROPSPEC* pPropSpec,
                                                              ULONG* plAccessFlags,
                                                              PROPVARIANT* ppvValidValues) {
    QV_REQUIRE_OUT(plAccessFlags);
    QV_REQUIRE_OUT(ppvValidValues);
    const auto context = ItemContext::find(pWiasContext);
    if (context == nullptr || cPropSpec < 0 || (cPropSpec > 0 && pPropSpec == nullptr)) {
        return E_INVALIDARG;
    }
    for (LONG i = 0; i < cPropSpec; ++i) {
        const HRESULT hr = context->properties().attributes(pPropSpec[i].propid, &plAccessFlags[i],
                                                            &ppvValidValues[i]);
        if (FAILED(hr)) {
            for (LONG j = 0; j < i; ++j) {
                PropVariantClear(&ppvValidValues[j]);
            }
            return hr;
        }
    }
    return S_OK;
}

}  // extern "C"
