/*
 * Logs the calls made to a camera object in one process-wide script and answers them from it. Each
 * override packs its arguments into a Call for record(), which runs the script's hook, then stores
 * the call and picks the scripted result. Where pictures are served, the item and image methods
 * pass on to testcamera::pictures. One mutex guards the script, and it is not recursive, so code
 * that holds it must not call record(), serving(), reset(), servePictures() or make().
 */
#include "tests/support/TestCamera.h"

#include <atomic>

#include "platform/wia/WiaServices.h"
#include "tests/support/PictureItems.h"

namespace testcamera {

namespace {

class TestCamera final : public AbstractCamera {
public:
    TestCamera() {
        std::lock_guard<std::mutex> guard(lock());
        ++script().created;
    }
    ~TestCamera() override { record({Slot::destructor}); }

    bool cameraConnected() override {
        // record() takes the lock itself, so the guard must come after it. The flag is read last,
        // so a hook that changes it still affects this answer.
        record({Slot::cameraConnected});
        std::lock_guard<std::mutex> guard(lock());
        return script().connected;
    }

    IWiaDrvItem* buildImageTree(BYTE* context, LONG* deviceError) override {
        Call call{Slot::buildImageTree, context};
        call.pointers[0] = deviceError;
        record(call);
        int items = 0;
        std::size_t served = 0;
        {
            // Both numbers are copied under one hold of the lock, so they belong to the same
            // script even if another thread resets it. The tree is built after the lock is
            // released.
            std::lock_guard<std::mutex> guard(lock());
            items = script().pictures;
            served = script().served.size();
        }
        // Served pictures win over the plain number: with three served and pictures still at its
        // default 2, the root gets three items.
        if (served > 0) {
            return pictures::buildTree(miniDriver_, served);
        }
        // A negative number gives no root at all, while 0 gives a root with nothing under it.
        return items < 0 ? nullptr : makeTree(items);
    }

    HRESULT stiInitialize(IStiUSD* device, HINSTANCE instance, HKEY parametersKey,
                          LPCWSTR portName) override {
        Call call{Slot::stiInitialize};
        call.pointers[0] = device;
        call.pointers[1] = instance;
        call.key = parametersKey;
        // The text is copied and can be compared after the caller's buffer is gone; the entries in
        // pointers are bare addresses.
        call.text = portName;
        return record(call);
    }

    HRESULT wiaInitialize(IWiaMiniDrv* miniDriver, BSTR deviceId, BSTR rootFullItemName) override {
        Call call{Slot::wiaInitialize};
        call.pointers[0] = miniDriver;
        call.pointers[1] = deviceId;
        call.pointers[2] = rootFullItemName;
        // A std::u16string must not be built from a null pointer, so null becomes empty text here.
        // The pointers entry still tells null from an empty string.
        call.text = deviceId == nullptr ? u"" : deviceId;
        call.text2 = rootFullItemName == nullptr ? u"" : rootFullItemName;
        // Kept even when the scripted result is a failure; makeItem and buildTree hand it to the
        // items they create.
        miniDriver_ = miniDriver;
        return record(call);
    }

    HRESULT setNotificationHandle(HANDLE event) override {
        Call call{Slot::setNotificationHandle};
        call.handle = event;
        return record(call);
    }

    HRESULT deleteItem(BYTE* context) override { return record({Slot::deleteItem, context}); }
    HRESULT initDeviceProperties(BYTE* context) override {
        return record({Slot::initDeviceProperties, context});
    }
    HRESULT initImageInformation(BYTE* context) override {
        const HRESULT scripted = record({Slot::initImageInformation, context});
        // A scripted failure goes back as it is, without touching the item. A scripted success is
        // replaced by what the picture code returns.
        return serving(scripted) ? pictures::initImageInformation(context) : scripted;
    }

    HRESULT deviceCommand(BYTE* context, LONG flags, const GUID* command, IWiaDrvItem** newItem,
                          LONG* deviceError) override {
        Call call{Slot::deviceCommand, context, flags};
        call.pointers[0] = command;
        call.pointers[1] = newItem;
        call.pointers[2] = deviceError;
        return record(call);
    }

    HRESULT getImage(BYTE* context, BYTE** data, LONG* size,
                     MINIDRV_TRANSFER_CONTEXT* transfer) override {
        Call call{Slot::getImage, context};
        call.pointers[0] = data;
        call.pointers[1] = size;
        call.pointers[2] = transfer;
        const HRESULT scripted = record(call);
        return serving(scripted) ? pictures::getImage(context, data, size, transfer) : scripted;
    }

    HRESULT getCapabilities(LONG flags, WIA_DEV_CAP_DRV** capabilities, LONG* count) override {
        Call call{Slot::getCapabilities, nullptr, flags};
        call.pointers[0] = capabilities;
        call.pointers[1] = count;
        return record(call);
    }

    HRESULT updateItemSize(BYTE* context) override {
        const HRESULT scripted = record({Slot::updateItemSize, context});
        return serving(scripted) ? pictures::updateItemSize(context) : scripted;
    }

