// A JPEG picture as a source of bitmap rows, decoded by libjpeg with its
// memory and scans bounded; and the rules by which JPEG pictures are sent.
#pragma once

#include <optional>

// Before libjpeg's header, which defines TRUE and FALSE as macros.
#include "imaging/RowTransfer.h"

#include "imaging/JpegDecoder.h"

namespace imaging {

inline constexpr FormatRules kJpegRules{
    &WiaImgFmt_JPEG,
    true,
    {CallbackBands::Size::belowLastRow, CallbackBands::Percent::lastRowIndex},
    "Format = WiaImgFmt_JPEG",
    nullptr};

class JpegRows final : public RowSource {
public:
    // Reads the header and the size the rows will have; nothing is reserved
    // for them yet, so rows that fit no transfer are refused before libjpeg
    // would reserve gigabytes for a few header bytes.
    HRESULT open(const BYTE* picture, std::size_t size) override;
    std::size_t width() const override { return decoder_->width(); }
    std::size_t height() const override { return decoder_->height(); }
    // libjpeg's own memory kept in proportion to the rows.
    HRESULT start() override;
    std::size_t read(BYTE* const* targets, std::size_t count) override;
    void finish() override { decoder_->finish(); }

private:
    std::optional<JpegDecoder> decoder_;
};

}  // namespace imaging
