/*
 * Implements the tree of driver items as reference-counted COM objects. A folder holds one
 * reference on each child, while a child points back to its folder without one, so the two do not
 * keep each other alive. Links are read and changed under one shared lock. Methods that cut links
 * first collect the affected items under the lock and release them afterwards, because a release
 * can destroy an item and, through it, a whole branch. Lookups add a reference to the item they
 * return, and the caller has to drop it.
 */
#include "platform/wiaservc/DrvItem.h"

#include <mutex>
#include <new>

#include "platform/wiaservc/Checks.h"

namespace wiaservc {

namespace {

// One lock for the links of every tree: trees are small and links change
// rarely, so a single lock keeps parent and child views always consistent.
std::recursive_mutex& treeLock() {
    // Created on first use, so it is ready even if an item is made during static initialization.
    static std::recursive_mutex lock;
    return lock;
}

std::atomic<long> liveItems{0};

// Copies by length. An empty text still gives a valid BSTR, so null means that memory ran out, and
// the callers report it as such.
BSTR toBstr(const WideText& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

}  // namespace

DrvItem::DrvItem(LONG flags, WideText name, WideText fullName, IWiaMiniDrv* miniDriver,
                 size_t contextSize)
    : flags_(flags),
      name_(std::move(name)),
      fullName_(std::move(fullName)),
      miniDriver_(miniDriver),
      context_(contextSize, 0) {
    // Counted in the body, after all members exist: if allocating a name or the context block
    // throws, the destructor does not run and the count stays right.
    ++liveItems;
}

DrvItem::~DrvItem() {
    --liveItems;
}

long DrvItem::liveCount() {
    return liveItems.load();
}

DrvItem* DrvItem::create(LONG flags, const WCHAR* name, const WCHAR* fullName,
                         IWiaMiniDrv* miniDriver, LONG contextSize) {
    // Cast to size_t, -1 would become a huge size, and the vector would throw std::length_error,
    // which the handler below does not catch.
    if (contextSize < 0) {
        return nullptr;
    }
    try {
        return new DrvItem(flags, name == nullptr ? QV_WIDE("") : name,
                           fullName == nullptr ? QV_WIDE("") : fullName, miniDriver,
                           static_cast<size_t>(contextSize));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DrvItem* DrvItem::from(IWiaDrvItem* item) {
    // Gives null for a null pointer and also for an IWiaDrvItem implemented by another class,
    // whose links could not be managed here.
    return dynamic_cast<DrvItem*>(item);
}

HRESULT DrvItem::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (riid != IID_IUnknown && riid != IID_IWiaDrvItem) {
        return E_NOINTERFACE;
    }
    *ppvObject = static_cast<IWiaDrvItem*>(this);
    AddRef();
    return S_OK;
}

ULONG DrvItem::AddRef() {
    return static_cast<ULONG>(++references_);
}

ULONG DrvItem::Release() {
    // Kept in a local because the object may be gone by the time the count is returned.
    const LONG left = --references_;
    if (left == 0) {
        // A dying item has no parent (the parent held a reference); its
        // children lose their folder.
        std::vector<DrvItem*> released;
        {
            std::lock_guard<std::recursive_mutex> guard(treeLock());
            for (DrvItem* child : children_) {
                child->parent_ = nullptr;
                released.push_back(child);
            }
            children_.clear();
        }
        // The children are already detached, so none of them points to the freed folder. Their own
        // releases may repeat this one level down.
        delete this;
        for (DrvItem* child : released) {
            child->Release();
        }
    }
    return static_cast<ULONG>(left);
}

HRESULT DrvItem::GetItemFlags(LONG* plFlags) {
    QV_REQUIRE_OUT(plFlags);
    *plFlags = flags_;
    return S_OK;
}

HRESULT DrvItem::GetDeviceSpecContext(BYTE** ppSpecContext) {
    QV_REQUIRE_OUT(ppSpecContext);
    *ppSpecContext = deviceSpecContext();
    return *ppSpecContext == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT DrvItem::GetFullItemName(BSTR* pbstrFullItemName) {
    QV_REQUIRE_OUT(pbstrFullItemName);
    *pbstrFullItemName = toBstr(fullName_);
    return *pbstrFullItemName == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT DrvItem::GetItemName(BSTR* pbstrItemName) {
    QV_REQUIRE_OUT(pbstrItemName);
    *pbstrItemName = toBstr(name_);
    return *pbstrItemName == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT DrvItem::AddItemToFolder(IWiaDrvItem* pIParent) {
    DrvItem* parent = from(pIParent);
    if (parent == nullptr || parent == this) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::recursive_mutex> guard(treeLock());
    // The lock is held from this check until parent_ is set, so two threads cannot both put the
    // item into a folder.
    if (parent_ != nullptr) {
        return E_INVALIDARG;  // an item lives in one folder only
    }
    // Walks from the new folder up to its root. If A holds B, adding A to B visits B, then A, and
    // is refused.
    for (DrvItem* above = parent; above != nullptr; above = above->parent_) {
        if (above == this) {
            return E_INVALIDARG;  // would make a cycle
        }
    }
    try {
        // The only step that can fail comes first, so there is no reference or link to undo.
        parent->children_.push_back(this);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    AddRef();
    parent_ = parent;
    return S_OK;
}

// The caller must hold the tree lock. A non-null result carries the reference the folder held,
// which the caller must release after unlocking.
DrvItem* DrvItem::detachLocked() {
    if (parent_ == nullptr) {
        return nullptr;
    }
    auto& siblings = parent_->children_;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (*it == this) {
            siblings.erase(it);
            break;
        }
    }
    parent_ = nullptr;
    return this;
}

void DrvItem::unlinkLocked(std::vector<DrvItem*>& released) {
    for (DrvItem* child : children_) {
        child->parent_ = nullptr;
        // Goes down before adding the child, so the deepest items come first: for A holding B the
        // list gets B, then A. No reference is dropped here.
        child->unlinkLocked(released);
        released.push_back(child);
    }
    children_.clear();
}

HRESULT DrvItem::UnlinkItemTree(LONG /*lReason*/) {
    std::vector<DrvItem*> released;
    {
        std::lock_guard<std::recursive_mutex> guard(treeLock());
        if (DrvItem* self = detachLocked()) {
            released.push_back(self);
        }
        unlinkLocked(released);
    }
    // Dropped outside the lock's bookkeeping: a release can free the item.
    for (DrvItem* item : released) {
        // May free this object, which is first in the list if it had a folder. From here on only
        // the local list is used, not members.
        item->Release();
    }
    return S_OK;
}

HRESULT DrvItem::RemoveItemFromFolder(LONG /*lReason*/) {
    DrvItem* self = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(treeLock());
        self = detachLocked();
    }
    if (self == nullptr) {
        return S_FALSE;
    }
    // Last use of the object, since the folder's reference may have been the final one.
    self->Release();
    return S_OK;
}

HRESULT DrvItem::FindItemByName(LONG /*lFlags*/, BSTR bstrFullItemName, IWiaDrvItem** ppItem) {
    QV_REQUIRE_OUT(ppItem);
    *ppItem = nullptr;
    if (bstrFullItemName == nullptr) {
        return E_INVALIDARG;
    }
    const WideText wanted(bstrFullItemName);
    std::lock_guard<std::recursive_mutex> guard(treeLock());
    // Searches this item and everything below it with an explicit stack. The last child is taken
    // first: a root with children A and B is visited as root, B, A, which decides the result if
    // full names repeat.
    std::vector<DrvItem*> pending{this};
    while (!pending.empty()) {
        DrvItem* item = pending.back();
        pending.pop_back();
        if (item->fullName_ == wanted) {
            item->AddRef();
            *ppItem = item;
            return S_OK;
        }
        pending.insert(pending.end(), item->children_.begin(), item->children_.end());
    }
    return S_FALSE;
}

HRESULT DrvItem::FindChildItemByName(BSTR bstrItemName, IWiaDrvItem** ppIChildItem) {
    QV_REQUIRE_OUT(ppIChildItem);
    *ppIChildItem = nullptr;
    if (bstrItemName == nullptr) {
        return E_INVALIDARG;
    }
    const WideText wanted(bstrItemName);
    std::lock_guard<std::recursive_mutex> guard(treeLock());
    // Looks at direct children and their short names only; the first match in order of insertion
    // wins.
    for (DrvItem* child : children_) {
        if (child->name_ == wanted) {
            child->AddRef();
            *ppIChildItem = child;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT DrvItem::GetParentItem(IWiaDrvItem** ppIParentItem) {
    QV_REQUIRE_OUT(ppIParentItem);
    std::lock_guard<std::recursive_mutex> guard(treeLock());
    *ppIParentItem = parent_;
    if (parent_ == nullptr) {
        return S_FALSE;
    }
    // Taken while the lock is still held, so the link cannot be cut between reading it and adding
    // the reference.
    parent_->AddRef();
    return S_OK;
}

HRESULT DrvItem::GetFirstChildItem(IWiaDrvItem** ppIFirstChildItem) {
    QV_REQUIRE_OUT(ppIFirstChildItem);
    std::lock_guard<std::recursive_mutex> guard(treeLock());
    *ppIFirstChildItem = children_.empty() ? nullptr : children_.front();
    if (*ppIFirstChildItem == nullptr) {
        return S_FALSE;
    }
    children_.front()->AddRef();
    return S_OK;
}

HRESULT DrvItem::GetNextSiblingItem(IWiaDrvItem** ppINextSiblingItem) {
    QV_REQUIRE_OUT(ppINextSiblingItem);
    *ppINextSiblingItem = nullptr;
    std::lock_guard<std::recursive_mutex> guard(treeLock());
    if (parent_ == nullptr) {
        return S_FALSE;
    }
    const auto& siblings = parent_->children_;
    // Written as i + 1 so that an empty list does not wrap around below zero and the last child
    // finds no successor. An item removed from its folder has no sibling any more, so a loop that
    // removes items must fetch the next one first.
    for (size_t i = 0; i + 1 < siblings.size(); ++i) {
        if (siblings[i] == this) {
            siblings[i + 1]->AddRef();
            *ppINextSiblingItem = siblings[i + 1];
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT DrvItem::DumpItemData(BSTR* bstrDrvItemData) {
    QV_REQUIRE_OUT(bstrDrvItemData);
    *bstrDrvItemData = toBstr(fullName_);
    return *bstrDrvItemData == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Returns a snapshot that stays usable when the tree changes. Each entry carries a reference that
// the caller must release.
std::vector<DrvItem*> DrvItem::children() {
    std::lock_guard<std::recursive_mutex> guard(treeLock());
    for (DrvItem* child : children_) {
        child->AddRef();
    }
    return children_;
}

}  // namespace wiaservc
