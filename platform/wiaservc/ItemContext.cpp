/*
 * Hands out contexts as opaque byte pointers and keeps one map from those pointers to their shared
 * owners. open() and close() add and remove entries; find() gives its caller a shared owner, so a
 * context closed during a call survives until that call ends. The map's lock and a context's item
 * lock are not held together, and item references are dropped outside both.
 */
#include "platform/wiaservc/ItemContext.h"

#include <atomic>
#include <map>
#include <new>

namespace wiaservc {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<BYTE*, std::shared_ptr<ItemContext>> contexts;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

BYTE* ItemContext::open(IWiaDrvItem* item) {
    std::shared_ptr<ItemContext> context;
    try {
        context.reset(new ItemContext);
        context->attach(item);
        Registry& all = registry();
        std::lock_guard<std::mutex> guard(all.mutex);
        auto* key = reinterpret_cast<BYTE*>(context.get());
        all.contexts.emplace(key, context);
        return key;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool ItemContext::close(BYTE* context) {
    // Declared before the guard, so it outlives the guard and the item's Release() runs with the
    // registry unlocked.
    std::shared_ptr<ItemContext> closing;  // destroyed outside the lock
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    const auto found = all.contexts.find(context);
    if (found == all.contexts.end()) {
        return false;
    }
    closing = std::move(found->second);
    all.contexts.erase(found);
    return true;
}

std::shared_ptr<ItemContext> ItemContext::find(BYTE* context) {
    if (context == nullptr) {
        return nullptr;
    }
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    const auto found = all.contexts.find(context);
    return found == all.contexts.end() ? nullptr : found->second;
}

long ItemContext::liveCount() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    return static_cast<long>(all.contexts.size());
}

ItemContext::~ItemContext() {
    if (item_ != nullptr) {
        item_->Release();
    }
}

IWiaDrvItem* ItemContext::item() const {
    qvthreads::MutexLock guard(mutex_);
    if (item_ != nullptr) {
        // Counted under the lock; otherwise attach() on another thread could release the item
        // first.
        item_->AddRef();
    }
    return item_;
}

void ItemContext::attach(IWiaDrvItem* item) {
    // Taken before the previous reference is dropped, so attaching the same item again cannot
    // destroy it.
    if (item != nullptr) {
        item->AddRef();
    }
    IWiaDrvItem* previous = nullptr;
    {
        qvthreads::MutexLock guard(mutex_);
        previous = item_;
        item_ = item;
    }
    if (previous != nullptr) {
        previous->Release();
    }
}

}  // namespace wiaservc
