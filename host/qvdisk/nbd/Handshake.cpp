/*
 * Runs the option phase of an NBD connection, from the greeting until the client has settled on
 * the export or the connection has to end. One object per connection reads an option into its
 * buffer, dispatches on it and loops as long as the handler returns nothing. A handler that
 * returns a value ends the loop, and negotiate hands that value to its caller. A failed send
 * becomes Closed by the same route.
 */
#include "host/qvdisk/nbd/Handshake.h"

#include <optional>
#include <string>
#include <vector>

#include "host/qvdisk/nbd/NbdWire.h"

namespace nbd {

std::uint16_t transmissionFlags(const Export& exported) {
    // Every connection reaches the same disk, and a flush syncs the image
    // whoever wrote: safe for several connections at once.
    std::uint16_t flags = kHasFlags | kSendFlush | kSendFua | kCanMultiConn;
    if (exported.readOnly) {
        // 0x010D for a writable export becomes 0x010F here.
        flags |= kReadOnly;
    }
    return flags;
}

namespace {

// Keeps references to the channel and the export, so both must outlive it. option_ and data_ hold
// the option now being answered and are overwritten by the next one.
class Haggle {
public:
    Haggle(Channel& channel, const Export& exported) : channel_(channel), export_(exported) {}

    HandshakeEnd run() {
        std::vector<std::uint8_t> greeting;
        put64(greeting, kServerMagic);
        put64(greeting, kOptionMagic);
        put16(greeting, kFlagFixedNewstyle | kFlagNoZeroes);
        if (!channel_.write(greeting)) {
            return HandshakeEnd::Closed;
        }
        std::uint8_t flags[4];
        // A stop of the server may end the wait here and at each option header, but not between a
        // header and its data.
        if (!channel_.read(flags, true)) {
            return HandshakeEnd::Closed;
        }
        const std::uint32_t clientFlags = get32(flags);
        if ((clientFlags & ~(kClientFixedNewstyle | kClientNoZeroes)) != 0 ||
            (clientFlags & kClientFixedNewstyle) == 0) {
            return HandshakeEnd::Closed;
        }
        noZeroes_ = (clientFlags & kClientNoZeroes) != 0;
        for (;;) {
            std::uint8_t header[16];
            if (!channel_.read(header, true) || get64(header) != kOptionMagic) {
                return HandshakeEnd::Closed;
            }
            option_ = get32(header + 8);
            const std::uint32_t length = get32(header + 12);
            // Checked before the resize, so a length field alone cannot make the buffer grow past
            // 64 KiB.
            if (length > kMaxOptionData) {
                return HandshakeEnd::Closed;
            }
            data_.resize(length);
            // The data is taken off the stream before the option is looked at, so even a refused
            // option leaves the next header at the front. A length of 0 reads nothing and
            // succeeds.
            if (!channel_.read(data_)) {
                return HandshakeEnd::Closed;
            }
            const auto next = answer();
            if (next) {
                return *next;
            }
        }
    }

private:
    // The end of the handshake, or nothing to go on haggling.
    std::optional<HandshakeEnd> answer() {
        switch (option_) {
            case kOptExportName:
                return exportName();
            case kOptAbort:
                reply(kRepAck);  // the client may be gone already
                return HandshakeEnd::Closed;
            case kOptList:
                return list();
            case kOptInfo:
            case kOptGo:
                return infoOrGo();
            default:
                return failed(kRepErrUnsupported, "option not offered");
        }
    }

    // The whole option data is the name, with no length before it. The answer carries no reply
    // header: 8 bytes of size and 2 of flags, then 124 zeros unless the client asked to leave them
    // out, so 134 or 10 bytes.
    std::optional<HandshakeEnd> exportName() {
        const std::string name(data_.begin(), data_.end());
        if (!known(name)) {
            return HandshakeEnd::Closed;  // this option has no way to say no
        }
        std::vector<std::uint8_t> out;
        put64(out, export_.size);
        put16(out, transmissionFlags(export_));
        if (!noZeroes_) {
            out.resize(out.size() + 124, 0);
        }
        return channel_.write(out) ? HandshakeEnd::Transmission : HandshakeEnd::Closed;
    }

