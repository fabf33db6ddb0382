// The still-image and WIA services for one camera, as the system plays them:
// loads the driver module, creates its device object, hands over the port
// name and a notification event, initialises WIA with the service's root
// item, walks the item tree, initialises, reads and writes item properties
// (checking each write against the property's access and valid values
// before the driver validates it), deletes items, asks for capabilities and
// formats, and releases everything in order.
#pragma once

#include <string>
#include <vector>

#include "host/wiahost/DriverModule.h"
#include "platform/wia/Sti.h"
#include "platform/wia/Wia.h"

namespace wiahost {

class StiDeviceControl;

struct Item {
    BYTE* context = nullptr;  // the WIA context the driver receives
    BYTE* parent = nullptr;   // the parent's context; null for the root
    std::u16string name;
    std::u16string fullName;
    LONG flags = 0;
};

// One property of an item as an application reads it.
struct Property {
    PROPID id = 0;
    std::u16string name;
    PROPVARIANT value{};  // owned by the caller's vector: see clearProperties
};

// Frees the values of properties read with readAllProperties.
void clearProperties(std::vector<Property>& properties);

struct Capability {
    GUID guid;
    ULONG flags;
    std::u16string name;
    std::u16string description;
};

class WiaSession {
public:
    WiaSession() = default;
    ~WiaSession();
    WiaSession(const WiaSession&) = delete;
    WiaSession& operator=(const WiaSession&) = delete;

    // Loads the module and creates the device object (IStiUSD, then IWiaMiniDrv).
    HRESULT open(const std::string& modulePath, REFCLSID clsid);
    // IStiUSD::Initialize with a device control that reports portName.
    HRESULT initialize(const std::u16string& portName);
    HRESULT setNotificationHandle(HANDLE event);
    // Hands the driver an event of the session's own for camera events; a
    // second start keeps the first event. stop takes it back and closes it.
    HRESULT startNotifications();
    HRESULT stopNotifications();
    HANDLE notificationEvent() const { return notificationEvent_; }
    // drvInitializeWia with a fresh root context; on success the tree is walked
    // and every item gets a context. A previous tree is released first.
    HRESULT initializeWia(const std::u16string& deviceId, const std::u16string& rootName);
    // The device error value the last drvInitializeWia gave (0: none).
    LONG lastDeviceError() const { return lastDeviceError_; }
    const std::vector<Item>& items() const { return items_; }
    const Item* root() const { return items_.empty() ? nullptr : &items_.front(); }

    HRESULT initItemProperties(BYTE* context);
    // Asks the driver to refresh the property, then reads it (caller clears).
    HRESULT readProperty(BYTE* context, PROPID id, PROPVARIANT* value);
    // Every property of the item, refreshed by the driver first, in ID order.
    HRESULT readAllProperties(BYTE* context, std::vector<Property>& found);
    // E_INVALIDARG for an unknown property, a wrong type or a value outside the
    // valid values; E_ACCESSDENIED for a read-only property. The driver's
    // validation failing puts the old values back and returns its result.
    HRESULT writeProperties(BYTE* context, ULONG count, const PROPID* ids,
                            const PROPVARIANT* values);
    HRESULT deleteItem(BYTE* context);
    HRESULT capabilities(LONG flags, std::vector<Capability>& found);
    HRESULT formats(BYTE* context, std::vector<WIA_FORMAT_INFO>& found);
    HRESULT errorText(LONG deviceError, std::u16string& text);

    IStiUSD* sti() const { return sti_; }
    IWiaMiniDrv* miniDriver() const { return miniDriver_; }
    IClassFactory* factory() const { return factory_; }
    DriverModule& module() { return module_; }

    // Ends WIA, frees the items, releases the device object, the device control
    // and the factory, and unloads the module if it agrees. Returns what
    // DllCanUnloadNow said (S_OK when nothing was loaded).
    HRESULT close();

private:
    void addSubtree(IWiaDrvItem* item, BYTE* parent);
    void releaseTree();

    DriverModule module_;
    IClassFactory* factory_ = nullptr;
    IStiUSD* sti_ = nullptr;
    IWiaMiniDrv* miniDriver_ = nullptr;
    StiDeviceControl* deviceControl_ = nullptr;
    IWiaDrvItem* rootItem_ = nullptr;  // the reference drvInitializeWia handed over
    LONG lastDeviceError_ = 0;
    int wiaInitializations_ = 0;  // each is balanced by drvUnInitializeWia at close
    std::vector<Item> items_;
    HANDLE notificationEvent_ = nullptr;
};

inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);

}  // namespace wiahost
