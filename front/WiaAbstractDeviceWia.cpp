// IWiaMiniDrv: the WIA service's view of the device object.
#include <cstring>
#include <string>

#include "front/WiaAbstractDevice.h"
#include "front/WiaServiceBinding.h"
#include "platform/trace/Trace.h"
#include "platform/win32/com_memory.h"

namespace {

// Room for the longest list in each of the three kinds' places.
constexpr int kFormatListEntries = 4;
// The block holds 3 places of 4 entries, and a kind's value is its place: the TIFF list starts at
// entry 0, the JPEG list at 4 and the other list at 8. Changing the order of FormatKind moves the
// lists.
constexpr int kFormatKinds = 3;
constexpr WCHAR kColourProfile[] = QV_WIDE("sRGB Color Space Profile.icm");
constexpr WCHAR kNoError[] = QV_WIDE("No Error");
constexpr WCHAR kUnknownError[] = QV_WIDE("Device Error, Unknown Error");

// Where each kind's list stands in the device object's block.
enum FormatKind { kTiffItem = 0, kJpegItem = 1, kOtherItem = 2 };

// GUID_NULL, which drvGetWiaFormatInfo passes when the property cannot be read, ends up as
// kOtherItem like any format that is neither TIFF nor JPEG.
FormatKind kindOf(const GUID& preferred) {
    if (preferred == WiaImgFmt_TIFF) {
        return kTiffItem;
    }
    return preferred == WiaImgFmt_JPEG ? kJpegItem : kOtherItem;
}

// The formats offered for an item of a kind, by the format the camera holds
// it in.
void writeFormatList(FormatKind kind, WIA_FORMAT_INFO* list) {
    switch (kind) {
        case kTiffItem:
            list[0] = {WiaImgFmt_TIFF, TYMED_FILE};
            list[1] = {WiaImgFmt_TIFF, TYMED_CALLBACK};
            list[2] = {WiaImgFmt_MEMORYBMP, TYMED_CALLBACK};
            list[3] = {WiaImgFmt_BMP, TYMED_FILE};
            return;
        case kJpegItem:
            list[0] = {WiaImgFmt_JPEG, TYMED_FILE};
            list[1] = {WiaImgFmt_JPEG, TYMED_CALLBACK};
            list[2] = {WiaImgFmt_BMP, TYMED_FILE};
            list[3] = {WiaImgFmt_MEMORYBMP, TYMED_CALLBACK};
            return;
        // Leaves the switch for the two entries below. Places 2 and 3 of this list are never
        // written, so the count handed out with it must stay at 2.
        case kOtherItem:
            break;
    }
    list[0] = {WiaImgFmt_UNDEFINED, TYMED_FILE};
    list[1] = {WiaImgFmt_UNDEFINED, TYMED_CALLBACK};
}

// Must agree with the number of entries writeFormatList fills for the same kind; a larger number
// would show callers unwritten memory.
LONG entriesOf(FormatKind kind) {
    return kind == kOtherItem ? 2 : 4;
}

// The flags of the driver item behind a WIA context.
HRESULT itemFlags(BYTE* pWiasContext, LONG& flags) {
    IWiaDrvItem* item = nullptr;
    const HRESULT hr = WiaServiceBinding::wiasGetDrvItem(pWiasContext, &item);
    if (FAILED(hr)) {
        return hr;
    }
    return item->GetItemFlags(&flags);
}

// The part of a path after its last backslash (the whole text without one).
WideText fileNameOf(BSTR path) {
    // A null path counts as empty text, which matches no profile name.
    const WideText text = path == nullptr ? WideText() : WideText(path);
    const size_t slash = text.rfind(QV_WIDE('\\'));
    // For a path such as dir\a.icm the last backslash is at 3, so the text from 4 on, a.icm, is
    // returned. A path ending in a backslash gives an empty name.
    return slash == WideText::npos ? text : text.substr(slash + 1);
}

}  // namespace

