// The WIA service helper functions, reached by name in wiaservc.dll at the
// moment of each call: the library is loaded from the system directory,
// the function looked up and called, and the library unloaded again. No
// state survives a call. E_FAIL when the library or the function is missing.
#pragma once

#include "platform/wia/Wia.h"

class WiaServiceBinding {
public:
    static HRESULT wiasCreateDrvItem(LONG lObjectFlags, BSTR bstrItemName, BSTR bstrFullItemName,
                                     IWiaMiniDrv* pIMiniDrv, LONG cbDevSpecContext,
                                     BYTE** ppDevSpecContext, IWiaDrvItem** ppIWiaDrvItem);
    static HRESULT wiasGetDrvItem(BYTE* pWiasContext, IWiaDrvItem** ppIWiaDrvItem);
    static HRESULT wiasGetImageInformation(BYTE* pWiasContext, LONG lFlags,
                                           PMINIDRV_TRANSFER_CONTEXT pmdtc);
    static HRESULT wiasReadPropGuid(BYTE* pWiasContext, PROPID propid, GUID* pguidVal,
                                    GUID* pguidValOld, BOOL bMustExist);
    static HRESULT wiasReadPropLong(BYTE* pWiasContext, PROPID propid, LONG* plVal, LONG* plValOld,
                                    BOOL bMustExist);
    static HRESULT wiasReadPropStr(BYTE* pWiasContext, PROPID propid, BSTR* pbstr, BSTR* pbstrOld,
                                   BOOL bMustExist);
    static HRESULT wiasSetItemPropAttribs(BYTE* pWiasContext, LONG cPropSpec, PROPSPEC* pPropSpec,
                                          PWIA_PROPERTY_INFO pwpi);
    static HRESULT wiasSetItemPropNames(BYTE* pWiasContext, LONG cItemProps, PROPID* ppId,
                                        LPOLESTR* ppszNames);
    static HRESULT wiasWritePropLong(BYTE* pWiasContext, PROPID propid, LONG lVal);
    static HRESULT wiasWritePropGuid(BYTE* pWiasContext, PROPID propid, GUID guidVal);
    static HRESULT wiasWriteMultiple(BYTE* pWiasContext, LONG ulCount, PROPSPEC* ps,
                                     PROPVARIANT* pvs);
    static HRESULT wiasWritePropStr(BYTE* pWiasContext, PROPID propid, BSTR bstr);
    static HRESULT wiasGetPropertyAttributes(BYTE* pWiasContext, LONG cPropSpec,
                                             PROPSPEC* pPropSpec, ULONG* plAccessFlags,
                                             PROPVARIANT* ppvValidValues);
};
