// Data integrity end to end: random reads and writes of random sizes through
// the driver, flat and scatter/gather, checked against a shadow copy of the
// disk; and every fault switch: one completion with the mapped status, then a
// working next request.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <random>
#include <thread>

#include "tests/diskport/DiskFixture.h"

namespace qvdisk::testing {
namespace {

// Splits sectors into at most 17 random pieces.
std::vector<std::uint32_t> randomPieces(std::mt19937& random, std::uint32_t sectors) {
    // The piece count never exceeds the sector count, so each piece can hold at least one sector.
    // Five sectors give one to five pieces, a hundred give one to seventeen.
    std::uniform_int_distribution<std::uint32_t> count(1, std::min<std::uint32_t>(17, sectors));
    const std::uint32_t pieces = count(random);
    std::vector<std::uint32_t> cuts;
    std::uniform_int_distribution<std::uint32_t> at(1, sectors - 1);
    // Making n pieces takes n - 1 different cuts. A repeated cut is drawn again, because two equal
    // cuts would leave a piece of zero sectors. The loop can end because pieces is at most
    // sectors, and there are sectors - 1 places to cut.
    while (cuts.size() + 1 < pieces) {
        const std::uint32_t cut = at(random);
        if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) {
            cuts.push_back(cut);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::uint32_t> result;
    std::uint32_t previous = 0;
    for (std::uint32_t cut : cuts) {
        // Each piece is the distance from the previous cut, and the last piece runs to the end.
        // Ten sectors cut at 3 and 7 become 3, 4 and 3, so the pieces add up to the whole request.
        result.push_back(cut - previous);
        previous = cut;
    }
    result.push_back(sectors - previous);
    return result;
}

// One client doing random requests on its own region of the disk, with its
// own request block; the shadow is the region's expected contents.
class RandomClient {
public:
    // The host is kept by reference and must outlive the client. The seed alone fixes the order of
    // sizes, places, directions and data, so a failing run can be repeated.
    RandomClient(DiskHost& host, std::uint32_t firstLba, std::uint32_t blocks, unsigned seed)
        : host_(host),
          request_(host.system().ios(), host.system().heap()),
          first_(firstLba),
          blocks_(blocks),
          random_(seed) {}

    // Takes the expected contents from the image file, not through the driver. Call it before run,
    // which indexes the shadow without checking its size, and again after something other than run
    // may have written to the region.
    void loadShadow(const std::string& image) { shadow_ = readImage(image, first_, blocks_); }

    // Runs count random requests; returns a description of the first fault.
    std::string run(int count) {
        std::uniform_int_distribution<std::uint32_t> sizes(1, 128);
        std::bernoulli_distribution coin(0.5);
        std::vector<UCHAR> data;
        for (int i = 0; i < count; ++i) {
            // A request is cut down to the region, and its start is drawn so that its end stays
            // inside too. In a region of 100 blocks, 30 sectors may start at 0 to 70.
            const std::uint32_t sectors = std::min(sizes(random_), blocks_);
            const std::uint32_t lba =
                std::uniform_int_distribution<std::uint32_t>(0, blocks_ - sectors)(random_);
            const bool write = coin(random_);
            const bool scatter = coin(random_);
            const auto pieces =
                scatter ? randomPieces(random_, sectors) : std::vector<std::uint32_t>{};
            // The command carries the address on the disk, first_ + lba, while the shadow is
            // indexed by lba alone because it begins at the region's first block.
            const auto cdb = readWrite10Cdb(write, first_ + lba, std::uint16_t(sectors));
            const Direction direction = write ? Direction::Out : Direction::In;
            if (scatter) {
                request_.prepareScatterGather(cdb, direction, pieces);
            } else {
                request_.prepare(cdb, direction, sectors * kSectorSize);
            }
            data.resize(std::size_t(sectors) * kSectorSize);
            UCHAR* expected = shadow_.data() + std::size_t(lba) * kSectorSize;
            if (write) {
                for (std::size_t at = 0; at < data.size(); at += 4) {
                    const std::uint32_t word = random_();
                    std::memcpy(data.data() + at, &word, 4);
                }
                request_.putData(data);
            }
            // The count is cleared before submitting, so the wait below can only be met by this
            // request. Clearing it afterwards could wipe out a completion that had already
            // arrived.
            request_.resetCompletions();
            host_.submit(request_);
            if (!request_.waitCompleted(1, kWait)) {
                return "request " + std::to_string(i) + " never completed";
            }
            const Outcome outcome = DiskHost::outcomeOf(request_, true);
            if (!outcome.ok() || outcome.srbStatus != SRB_STATUS_SUCCESS) {
                return "request " + std::to_string(i) + " failed";
            }
            if (write) {
                // The shadow changes only once the write has succeeded. After a failed or lost
                // write run returns with the old contents here, so the shadow must be loaded again
                // before it is trusted.
                std::copy(data.begin(), data.end(), expected);
            } else {
                request_.takeData(data);
                if (!std::equal(data.begin(), data.end(), expected)) {
                    return "read " + std::to_string(i) + " returned wrong data";
                }
            }
            // Checked for reads and writes alike, and only after the data, so a read with wrong
            // contents is reported as such even if it also ran past its pieces.
            if (!request_.guardsIntact()) {
                return "request " + std::to_string(i) + " wrote outside its pieces";
            }
            ++done_;
        }
        return {};
    }

    // Counts from the last reset, which run does for each request, so after a whole run it speaks
    // for the final request only.
    int completions() const { return request_.completions(); }
    int done() const { return done_; }
    const std::vector<UCHAR>& shadow() const { return shadow_; }
    std::uint32_t first() const { return first_; }
    std::uint32_t blocks() const { return blocks_; }

private:
    DiskHost& host_;
    ScsiRequest request_;
    std::uint32_t first_;
    std::uint32_t blocks_;
    std::mt19937 random_;
    std::vector<UCHAR> shadow_;
    int done_ = 0;
};

class Integrity : public DiskTest {
protected:
    // An exception during start-up becomes a fatal failure, and the test body is then not run on a
    // half-started host.
    void SetUp() override { ASSERT_NO_THROW(bringUp()); }

    // Reads the file behind the driver's back, so callers first wait for the system to be quiet.
    // It covers the client's own region, not the whole disk, unless the client owns it all.
    void expectImageMatches(const RandomClient& client) {
        EXPECT_EQ(readImage(image_.path(), client.first(), client.blocks()), client.shadow());
    }
};

TEST_F(Integrity, ThousandsOfRandomRequestsKeepTheDiskExact) {
    RandomClient client(host(), 0, kImageBlocks, 20261215);
    client.loadShadow(image_.path());
    const std::string fault = client.run(2500);
    EXPECT_TRUE(fault.empty()) << fault;
    // Waiting for quiet comes before the counts, since a second completion arriving late would
    // otherwise be missed.
    ASSERT_TRUE(quiet());
    EXPECT_EQ(client.completions(), 1);  // the last one, and no late duplicate
    EXPECT_EQ(ios().strayCompletions(), 0u);
    EXPECT_EQ(ios().outstanding(), 0u);
    EXPECT_EQ(system().vmm().pageStats().outstanding, 0u);
    expectImageMatches(client);
}

TEST_F(Integrity, ConcurrentClientsAreServedOneAtATime) {
    constexpr int kClients = 3;
    // The regions do not overlap, so no client's write can make another's shadow wrong and the
    // shadows need no lock. Blocks left over by the division belong to no client.
    constexpr std::uint32_t kRegion = kImageBlocks / kClients;
    std::vector<std::unique_ptr<RandomClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RandomClient>(host(), i * kRegion, kRegion, 77 + i));
        clients.back()->loadShadow(image_.path());
    }
    // Sized before the threads start: each thread writes its own element and the vector never
    // moves.
    std::vector<std::string> faults(kClients);
    {
        // The threads are joined when this scope closes, so the faults and shadows are final
        // before they are read below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i] { faults[i] = clients[i]->run(400); });
        }
    }
    ASSERT_TRUE(quiet());
    // Three threads submit at will, yet the storage side must not have seen more than one request
    // in flight.
    EXPECT_EQ(storage().maxInFlight(), 1u);
    EXPECT_EQ(ios().strayCompletions(), 0u);
    for (int i = 0; i < kClients; ++i) {
        EXPECT_TRUE(faults[i].empty()) << "client " << i << ": " << faults[i];
        expectImageMatches(*clients[i]);
    }
}

