// Results of picture conversions besides the common HRESULTs.
#pragma once

#include "platform/win32/errors.h"

namespace imaging {

// The picture, or its rows, do not fit the transfer buffer (or, in a callback
// transfer, the size announced to the application); nothing was written.
inline constexpr HRESULT kBufferOverflow = static_cast<HRESULT>(0x8007006F);
// The picture's data is damaged: truncated, corrupt, or not of its format.
inline constexpr HRESULT kInvalidPicture = static_cast<HRESULT>(0x8007000D);
// A well-formed picture this converter does not turn into a bitmap: CMYK
// JPEG, compressed TIFF, TIFF samples other than 8-bit red, green, blue.
inline constexpr HRESULT kUnsupportedPicture = static_cast<HRESULT>(0x80070032);

// HRESULT_FROM_WIN32(ERROR_CANCELLED): the camera stopped fetching the picture
// because the application's callback answered a progress message with S_FALSE
// or a failure. The transfer then ends with that answer.
inline constexpr HRESULT kFetchCancelled = static_cast<HRESULT>(0x800704C7);

}  // namespace imaging
