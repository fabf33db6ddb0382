// The binary contract of the still-image, WIA and USB still-image
// declarations, pinned at compile time. Both builds compile this one table:
// on Windows the structures come from the system's headers or ours
// (platform/wia), on the stand-in all of them are ours, so a field, a size
// or a value that differs from Windows' stops the build.
#include <cstddef>

#include "platform/usbscan/usbscan.h"
#include "platform/wia/Sti.h"
#include "platform/wia/Wia.h"
#include "platform/wia/WiaServices.h"
#include "platform/win32/windows.h"

namespace {

constexpr bool bits64 = sizeof(void*) == 8;
// A size or offset that depends on the width of pointers.
constexpr std::size_t byWidth(std::size_t on32, std::size_t on64) {
    return bits64 ? on64 : on32;
}
constexpr bool same(const GUID& guid, DWORD data1, WORD data2, WORD data3, const BYTE (&data4)[8]) {
    bool equal = guid.Data1 == data1 && guid.Data2 == data2 && guid.Data3 == data3;
    for (int i = 0; i < 8; ++i) {
        equal = equal && guid.Data4[i] == data4[i];
    }
    return equal;
}

// ---- base types
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(WCHAR) == 2 && sizeof(HRESULT) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(LONG_PTR) == sizeof(void*) && sizeof(ULONG_PTR) == sizeof(void*));
static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data4) == 8);

// ---- still image
static_assert(sizeof(STI_USD_CAPS) == 8 && offsetof(STI_USD_CAPS, dwGenericCaps) == 4);
static_assert(sizeof(STI_DEVICE_STATUS) == 24);
static_assert(offsetof(STI_DEVICE_STATUS, StatusMask) == 4);
static_assert(offsetof(STI_DEVICE_STATUS, dwOnlineState) == 8);
static_assert(offsetof(STI_DEVICE_STATUS, dwEventHandlingState) == 16);
static_assert(sizeof(STI_ERROR_INFOW) == 524);
static_assert(offsetof(STI_ERROR_INFOW, dwGenericError) == 4);
static_assert(offsetof(STI_ERROR_INFOW, szExtendedErrorText) == 12);
static_assert(sizeof(STI_DIAG) == 540 && offsetof(STI_DIAG, dwStatusMask) == 12);
static_assert(offsetof(STI_DIAG, sErrorInfo) == 16);
static_assert(sizeof(STINOTIFY) == 84 && offsetof(STINOTIFY, guidNotificationCode) == 4);
static_assert(offsetof(STINOTIFY, abNotificationData) == 20);
static_assert(STI_VERSION_REAL == 2 && STI_USD_GENCAP_NATIVE_PUSHSUPPORT == 1);
static_assert(STI_DEVSTATUS_ONLINE_STATE == 1 && STI_DEVSTATUS_EVENTS_STATE == 2);
static_assert(STI_ONLINESTATE_OPERATIONAL == 1 && STI_EVENTHANDLING_PENDING == 4);

// ---- WIA structures
static_assert(sizeof(WIA_FORMAT_INFO) == 20 && offsetof(WIA_FORMAT_INFO, lTymed) == 16);
static_assert(sizeof(WIA_DEV_CAP_DRV) == byWidth(20, 40));
static_assert(offsetof(WIA_DEV_CAP_DRV, ulFlags) == byWidth(4, 8));
static_assert(offsetof(WIA_DEV_CAP_DRV, wszName) == byWidth(8, 16));
static_assert(offsetof(WIA_DEV_CAP_DRV, wszIcon) == byWidth(16, 32));
static_assert(sizeof(WIA_PROPERTY_INFO) == 40 && offsetof(WIA_PROPERTY_INFO, ValidVal) == 8);
static_assert(sizeof(PROPSPEC) == byWidth(8, 16) && offsetof(PROPSPEC, propid) == byWidth(4, 8));
static_assert(sizeof(PROPVARIANT) == byWidth(16, 24) && offsetof(PROPVARIANT, lVal) == 8);
static_assert(sizeof(MINIDRV_TRANSFER_CONTEXT) == byWidth(120, 144));
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, guidFormatID) == 28);
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, tymed) == 44);
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, hFile) == 48);
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, cbOffset) == byWidth(52, 56));
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, lBufferSize) == byWidth(56, 60));
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, pBaseBuffer) == byWidth(68, 72));
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, pTransferBuffer) == byWidth(72, 80));
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, pIWiaMiniDrvCallBack) == byWidth(88, 104));
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, lImageSize) == byWidth(92, 112));
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, lHeaderSize) == byWidth(96, 116));
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, lPrevIfdOffset) == byWidth(116, 136));
static_assert(MINIDRV_TRANSFER_CONTEXT_SIZE_32 == 120);

