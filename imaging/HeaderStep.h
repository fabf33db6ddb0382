// How a callback transfer's bitmap header reaches the application.
#pragma once

#include <functional>

#include "platform/wia/Wia.h"

namespace imaging {

// Sends the lHeaderSize bytes of header at the start of the transfer buffer
// as the transfer's first data message, at offset 0, and counts them in
// cbOffset when the application takes them; returns the application's
// answer. The converter calls it once, when the picture's own geometry is in
// the header and before the first row, so the one header an application gets
// describes the rows that follow. An empty step sends that message as it is.
using HeaderStep = std::function<HRESULT(MINIDRV_TRANSFER_CONTEXT&)>;

}  // namespace imaging
