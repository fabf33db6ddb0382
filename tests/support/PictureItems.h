// How the test camera serves the pictures of its script (see TestCamera.h):
// the item tree, the picture items' properties and the pictures' bytes. The
// picture behind an item is its number in the script, kept as the item's
// device-specific context.
#pragma once

#include <cstddef>

#include "platform/wia/Wia.h"

namespace testcamera::pictures {

// A root with count picture items, made by the service library.
IWiaDrvItem* buildTree(IWiaMiniDrv* miniDriver, std::size_t count);
// E_FAIL for an item that is no scripted picture.
HRESULT initImageInformation(BYTE* context);
HRESULT updateItemSize(BYTE* context);
HRESULT getImage(BYTE* context, BYTE** data, LONG* size, MINIDRV_TRANSFER_CONTEXT* transfer);

}  // namespace testcamera::pictures