// ---- identifiers
static_assert(same(IID_IStiUSD, 0x0C9BB460, 0x51AC, 0x11D0,
                   {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}));
static_assert(same(IID_IStiDeviceControl, 0x128A9860, 0x52DC, 0x11D0,
                   {0x9E, 0xDF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}));
static_assert(same(IID_IWiaMiniDrv, 0xD8CDEE14, 0x3C6C, 0x11D2,
                   {0x9A, 0x35, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}));
static_assert(same(IID_IWiaItem, 0x4DB1AD10, 0x3391, 0x11D2,
                   {0x9A, 0x33, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}));
static_assert(same(IID_IWiaDrvItem, 0x1F02B5C5, 0xB00C, 0x11D2,
                   {0xA0, 0x94, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}));
static_assert(same(IID_IWiaMiniDrvCallBack, 0x33A57D5A, 0x3DE8, 0x11D2,
                   {0x9A, 0x36, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}));
static_assert(same(WiaImgFmt_BMP, 0xB96B3CAB, 0x0728, 0x11D3,
                   {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}));
static_assert(same(WiaImgFmt_MEMORYBMP, 0xB96B3CAA, 0x0728, 0x11D3,
                   {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}));
static_assert(same(WiaImgFmt_JPEG, 0xB96B3CAE, 0x0728, 0x11D3,
                   {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}));
static_assert(same(WiaImgFmt_TIFF, 0xB96B3CB1, 0x0728, 0x11D3,
                   {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}));
static_assert(same(WiaImgFmt_EXIF, 0xB96B3CB2, 0x0728, 0x11D3,
                   {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}));
static_assert(same(WiaImgFmt_UNDEFINED, 0xB96B3CA9, 0x0728, 0x11D3,
                   {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}));
static_assert(same(WIA_EVENT_DEVICE_CONNECTED, 0xA28BBADE, 0x64B6, 0x11D2,
                   {0xA2, 0x31, 0x00, 0xC0, 0x4F, 0xA3, 0x18, 0x09}));
static_assert(same(WIA_EVENT_DEVICE_DISCONNECTED, 0x143E4E83, 0x6497, 0x11D2,
                   {0xA2, 0x31, 0x00, 0xC0, 0x4F, 0xA3, 0x18, 0x09}));
static_assert(same(WIA_CMD_SYNCHRONIZE, 0x9B26B7B2, 0xACAD, 0x11D2,
                   {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}));

// ---- WIA values
static_assert(WiaItemTypeFile == 0x2 && WiaItemTypeRoot == 0x8 && WiaItemTypeImage == 0x1);
static_assert(TYMED_HGLOBAL == 1 && TYMED_FILE == 2 && TYMED_CALLBACK == 128);
static_assert(TYMED_MULTIPAGE_FILE == 256 && IT_MSG_DATA == 2 && IT_STATUS_TRANSFER_TO_CLIENT == 4);
static_assert(WIA_DEVICE_COMMANDS == 1 && WIA_DEVICE_EVENTS == 2);
static_assert(WIA_IPA_ACCESS_RIGHTS == 4102 && WIA_IPA_PREFERRED_FORMAT == 4105);
static_assert(WIA_IPA_FORMAT == 4106 && WIA_IPA_TYMED == 4108 && WIA_IPA_ITEM_SIZE == 4116);
static_assert(WIA_IPA_ICM_PROFILE_NAME == 4120 && WIA_IPC_THUMBNAIL == 5122);
static_assert(VT_I4 == 3 && VT_BSTR == 8 && VT_CLSID == 72 && VT_VECTOR == 0x1000);
static_assert(PRSPEC_PROPID == 1 && PRSPEC_LPWSTR == 0);

