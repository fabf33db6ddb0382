// How a PtpCamera entry point that reaches the camera ends on a failure: one
// place that catches, traces and maps, so that no exception of the camera
// model crosses into the front. An entry point wraps its body in
// try { ... } catch (...) { return entry::failed(...); }.
//
// What the exception in flight becomes:
//   _PTPCommErrors   what the entry's own answer makes of it (traced there);
//                    the common answer is E_FAIL
//   PictureChanged   WIA_ERROR_ITEM_DELETED
//   std::bad_alloc   E_FAIL, traced "<entry> ran out of memory"
//   anything else    rethrown unchanged
#pragma once

#include <concepts>
#include <new>
#include <utility>

#include "platform/trace/Trace.h"
#include "platform/wia/Wia.h"
#include "protocol/PtpCommErrors.h"

// Thrown inside the camera model when the camera no longer shows the picture
// that was listed for an item (another program's or this one's deletion).
struct PictureChanged {};

namespace entry {

// The result of entry for the exception in flight; call only inside a catch
// block. onCameraError(_PTPCommErrors) traces a camera error as the entry
// names it and returns the entry's result for it.
template <class OnCameraError>
requires std::invocable<OnCameraError, _PTPCommErrors> HRESULT
failed(const char* entry, OnCameraError&& onCameraError) {
    try {
        throw;
    } catch (_PTPCommErrors error) {
        return std::forward<OnCameraError>(onCameraError)(error);
    } catch (PictureChanged) {
        TRACE("the camera's pictures changed since they were listed");
        return WIA_ERROR_ITEM_DELETED;
    } catch (const std::bad_alloc&) {
        TRACE("%s ran out of memory", entry);
        return E_FAIL;
    }
}

// The common answer: a camera error traced as errorText followed by its code
// ("%.4x"), or not traced when errorText is null; result E_FAIL.
inline HRESULT failed(const char* entry, const char* errorText) {
    return failed(entry, [errorText](_PTPCommErrors error) {
        if (errorText != nullptr) {
            TRACE("%s%.4x", errorText, static_cast<unsigned>(error));
        }
        return E_FAIL;
    });
}

}  // namespace entry
