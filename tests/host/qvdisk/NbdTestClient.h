// A bare NBD client for tests: sends exactly the bytes it is told to, so that
// wrong orders, bad magics and broken messages can be sent on purpose, and
// reads what comes back with a time limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvdisk::testing {

using Bytes = std::vector<std::uint8_t>;

class NbdTestClient {
public:
    explicit NbdTestClient(const std::string& socketPath);
    ~NbdTestClient();
    NbdTestClient(const NbdTestClient&) = delete;
    NbdTestClient& operator=(const NbdTestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const Bytes& bytes);
    // Exactly n bytes; nothing on end of stream or after 10 s.
    std::optional<Bytes> receive(std::size_t n);
    // True when the server closes (or resets) the connection within 10 s
    // without sending anything more.
    bool closedByServer();
    void hangUp();

    // Handshake pieces.
    bool greeting();  // the server's 18 bytes, checked
    bool sendFlags(std::uint32_t flags);
    bool sendOption(std::uint32_t option, const Bytes& data);
    struct OptionReply {
        std::uint32_t option = 0;
        std::uint32_t type = 0;
        Bytes data;
    };
    std::optional<OptionReply> optionReply();
    // Greeting, flags (fixed newstyle, no zeroes) and GO for name, up to its
    // ACK; the export's size and flags from its INFO_EXPORT.
    bool go(const std::string& name = "", std::uint64_t* size = nullptr,
            std::uint16_t* flags = nullptr);

    // Transmission.
    bool request(std::uint16_t type, std::uint64_t cookie, std::uint64_t offset,
                 std::uint32_t length, std::uint16_t flags = 0, const Bytes& payload = {});
    struct Reply {
        std::uint32_t error = 0;
        std::uint64_t cookie = 0;
    };
    std::optional<Reply> reply();  // the 16-byte header, magic checked

private:
    int fd_ = -1;
};

// Option data of GO and INFO: the name and the information items asked for.
Bytes goData(const std::string& name, const std::vector<std::uint16_t>& items = {});
Bytes be32(std::uint32_t value);
Bytes be64(std::uint64_t value);

}  // namespace qvdisk::testing