// One fault and its expected result. The test arms it, sends a 16-sector request at lba in the
// given direction, disarms it, and compares both status values.
struct FaultCase {
    const char* name;
    std::function<void(DiskTest&, DiskHost&)> arm;
    std::function<void(DiskHost&)> disarm;
    std::uint32_t lba;
    bool write;
    USHORT iorStatus;
    UCHAR srbStatus;
};

// Found by GoogleTest through the argument's type, so that a failing case shows its name instead
// of raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultSwitch : public Integrity, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultSwitch, RequestCompletesOnceMappedAndTheNextOneWorks) {
    const FaultCase& c = GetParam();
    RandomClient client(host(), 0, kImageBlocks, 5);
    client.loadShadow(image_.path());
    // The fault is armed only after twenty good requests, so it meets a driver already at work and
    // not one fresh from start-up.
    ASSERT_TRUE(client.run(20).empty());

    c.arm(*this, host());
    std::vector<UCHAR> data(16 * kSectorSize, 0x77);
    const auto cdb = readWrite10Cdb(c.write, c.lba, 16);
    // The pieces add up to the 16 sectors in the command. For a request at 100 the first piece
    // covers 100 to 105, so a medium error at 105 strikes its last sector, with the second piece
    // still to come.
    request().prepareScatterGather(cdb, c.write ? Direction::Out : Direction::In, {6, 10});
    request().putData(data);
    const Outcome outcome = host().run(request());
    // The fault stays armed until everything has settled, so the whole handling of the request,
    // and a possible second completion, happens under it.
    ASSERT_TRUE(quiet());
    c.disarm(host());
    EXPECT_TRUE(outcome.completed) << c.name;
    EXPECT_EQ(request().completions(), 1) << c.name;
    EXPECT_EQ(outcome.iorStatus, c.iorStatus) << c.name;
    EXPECT_EQ(outcome.srbStatus, c.srbStatus) << c.name;
    EXPECT_TRUE(request().guardsIntact()) << c.name;

    // Whatever a failed write managed to put down is now the truth.
    client.loadShadow(image_.path());
    const std::string fault = client.run(30);
    EXPECT_TRUE(fault.empty()) << c.name << ": " << fault;
    ASSERT_TRUE(quiet());
    EXPECT_EQ(ios().strayCompletions(), 0u);
    expectImageMatches(client);
}

