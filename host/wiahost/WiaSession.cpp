#include "host/wiahost/WiaSession.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "host/wiahost/StiDeviceControl.h"
#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"
#include "platform/win32/Event.h"
#include "platform/win32/HandleTable.h"

namespace wiahost {

namespace {

// True when value is among the valid values the service keeps (their form is
// described with PropertyStore::setAttributes).
bool isValid(ULONG access, const PROPVARIANT& valid, const PROPVARIANT& value) {
    if (valid.vt == (VT_VECTOR | VT_I4) && value.vt == VT_I4) {
        const LONG* v = valid.cal.pElems;
        const ULONG n = valid.cal.cElems;
        if ((access & WIA_PROP_RANGE) != 0 && n == 4) {
            const bool inside = value.lVal >= v[0] && value.lVal <= v[2];
            return inside && (v[3] <= 0 || (value.lVal - v[0]) % v[3] == 0);
        }
        if ((access & WIA_PROP_FLAG) != 0 && n == 2) {
            return (value.lVal & ~v[1]) == 0;
        }
        if ((access & WIA_PROP_LIST) != 0 && n >= 2) {
            return std::find(v + 2, v + n, value.lVal) != v + n;
        }
        return true;
    }
    if (valid.vt == (VT_VECTOR | VT_CLSID) && value.vt == VT_CLSID && value.puuid != nullptr) {
        const GUID* v = valid.cauuid.pElems;
        return valid.cauuid.cElems == 0 ||
               std::find(v + 1, v + valid.cauuid.cElems, *value.puuid) != v + valid.cauuid.cElems;
    }
    if (valid.vt == (VT_VECTOR | VT_BSTR) && value.vt == VT_BSTR) {
        const std::u16string wanted = value.bstrVal == nullptr ? u"" : value.bstrVal;
        for (ULONG i = 1; i < valid.cabstr.cElems; ++i) {
            const BSTR entry = valid.cabstr.pElems[i];
            if ((entry == nullptr ? u"" : std::u16string(entry)) == wanted) {
                return true;
            }
        }
        return valid.cabstr.cElems <= 1;
    }
    return true;  // no valid values kept: any value of the right type
}

}  // namespace

void clearProperties(std::vector<Property>& properties) {
    for (Property& property : properties) {
        PropVariantClear(&property.value);
    }
    properties.clear();
}

WiaSession::~WiaSession() {
    close();
}

HRESULT WiaSession::open(const std::string& modulePath, REFCLSID clsid) {
    close();
    HRESULT hr = module_.load(modulePath);
    if (FAILED(hr)) {
        return hr;
    }
    hr = module_.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory_));
    if (FAILED(hr)) {
        factory_ = nullptr;
        return hr;
    }
    hr = factory_->CreateInstance(nullptr, IID_IStiUSD, reinterpret_cast<void**>(&sti_));
    if (FAILED(hr)) {
        sti_ = nullptr;
        return hr;
    }
    hr = sti_->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&miniDriver_));
    if (FAILED(hr)) {
        miniDriver_ = nullptr;
    }
    return hr;
}

HRESULT WiaSession::initialize(const std::u16string& portName) {
    if (sti_ == nullptr) {
        return E_FAIL;
    }
    if (deviceControl_ != nullptr) {
        deviceControl_->Release();
    }
    deviceControl_ = StiDeviceControl::create(portName);
    if (deviceControl_ == nullptr) {
        return E_OUTOFMEMORY;
    }
    return sti_->Initialize(deviceControl_, STI_VERSION_REAL, nullptr);
}

HRESULT WiaSession::setNotificationHandle(HANDLE event) {
    return sti_ == nullptr ? E_FAIL : sti_->SetNotificationHandle(event);
}

