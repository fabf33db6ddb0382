// What the converter's tests share: an application callback that records
// every message and places data by offset, transfer contexts, bitmap headers
// as the service writes them, and one scratch directory per test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imaging/ImageFormat.h"
#include "platform/wia/Wia.h"
#include "tests/imaging/PictureTools.h"

namespace imagingtest {

struct Message {
    LONG reason;
    LONG status;
    LONG percent;
    LONG offset;
    LONG length;
    Bytes data;  // a copy of the buffer's first length bytes (data messages)
};

class RecordingCallback final : public IWiaMiniDrvCallBack {
public:
    virtual ~RecordingCallback() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE MiniDrvCallback(LONG reason, LONG status, LONG percent, LONG offset,
                                              LONG length, PMINIDRV_TRANSFER_CONTEXT transfer,
                                              LONG reserved) override;

    std::vector<Message> messages;
    Bytes stream;  // data messages placed at their offsets
    std::vector<const MINIDRV_TRANSFER_CONTEXT*> contexts;
    std::vector<LONG> reserved;
    // The answer to each message; S_OK when not set.
    std::function<HRESULT(const Message&)> answer;

    std::vector<Message> data() const;  // the data messages only
};

class ConverterTest : public ::testing::Test {
protected:
    // A transfer context over buffer_ (resized to bufferSize).
    MINIDRV_TRANSFER_CONTEXT& transfer(const GUID& format, LONG bufferSize, bool withCallback,
                                       LONG tymed = TYMED_FILE);
    // Writes the service's bitmap header (54 bytes with a file header, or 40)
    // for width × height (negative: top-down) at the start of buffer_, and
    // the sizes in transfer_.
    void serviceHeader(bool fileHeader, LONG width, LONG height);

    Scratch scratch_;
    ImageFormat converter_;
    RecordingCallback callback_;
    Bytes buffer_;
    MINIDRV_TRANSFER_CONTEXT transfer_{};
};

}  // namespace imagingtest