// For the fault raised once: nothing switches it off, so the later requests succeed only if it has
// gone by itself.
const auto nothing = [](DiskHost&) {};

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultSwitch,
    ::testing::Values(
        FaultCase{"medium error on read",
                  [](DiskTest&, DiskHost& h) { h.disk().setMediumErrorAt(105); },
                  [](DiskHost& h) { h.disk().setMediumErrorAt(std::nullopt); }, 100, false,
                  IORS_MEDIA_ERROR, 0x81},
        FaultCase{"medium error on write",
                  [](DiskTest&, DiskHost& h) { h.disk().setMediumErrorAt(105); },
                  [](DiskHost& h) { h.disk().setMediumErrorAt(std::nullopt); }, 100, true,
                  IORS_MEDIA_ERROR, 0x81},
        FaultCase{"not ready", [](DiskTest&, DiskHost& h) { h.disk().setNotReady(true); },
                  [](DiskHost& h) { h.disk().setNotReady(false); }, 0, false, IORS_NOT_READY, 0x81},
        FaultCase{"unit attention once",
                  [](DiskTest&, DiskHost& h) { h.disk().raiseUnitAttention(); }, nothing, 0, true,
                  IORS_UNCERTAIN_MEDIA, 0x81},
        FaultCase{"device gone",
                  [](DiskTest&, DiskHost& h) { h.system().storage().setDeviceGone(true); },
                  [](DiskHost& h) { h.system().storage().setDeviceGone(false); }, 0, false,
                  IORS_UNREC_ERROR, SRB_STATUS_ERROR},
        FaultCase{"positive final status",
                  [](DiskTest&, DiskHost& h) { h.system().storage().setFinalStatus(0x1234); },
                  [](DiskHost& h) { h.system().storage().setFinalStatus(0); }, 0, false,
                  IORS_NO_DEVICE, SRB_STATUS_NO_DEVICE}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& ch : name) {
            // GoogleTest accepts only letters, digits and underscores here, so "not ready" becomes
            // not_ready. Case names must still differ after this. The cast is needed because
            // isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST_F(Integrity, CompletionDelayedPastTheTimeOutStillCompletesOnce) {
    RandomClient client(host(), 0, kImageBlocks, 9);
    client.loadShadow(image_.path());
    storage().setHoldCompletions(true);
    request().prepareScatterGather(readWrite10Cdb(false, 64, 32), Direction::In, {16, 16});
    host().submit(request(), 1);
    // The ticks start only once the completion is known to be held back. Otherwise they could pass
    // before the request had reached that point.
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    for (int tick = 0; tick < 4; ++tick) {
        ios().tick();
    }
    EXPECT_EQ(ios().timeouts(), 1u);  // extended once, then given up by the supervisor
    EXPECT_EQ(request().completions(), 0);
    storage().setHoldCompletions(false);
    ASSERT_TRUE(request().waitCompleted(1, kWait));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(request().completions(), 1);
    EXPECT_EQ(request().iop()->IOP_ior.IOR_status, IORS_SUCCESS);
    std::vector<UCHAR> data(32 * kSectorSize);
    request().takeData(data);
    EXPECT_EQ(data, readImage(image_.path(), 64, 32));
    // The client's shadow from before the delay still holds, since the delayed request was a read.
    // These requests show that the driver goes on working after the late completion.
    const std::string fault = client.run(30);
    EXPECT_TRUE(fault.empty()) << fault;
}