    std::optional<HandshakeEnd> list() {
        if (!data_.empty()) {
            return failed(kRepErrInvalid, "LIST takes no data");
        }
        // An export called disk gives 8 bytes: the length 4 in 32 bits, then the name. The ACK
        // behind it ends the list.
        std::vector<std::uint8_t> entry;
        put32(entry, std::uint32_t(export_.name.size()));
        entry.insert(entry.end(), export_.name.begin(), export_.name.end());
        if (!reply(kRepServer, entry)) {
            return HandshakeEnd::Closed;
        }
        return continueIf(reply(kRepAck));
    }

    std::optional<HandshakeEnd> infoOrGo() {
        // 32-bit name length, name, 16-bit count, count 16-bit items.
        if (data_.size() < 6) {
            return failed(kRepErrInvalid, "option data too short");
        }
        const std::uint32_t nameLength = get32(data_.data());
        // The 6 stands for the 4-byte name length and the 2-byte item count. Past this check the
        // name and the count lie inside data_.
        if (nameLength > kMaxString || std::size_t(nameLength) + 6 > data_.size()) {
            return failed(kRepErrInvalid, "bad name length");
        }
        const std::string name(data_.begin() + 4, data_.begin() + 4 + nameLength);
        const std::size_t at = 4 + std::size_t(nameLength);
        const std::size_t count = get16(data_.data() + at);
        // The size must match exactly: the name disk with two items needs 4 + 4 + 2 + 4 = 14
        // bytes. This also keeps the loop below within data_.
        if (at + 2 + count * 2 != data_.size()) {
            return failed(kRepErrInvalid, "bad information request count");
        }
        if (!known(name)) {
            return failed(kRepErrUnknown, "no such export");
        }
        bool wantName = false;
        bool wantDescription = false;
        // Items asked for twice are answered once, and unknown ones are passed over.
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint16_t item = get16(data_.data() + at + 2 + i * 2);
            wantName = wantName || item == kInfoName;
            wantDescription = wantDescription || item == kInfoDescription;
        }
        std::vector<std::uint8_t> info;
        put16(info, kInfoExport);
        put64(info, export_.size);
        put16(info, transmissionFlags(export_));
        // Once a reply fails, sent stays false and the && skips the remaining ones.
        bool sent = reply(kRepInfo, info);
        if (wantName) {
            info.clear();
            put16(info, kInfoName);
            info.insert(info.end(), export_.name.begin(), export_.name.end());
            sent = sent && reply(kRepInfo, info);
        }
        if (wantDescription && !export_.description.empty()) {
            info.clear();
            put16(info, kInfoDescription);
            info.insert(info.end(), export_.description.begin(), export_.description.end());
            sent = sent && reply(kRepInfo, info);
        }
        // Sent whether asked for or not: requests must come in whole blocks.
        info.clear();
        put16(info, kInfoBlockSize);
        put32(info, export_.blockSize);
        put32(info, export_.preferredBlockSize);
        put32(info, kMaxRequestLength);
        sent = sent && reply(kRepInfo, info) && reply(kRepAck);
        if (!sent) {
            return HandshakeEnd::Closed;
        }
        if (option_ == kOptGo) {
            return HandshakeEnd::Transmission;
        }
        return std::nullopt;
    }

    bool known(const std::string& name) const { return name.empty() || name == export_.name; }

    std::optional<HandshakeEnd> failed(std::uint32_t type, const std::string& message) {
        return continueIf(reply(type, std::vector<std::uint8_t>(message.begin(), message.end())));
    }

    static std::optional<HandshakeEnd> continueIf(bool sent) {
        if (sent) {
            return std::nullopt;
        }
        return HandshakeEnd::Closed;
    }

    // The 20-byte head repeats option_ to tell the client which option is answered, so it must
    // still be the current one. Head and data go to the channel in one write.
    bool reply(std::uint32_t type, const std::vector<std::uint8_t>& data = {}) {
        std::vector<std::uint8_t> head;
        put64(head, kOptionReplyMagic);
        put32(head, option_);
        put32(head, type);
        put32(head, std::uint32_t(data.size()));
        return channel_.write(head, data);
    }

    Channel& channel_;
    const Export& export_;
    bool noZeroes_ = false;
    std::uint32_t option_ = 0;
    std::vector<std::uint8_t> data_;
};

}  // namespace

HandshakeEnd negotiate(Channel& channel, const Export& exported) {
    return Haggle(channel, exported).run();
}

}  // namespace nbd
