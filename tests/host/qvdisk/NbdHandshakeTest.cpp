// The handshake of the NBD export, option by option and in wrong orders.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/qvdisk/nbd/NbdWire.h"
#include "tests/host/qvdisk/NbdFixture.h"

namespace qvdisk::testing {
namespace {

constexpr std::uint32_t kStructuredReply = 8;  // an option this server does not offer
constexpr std::uint32_t kStartTls = 5;

// The tests here build protocol messages by hand against a server in this process. SetUp starts it
// anew for each test and the base class stops it. The helpers leave a connection at a known stage.
class NbdHandshake : public NbdServing {
protected:
    void SetUp() override { ASSERT_NO_THROW(startServing()); }

    // Greeting read and client flags sent.
    std::unique_ptr<NbdTestClient> haggling() {
        auto c = client();
        EXPECT_TRUE(c->greeting());
        EXPECT_TRUE(c->sendFlags(nbd::kClientFixedNewstyle | nbd::kClientNoZeroes));
        return c;
    }
    // After haggling, GO on the default export still leads to a working read.
    void expectStillServes(NbdTestClient& c) {
        // The empty name asks for the default export.
        ASSERT_TRUE(c.sendOption(nbd::kOptGo, goData("")));
        std::optional<NbdTestClient::OptionReply> reply;
        // Info replies may come in any number before the final one, so they are skipped until
        // another type arrives.
        do {
            reply = c.optionReply();
            ASSERT_TRUE(reply);
        } while (reply->type == nbd::kRepInfo);
        ASSERT_EQ(reply->type, nbd::kRepAck);
        // Offset 512 is the start of block 1, which is why the answer is compared with one block
        // of the image from block 1.
        ASSERT_TRUE(c.request(nbd::kCmdRead, 7, 512, 512));
        const auto answer = c.reply();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->error, 0u);
        EXPECT_EQ(c.receive(512), readImage(image_.path(), 1, 1));
    }
};

struct RefusedOption {
    const char* name;
    std::uint32_t option;
    Bytes data;
    std::uint32_t expected;
};

// Each row has its own connection. The working GO afterwards also shows that the server consumed
// the refused option's data in full, since leftover bytes would be taken for the next option
// header.
TEST_F(NbdHandshake, RefusedOptionsGetAnErrorReplyAndTheHagglingGoesOn) {
    // The malformed GO rows are written byte by byte. One claims a 9-byte name but holds only 'd'
    // and a zero count. Another has an empty name and claims 2 items but carries one. The
    // 5000-byte name is well formed and fails on its length alone.
    const std::vector<RefusedOption> rows = {
        {"structured replies are not offered", kStructuredReply, {}, nbd::kRepErrUnsupported},
        {"TLS is not offered", kStartTls, {}, nbd::kRepErrUnsupported},
        {"an unknown option", 0x4242, {1, 2, 3}, nbd::kRepErrUnsupported},
        {"GO for another export", nbd::kOptGo, goData("other"), nbd::kRepErrUnknown},
        {"INFO for another export", nbd::kOptInfo, goData("other"), nbd::kRepErrUnknown},
        {"LIST with data", nbd::kOptList, {0, 0, 0, 0}, nbd::kRepErrInvalid},
        {"GO too short for its name", nbd::kOptGo, {0, 0, 0, 9, 'd', 0, 0}, nbd::kRepErrInvalid},
        {"GO with more items than data",
         nbd::kOptGo,
         {0, 0, 0, 0, 0, 2, 0, 1},
         nbd::kRepErrInvalid},
        {"GO with a name over 4096 bytes", nbd::kOptGo, goData(std::string(5000, 'a')),
         nbd::kRepErrInvalid},
    };
    for (const RefusedOption& row : rows) {
        SCOPED_TRACE(row.name);
        [&] {  // a failed ASSERT ends this case only
            auto c = haggling();
            ASSERT_TRUE(c->sendOption(row.option, row.data));
            const auto reply = c->optionReply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->option, row.option);
            EXPECT_EQ(reply->type, row.expected);
            expectStillServes(*c);
        }();
    }
}

