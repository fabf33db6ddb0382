/*
 * Forwards each static method to the export of the same name in the WIA service library, passing
 * the arguments in and the HRESULT back unchanged. The methods differ only in their signatures, so
 * the work sits in callService: each opens a trace scope, then hands over the export's name, its
 * function pointer type and its own parameters. A failure to reach the export comes back as plain
 * E_FAIL, which callers cannot tell from an E_FAIL returned by the service function itself.
 * Pointers and counts are not checked at this level.
 */
#include "front/WiaServiceBinding.h"

#include <cstring>

#include "platform/trace/Trace.h"
#include "platform/wia/WiaServices.h"
#include "platform/win32/library.h"

namespace {

// The leading backslash is the separator, because GetSystemDirectoryA returns a path without a
// trailing one unless it is a root directory. Thirteen characters plus the terminator make sizeof
// 14.
constexpr char kLibraryName[] = "\\wiaservc.dll";  // sizeof counts the terminator

// Load, look up, call, unload: the whole life of one binding call.
template <class Function, class... Arguments>
HRESULT callService(const char* name, Arguments... arguments) {
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    // GetSystemDirectoryA returns 0 on failure and the needed size when the buffer is too short,
    // so neither may serve as an offset into path. The last test leaves room for the name and its
    // terminator: with MAX_PATH at 260, a length of 246 just fits (246 + 14 = 260) and 247 is
    // refused.
    if (length == 0 || length >= MAX_PATH || length + sizeof kLibraryName > MAX_PATH) {
        return E_FAIL;
    }
    std::memcpy(path + length, kLibraryName, sizeof kLibraryName);
    // A full path keeps the DLL search order out of finding this library. If the process already
    // has it loaded, this only raises its reference count.
    HMODULE library = LoadLibraryA(path);
    if (library == nullptr) {
        return E_FAIL;
    }
    HRESULT result = E_FAIL;
    // A name that is not exported leaves result at E_FAIL, and control still reaches FreeLibrary.
    if (FARPROC address = GetProcAddress(library, name)) {
        // Through the generic function type: Windows' FARPROC returns a value.
        using Generic = void (*)();
        // The casts check nothing: Function must match the export's real signature and calling
        // convention, or the behaviour is undefined.
        result = reinterpret_cast<Function>(reinterpret_cast<Generic>(address))(arguments...);
    }
    // Must come after the call, since address points into the library's code. The HRESULT is a
    // plain value and outlives the unload.
    FreeLibrary(library);  // a failure to unload changes nothing for the caller
    return result;
}

}  // namespace

HRESULT WiaServiceBinding::wiasCreateDrvItem(LONG lObjectFlags, BSTR bstrItemName,
                                             BSTR bstrFullItemName, IWiaMiniDrv* pIMiniDrv,
                                             LONG cbDevSpecContext, BYTE** ppDevSpecContext,
                                             IWiaDrvItem** ppIWiaDrvItem) {
    TRACE_SCOPE("WiaServiceBinding", "wiasCreateDrvItem");
    // Only the function type is spelled out; the argument types are deduced. The compiler does not
    // compare the PFN_ type with the string, so the two must be changed together, here and in the
    // methods below.
    return callService<PFN_wiasCreateDrvItem>("wiasCreateDrvItem", lObjectFlags, bstrItemName,
                                              bstrFullItemName, pIMiniDrv, cbDevSpecContext,
                                              ppDevSpecContext, ppIWiaDrvItem);
}

HRESULT WiaServiceBinding::wiasGetDrvItem(BYTE* pWiasContext, IWiaDrvItem** ppIWiaDrvItem) {
    TRACE_SCOPE("WiaServiceBinding", "wiasGetDrvItem");
    // If the export cannot be reached, ppIWiaDrvItem is not written, so the caller must test the
    // HRESULT before using the item.
    return callService<PFN_wiasGetDrvItem>("wiasGetDrvItem", pWiasContext, ppIWiaDrvItem);
}

HRESULT WiaServiceBinding::wiasGetImageInformation(BYTE* pWiasContext, LONG lFlags,
                                                   PMINIDRV_TRANSFER_CONTEXT pmdtc) {
    TRACE_SCOPE("WiaServiceBinding", "wiasGetImageInformation");
    return callService<PFN_wiasGetImageInformation>("wiasGetImageInformation", pWiasContext, lFlags,
                                                    pmdtc);
}