    HRESULT writeItemProperties(BYTE* context, PROPSPEC property) override {
        Call call{Slot::writeItemProperties, context};
        call.property = property;
        return record(call);
    }

    HRESULT readItemProperties(BYTE* context, LONG flags, ULONG count,
                               const PROPSPEC* properties) override {
        Call call{Slot::readItemProperties, context, flags, count};
        // Only the array's address and its count are kept, not the entries.
        call.pointers[0] = properties;
        return record(call);
    }

    HRESULT freeDrvItemContext(BYTE* specContext) override {
        return record({Slot::freeDrvItemContext, specContext});
    }

    HRESULT drvUnInitializeWia(BYTE* context) override {
        return record({Slot::drvUnInitializeWia, context});
    }

private:
    // Whether a call the script let through serves a picture.
    static bool serving(HRESULT scripted) {
        std::lock_guard<std::mutex> guard(lock());
        // SUCCEEDED also accepts S_FALSE, so scripting that for a slot does not stop the picture
        // from being served.
        return SUCCEEDED(scripted) && !script().served.empty();
    }

    static HRESULT record(const Call& call) {
        std::function<void(Slot)> during;
        {
            std::lock_guard<std::mutex> guard(lock());
            // The hook is copied under the lock and run without it, so it may take the lock and
            // change the script, even replace itself, while it runs.
            during = script().during;
        }
        if (during) {
            during(call.slot);
        }
        // Locked again only after the hook: the hook does not yet find this call in calls, and a
        // result it sets for this slot is the one returned below.
        std::lock_guard<std::mutex> guard(lock());
        script().calls.push_back(call);
        if (call.slot == Slot::destructor) {
            ++script().destroyed;
            return S_OK;
        }
        return script().result(call.slot);
    }

    IWiaDrvItem* makeItem(LONG flags, const std::u16string& name, const std::u16string& fullName) {
        BSTR itemName = SysAllocString(name.c_str());
        BSTR full = SysAllocString(fullName.c_str());
        IWiaDrvItem* item = nullptr;
        // item starts out null, so a creation that sets nothing is reported to the caller as null.
        wiasCreateDrvItem(flags, itemName, full, miniDriver_, 8, nullptr, &item);
        SysFreeString(itemName);
        SysFreeString(full);
        return item;
    }

    // A root folder with pictures under it, made by the service library.
    IWiaDrvItem* makeTree(int pictures) {
        const std::u16string rootName = u"Root";
        IWiaDrvItem* root = makeItem(0x4C, rootName, rootName);
        for (int i = 0; i < pictures && root != nullptr; ++i) {
            // One digit is appended, which fits i from 0 to 9: for i = 1 the name is Picture1 and
            // the full name Root\Picture1.
            std::u16string name = u"Picture" + std::u16string(1, static_cast<char16_t>('0' + i));
            IWiaDrvItem* picture =
                makeItem(WiaItemTypeImage | WiaItemTypeFile, name, rootName + u"\\" + name);
            if (picture != nullptr) {
                picture->AddItemToFolder(root);
                picture->Release();  // the folder holds it now
            }
        }
        // The caller receives the root's reference; null means that the root could not be made,
        // and then the loop did not run.
        return root;
    }

    std::atomic<IWiaMiniDrv*> miniDriver_{nullptr};  // set by every wiaInitialize, any thread
};

}  // namespace

// Takes no lock, so the caller must hold it. The result is a copy in the order of the calls, which
// a later reset leaves intact.
std::vector<Call> Script::callsTo(Slot slot) const {
    std::vector<Call> found;
    for (const Call& call : calls) {
        if (call.slot == slot) {
            found.push_back(call);
        }
    }
    return found;
}

std::mutex& lock() {
    // Made on first use, which the language keeps to one thread, so it is ready however early a
    // test or the module asks for it.
    static std::mutex mutex;
    return mutex;
}

Script& script() {
    static Script instance;
    return instance;
}

void reset() {
    std::lock_guard<std::mutex> guard(lock());
    // Assigns to the same object, so references to the script stay valid. The counters restart as
    // well: a camera made before the reset and destroyed after it leaves created at 0 and
    // destroyed at 1.
    script() = Script{};
}

void servePictures(std::vector<Picture> pictures) {
    std::lock_guard<std::mutex> guard(lock());
    // Cleared here rather than through reset(), which would lock the mutex this thread already
    // holds.
    script() = Script{};
    script().served = std::move(pictures);
    for (const Slot slot : {Slot::deleteItem, Slot::deviceCommand, Slot::getCapabilities}) {
        script().result(slot) = E_NOTIMPL;
    }
}

AbstractCamera* make() {
    {
        // The guard's scope ends before the camera is made, because its constructor takes the same
        // lock to count itself.
        std::lock_guard<std::mutex> guard(lock());
        if (script().factoryFails) {
            return nullptr;
        }
    }
    return new TestCamera;
}

}  // namespace testcamera