HRESULT WiaSession::startNotifications() {
    if (sti_ == nullptr) {
        return E_FAIL;
    }
    if (notificationEvent_ == nullptr) {
        notificationEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (notificationEvent_ == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    return sti_->SetNotificationHandle(notificationEvent_);
}

HRESULT WiaSession::stopNotifications() {
    const HRESULT hr = sti_ == nullptr ? S_OK : sti_->SetNotificationHandle(nullptr);
    if (notificationEvent_ != nullptr) {
        CloseHandle(notificationEvent_);
        notificationEvent_ = nullptr;
    }
    return hr;
}

HRESULT WiaSession::initializeWia(const std::u16string& deviceId, const std::u16string& rootName) {
    if (miniDriver_ == nullptr) {
        return E_FAIL;
    }
    releaseTree();
    BYTE* rootContext = wiaservc::ItemContext::open(nullptr);
    if (rootContext == nullptr) {
        return E_OUTOFMEMORY;
    }
    BSTR id = SysAllocString(deviceId.c_str());
    BSTR name = SysAllocString(rootName.c_str());
    IWiaDrvItem* root = nullptr;
    IUnknown* inner = nullptr;
    LONG deviceError = 0;
    const HRESULT hr = miniDriver_->drvInitializeWia(rootContext, 0, id, name, sti_, nullptr, &root,
                                                     &inner, &deviceError);
    SysFreeString(id);
    SysFreeString(name);
    lastDeviceError_ = deviceError;
    ++wiaInitializations_;  // the driver counts every call, failed ones included
    if (inner != nullptr) {
        inner->Release();  // never offered by this driver; not ours to keep
    }
    if (FAILED(hr) || root == nullptr) {
        wiaservc::ItemContext::close(rootContext);
        if (root != nullptr) {
            root->Release();
        }
        return FAILED(hr) ? hr : E_FAIL;
    }
    rootItem_ = root;
    wiaservc::ItemContext::find(rootContext)->attach(root);
    auto* rootItem = wiaservc::DrvItem::from(root);
    items_.push_back({rootContext, nullptr, rootItem ? rootItem->name() : u"",
                      rootItem ? rootItem->fullName() : u"", rootItem ? rootItem->flags() : 0});
    if (rootItem != nullptr) {
        for (wiaservc::DrvItem* child : rootItem->children()) {
            addSubtree(child, rootContext);
            child->Release();
        }
    }
    return hr;
}

void WiaSession::addSubtree(IWiaDrvItem* item, BYTE* parent) {
    auto* node = wiaservc::DrvItem::from(item);
    BYTE* context = wiaservc::ItemContext::open(item);
    if (node == nullptr || context == nullptr) {
        return;
    }
    items_.push_back({context, parent, node->name(), node->fullName(), node->flags()});
    for (wiaservc::DrvItem* child : node->children()) {
        addSubtree(child, context);
        child->Release();
    }
}

void WiaSession::releaseTree() {
    LONG deviceError = 0;
    for (const Item& item : items_) {
        // The service frees each item's device-specific context through the driver.
        IWiaDrvItem* driverItem = nullptr;
        if (auto context = wiaservc::ItemContext::find(item.context)) {
            driverItem = context->item();
        }
        if (auto* node = wiaservc::DrvItem::from(driverItem);
            node != nullptr && node->deviceSpecContext() != nullptr && miniDriver_ != nullptr) {
            miniDriver_->drvFreeDrvItemContext(0, node->deviceSpecContext(), &deviceError);
        }
        if (driverItem != nullptr) {
            driverItem->Release();
        }
    }
    if (rootItem_ != nullptr) {
        rootItem_->UnlinkItemTree(0);
    }
    for (const Item& item : items_) {
        wiaservc::ItemContext::close(item.context);
    }
    items_.clear();
    if (rootItem_ != nullptr) {
        rootItem_->Release();
        rootItem_ = nullptr;
    }
}

HRESULT WiaSession::initItemProperties(BYTE* context) {
    LONG deviceError = 0;
    return miniDriver_ == nullptr ? E_FAIL
                                  : miniDriver_->drvInitItemProperties(context, 0, &deviceError);
}

HRESULT WiaSession::readProperty(BYTE* context, PROPID id, PROPVARIANT* value) {
    assert(value != nullptr);
    const auto item = wiaservc::ItemContext::find(context);
    if (item == nullptr || miniDriver_ == nullptr) {
        return E_INVALIDARG;
    }
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    LONG deviceError = 0;
    // A driver that cannot refresh the value leaves the stored one readable.
    miniDriver_->drvReadItemProperties(context, 0, 1, &spec, &deviceError);
    const HRESULT hr = item->properties().read(id, value, nullptr);
    return hr == S_FALSE ? E_INVALIDARG : hr;
}

HRESULT WiaSession::readAllProperties(BYTE* context, std::vector<Property>& found) {
    clearProperties(found);
    const auto item = wiaservc::ItemContext::find(context);
    if (item == nullptr || miniDriver_ == nullptr) {
        return E_INVALIDARG;
    }
    const std::vector<PROPID> ids = item->properties().ids();
    std::vector<PROPSPEC> specs(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        specs[i].ulKind = PRSPEC_PROPID;
        specs[i].propid = ids[i];
    }
    LONG deviceError = 0;
    if (!specs.empty()) {
        // A driver that cannot refresh the values leaves the stored ones readable.
        miniDriver_->drvReadItemProperties(context, 0, static_cast<ULONG>(specs.size()),
                                           specs.data(), &deviceError);
    }
    for (const PROPID id : ids) {
        Property property;
        property.id = id;
        property.name = item->properties().name(id);
        const HRESULT hr = item->properties().read(id, &property.value, nullptr);
        if (FAILED(hr)) {
            clearProperties(found);
            return hr;
        }
        found.push_back(property);
    }
    return S_OK;
}

HRESULT WiaSession::writeProperties(BYTE* context, ULONG count, const PROPID* ids,
                                    const PROPVARIANT* values) {
    const auto item = wiaservc::ItemContext::find(context);
    if (item == nullptr || miniDriver_ == nullptr ||
        (count > 0 && (ids == nullptr || values == nullptr))) {
        return E_INVALIDARG;
    }
    wiaservc::PropertyStore& properties = item->properties();
    for (ULONG i = 0; i < count; ++i) {
        ULONG access = 0;
        PROPVARIANT valid{};
        if (FAILED(properties.attributes(ids[i], &access, &valid))) {
            return E_INVALIDARG;
        }
        PROPVARIANT current{};
        properties.read(ids[i], &current, nullptr);
        const bool sameType =
            current.vt == values[i].vt || (current.vt == VT_EMPTY && values[i].vt == VT_BSTR);
        const bool accepted = sameType && isValid(access, valid, values[i]);
        PropVariantClear(&current);
        PropVariantClear(&valid);
        if ((access & WIA_PROP_WRITE) == 0) {
            return E_ACCESSDENIED;
        }
        if (!accepted) {
            return E_INVALIDARG;
        }
    }
    std::vector<PROPSPEC> specs(count);
    for (ULONG i = 0; i < count; ++i) {
        const HRESULT hr = properties.writeByApplication(ids[i], values[i]);
        if (FAILED(hr)) {
            for (ULONG j = 0; j < i; ++j) {
                properties.restoreOld(ids[j]);
            }
            return hr;
        }
        specs[i].ulKind = PRSPEC_PROPID;
        specs[i].propid = ids[i];
    }
    LONG deviceError = 0;
    const HRESULT hr =
        miniDriver_->drvValidateItemProperties(context, 0, count, specs.data(), &deviceError);
    if (FAILED(hr)) {
        for (ULONG i = 0; i < count; ++i) {
            properties.restoreOld(ids[i]);
        }
    }
    return hr;
}

HRESULT WiaSession::deleteItem(BYTE* context) {
    LONG deviceError = 0;
    return miniDriver_ == nullptr ? E_FAIL : miniDriver_->drvDeleteItem(context, 0, &deviceError);
}

HRESULT WiaSession::capabilities(LONG flags, std::vector<Capability>& found) {
    found.clear();
    if (miniDriver_ == nullptr) {
        return E_FAIL;
    }
    LONG count = 0;
    WIA_DEV_CAP_DRV* table = nullptr;
    LONG deviceError = 0;
    const BYTE* root = items_.empty() ? nullptr : items_.front().context;
    const HRESULT hr = miniDriver_->drvGetCapabilities(const_cast<BYTE*>(root), flags, &count,
                                                       &table, &deviceError);
    if (FAILED(hr)) {
        return hr;
    }
    // The table stays the driver's; only copies leave here.
    for (LONG i = 0; table != nullptr && i < count; ++i) {
        const WIA_DEV_CAP_DRV& entry = table[i];
        found.push_back({entry.guid != nullptr ? *entry.guid : GUID{}, entry.ulFlags,
                         entry.wszName != nullptr ? entry.wszName : u"",
                         entry.wszDescription != nullptr ? entry.wszDescription : u""});
    }
    return hr;
}

HRESULT WiaSession::formats(BYTE* context, std::vector<WIA_FORMAT_INFO>& found) {
    found.clear();
    if (miniDriver_ == nullptr) {
        return E_FAIL;
    }
    LONG count = 0;
    WIA_FORMAT_INFO* list = nullptr;
    LONG deviceError = 0;
    const HRESULT hr = miniDriver_->drvGetWiaFormatInfo(context, 0, &count, &list, &deviceError);
    if (SUCCEEDED(hr) && list != nullptr && count > 0) {
        found.assign(list, list + count);  // the list stays the driver's
    }
    return hr;
}

HRESULT WiaSession::errorText(LONG deviceError, std::u16string& text) {
    text.clear();
    if (miniDriver_ == nullptr) {
        return E_FAIL;
    }
    LPOLESTR message = nullptr;
    LONG error = 0;
    const HRESULT hr = miniDriver_->drvGetDeviceErrorStr(0, deviceError, &message, &error);
    if (SUCCEEDED(hr) && message != nullptr) {
        text = message;
    }
    CoTaskMemFree(message);  // the text is handed over as task memory
    return hr;
}

HRESULT WiaSession::close() {
    for (; wiaInitializations_ > 0 && miniDriver_ != nullptr; --wiaInitializations_) {
        miniDriver_->drvUnInitializeWia(items_.empty() ? nullptr : items_.front().context);
    }
    wiaInitializations_ = 0;
    releaseTree();
    if (notificationEvent_ != nullptr) {
        stopNotifications();
    }
    if (miniDriver_ != nullptr) {
        miniDriver_->Release();
        miniDriver_ = nullptr;
    }
    if (sti_ != nullptr) {
        sti_->Release();
        sti_ = nullptr;
    }
    if (deviceControl_ != nullptr) {
        deviceControl_->Release();
        deviceControl_ = nullptr;
    }
    if (factory_ != nullptr) {
        factory_->Release();
        factory_ = nullptr;
    }
    if (!module_.loaded()) {
        return S_OK;
    }
    const HRESULT canUnload = module_.canUnloadNow();
    if (canUnload == S_OK) {
        module_.unload();
    }
    return canUnload;
}

}  // namespace wiahost
