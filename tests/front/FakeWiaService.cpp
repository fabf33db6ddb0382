// A wiaservc.dll that answers S_FALSE, to show the driver passes results
// through unchanged. It lacks wiasReadPropStr on purpose: a missing export.
// Its second build (QV_FAKE_READS_STRINGS) has one, which reads every string
// as the standard colour profile's name, also with S_FALSE.
// The WIA context given to it is taken as the driver item itself.
#include "platform/wia/WiaServices.h"
#include "platform/win32/com_memory.h"

extern "C" {

__attribute__((visibility("default"))) HRESULT wiasGetDrvItem(BYTE* pWiasContext,
                                                              IWiaDrvItem** ppIWiaDrvItem) {
    *ppIWiaDrvItem = reinterpret_cast<IWiaDrvItem*>(pWiasContext);
    return S_FALSE;
}

__attribute__((visibility("default"))) HRESULT wiasReadPropLong(BYTE*, PROPID, LONG* plVal, LONG*,
                                                                BOOL) {
    *plVal = TYMED_FILE;
    return S_FALSE;
}

__attribute__((visibility("default"))) HRESULT wiasReadPropGuid(BYTE*, PROPID, GUID* pguidVal,
                                                                GUID*, BOOL) {
    *pguidVal = WiaImgFmt_TIFF;
    return S_FALSE;
}

#if defined(QV_FAKE_READS_STRINGS)
__attribute__((visibility("default"))) HRESULT wiasReadPropStr(BYTE*, PROPID, BSTR* pbstr, BSTR*,
                                                               BOOL) {
    *pbstr = SysAllocString(u"sRGB Color Space Profile.icm");
    return S_FALSE;
}
#endif

}  // extern "C"