// Uses no fixture because the refusal must be set before the driver is loaded and started, which
// the Integrity fixture has already done when a test body begins.
TEST(IntegrityWithoutLink, RefusedOpenRefusesEveryRequestOnce) {
    TempImage image;
    DiskHost host(image.path());
    host.system().storage().setRefuseOpen(true);
    ASSERT_TRUE(host.load());
    const auto run = host.startUp();
    EXPECT_EQ(run.initialize, 0);
    EXPECT_EQ(run.inquiries.at(0), 0xFFFF);
    EXPECT_EQ(run.bootComplete, 0xFFFF);
    // The supervisor found no device; a request sent anyway is refused.
    DCB* dcb = host.system().ios().createDcb(0, 0, true);
    ASSERT_EQ(host.system().ios().configDcb(dcb), 0);
    ScsiRequest request(host.system().ios(), host.system().heap());
    for (int i = 0; i < 3; ++i) {
        request.prepare(readWrite10Cdb(false, 0, 1), Direction::In, kSectorSize);
        request.resetCompletions();
        host.system().ios().sendCommand(dcb, request.iop());
        ASSERT_TRUE(request.waitCompleted(1, kWait));
        // Completion is awaited first and quiet second, so the count below would also show a
        // request completed twice.
        ASSERT_TRUE(host.system().waitQuiet(kWait));
        EXPECT_EQ(request.completions(), 1);
        EXPECT_EQ(request.srb()->SrbStatus, SRB_STATUS_INVALID_TARGET_ID);
    }
    // The refusals came from above the storage side: not one command reached it.
    EXPECT_TRUE(host.system().storage().commands().empty());
}

}  // namespace
}  // namespace qvdisk::testing