// ---- results and system errors
static_assert(S_OK == 0 && S_FALSE == 1);
static_assert(E_NOTIMPL == static_cast<HRESULT>(0x80004001));
static_assert(E_NOINTERFACE == static_cast<HRESULT>(0x80004002));
static_assert(E_POINTER == static_cast<HRESULT>(0x80004003));
static_assert(E_FAIL == static_cast<HRESULT>(0x80004005));
static_assert(E_OUTOFMEMORY == static_cast<HRESULT>(0x8007000E));
static_assert(E_INVALIDARG == static_cast<HRESULT>(0x80070057));
static_assert(CLASS_E_NOAGGREGATION == static_cast<HRESULT>(0x80040110));
static_assert(WIA_ERROR_GENERAL_ERROR == static_cast<HRESULT>(0x80210001));
static_assert(WIA_ERROR_OFFLINE == static_cast<HRESULT>(0x80210005));
static_assert(WIA_ERROR_ITEM_DELETED == static_cast<HRESULT>(0x80210009));
static_assert(ERROR_NO_MORE_ITEMS == 259 && ERROR_ALREADY_EXISTS == 183);
static_assert(ERROR_FILE_NOT_FOUND == 2 && ERROR_INVALID_HANDLE == 6 && ERROR_SEM_TIMEOUT == 121);
static_assert(ERROR_INVALID_NAME == 123 && ERROR_DEVICE_NOT_CONNECTED == 1167);
static_assert(ERROR_NOT_OWNER == 288 && ERROR_OPERATION_ABORTED == 995);

// ---- kernel objects the registry and the lock use
static_assert(FILE_MAP_WRITE == 0x2 && FILE_MAP_READ == 0x4 && FILE_MAP_ALL_ACCESS == 0xF001F);
static_assert(PAGE_READWRITE == 0x4 && SYNCHRONIZE == 0x00100000);
static_assert(MUTEX_ALL_ACCESS == 0x1F0001);
static_assert(WAIT_OBJECT_0 == 0 && WAIT_ABANDONED == 0x80 && WAIT_FAILED == 0xFFFFFFFF);
static_assert(sizeof(SECURITY_ATTRIBUTES) == byWidth(12, 24));
static_assert(offsetof(SECURITY_ATTRIBUTES, bInheritHandle) == byWidth(8, 16));
static_assert(sizeof(SYSTEMTIME) == 16 && sizeof(OSVERSIONINFOA) == 148);
static_assert(MAX_PATH == 260 && DLL_PROCESS_ATTACH == 1 && DLL_PROCESS_DETACH == 0);

// ---- the USB still-image driver
static_assert(IOCTL_CANCEL_IO == 0x80002004 && IOCTL_WAIT_ON_DEVICE_EVENT == 0x80002008);
static_assert(IOCTL_GET_PIPE_CONFIGURATION == 0x80002028);
static_assert(sizeof(USBSCAN_PIPE_INFORMATION) == 8 && sizeof(USBSCAN_PIPE_CONFIGURATION) == 68);
static_assert(offsetof(USBSCAN_PIPE_INFORMATION, PipeType) == 4);
static_assert(offsetof(USBSCAN_PIPE_CONFIGURATION, PipeInfo) == 4);
static_assert(sizeof(OVERLAPPED) == byWidth(20, 32) &&
              offsetof(OVERLAPPED, hEvent) == byWidth(16, 24));

}  // namespace
