// The service's side of one item (what a minidriver receives as the WIA
// context, pWiasContext): the driver item it maps to and the item's
// properties. Contexts are registered, so a pointer that is not a live
// context is refused instead of being followed.
#pragma once

#include <memory>

#include "platform/threads/ThreadSafety.h"
#include "platform/wia/Wia.h"
#include "platform/wiaservc/Api.h"
#include "platform/wiaservc/PropertyStore.h"

namespace wiaservc {

class DrvItem;

class QV_WIASERVC_API ItemContext {
public:
    // Opens a context for item (which may still be null: the root's context
    // exists before the minidriver builds the root). Holds a reference on it.
    static BYTE* open(IWiaDrvItem* item);
    // Closes the context and drops its reference; false for an unknown pointer.
    static bool close(BYTE* context);
    // The live context behind a pointer, or nullptr.
    static std::shared_ptr<ItemContext> find(BYTE* context);
    static long liveCount();

    ~ItemContext();
    ItemContext(const ItemContext&) = delete;
    ItemContext& operator=(const ItemContext&) = delete;

    // The driver item, with a reference for the caller; nullptr if none yet.
    IWiaDrvItem* item() const;
    // Maps the context to item (one reference taken, the previous one dropped).
    void attach(IWiaDrvItem* item);
    PropertyStore& properties() { return properties_; }

private:
    ItemContext() = default;

    mutable qvthreads::Mutex mutex_;
    IWiaDrvItem* item_ QV_GUARDED_BY(mutex_) = nullptr;
    PropertyStore properties_;
};

}  // namespace wiaservc
