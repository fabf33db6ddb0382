// The service's transfer geometry at the limits of its 32-bit sizes. Built
// with the signed-overflow checker, so an intermediate product that overflows
// stops the test even where the final answer would come out right.
#include <gtest/gtest.h>

#include <limits>

#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"

namespace {

constexpr LONG kLongMax = std::numeric_limits<LONG>::max();

class TransferGeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = wiaservc::ItemContext::open(nullptr);
        PROPID ids[] = {WIA_IPA_PIXELS_PER_LINE, WIA_IPA_NUMBER_OF_LINES, WIA_IPA_BYTES_PER_LINE,
                        WIA_IPA_DEPTH, WIA_IPA_ITEM_SIZE};
        LPOLESTR names[] = {const_cast<LPOLESTR>(u"a"), const_cast<LPOLESTR>(u"b"),
                            const_cast<LPOLESTR>(u"c"), const_cast<LPOLESTR>(u"d"),
                            const_cast<LPOLESTR>(u"e")};
        // The properties must exist before sizes() writes them. A failure here makes GoogleTest
        // skip the test body, though TearDown still closes the context.
        ASSERT_EQ(wiasSetItemPropNames(context_, 5, ids, names), S_OK);
    }
    void TearDown() override { wiaservc::ItemContext::close(context_); }

    // Writes all five properties on every call, so no value is left over from the case before, and
    // then asks for the geometry with an empty context.
    HRESULT sizes(const GUID& format, LONG width, LONG lines, LONG depth, LONG bytesPerLine,
                  LONG itemSize, MINIDRV_TRANSFER_CONTEXT& transfer) {
        wiasWritePropLong(context_, WIA_IPA_PIXELS_PER_LINE, width);
        wiasWritePropLong(context_, WIA_IPA_NUMBER_OF_LINES, lines);
        wiasWritePropLong(context_, WIA_IPA_DEPTH, depth);
        wiasWritePropLong(context_, WIA_IPA_BYTES_PER_LINE, bytesPerLine);
        wiasWritePropLong(context_, WIA_IPA_ITEM_SIZE, itemSize);
        transfer = MINIDRV_TRANSFER_CONTEXT{};
        transfer.lSize = sizeof transfer;
        transfer.guidFormatID = format;
        transfer.tymed = TYMED_FILE;
        return wiasGetImageInformation(context_, 0, &transfer);  // no buffer: sizes only
    }

    BYTE* context_ = nullptr;
};

TEST_F(TransferGeometryTest, SizesAtTheLimitPassAndOneRowMoreIsRefused) {
    // Comes to 715827869 rows with no remainder: 715827869 * 3 + 40 is exactly 2147483647, the
    // largest LONG. One more row would need 2147483650.
    const LONG rows = (kLongMax - 40) / 3;  // memory bitmap: 40-byte header, 3-byte rows
    struct Case {
        const char* what;
        const GUID* format;
        LONG width, lines, depth, bytesPerLine, itemSize;
        HRESULT result;
        // Compared only when the case succeeds; the 0 in the refused cases is not checked. For a
        // JPEG the item size comes straight from the property, while for a bitmap it is worked out
        // from rows and header, which is why the bitmap cases leave the property at 0.
        LONG expectedItemSize;
    } cases[] = {
        {"largest memory bitmap", &WiaImgFmt_MEMORYBMP, 1, rows, 24, 3, 0, S_OK, 40 + rows * 3},
        {"one row more", &WiaImgFmt_MEMORYBMP, 1, rows + 1, 24, 3, 0, E_INVALIDARG, 0},
        {"rounded rows past 32 bits, times many lines", &WiaImgFmt_BMP, kLongMax, kLongMax,
         kLongMax, 0, 0, E_INVALIDARG, 0},
        {"rounded rows past 32 bits, one line", &WiaImgFmt_BMP, kLongMax, 1, 64, 0, 0, E_INVALIDARG,
         0},
        {"widest item rows, many lines", &WiaImgFmt_BMP, 1, kLongMax, 24, kLongMax, 0, E_INVALIDARG,
         0},
        {"JPEG of the largest size", &WiaImgFmt_JPEG, 1, 1, 24, 3, kLongMax, S_OK, kLongMax},
        {"JPEG of a negative size", &WiaImgFmt_JPEG, 1, 1, 24, 3, -5, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MINIDRV_TRANSFER_CONTEXT transfer{};
        EXPECT_EQ(sizes(*c.format, c.width, c.lines, c.depth, c.bytesPerLine, c.itemSize, transfer),
                  c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(transfer.lItemSize, c.expectedItemSize);
        }
    }
}

}  // namespace
