// Fuzzes the NBD server with whatever a client may send: the input is the
// whole byte stream from the client, handshake and requests, served by the
// handshake and transmission code over QVDSKPD on a small image. Requests run
// one at a time so that a finding replays. Every SRB sent must complete, no
// bounce buffer may stay allocated, every reply must be framed as the
// protocol says, and the driver must still read afterwards.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/qvdisk/DriverBackend.h"
#include "host/qvdisk/nbd/Handshake.h"
#include "host/qvdisk/nbd/NbdWire.h"
#include "host/qvdisk/nbd/Transmission.h"

namespace {

constexpr std::uint32_t kBlocks = 256;

void fail(const char* what) {
    std::fprintf(stderr, "fuzz_nbd_stream: %s\n", what);
    std::abort();
}

// The client's bytes in, the server's bytes kept.
class StreamChannel : public nbd::Channel {
public:
    StreamChannel(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool read(std::span<std::uint8_t> out, bool) override {
        if (out.size() > size_ - at_) {
            return false;
        }
        if (!out.empty()) {
            std::memcpy(out.data(), data_ + at_, out.size());
        }
        at_ += out.size();
        return true;
    }
    bool write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) override {
        messages_.push_back({{head.begin(), head.end()}, body.size()});
        return true;
    }
    struct Message {
        std::vector<std::uint8_t> head;
        std::size_t bodySize;
    };
    const std::vector<Message>& messages() const { return messages_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::vector<Message> messages_;
};

struct World {
    World() : image(makeImage()), host(image) {
        host.bringUp();
        backend = std::make_unique<qvdisk::DriverBackend>(host);
        exported = backend->describe("disk", false);
    }
    ~World() {
        backend.reset();
        std::filesystem::remove(image);
    }
    static std::string makeImage() {
        const std::string path =
            (std::filesystem::temp_directory_path() / ("fuzz-nbd-" + std::to_string(getpid())))
                .string();
        sim::ScsiDisk::makeSampleImage(path, kBlocks);
        return path;
    }

    std::string image;
    qvdisk::DiskHost host;
    std::unique_ptr<qvdisk::DriverBackend> backend;
    nbd::Export exported;
};

World& world() {
    static World instance;
    return instance;
}

// Each transmission write is one reply: a simple reply header, with data
// only when it reports success.
void checkReplies(const std::vector<StreamChannel::Message>& messages, std::size_t from) {
    for (std::size_t i = from; i < messages.size(); ++i) {
        const auto& head = messages[i].head;
        if (head.size() != nbd::kReplySize || nbd::get32(head.data()) != nbd::kSimpleReplyMagic) {
            fail("a reply is not framed as a simple reply");
        }
        const std::uint32_t error = nbd::get32(head.data() + 4);
        if (error != 0 && error != nbd::kEinval && error != nbd::kEperm && error != nbd::kEio &&
            error != nbd::kEoverflow) {
            fail("a reply carries an error the protocol does not know");
        }
        if (error != 0 && messages[i].bodySize != 0) {
            fail("a failed request's reply carries data");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    StreamChannel channel(data, size);
    if (nbd::negotiate(channel, w.exported) == nbd::HandshakeEnd::Transmission) {
        const std::size_t from = channel.messages().size();
        nbd::Transmission transmission(channel, *w.backend, w.exported, 0);
        transmission.run();
        checkReplies(channel.messages(), from);
    }
    if (!w.host.system().waitQuiet(std::chrono::seconds(10))) {
        fail("the driver did not come to rest");
    }
    if (w.host.system().vmm().pageStats().outstanding != 0) {
        fail("a bounce buffer was not freed");
    }
    w.host.system().storage().clearCommands();
    std::vector<UCHAR> block(qvdisk::kSectorSize);
    if (!w.host.read(0, block).ok()) {
        fail("the driver no longer reads");
    }
    return 0;
}
