// Fuzzes the JPEG converter, file and callback transfers, with any picture
// a camera may send (see ConversionHarness.h for the input's layout).
#include <cstddef>
#include <cstdint>

#include "fuzz/imaging/ConversionHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzimaging::convert(
        data, size,
        {&ImageFormat::LoadJpegPicture, &ImageFormat::LoadJpegPictureCB, WiaImgFmt_JPEG});
    return 0;
}