struct ClosingStart {
    const char* name;
    std::uint32_t flags;
    Bytes after;  // sent once the flags are
};

// Only the magic is filled in and the rest is zero. It arrives where the server expects an option
// magic, so the other fields do not matter.
Bytes requestBytes() {
    Bytes out = be32(nbd::kRequestMagic);
    out.resize(nbd::kRequestSize, 0);
    return out;
}

// The length is whatever the caller claims, whether or not that much data follows. The oversize
// row claims 65 * 1024 = 66560 bytes and sends none, so the server has to close on the header
// alone.
Bytes optionHeader(std::uint32_t option, std::uint32_t length) {
    Bytes out = be64(nbd::kOptionMagic);
    for (std::uint8_t b : be32(option)) {
        out.push_back(b);
    }
    for (std::uint8_t b : be32(length)) {
        out.push_back(b);
    }
    return out;
}

TEST_F(NbdHandshake, WrongStartsCloseThatConnectionOnly) {
    const std::vector<ClosingStart> rows = {
        {"a client without fixed newstyle", 0, {}},
        {"unknown client flags", nbd::kClientFixedNewstyle | 0x100, {}},
        {"a request before any option", nbd::kClientFixedNewstyle, requestBytes()},
        {"option data over 64 KiB", nbd::kClientFixedNewstyle,
         optionHeader(nbd::kOptGo, 65 * 1024)},
        {"EXPORT_NAME of another export", nbd::kClientFixedNewstyle,
         [] {
             // The protocol has no error reply for EXPORT_NAME, so closing is the only way to
             // refuse the name.
             Bytes out = optionHeader(nbd::kOptExportName, 5);
             out.insert(out.end(), {'o', 't', 'h', 'e', 'r'});
             return out;
         }()},
    };
    // Connected before the bad starts and used after them, this client shows that closing those
    // connections left others working.
    auto bystander = transmitting();
    for (const ClosingStart& row : rows) {
        SCOPED_TRACE(row.name);
        [&] {  // a failed ASSERT ends this case only
            auto c = client();
            ASSERT_TRUE(c->greeting());
            ASSERT_TRUE(c->sendFlags(row.flags));
            c->send(row.after);  // may fail: the server may have closed already
            EXPECT_TRUE(c->closedByServer());
        }();
    }
    ASSERT_TRUE(bystander->request(nbd::kCmdRead, 1, 0, 512));
    const auto answer = bystander->reply();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, 0u);
    EXPECT_EQ(bystander->receive(512), readImage(image_.path(), 0, 1));
}

// A handshake left unfinished ends at the time limit, whether the client
// never answers the greeting or stops between options; one that finished it
// may idle for as long as it likes.
TEST_F(NbdHandshake, AnUnfinishedHandshakeEndsAtTheTimeLimit) {
    // Taken before any client connects, so the time measured at the end cannot come out shorter
    // than the server's own wait.
    const auto start = std::chrono::steady_clock::now();
    auto silent = client();
    ASSERT_TRUE(silent->greeting());
    auto between = haggling();
    auto transmitting = this->transmitting();
    for (NbdTestClient* c : {silent.get(), between.get()}) {
        // One call waits 10 s at most. The second gives the server up to 10 s more before the
        // client counts as not closed.
        EXPECT_TRUE(c->closedByServer() || c->closedByServer());
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, nbd::NbdServer::kHandshakeLimit);
    // This client completed GO before the wait, so the handshake limit must no longer apply to it.
    ASSERT_TRUE(transmitting->request(nbd::kCmdRead, 1, 0, 512));
    const auto reply = transmitting->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error, 0u);
}

