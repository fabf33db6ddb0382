// An NBD export of a temporary image served in this process: QVDSKPD on the
// Windows 98 stand-in, the SCSI side, and the server on a Unix socket beside
// the image, serving from a thread of its own. The disk's fault switches stay
// at hand.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "host/qvdisk/DriverBackend.h"
#include "host/qvdisk/nbd/NbdServer.h"
#include "tests/diskport/DiskFixture.h"
#include "tests/host/qvdisk/NbdTestClient.h"

namespace qvdisk::testing {

class NbdServing : public ::testing::Test {
protected:
    ~NbdServing() override { stopServing(); }

    // writeProtected: the image loses its write permission first.
    void startServing(bool readOnly = false, bool writeProtected = false) {
        if (writeProtected) {
            chmod(image_.path().c_str(), 0444);
        }
        host_ = std::make_unique<DiskHost>(image_.path());
        host_->bringUp();
        backend_ = std::make_unique<DriverBackend>(*host_);
        server_ = std::make_unique<nbd::NbdServer>(*backend_, backend_->describe("disk", readOnly));
        nbd::Endpoint endpoint;
        endpoint.unixPath = socketPath();
        server_->listen(endpoint);
        serving_ = std::thread([this] { server_->serve(); });
    }

    void stopServing() {
        if (server_) {
            server_->stop();
        }
        if (serving_.joinable()) {
            serving_.join();
        }
        server_.reset();
        backend_.reset();
        host_.reset();
    }

    std::string socketPath() const { return (image_.dir() / "nbd.sock").string(); }
    std::unique_ptr<NbdTestClient> client() {
        return std::make_unique<NbdTestClient>(socketPath());
    }
    // A client past GO, ready for requests.
    std::unique_ptr<NbdTestClient> transmitting() {
        auto c = client();
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(c->go("disk"));
        return c;
    }
    Bytes imageBytes() const { return readImage(image_.path(), 0, kImageBlocks); }
    sim::ScsiDisk& disk() { return host_->disk(); }
    win98::StorageDriver& storage() { return host_->system().storage(); }
    nbd::NbdServer& server() { return *server_; }

    TempImage image_;
    std::unique_ptr<DiskHost> host_;
    std::unique_ptr<DriverBackend> backend_;
    std::unique_ptr<nbd::NbdServer> server_;
    std::thread serving_;
};

}  // namespace qvdisk::testing