HRESULT WiaAbstractDevice::drvInitializeWia(BYTE* pWiasContext, LONG /*lFlags*/, BSTR bstrDeviceID,
                                            BSTR bstrRootFullItemName, IUnknown* pStiDevice,
                                            IUnknown* /*pIUnknownOuter*/,
                                            IWiaDrvItem** ppIDrvItemRoot,
                                            IUnknown** ppIUnknownInner, LONG* plDevErrVal) {
    TRACE_SCOPE("WiaAbstractDevice", "drvInitializeWia");
    camera_.wiaInitialize(this, bstrDeviceID, bstrRootFullItemName);
    *ppIDrvItemRoot = nullptr;
    *ppIUnknownInner = nullptr;
    *plDevErrVal = 0;
    {
        qvthreads::MutexLock guard(identityMutex_);
        // Once an STI device is known, later calls keep the first identity and go straight on to
        // building a tree, which every call that gets that far does anew.
        if (stiDevice_ == nullptr) {
            stiDevice_ = pStiDevice;
            // Without an STI device a later call copies again: free, don't leak.
            SysFreeString(deviceId_);
            SysFreeString(rootItemName_);
            // Needed because a failed copy of the device ID returns before rootItemName_ is set
            // again. The old pointer would then be freed a second time by a later call or the
            // destructor. deviceId_ needs no such step, as it is overwritten at once.
            rootItemName_ = nullptr;
            deviceId_ = SysAllocString(bstrDeviceID);
            if (deviceId_ == nullptr) {
                return E_OUTOFMEMORY;
            }
            rootItemName_ = SysAllocString(bstrRootFullItemName);
            if (rootItemName_ == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
    }
    *ppIDrvItemRoot = BuildDeviceItemTree(pWiasContext, plDevErrVal);
    return *ppIDrvItemRoot == nullptr ? E_FAIL : S_OK;
}

IWiaDrvItem* WiaAbstractDevice::BuildDeviceItemTree(BYTE* pWiasContext, LONG* plDevErrVal) {
    TRACE_SCOPE("WiaAbstractDevice", "BuildDeviceItemTree");
    IWiaMiniDrv* self = this;
    // The lock call also sets the device error to 0 before the camera can write it. The unlock
    // call leaves that value alone, so whatever buildImageTree stored there reaches the caller of
    // drvInitializeWia.
    self->drvLockWiaDevice(pWiasContext, 0, plDevErrVal);
    IWiaDrvItem* root = camera_.buildImageTree(pWiasContext, plDevErrVal);
    self->drvUnLockWiaDevice(pWiasContext, 0, plDevErrVal);
    if (root == nullptr) {
        TRACE("root node is null");
    }
    return root;
}

HRESULT WiaAbstractDevice::drvInitItemProperties(BYTE* pWiasContext, LONG /*lFlags*/,
                                                 LONG* plDevErrVal) {
    TRACE_SCOPE("WiaAbstractDevice", "drvInitItemProperties");
    *plDevErrVal = 0;
    if (pWiasContext == nullptr) {
        TRACE("pWiasContext == NULL");
        return E_INVALIDARG;
    }
    LONG flags = 0;
    const HRESULT hr = itemFlags(pWiasContext, flags);
    if (FAILED(hr)) {
        return hr;
    }
    // The flags are a set of bits, so the root bit is tested by itself. The root stands for the
    // device and gets its properties; every other item is treated as an image.
    if ((flags & WiaItemTypeRoot) != 0) {
        return camera_.initDeviceProperties(pWiasContext);
    }
    return camera_.initImageInformation(pWiasContext);
}

HRESULT WiaAbstractDevice::drvValidateItemProperties(BYTE* pWiasContext, LONG /*lFlags*/,
                                                     ULONG nPropSpec, const PROPSPEC* pPropSpec,
                                                     LONG* plDevErrVal) {
    TRACE_SCOPE("WiaAbstractDevice", "drvValidateItemProperties");
    *plDevErrVal = 0;
    if (pWiasContext == nullptr || pPropSpec == nullptr) {
        TRACE("invalid input pointers pWiasContext or pPropSpec == NULL");
        return E_POINTER;
    }
    LONG flags = 0;
    // This result is also the answer when the loop has nothing to refuse, for example when
    // nPropSpec is 0.
    HRESULT hr = itemFlags(pWiasContext, flags);
    if (FAILED(hr)) {
        return hr;
    }
    const bool root = (flags & WiaItemTypeRoot) != 0;
    // An item that is neither root nor file passes through the loop with only the access rights
    // check applied.
    const bool file = !root && (flags & WiaItemTypeFile) != 0;
    // The first refusal ends the whole validation. Properties of a root item that came earlier in
    // the list have already been handed to the camera by then and are not taken back.
    for (ULONG i = 0; i < nPropSpec; ++i) {
        const PROPID id = pPropSpec[i].propid;
        // Refused for every kind of item, so a request that includes the access rights cannot
        // succeed as a whole.
        if (id == WIA_IPA_ACCESS_RIGHTS) {
            return WIA_ERROR_GENERAL_ERROR;
        }
        if (root) {
            const HRESULT written = camera_.writeItemProperties(pWiasContext, pPropSpec[i]);
            // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE
            // also stops the loop and is returned as it is.
            if (written != S_OK) {
                return written;
            }
        } else if (file) {
            if (id == WIA_IPA_FORMAT) {
                // The size of an item depends on the format it is transferred in, so the camera is
                // asked to bring it up to date when the format is set.
                const HRESULT updated = camera_.updateItemSize(pWiasContext);
                if (updated != S_OK) {
                    return updated;
                }
            } else if (id == WIA_IPA_TYMED) {
                LONG tymed = 0;
                hr = WiaServiceBinding::wiasReadPropLong(pWiasContext, WIA_IPA_TYMED, &tymed,
                                                         nullptr, TRUE);
                // Only the two media that the format lists offer are accepted. TYMED_HGLOBAL is
                // refused here, although ValidateDataTransferContext would let it through.
                if (FAILED(hr) || (tymed != TYMED_CALLBACK && tymed != TYMED_FILE)) {
                    return WIA_ERROR_GENERAL_ERROR;
                }
            } else if (id == WIA_IPA_ICM_PROFILE_NAME) {
                BSTR profile = nullptr;
                const HRESULT read = WiaServiceBinding::wiasReadPropStr(
                    pWiasContext, WIA_IPA_ICM_PROFILE_NAME, &profile, nullptr, TRUE);
                if (FAILED(read)) {
                    return read;
                }
                hr = read;
                // The folder is ignored but the file name must match exactly, including upper and
                // lower case. The outcome is kept in a variable so that the string can be freed on
                // both paths before the decision.
                const bool accepted = fileNameOf(profile) == kColourProfile;
                SysFreeString(profile);
                if (!accepted) {
                    return WIA_ERROR_GENERAL_ERROR;
                }
            }
        }
    }
    return hr;
}

// Property writes are accepted with no work of their own; a root item's values have already gone
// to the camera during validation.
HRESULT WiaAbstractDevice::drvWriteItemProperties(BYTE* /*pWiasContext*/, LONG /*lFlags*/,
                                                  PMINIDRV_TRANSFER_CONTEXT /*pmdtc*/,
                                                  LONG* /*plDevErrVal*/) {
    TRACE_SCOPE("WiaAbstractDevice", "drvWriteItemProperties");
    return S_OK;
}

HRESULT WiaAbstractDevice::drvReadItemProperties(BYTE* pWiasContext, LONG lFlags, ULONG nPropSpec,
                                                 const PROPSPEC* pPropSpec, LONG* /*plDevErrVal*/) {
    TRACE_SCOPE("WiaAbstractDevice", "drvReadItemProperties");
    return camera_.readItemProperties(pWiasContext, lFlags, nPropSpec, pPropSpec);
}

// Takes no actual lock, so the camera code called between this and drvUnLockWiaDevice gets no
// exclusion from the pair. Its one effect is to clear the device error.
HRESULT WiaAbstractDevice::drvLockWiaDevice(BYTE* /*pWiasContext*/, LONG /*lFlags*/,
                                            LONG* plDevErrVal) {
    TRACE_SCOPE("WiaAbstractDevice", "drvLockWiaDevice");
    *plDevErrVal = 0;
    return S_OK;
}

HRESULT WiaAbstractDevice::drvUnLockWiaDevice(BYTE* /*pWiasContext*/, LONG /*lFlags*/,
                                              LONG* /*plDevErrVal*/) {
    TRACE_SCOPE("WiaAbstractDevice", "drvUnLockWiaDevice");
    return S_OK;
}

HRESULT WiaAbstractDevice::drvAnalyzeItem(BYTE* /*pWiasContext*/, LONG /*lFlags*/,
                                          LONG* plDevErrVal) {
    TRACE_SCOPE("WiaAbstractDevice", "drvAnalyzeItem");
    *plDevErrVal = 0;
    return E_NOTIMPL;
}

HRESULT WiaAbstractDevice::drvGetDeviceErrorStr(LONG /*lFlags*/, LONG lDevErrVal,
                                                LPOLESTR* ppszDevErrStr, LONG* plDevErr) {
    TRACE_SCOPE("WiaAbstractDevice", "drvGetDeviceErrorStr");
    *plDevErr = 0;
    if (ppszDevErrStr == nullptr) {
        return E_INVALIDARG;
    }
    // Handed over as task memory, which the caller frees with CoTaskMemFree.
    const WCHAR* text = lDevErrVal == 0 ? kNoError : kUnknownError;
    // Counts the terminator too, so the copy below needs no separate one. With a two-byte WCHAR,
    // "No Error" takes (8 + 1) * 2 = 18 bytes.
    const size_t bytes = (std::char_traits<WCHAR>::length(text) + 1) * sizeof(WCHAR);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, text, bytes);
    *ppszDevErrStr = copy;
    return S_OK;
}

HRESULT WiaAbstractDevice::drvDeviceCommand(BYTE* pWiasContext, LONG lFlags,
                                            const GUID* pGUIDCommand, IWiaDrvItem** ppWiaDrvItem,
                                            LONG* plErr) {
    TRACE_SCOPE("WiaAbstractDevice", "drvDeviceCommand");
    // Cleared first, so the paths that produce no item do not leave an old pointer with the
    // caller.
    if (ppWiaDrvItem != nullptr) {
        *ppWiaDrvItem = nullptr;
    }
    // Answered here without the camera, even when none is present. All other commands, a null one
    // included, are left to the camera to judge.
    if (pGUIDCommand != nullptr && *pGUIDCommand == WIA_CMD_SYNCHRONIZE) {
        return S_OK;
    }
    return camera_.deviceCommand(pWiasContext, lFlags, pGUIDCommand, ppWiaDrvItem, plErr);
}

HRESULT WiaAbstractDevice::drvGetCapabilities(BYTE* /*pWiasContext*/, LONG ulFlags, LONG* pcelt,
                                              WIA_DEV_CAP_DRV** ppCapabilities, LONG* plDevErrVal) {
    TRACE_SCOPE("WiaAbstractDevice", "drvGetCapabilities");
    *plDevErrVal = 0;
    // The camera takes the list before the count, the reverse of this method's own parameters.
    return camera_.getCapabilities(ulFlags, ppCapabilities, pcelt);
}

HRESULT WiaAbstractDevice::drvDeleteItem(BYTE* pWiasContext, LONG /*lFlags*/, LONG* plDevErrVal) {
    TRACE_SCOPE("WiaAbstractDevice", "drvDeleteItem");
    *plDevErrVal = 0;
    return camera_.deleteItem(pWiasContext);
}

HRESULT WiaAbstractDevice::drvFreeDrvItemContext(LONG /*lFlags*/, BYTE* pSpecContext,
                                                 LONG* /*plDevErrVal*/) {
    TRACE_SCOPE("WiaAbstractDevice", "drvFreeDrvItemContext");
    return camera_.freeDrvItemContext(pSpecContext);
}

HRESULT WiaAbstractDevice::drvGetWiaFormatInfo(BYTE* pWiasContext, LONG /*lFlags*/, LONG* pcelt,
                                               WIA_FORMAT_INFO** ppwfi, LONG* plDevErrVal) {
    TRACE_SCOPE("WiaAbstractDevice", "drvGetWiaFormatInfo");
    WIA_FORMAT_INFO* lists = nullptr;
    {
        // The test and the creation share one lock, so two first callers cannot both allocate a
        // block and lose one of them.
        qvthreads::MutexLock guard(formatMutex_);
        if (formatList_ == nullptr) {
            auto* made = static_cast<WIA_FORMAT_INFO*>(
                CoTaskMemAlloc(kFormatKinds * kFormatListEntries * sizeof(WIA_FORMAT_INFO)));
            // formatList_ is still null at this point, so a later call simply tries again.
            if (made == nullptr) {
                return E_OUTOFMEMORY;
            }
            for (const FormatKind kind : {kTiffItem, kJpegItem, kOtherItem}) {
                writeFormatList(kind, made + kind * kFormatListEntries);
            }
            // Stored only after all three lists are complete, since any later caller that finds
            // the pointer set reads the block without writing it.
            formatList_ = made;
        }
        lists = formatList_;
    }
    GUID preferred = GUID_NULL;
    // A failed read is not an error of this method: the item just gets the list for other formats.
    // The read stays outside the lock because it concerns the caller's item and not the shared
    // block.
    if (FAILED(WiaServiceBinding::wiasReadPropGuid(pWiasContext, WIA_IPA_PREFERRED_FORMAT,
                                                   &preferred, nullptr, FALSE))) {
        preferred = GUID_NULL;  // no value: neither JPEG nor TIFF
    }
    // Written once, before any caller saw them: handed out unlocked.
    const FormatKind kind = kindOf(preferred);
    *plDevErrVal = 0;
    *pcelt = entriesOf(kind);
    *ppwfi = lists + kind * kFormatListEntries;
    // A JPEG item gets 4 entries starting at lists + 4, any other format 2 entries starting at
    // lists + 8. The pointer leads into the middle of a block this object owns, so the caller must
    // not free it, nor use it after the object is gone.
    return S_OK;
}

HRESULT WiaAbstractDevice::drvNotifyPnpEvent(const GUID* pEventGUID, BSTR /*bstrDeviceID*/,
                                             ULONG /*ulReserved*/) {
    TRACE_SCOPE("WiaAbstractDevice", "drvNotifyPnpEvent");
    // A null event, like one of an unknown kind, is ignored and reported as success.
    if (pEventGUID == nullptr) {
        return S_OK;
    }
    if (*pEventGUID == WIA_EVENT_DEVICE_CONNECTED) {
        TRACE("Event = WIA_EVENT_DEVICE_CONNECTED");
        // The next status query reports the connect as a pending event, so
        // the still-image service can hand it on.
        connectPending_ = true;
    } else if (*pEventGUID == WIA_EVENT_DEVICE_DISCONNECTED) {
        TRACE("Event = WIA_EVENT_DEVICE_DISCONNECTED");
        // The device object itself lives on without its camera, and a later Initialize calls
        // create() again. The destructor also calls release(), so it can run twice with no
        // create() in between.
        camera_.release();
    }
    return S_OK;
}

HRESULT WiaAbstractDevice::drvUnInitializeWia(BYTE* pWiasContext) {
    TRACE_SCOPE("WiaAbstractDevice", "drvUnInitializeWia");
    return camera_.drvUnInitializeWia(pWiasContext);
}
