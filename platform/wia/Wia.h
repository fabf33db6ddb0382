// The WIA minidriver surface: identifiers, property numbers, structures and
// the interfaces between a minidriver and the WIA service.
#pragma once

#include "platform/wia/Properties.h"
#include "platform/wia/Unknown.h"
#include "platform/win32/com_memory.h"
#include "platform/win32/types.h"

// ---- interfaces
inline constexpr IID IID_IWiaMiniDrv = {
    0xD8CDEE14, 0x3C6C, 0x11D2, {0x9A, 0x35, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
// Of the four identifiers in this group, this is the one without an interface structure in this
// header.
inline constexpr IID IID_IWiaItem = {
    0x4DB1AD10, 0x3391, 0x11D2, {0x9A, 0x33, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
// DrvItem::QueryInterface accepts this identifier and IID_IUnknown and answers E_NOINTERFACE to
// others. A wrong digit here would still compile and would only show as that refusal.
inline constexpr IID IID_IWiaDrvItem = {
    0x1F02B5C5, 0xB00C, 0x11D2, {0xA0, 0x94, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline constexpr IID IID_IWiaMiniDrvCallBack = {
    0x33A57D5A, 0x3DE8, 0x11D2, {0x9A, 0x36, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};

// ---- picture formats
inline constexpr GUID WiaImgFmt_UNDEFINED = {
    0xB96B3CA9, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// The ten picture formats differ only in their first field, which runs without a gap from
// 0xB96B3CA9 to 0xB96B3CB2, so a comparison must include that field. This one is a bitmap that
// begins at its info header; WiaImgFmt_BMP also has the file header in front.
inline constexpr GUID WiaImgFmt_MEMORYBMP = {
    0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr GUID WiaImgFmt_BMP = {
    0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr GUID WiaImgFmt_EMF = {
    0xB96B3CAC, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr GUID WiaImgFmt_WMF = {
    0xB96B3CAD, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr GUID WiaImgFmt_JPEG = {
    0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr GUID WiaImgFmt_PNG = {
    0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr GUID WiaImgFmt_GIF = {
    0xB96B3CB0, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr GUID WiaImgFmt_TIFF = {
    0xB96B3CB1, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr GUID WiaImgFmt_EXIF = {
    0xB96B3CB2, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// ---- events and commands
inline constexpr GUID WIA_EVENT_DEVICE_DISCONNECTED = {
    0x143E4E83, 0x6497, 0x11D2, {0xA2, 0x31, 0x00, 0xC0, 0x4F, 0xA3, 0x18, 0x09}};
inline constexpr GUID WIA_EVENT_DEVICE_CONNECTED = {
    0xA28BBADE, 0x64B6, 0x11D2, {0xA2, 0x31, 0x00, 0xC0, 0x4F, 0xA3, 0x18, 0x09}};
// Commands reach a minidriver through the pGUIDCommand argument of drvDeviceCommand, events
// through the pEventGUID argument of drvNotifyPnpEvent.
inline constexpr GUID WIA_CMD_SYNCHRONIZE = {
    0x9B26B7B2, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline constexpr GUID WIA_CMD_TAKE_PICTURE = {
    0xAF933CAC, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};

// ---- results
inline constexpr HRESULT WIA_ERROR_GENERAL_ERROR = static_cast<HRESULT>(0x80210001);
// The high half, 0x8021, is the failure bit 0x8000 plus facility 0x21; the low half is the error
// number, here 5. The cast is needed because the literal is unsigned and too large for a 32-bit
// signed value. As an HRESULT it is negative, so FAILED() holds.
inline constexpr HRESULT WIA_ERROR_OFFLINE = static_cast<HRESULT>(0x80210005);
inline constexpr HRESULT WIA_ERROR_BUSY = static_cast<HRESULT>(0x80210006);
inline constexpr HRESULT WIA_ERROR_ITEM_DELETED = static_cast<HRESULT>(0x80210009);

// ---- item flags
inline constexpr LONG WiaItemTypeFree = 0x00000000;
// The types are single bits and can be combined: a root that is also a folder and a device is 0x08
// | 0x04 | 0x40 = 0x4C. WiaItemTypeFree is zero, so it can be tested only by comparison, not with
// a bit mask.
inline constexpr LONG WiaItemTypeImage = 0x00000001;
inline constexpr LONG WiaItemTypeFile = 0x00000002;
inline constexpr LONG WiaItemTypeFolder = 0x00000004;
inline constexpr LONG WiaItemTypeRoot = 0x00000008;
inline constexpr LONG WiaItemTypeAnalyze = 0x00000010;
inline constexpr LONG WiaItemTypeAudio = 0x00000020;
inline constexpr LONG WiaItemTypeDevice = 0x00000040;
inline constexpr LONG WiaItemTypeDeleted = 0x00000080;

// ---- item access rights (WIA_IPA_ACCESS_RIGHTS values)
inline constexpr LONG WIA_ITEM_READ = 0x00000001;
inline constexpr LONG WIA_ITEM_WRITE = 0x00000002;
// Has the same value as WiaItemTypeDeleted but belongs to another property. Test it against the
// access rights, not against the item flags.
inline constexpr LONG WIA_ITEM_CAN_BE_DELETED = 0x00000080;

// ---- transfer media
#ifndef _WIN32
// Windows names these two in its own TYMED enumeration.
inline constexpr LONG TYMED_HGLOBAL = 1;
inline constexpr LONG TYMED_FILE = 2;
#endif
// The WIA media continue after the highest bit of the OLE TYMED values, 64, so the two sets can
// share one LONG without colliding.
inline constexpr LONG TYMED_CALLBACK = 128;
inline constexpr LONG TYMED_MULTIPAGE_FILE = 256;
inline constexpr LONG TYMED_MULTIPAGE_CALLBACK = 512;

// ---- capability selection, transfer messages
inline constexpr LONG WIA_DEVICE_COMMANDS = 1;
// Both selection values are bits, so 1 | 2 = 3 asks drvGetCapabilities for commands and events
// together.
inline constexpr LONG WIA_DEVICE_EVENTS = 2;
// The two event kinds are bits for WIA_DEV_CAP_DRV::ulFlags, and an event can carry both, which
// gives 3.
inline constexpr ULONG WIA_NOTIFICATION_EVENT = 0x00000001;
inline constexpr ULONG WIA_ACTION_EVENT = 0x00000002;
// The messages are consecutive numbers, not bits: 3 means a status message, not header plus data.
// Compare them for equality. They go into the lReason argument of MiniDrvCallback.
inline constexpr LONG IT_MSG_DATA_HEADER = 1;
inline constexpr LONG IT_MSG_DATA = 2;
inline constexpr LONG IT_MSG_STATUS = 3;
inline constexpr LONG IT_MSG_TERMINATION = 4;
// Unlike the messages, the status values 1, 2 and 4 are separate bits. They go into the lStatus
// argument of MiniDrvCallback.
inline constexpr LONG IT_STATUS_TRANSFER_FROM_DEVICE = 1;
inline constexpr LONG IT_STATUS_PROCESSING_DATA = 2;
inline constexpr LONG IT_STATUS_TRANSFER_TO_CLIENT = 4;

// wiasGetImageInformation: also take format and medium from the item.
inline constexpr LONG WIAS_INIT_CONTEXT = 1;

// ---- property numbers
inline constexpr PROPID WIA_DIP_DEV_ID = 2;
// Property numbers start at 2 because 0 and 1 are reserved in every property set, for the
// dictionary and the code page.
inline constexpr PROPID WIA_DIP_VEND_DESC = 3;
inline constexpr PROPID WIA_DIP_DEV_DESC = 4;
inline constexpr PROPID WIA_DIP_DEV_TYPE = 5;
inline constexpr PROPID WIA_DIP_PORT_NAME = 6;
inline constexpr PROPID WIA_DIP_DEV_NAME = 7;
// The groups start at fixed distances, for example 1024 + 2 = 1026 here and 2048 + 2 = 2050 for
// the camera properties. The numbers are shared with applications and stored settings, so a new
// property takes its published number and existing ones stay as they are.
inline constexpr PROPID WIA_DPA_FIRMWARE_VERSION = 1026;
inline constexpr PROPID WIA_DPA_CONNECT_STATUS = 1027;
inline constexpr PROPID WIA_DPA_DEVICE_TIME = 1028;
inline constexpr PROPID WIA_DPC_PICTURES_TAKEN = 2050;
inline constexpr PROPID WIA_DPC_PICTURES_REMAINING = 2051;
inline constexpr PROPID WIA_DPC_EXPOSURE_MODE = 2052;
// The numbering has gaps, as here after 2052. Do not close them or replace the values with a
// running count.
inline constexpr PROPID WIA_DPC_EXPOSURE_TIME = 2054;
inline constexpr PROPID WIA_DPC_FNUMBER = 2055;
inline constexpr PROPID WIA_DPC_FLASH_MODE = 2056;
inline constexpr PROPID WIA_DPC_FOCUS_MODE = 2057;
inline constexpr PROPID WIA_DPC_ZOOM_POSITION = 2059;
inline constexpr PROPID WIA_DPC_BATTERY_STATUS = 2065;
inline constexpr PROPID WIA_DPC_DIMENSION = 2070;
inline constexpr PROPID WIA_DPC_COMPRESSION_SETTING = 2071;
inline constexpr PROPID WIA_DPC_TIMELAPSE_INTERVAL = 2073;
inline constexpr PROPID WIA_DPC_TIMELAPSE_NUMBER = 2074;
inline constexpr PROPID WIA_DPC_BURST_INTERVAL = 2075;
inline constexpr PROPID WIA_DPC_BURST_NUMBER = 2076;
inline constexpr PROPID WIA_DPC_EFFECT_MODE = 2077;
inline constexpr PROPID WIA_DPC_DIGITAL_ZOOM = 2078;
inline constexpr PROPID WIA_DPC_SHARPNESS = 2079;
inline constexpr PROPID WIA_DPC_CONTRAST = 2080;
inline constexpr PROPID WIA_DPC_CAPTURE_MODE = 2081;
inline constexpr PROPID WIA_DPC_CAPTURE_DELAY = 2082;
inline constexpr PROPID WIA_DPC_EXPOSURE_INDEX = 2083;
inline constexpr PROPID WIA_DPC_EXPOSURE_METERING_MODE = 2084;
inline constexpr PROPID WIA_DPC_FOCUS_METERING_MODE = 2085;
inline constexpr PROPID WIA_DPC_FOCUS_DISTANCE = 2086;
inline constexpr PROPID WIA_DPC_FOCAL_LENGTH = 2087;
inline constexpr PROPID WIA_DPC_RGB_GAIN = 2088;
inline constexpr PROPID WIA_DPC_WHITE_BALANCE = 2089;
inline constexpr PROPID WIA_DPC_UPLOAD_URL = 2090;
inline constexpr PROPID WIA_DPC_ARTIST = 2091;
inline constexpr PROPID WIA_DPC_COPYRIGHT_INFO = 2092;
inline constexpr PROPID WIA_IPA_ITEM_NAME = 4098;
inline constexpr PROPID WIA_IPA_FULL_ITEM_NAME = 4099;
inline constexpr PROPID WIA_IPA_ITEM_TIME = 4100;
inline constexpr PROPID WIA_IPA_ITEM_FLAGS = 4101;
inline constexpr PROPID WIA_IPA_ACCESS_RIGHTS = 4102;
inline constexpr PROPID WIA_IPA_DATATYPE = 4103;
inline constexpr PROPID WIA_IPA_DEPTH = 4104;
inline constexpr PROPID WIA_IPA_PREFERRED_FORMAT = 4105;
inline constexpr PROPID WIA_IPA_FORMAT = 4106;
inline constexpr PROPID WIA_IPA_COMPRESSION = 4107;
// Medium and format belong together: WIA_FORMAT_INFO lists them as pairs, so a change of one can
// make the other invalid.
inline constexpr PROPID WIA_IPA_TYMED = 4108;
// Channels times bits per channel gives the depth: 3 channels of 8 bits make 24 bits per pixel.
// The three properties have to agree.
inline constexpr PROPID WIA_IPA_CHANNELS_PER_PIXEL = 4109;
inline constexpr PROPID WIA_IPA_BITS_PER_CHANNEL = 4110;
inline constexpr PROPID WIA_IPA_PLANAR = 4111;
inline constexpr PROPID WIA_IPA_PIXELS_PER_LINE = 4112;
// Counts the padding too, so it can exceed pixels times depth. A BMP line ends on a 4-byte
// boundary: 101 pixels of 24 bits take 303 bytes and are stored as 304.
inline constexpr PROPID WIA_IPA_BYTES_PER_LINE = 4113;
inline constexpr PROPID WIA_IPA_NUMBER_OF_LINES = 4114;
inline constexpr PROPID WIA_IPA_ITEM_SIZE = 4116;
inline constexpr PROPID WIA_IPA_BUFFER_SIZE = 4118;
inline constexpr PROPID WIA_IPA_ICM_PROFILE_NAME = 4120;
inline constexpr PROPID WIA_IPA_FILENAME_EXTENSION = 4123;
inline constexpr PROPID WIA_IPC_THUMBNAIL = 5122;
inline constexpr PROPID WIA_IPC_THUMB_WIDTH = 5123;
inline constexpr PROPID WIA_IPC_THUMB_HEIGHT = 5124;
inline constexpr PROPID WIA_IPS_XRES = 6147;
inline constexpr PROPID WIA_IPS_YRES = 6148;

// ---- property values
inline constexpr LONG WIA_DATA_COLOR = 3;
// Zero is a real setting here and for WIA_PACKED_PIXEL, so it cannot double as a sign that the
// property was not set.
inline constexpr LONG WIA_COMPRESSION_NONE = 0;
inline constexpr LONG WIA_PACKED_PIXEL = 0;

// ---- property access flags and kinds of valid values
inline constexpr ULONG WIA_PROP_READ = 0x01;
inline constexpr ULONG WIA_PROP_WRITE = 0x02;
// Access bits are combined with one bit for the kind of valid values. A writable property with a
// range has 0x03 | 0x10 = 0x13.
inline constexpr ULONG WIA_PROP_RW = WIA_PROP_READ | WIA_PROP_WRITE;
inline constexpr ULONG WIA_PROP_SYNC_REQUIRED = 0x04;
// States that the property has no list or range of valid values. The bits from here to
// WIA_PROP_FLAG tell a reader which member of WIA_PROPERTY_INFO::ValidVal is filled.
inline constexpr ULONG WIA_PROP_NONE = 0x08;
inline constexpr ULONG WIA_PROP_RANGE = 0x10;
inline constexpr ULONG WIA_PROP_LIST = 0x20;
inline constexpr ULONG WIA_PROP_FLAG = 0x40;
inline constexpr ULONG WIA_PROP_CACHEABLE = 0x10000;

// ---- structures
struct WIA_FORMAT_INFO {
    // One entry is one pair of format and medium. A format offered through both a file and a
    // callback takes two entries with the same GUID.
    GUID guidFormatID;
    LONG lTymed;
};
// Entries are passed as a plain array, so the size is also the step between them: 16 bytes of GUID
// plus 4 of LONG, with no padding.
static_assert(sizeof(WIA_FORMAT_INFO) == 20);

// The structure holds pointers only for the identifier and the texts. What they point to must stay
// alive for as long as the array that drvGetCapabilities hands out is in use.
struct WIA_DEV_CAP_DRV {
    GUID* guid;
    ULONG ulFlags;
    LPOLESTR wszName;
    LPOLESTR wszDescription;
    LPOLESTR wszIcon;
};

// Describes the access and the valid values of one property. The union does not record which
// member is in use: the kind bit in lAccessFlags and the type in vt decide that together. Filling
// one member and flagging another makes the reader take the wrong bytes, possibly as a pointer.
struct WIA_PROPERTY_INFO {
    ULONG lAccessFlags;
    VARTYPE vt;
    union {
        // For WIA_PROP_RANGE with an integer type. Min 0, Max 100 and Inc 25 allow 0, 25, 50, 75
        // and 100; Nom is the default and should be one of them.
        struct {
            LONG Min;
            LONG Nom;
            LONG Max;
            LONG Inc;
        } Range;
        // The same range for floating-point types. Its fields are 8 bytes wide, so it does not
        // overlay Range field by field.
        struct {
            double Min;
            double Nom;
            double Max;
            double Inc;
        } RangeFloat;
        struct {
            // Counts elements, not bytes. Three LONG values give 3 here although pList then covers
            // 12 bytes; the element type comes from vt, since pList is only a byte pointer.
            LONG cNumList;
            LONG Nom;
            BYTE* pList;
        } List;
        struct {
            LONG cNumList;
            double Nom;
            BYTE* pList;
        } ListFloat;
        struct {
            LONG cNumList;
            GUID Nom;
            GUID* pList;
        } ListGuid;
        struct {
            // This member names its count cList, while the other lists use cNumList. The strings
            // must be real BSTRs with their length prefix, not plain wide literals.
            LONG cList;
            BSTR Nom;
            BSTR* pList;
        } ListBStr;
        struct {
            LONG Nom;
            // All allowed bits joined in one mask: if 0x1, 0x2 and 0x4 are allowed, this is 0x7,
            // and a value is valid when it has no bit outside the mask.
            LONG ValidBits;
        } Flag;
        struct {
            LONG Dummy;
        } None;
    } ValidVal;
};
using PWIA_PROPERTY_INFO = WIA_PROPERTY_INFO*;

// Declared ahead because the transfer context points to the callback while the callback's method
// takes a transfer context.
struct IWiaMiniDrvCallBack;

// Carries one transfer between the service and the minidriver. Both sides access it by offset, so
// field order and types are part of the binary contract, just like the slot order of the
// interfaces.
struct MINIDRV_TRANSFER_CONTEXT {
    // Size of this structure in bytes, 120 or 144 depending on the pointer width. It lets the
    // receiver detect a caller with another layout.
    LONG lSize;
    LONG lWidthInPixels;
    LONG lLines;
    LONG lDepth;
    LONG lXRes;
    LONG lYRes;
    LONG lCompression;
    GUID guidFormatID;
    LONG tymed;
    // Holds a handle, hence LONG_PTR: a plain LONG would cut it to 32 bits in a 64-bit build.
    LONG_PTR hFile;
    LONG cbOffset;
    LONG lBufferSize;
    LONG lActiveBuffer;
    LONG lNumBuffers;
    BYTE* pBaseBuffer;
    BYTE* pTransferBuffer;
    BOOL bTransferDataCB;
    BOOL bClassDrvAllocBuf;
    LONG_PTR lClientAddress;
    // Borrowed by the minidriver during the transfer; code that keeps it for longer needs its own
    // AddRef.
    IWiaMiniDrvCallBack* pIWiaMiniDrvCallBack;
    LONG lImageSize;
    LONG lHeaderSize;
    LONG lItemSize;
    LONG cbWidthInBytes;
    LONG lPage;
    LONG lCurIfdOffset;
    LONG lPrevIfdOffset;
};
using PMINIDRV_TRANSFER_CONTEXT = MINIDRV_TRANSFER_CONTEXT*;
// The documented size of the transfer context is that of 32-bit builds,
// where pointers and LONG_PTR take 4 bytes. Checks compare lSize with the
// structure's own size, which is this value only there.
inline constexpr LONG MINIDRV_TRANSFER_CONTEXT_SIZE_32 = 120;
// The first half makes the check pass at once on other pointer widths, so each of the two asserts
// binds in one kind of build.
static_assert(sizeof(void*) != 4 || sizeof(MINIDRV_TRANSFER_CONTEXT) == 120);
// The fields up to tymed take 28 + 16 + 4 = 48 bytes, so hFile is aligned without a gap. The last
// LONG ends at 140, and 8-byte alignment rounds the size up to 144.
static_assert(sizeof(void*) != 8 || sizeof(MINIDRV_TRANSFER_CONTEXT) == 144);

// ---- interfaces
struct IWiaDrvItem : IUnknown {
    // The three IUnknown methods take slots 0 to 2, so this is slot 3. New methods cannot be
    // inserted anywhere in the list.
    virtual HRESULT STDMETHODCALLTYPE GetItemFlags(LONG* plFlags) = 0;
    // DrvItem hands out a pointer to its own block, not a copy, and answers E_INVALIDARG when
    // there is none.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSpecContext(BYTE** ppSpecContext) = 0;
    // The caller receives a new BSTR and frees it with SysFreeString. The same holds for
    // GetItemName and DumpItemData.
    virtual HRESULT STDMETHODCALLTYPE GetFullItemName(BSTR* pbstrFullItemName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemName(BSTR* pbstrItemName) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddItemToFolder(IWiaDrvItem* pIParent) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlinkItemTree(LONG lReason) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveItemFromFolder(LONG lReason) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindItemByName(LONG lFlags, BSTR bstrFullItemName,
                                                     IWiaDrvItem** ppItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindChildItemByName(BSTR bstrItemName,
                                                          IWiaDrvItem** ppIChildItem) = 0;
    // The navigation and find methods return an item with a reference that the caller must
    // release. DrvItem answers S_FALSE with a null pointer when there is no such item. S_FALSE
    // passes SUCCEEDED(), so loops must test for S_OK or for null.
    virtual HRESULT STDMETHODCALLTYPE GetParentItem(IWiaDrvItem** ppIParentItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFirstChildItem(IWiaDrvItem** ppIFirstChildItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextSiblingItem(IWiaDrvItem** ppINextSiblingItem) = 0;
    virtual HRESULT STDMETHODCALLTYPE DumpItemData(BSTR* bstrDrvItemData) = 0;

protected:
    // Not virtual on purpose: a virtual destructor would add entries to the method table and
    // change the binary layout.
    ~IWiaDrvItem() = default;
};

struct IWiaMiniDrvCallBack : IUnknown {
    // S_FALSE from this call means that the client cancelled the transfer. It passes SUCCEEDED(),
    // so a minidriver has to check for it separately and stop sending.
    virtual HRESULT STDMETHODCALLTYPE MiniDrvCallback(LONG lReason, LONG lStatus,
                                                      LONG lPercentComplete, LONG lOffset,
                                                      LONG lLength,
                                                      PMINIDRV_TRANSFER_CONTEXT pTranCtx,
                                                      LONG lReserved) = 0;

protected:
    ~IWiaMiniDrvCallBack() = default;
};

struct IWiaMiniDrv : IUnknown {
    // pWiasContext is opaque to the minidriver, which passes it on to the wias functions to reach
    // the item's properties. The root of the item tree goes back through ppIDrvItemRoot.
    virtual HRESULT STDMETHODCALLTYPE
    drvInitializeWia(BYTE* pWiasContext, LONG lFlags, BSTR bstrDeviceID, BSTR bstrRootFullItemName,
                     IUnknown* pStiDevice, IUnknown* pIUnknownOuter, IWiaDrvItem** ppIDrvItemRoot,
                     IUnknown** ppIUnknownInner, LONG* plDevErrVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvAcquireItemData(BYTE* pWiasContext, LONG lFlags,
                                                         PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                                         LONG* plDevErrVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvInitItemProperties(BYTE* pWiasContext, LONG lFlags,
                                                            LONG* plDevErrVal) = 0;
    // nPropSpec is the number of entries in pPropSpec, which names the properties being changed.
    virtual HRESULT STDMETHODCALLTYPE drvValidateItemProperties(BYTE* pWiasContext, LONG lFlags,
                                                                ULONG nPropSpec,
                                                                const PROPSPEC* pPropSpec,
                                                                LONG* plDevErrVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvWriteItemProperties(BYTE* pWiasContext, LONG lFlags,
                                                             PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                                             LONG* plDevErrVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvReadItemProperties(BYTE* pWiasContext, LONG lFlags,
                                                            ULONG nPropSpec,
                                                            const PROPSPEC* pPropSpec,
                                                            LONG* plDevErrVal) = 0;
    // Each successful lock must be paired with drvUnLockWiaDevice, on error paths as well, or the
    // device stays blocked for other callers.
    virtual HRESULT STDMETHODCALLTYPE drvLockWiaDevice(BYTE* pWiasContext, LONG lFlags,
                                                       LONG* plDevErrVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvUnLockWiaDevice(BYTE* pWiasContext, LONG lFlags,
                                                         LONG* plDevErrVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvAnalyzeItem(BYTE* pWiasContext, LONG lFlags,
                                                     LONG* plDevErrVal) = 0;
    // Turns a device error value, as the other methods report it through plDevErrVal, into text.
    virtual HRESULT STDMETHODCALLTYPE drvGetDeviceErrorStr(LONG lFlags, LONG lDevErrVal,
                                                           LPOLESTR* ppszDevErrStr,
                                                           LONG* plDevErr) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvDeviceCommand(BYTE* pWiasContext, LONG lFlags,
                                                       const GUID* pGUIDCommand,
                                                       IWiaDrvItem** ppWiaDrvItem, LONG* plErr) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvGetCapabilities(BYTE* pWiasContext, LONG ulFlags,
                                                         LONG* pcelt,
                                                         WIA_DEV_CAP_DRV** ppCapabilities,
                                                         LONG* plDevErrVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvDeleteItem(BYTE* pWiasContext, LONG lFlags,
                                                    LONG* plDevErrVal) = 0;
    // Takes the block itself and no pWiasContext, because it concerns the memory of a driver item
    // and not a running application item.
    virtual HRESULT STDMETHODCALLTYPE drvFreeDrvItemContext(LONG lFlags, BYTE* pSpecContext,
                                                            LONG* plDevErrVal) = 0;
    // pcelt receives the number of entries in the array, not its size in bytes.
    virtual HRESULT STDMETHODCALLTYPE drvGetWiaFormatInfo(BYTE* pWiasContext, LONG lFlags,
                                                          LONG* pcelt, WIA_FORMAT_INFO** ppwfi,
                                                          LONG* plDevErrVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvNotifyPnpEvent(const GUID* pEventGUID, BSTR bstrDeviceID,
                                                        ULONG ulReserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE drvUnInitializeWia(BYTE* pWiasContext) = 0;

protected:
    ~IWiaMiniDrv() = default;
};
