// The WIA service helper functions that wiaservc.dll exports by name with C
// linkage, and the types of pointers to them for callers that look them up
// at run time.
#pragma once

#include "platform/wia/Wia.h"

// The service functions are stdcall on Windows (it matters on 32-bit x86).
#ifdef _WIN32
#define QV_WIAS_CALL __stdcall
// Marks the definitions in wiaservc.dll (exported undecorated: --kill-at).
#define QV_WIAS_EXPORT __declspec(dllexport)
#else
#define QV_WIAS_CALL
// Keeps the functions visible to a lookup by name even when the library is built with hidden
// symbols by default.
#define QV_WIAS_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// C linkage leaves no argument types in the exported name, so a lookup at run time cannot notice a
// changed signature. The PFN types below are derived from these declarations and follow a change
// by themselves, but the library and its callers must then be rebuilt together.
HRESULT QV_WIAS_CALL wiasCreateDrvItem(LONG lObjectFlags, BSTR bstrItemName, BSTR bstrFullItemName,
                                       IWiaMiniDrv* pIMiniDrv, LONG cbDevSpecContext,
                                       BYTE** ppDevSpecContext, IWiaDrvItem** ppIWiaDrvItem);
HRESULT QV_WIAS_CALL wiasGetDrvItem(BYTE* pWiasContext, IWiaDrvItem** ppIWiaDrvItem);
// Fills the transfer context from the item's properties. With WIAS_INIT_CONTEXT in lFlags it sets
// format and medium too; without it those two must already be right.
HRESULT QV_WIAS_CALL wiasGetImageInformation(BYTE* pWiasContext, LONG lFlags,
                                             PMINIDRV_TRANSFER_CONTEXT pmdtc);
// bMustExist decides whether a missing property is an error. With FALSE the call can return
// S_FALSE, which passes SUCCEEDED() although no value was read.
HRESULT QV_WIAS_CALL wiasReadPropGuid(BYTE* pWiasContext, PROPID propid, GUID* pguidVal,
                                      GUID* pguidValOld, BOOL bMustExist);
HRESULT QV_WIAS_CALL wiasReadPropLong(BYTE* pWiasContext, PROPID propid, LONG* plVal,
                                      LONG* plValOld, BOOL bMustExist);
// The strings returned are BSTRs that the caller frees with SysFreeString.
HRESULT QV_WIAS_CALL wiasReadPropStr(BYTE* pWiasContext, PROPID propid, BSTR* pbstr, BSTR* pbstrOld,
                                     BOOL bMustExist);
// The two arrays run in parallel: pwpi[i] describes the property named by pPropSpec[i], and
// cPropSpec counts both.
HRESULT QV_WIAS_CALL wiasSetItemPropAttribs(BYTE* pWiasContext, LONG cPropSpec, PROPSPEC* pPropSpec,
                                            PWIA_PROPERTY_INFO pwpi);
HRESULT QV_WIAS_CALL wiasSetItemPropNames(BYTE* pWiasContext, LONG cItemProps, PROPID* ppId,
                                          LPOLESTR* ppszNames);
HRESULT QV_WIAS_CALL wiasWritePropLong(BYTE* pWiasContext, PROPID propid, LONG lVal);
HRESULT QV_WIAS_CALL wiasWritePropGuid(BYTE* pWiasContext, PROPID propid, GUID guidVal);
// Entry i of pvs is the value for entry i of ps, and its variant type has to match the property.
HRESULT QV_WIAS_CALL wiasWriteMultiple(BYTE* pWiasContext, LONG ulCount, PROPSPEC* ps,
                                       PROPVARIANT* pvs);
HRESULT QV_WIAS_CALL wiasWritePropStr(BYTE* pWiasContext, PROPID propid, BSTR bstr);
// Both outputs are arrays supplied by the caller, with room for cPropSpec entries each.
HRESULT QV_WIAS_CALL wiasGetPropertyAttributes(BYTE* pWiasContext, LONG cPropSpec,
                                               PROPSPEC* pPropSpec, ULONG* plAccessFlags,
                                               PROPVARIANT* ppvValidValues);

}  // extern "C"

using PFN_wiasCreateDrvItem = decltype(&wiasCreateDrvItem);
using PFN_wiasGetDrvItem = decltype(&wiasGetDrvItem);
using PFN_wiasGetImageInformation = decltype(&wiasGetImageInformation);
using PFN_wiasReadPropGuid = decltype(&wiasReadPropGuid);
using PFN_wiasReadPropLong = decltype(&wiasReadPropLong);
using PFN_wiasReadPropStr = decltype(&wiasReadPropStr);
using PFN_wiasSetItemPropAttribs = decltype(&wiasSetItemPropAttribs);
using PFN_wiasSetItemPropNames = decltype(&wiasSetItemPropNames);
using PFN_wiasWritePropLong = decltype(&wiasWritePropLong);
using PFN_wiasWritePropGuid = decltype(&wiasWritePropGuid);
using PFN_wiasWriteMultiple = decltype(&wiasWriteMultiple);
using PFN_wiasWritePropStr = decltype(&wiasWritePropStr);
using PFN_wiasGetPropertyAttributes = decltype(&wiasGetPropertyAttributes);