TEST_F(NbdHandshake, AbortIsAcknowledgedAndCloses) {
    auto c = haggling();
    ASSERT_TRUE(c->sendOption(nbd::kOptAbort, {}));
    const auto reply = c->optionReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, nbd::kRepAck);
    // The acknowledgement has to be read first, because closedByServer returns false when it finds
    // data waiting.
    EXPECT_TRUE(c->closedByServer());
}

TEST_F(NbdHandshake, ListNamesTheExport) {
    auto c = haggling();
    ASSERT_TRUE(c->sendOption(nbd::kOptList, {}));
    const auto server = c->optionReply();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->type, nbd::kRepServer);
    // The payload is a 4-byte name length followed by the name, with nothing after it.
    EXPECT_EQ(server->data, (Bytes{0, 0, 0, 4, 'd', 'i', 's', 'k'}));
    const auto ack = c->optionReply();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, nbd::kRepAck);
    expectStillServes(*c);
}

TEST_F(NbdHandshake, InfoDescribesTheDiskAndLeavesTheChoiceOpen) {
    auto c = haggling();
    // Only the name is requested, yet three info replies are expected in a fixed order: export,
    // name and block sizes.
    ASSERT_TRUE(c->sendOption(nbd::kOptInfo, goData("disk", {nbd::kInfoName})));
    std::vector<NbdTestClient::OptionReply> infos;
    for (;;) {
        auto reply = c->optionReply();
        ASSERT_TRUE(reply);
        if (reply->type != nbd::kRepInfo) {
            EXPECT_EQ(reply->type, nbd::kRepAck);
            break;
        }
        infos.push_back(*reply);
    }
    // Two bytes of info type, eight of size and two of flags, 12 in all and big-endian.
    Bytes exportInfo = {0, 0};
    for (std::uint8_t b : be64(std::uint64_t(kImageBlocks) * 512)) {
        exportInfo.push_back(b);
    }
    // This is the high byte of the 16-bit flags, so 0x01 here stands for bit 8. The flags in the
    // next line fill the low byte.
    exportInfo.push_back(0x01);  // multi-connection
    exportInfo.push_back(nbd::kHasFlags | nbd::kSendFlush | nbd::kSendFua);
    const Bytes name = {0, 1, 'd', 'i', 's', 'k'};
    // After type 3 come three 32-bit sizes: 0x200 is 512, 0x1000 is 4096 and 0x02000000 is 32 MiB.
    const Bytes blockSizes = {0, 3, 0, 0, 2, 0, 0, 0, 0x10, 0, 0x02, 0, 0, 0};
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].data, exportInfo);
    EXPECT_EQ(infos[1].data, name);
    EXPECT_EQ(infos[2].data, blockSizes);
    expectStillServes(*c);
}

TEST_F(NbdHandshake, ExportNameGoesStraightToTransmission) {
    for (const bool zeroes : {false, true}) {
        SCOPED_TRACE(zeroes ? "with zeroes" : "without zeroes");
        auto c = client();
        ASSERT_TRUE(c->greeting());
        ASSERT_TRUE(c->sendFlags(nbd::kClientFixedNewstyle | (zeroes ? 0 : nbd::kClientNoZeroes)));
        Bytes option = optionHeader(nbd::kOptExportName, 4);
        option.insert(option.end(), {'d', 'i', 's', 'k'});
        ASSERT_TRUE(c->send(option));
        // EXPORT_NAME gets no option reply, just 8 bytes of size and 2 of flags, then 124 zero
        // bytes unless the client declined them: 10 or 134. A wrong count would put the next reply
        // header out of step.
        const auto answer = c->receive(zeroes ? 134 : 10);
        ASSERT_TRUE(answer);
        EXPECT_EQ(nbd::get64(answer->data()), std::uint64_t(kImageBlocks) * 512);
        ASSERT_TRUE(c->request(nbd::kCmdRead, 3, 1024, 512));
        const auto reply = c->reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->cookie, 3u);
        EXPECT_EQ(c->receive(512), readImage(image_.path(), 2, 1));
    }
}

}  // namespace
}  // namespace qvdisk::testing