HRESULT WiaServiceBinding::wiasReadPropGuid(BYTE* pWiasContext, PROPID propid, GUID* pguidVal,
                                            GUID* pguidValOld, BOOL bMustExist) {
    TRACE_SCOPE("WiaServiceBinding", "wiasReadPropGuid");
    return callService<PFN_wiasReadPropGuid>("wiasReadPropGuid", pWiasContext, propid, pguidVal,
                                             pguidValOld, bMustExist);
}

HRESULT WiaServiceBinding::wiasReadPropLong(BYTE* pWiasContext, PROPID propid, LONG* plVal,
                                            LONG* plValOld, BOOL bMustExist) {
    TRACE_SCOPE("WiaServiceBinding", "wiasReadPropLong");
    return callService<PFN_wiasReadPropLong>("wiasReadPropLong", pWiasContext, propid, plVal,
                                             plValOld, bMustExist);
}

HRESULT WiaServiceBinding::wiasReadPropStr(BYTE* pWiasContext, PROPID propid, BSTR* pbstr,
                                           BSTR* pbstrOld, BOOL bMustExist) {
    TRACE_SCOPE("WiaServiceBinding", "wiasReadPropStr");
    return callService<PFN_wiasReadPropStr>("wiasReadPropStr", pWiasContext, propid, pbstr,
                                            pbstrOld, bMustExist);
}

HRESULT WiaServiceBinding::wiasSetItemPropAttribs(BYTE* pWiasContext, LONG cPropSpec,
                                                  PROPSPEC* pPropSpec, PWIA_PROPERTY_INFO pwpi) {
    TRACE_SCOPE("WiaServiceBinding", "wiasSetItemPropAttribs");
    return callService<PFN_wiasSetItemPropAttribs>("wiasSetItemPropAttribs", pWiasContext,
                                                   cPropSpec, pPropSpec, pwpi);
}

HRESULT WiaServiceBinding::wiasSetItemPropNames(BYTE* pWiasContext, LONG cItemProps, PROPID* ppId,
                                                LPOLESTR* ppszNames) {
    TRACE_SCOPE("WiaServiceBinding", "wiasSetItemPropNames");
    return callService<PFN_wiasSetItemPropNames>("wiasSetItemPropNames", pWiasContext, cItemProps,
                                                 ppId, ppszNames);
}

HRESULT WiaServiceBinding::wiasWritePropLong(BYTE* pWiasContext, PROPID propid, LONG lVal) {
    TRACE_SCOPE("WiaServiceBinding", "wiasWritePropLong");
    return callService<PFN_wiasWritePropLong>("wiasWritePropLong", pWiasContext, propid, lVal);
}

HRESULT WiaServiceBinding::wiasWritePropGuid(BYTE* pWiasContext, PROPID propid, GUID guidVal) {
    TRACE_SCOPE("WiaServiceBinding", "wiasWritePropGuid");
    return callService<PFN_wiasWritePropGuid>("wiasWritePropGuid", pWiasContext, propid, guidVal);
}

HRESULT WiaServiceBinding::wiasWriteMultiple(BYTE* pWiasContext, LONG ulCount, PROPSPEC* ps,
                                             PROPVARIANT* pvs) {
    TRACE_SCOPE("WiaServiceBinding", "wiasWriteMultiple");
    // One pass through callService covers all ulCount properties, where the single-property
    // writers need one pass each.
    return callService<PFN_wiasWriteMultiple>("wiasWriteMultiple", pWiasContext, ulCount, ps, pvs);
}

HRESULT WiaServiceBinding::wiasWritePropStr(BYTE* pWiasContext, PROPID propid, BSTR bstr) {
    TRACE_SCOPE("WiaServiceBinding", "wiasWritePropStr");
    return callService<PFN_wiasWritePropStr>("wiasWritePropStr", pWiasContext, propid, bstr);
}

HRESULT WiaServiceBinding::wiasGetPropertyAttributes(BYTE* pWiasContext, LONG cPropSpec,
                                                     PROPSPEC* pPropSpec, ULONG* plAccessFlags,
                                                     PROPVARIANT* ppvValidValues) {
    TRACE_SCOPE("WiaServiceBinding", "wiasGetPropertyAttributes");
    return callService<PFN_wiasGetPropertyAttributes>("wiasGetPropertyAttributes", pWiasContext,
                                                      cPropSpec, pPropSpec, plAccessFlags,
                                                      ppvValidValues);
}
