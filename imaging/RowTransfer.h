// Bitmap rows from a decoded picture into a transfer: one routine for a file
// transfer and one for a callback transfer, whatever the picture's format.
//
// A format is a RowSource: it reads its size before any row is asked for,
// starts once the rows are known to fit (a decoder may take memory then), and
// hands its rows out top row first, width × 3 bytes of blue-green-red each.
// What else differs between formats is named by its FormatRules.
//
// File transfer: the rows go bottom-up to pTransferBuffer + cbOffset; a
// source that breaks off gives kInvalidPicture. Callback transfer: the rows
// go top row first in bands from the start of the buffer, one IT_MSG_DATA
// message a band, behind the bitmap header, which goes out once the rows are
// known to fit; a refusal (any answer but S_OK) stops the transfer and is its
// result. How rows are
// cut into bands and what percentage a band reports differ between formats
// (applications have seen both) and are named by a CallbackBands.
#pragma once

#include <cstddef>

#include "imaging/HeaderStep.h"
#include "platform/wia/Wia.h"

namespace imaging {

class RowSource {
public:
    // The most rows asked of read() at once.
    static constexpr std::size_t kMostRowsPerRead = 16;

    virtual ~RowSource() = default;

    // Once, first: reads the picture (size bytes at picture, which outlive
    // the source) as far as its size; S_OK, or the error that ends the
    // transfer.
    virtual HRESULT open(const BYTE* picture, std::size_t size) = 0;
    virtual std::size_t width() const = 0;
    virtual std::size_t height() const = 0;
    // Once, after the rows are known to fit and before the first read():
    // S_OK, or the error that ends the transfer.
    virtual HRESULT start() = 0;
    // Writes the next rows, at most count (1..kMostRowsPerRead), one to each
    // of targets[0..]; returns how many it wrote, 0 when the picture breaks
    // off.
    virtual std::size_t read(BYTE* const* targets, std::size_t count) = 0;
    // After the last row was read (not after a failure or a refusal).
    virtual void finish() {}
};

struct CallbackBands {
    enum class Size {
        // As many rows as the buffer holds.
        wholeBuffer,
        // The fewest rows (at least one) that fill all but one row's room
        // of the buffer: one row fewer when the buffer holds whole rows.
        belowLastRow,
    };
    enum class Percent {
        // 100 × (number of the band's first row, counted from 1) / height.
        firstRowNumber,
        // 100 × (index of the band's last row, counted from 0) / height.
        lastRowIndex,
    };
    Size size;
    Percent percent;
};

struct FormatRules {
    // The format passed through as it is.
    const GUID* ownFormat;
    // Whether a file transfer in the own format returns the status
    // callback's answer (else S_OK whatever it says).
    bool passThroughTakesAnswer;
    CallbackBands bands;
    // The trace line that marks a pass-through, per transfer kind (none: null).
    const char* fileOwnFormatTrace;
    const char* callbackOwnFormatTrace;
};

// File transfer of a picture: E_INVALIDARG without a transfer; the own
// format passed through; WiaImgFmt_BMP as rows (the transfer's header
// settled first); E_FAIL for another format; E_INVALIDARG for a picture that
// is not size bytes (or none) at picture.
HRESULT loadForFile(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT* transfer,
                    const FormatRules& rules, RowSource& source);

// Callback transfer of a picture: as loadForFile, but WiaImgFmt_MEMORYBMP is
// rows too, another format E_NOTIMPL, and rows go in bands. The header
// (lHeaderSize bytes at the buffer's start, not yet sent) goes out through
// header once it describes the picture, before the first row or chunk.
HRESULT loadByCallback(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT* transfer,
                       const FormatRules& rules, RowSource& source, const HeaderStep& header);

}  // namespace imaging
