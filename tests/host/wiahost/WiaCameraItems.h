// The real driver module's picture items through the WIA host on a
// simulated camera: listing them, transferring them as JPEG files or through
// a callback, reading their thumbnails.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "host/wiahost/WiaTransfer.h"
#include "tests/host/wiahost/WiaCameraFixture.h"

namespace hosttest {

using Bytes = std::vector<std::uint8_t>;

class WiaCameraItems : public WiaCameraTest {
protected:
    // The camera with these pictures, listed (items initialised when asked).
    void open(std::vector<qvsim::Picture> pictures, bool initItems = true) {
        startCamera(std::move(pictures));
        original_ = simulator_->pictures();
        ASSERT_EQ(session_.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session_.initialize(port_), S_OK);
        ASSERT_EQ(session_.initializeWia(u"device", u"0000\\Root"), S_OK);
        ASSERT_EQ(session_.items().size(), original_.size() + 1);
        if (initItems) {
            for (std::size_t n = 1; n <= original_.size(); ++n) {
                ASSERT_EQ(session_.initItemProperties(item(n)), S_OK);
            }
        }
    }
    void TearDown() override {
        session_.close();
        WiaCameraTest::TearDown();
    }
    BYTE* item(std::size_t n) { return session_.items().at(n).context; }
    // Item n (from 1) as a JPEG: a file transfer, or through observer's
    // callback when one is given.
    HRESULT fetch(std::size_t n, Bytes& bytes, wiahost::TransferObserver* observer = nullptr) {
        wiahost::AcquireOptions options;
        options.format = WiaImgFmt_JPEG;
        options.tymed = observer != nullptr ? TYMED_CALLBACK : TYMED_FILE;
        options.observer = observer;
        wiahost::AcquiredPicture picture;
        const HRESULT result = wiahost::acquire(session_, item(n), options, picture);
        bytes = picture.file;
        return result;
    }
    // Item n's thumbnail pixels, or nothing when it has none.
    Bytes thumbnail(std::size_t n) {
        PROPVARIANT value{};
        Bytes result;
        if (SUCCEEDED(session_.readProperty(item(n), WIA_IPC_THUMBNAIL, &value)) &&
            value.vt == (VT_VECTOR | VT_UI1)) {
            result.assign(value.caub.pElems, value.caub.pElems + value.caub.cElems);
        }
        PropVariantClear(&value);
        return result;
    }
    LONG readLong(std::size_t n, PROPID id) {
        PROPVARIANT value{};
        const HRESULT hr = session_.readProperty(item(n), id, &value);
        const LONG result = SUCCEEDED(hr) && value.vt == VT_I4 ? value.lVal : -1;
        PropVariantClear(&value);
        return result;
    }

    wiahost::WiaSession session_;
    std::vector<qvsim::Picture> original_;
};

}  // namespace hosttest
