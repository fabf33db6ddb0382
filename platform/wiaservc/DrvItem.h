// The service's driver item: one node of a minidriver's item tree, with its
// flags, names and the device-specific context the minidriver asked for.
// A folder holds one reference on each of its children; whoever created an
// item holds the reference wiasCreateDrvItem handed out.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/wia/Wia.h"
#include "platform/wiaservc/Api.h"

namespace wiaservc {

class QV_WIASERVC_API DrvItem final : public IWiaDrvItem {
public:
    // Returns nullptr when memory runs out. The item starts with one reference.
    static DrvItem* create(LONG flags, const WCHAR* name, const WCHAR* fullName,
                           IWiaMiniDrv* miniDriver, LONG contextSize);
    // The item behind an interface pointer, or nullptr if it is not one of ours.
    static DrvItem* from(IWiaDrvItem* item);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetItemFlags(LONG* plFlags) override;
    HRESULT STDMETHODCALLTYPE GetDeviceSpecContext(BYTE** ppSpecContext) override;
    HRESULT STDMETHODCALLTYPE GetFullItemName(BSTR* pbstrFullItemName) override;
    HRESULT STDMETHODCALLTYPE GetItemName(BSTR* pbstrItemName) override;
    HRESULT STDMETHODCALLTYPE AddItemToFolder(IWiaDrvItem* pIParent) override;
    HRESULT STDMETHODCALLTYPE UnlinkItemTree(LONG lReason) override;
    HRESULT STDMETHODCALLTYPE RemoveItemFromFolder(LONG lReason) override;
    HRESULT STDMETHODCALLTYPE FindItemByName(LONG lFlags, BSTR bstrFullItemName,
                                             IWiaDrvItem** ppItem) override;
    HRESULT STDMETHODCALLTYPE FindChildItemByName(BSTR bstrItemName,
                                                  IWiaDrvItem** ppIChildItem) override;
    HRESULT STDMETHODCALLTYPE GetParentItem(IWiaDrvItem** ppIParentItem) override;
    HRESULT STDMETHODCALLTYPE GetFirstChildItem(IWiaDrvItem** ppIFirstChildItem) override;
    HRESULT STDMETHODCALLTYPE GetNextSiblingItem(IWiaDrvItem** ppINextSiblingItem) override;
    HRESULT STDMETHODCALLTYPE DumpItemData(BSTR* bstrDrvItemData) override;

    LONG flags() const { return flags_; }
    const WideText& name() const { return name_; }
    const WideText& fullName() const { return fullName_; }
    BYTE* deviceSpecContext() { return context_.empty() ? nullptr : context_.data(); }
    IWiaMiniDrv* miniDriver() const { return miniDriver_; }
    // A snapshot of the children, each with a reference the caller releases.
    std::vector<DrvItem*> children();

    // Items alive in this process, for leak checks of whole sessions.
    static long liveCount();

private:
    DrvItem(LONG flags, WideText name, WideText fullName, IWiaMiniDrv* miniDriver,
            size_t contextSize);
    ~DrvItem();

    // Detaches this item from its parent; the caller holds the tree lock and
    // receives the reference the parent held.
    DrvItem* detachLocked();
    void unlinkLocked(std::vector<DrvItem*>& released);

    std::atomic<LONG> references_{1};
    const LONG flags_;
    const WideText name_;
    const WideText fullName_;
    IWiaMiniDrv* const miniDriver_;  // not counted: the minidriver outlives its items
    std::vector<BYTE> context_;
    DrvItem* parent_ = nullptr;       // not counted
    std::vector<DrvItem*> children_;  // counted
};

}  // namespace wiaservc
