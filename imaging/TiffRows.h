// A TIFF picture (uncompressed 8-bit RGB strips, see TiffReader) as a
// source of bitmap rows; and the rules by which TIFF pictures are sent.
#pragma once

#include "imaging/RowTransfer.h"
#include "imaging/TiffReader.h"

namespace imaging {

// A file transfer in the own format ignores the status callback's answer.
inline constexpr FormatRules kTiffRules{
    &WiaImgFmt_TIFF,
    false,
    {CallbackBands::Size::wholeBuffer, CallbackBands::Percent::firstRowNumber},
    nullptr,
    "Format = WiaImgFmt_TIFF"};

class TiffRows final : public RowSource {
public:
    HRESULT open(const BYTE* picture, std::size_t size) override {
        return readTiffPicture(picture, size, tiff_);
    }
    std::size_t width() const override { return tiff_.width; }
    std::size_t height() const override { return tiff_.height; }
    HRESULT start() override { return S_OK; }
    std::size_t read(BYTE* const* targets, std::size_t count) override;

private:
    TiffPicture tiff_;
    std::size_t next_ = 0;
};

}  // namespace imaging
