// The WIA service helper functions that wiaservc.dll exports by name with C
// linkage, and the types of pointers to them for callers that look them up
// at run time.
#pragma once

#include "platform/wia/Wia.h"

extern "C" {

// Makes an item that is in no folder yet; AddItemToFolder links it. ppDevSpecContext receives the
// address of a block of cbDevSpecContext bytes inside the item, for the driver to fill.
HRESULT wiasCreateDrvItem(LONG lObjectFlags, BSTR bstrItemName, BSTR bstrFullItemName,
                          IWiaMiniDrv* pIMiniDrv, LONG cbDevSpecContext, BYTE** ppDevSpecContext,
                          IWiaDrvItem** ppIWiaDrvItem);
HRESULT wiasGetDrvItem(BYTE* pWiasContext, IWiaDrvItem** ppIWiaDrvItem);
HRESULT wiasGetImageInformation(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc);
// In the read functions bMustExist decides how a missing property is reported: as an error if
// TRUE, as S_FALSE if FALSE. SUCCEEDED accepts both S_OK and S_FALSE, so compare with S_OK before
// using the value.
HRESULT wiasReadPropGuid(BYTE* pWiasContext, PROPID propid, GUID* pguidVal, GUID* pguidValOld,
                         BOOL bMustExist);
HRESULT wiasReadPropLong(BYTE* pWiasContext, PROPID propid, LONG* plVal, LONG* plValOld,
                         BOOL bMustExist);
// The string returned is a BSTR for the caller to free with SysFreeString.
HRESULT wiasReadPropStr(BYTE* pWiasContext, PROPID propid, BSTR* pbstr, BSTR* pbstrOld,
                        BOOL bMustExist);
HRESULT wiasSetItemPropAttribs(BYTE* pWiasContext, LONG cPropSpec, PROPSPEC* pPropSpec,
                               PWIA_PROPERTY_INFO pwpi);
// The two arrays are matched by index and must both have cItemProps entries. Names must be set
// before attributes or values are written.
HRESULT wiasSetItemPropNames(BYTE* pWiasContext, LONG cItemProps, PROPID* ppId,
                             LPOLESTR* ppszNames);
HRESULT wiasWritePropLong(BYTE* pWiasContext, PROPID propid, LONG lVal);
HRESULT wiasWritePropGuid(BYTE* pWiasContext, PROPID propid, GUID guidVal);
// Entry i of pvs is the value for entry i of ps, so both need ulCount entries.
HRESULT wiasWriteMultiple(BYTE* pWiasContext, LONG ulCount, PROPSPEC* ps, PROPVARIANT* pvs);
HRESULT wiasWritePropStr(BYTE* pWiasContext, PROPID propid, BSTR bstr);
// Fills one element per property in both output arrays. The PROPVARIANTs may own memory and need
// clearing afterwards.
HRESULT wiasGetPropertyAttributes(BYTE* pWiasContext, LONG cPropSpec, PROPSPEC* pPropSpec,
                                  ULONG* plAccessFlags, PROPVARIANT* ppvValidValues);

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
