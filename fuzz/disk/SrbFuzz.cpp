// Fuzzes the request routine with SRB requests built from arbitrary bytes:
// function, address, CDB and its length, flags, transfer lengths, request
// unit and scatter/gather counts. Addresses always point at real memory, as
// an upper layer's do; everything else is hostile. Every request must
// complete exactly once, no transfer may exceed the memory behind it, and
// the driver must still serve a plain read afterwards.
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/qvdisk/DiskHost.h"
#include "host/qvdisk/ScsiCommands.h"
#include "platform/win98/LinearAddress.h"

namespace {

using win98::toLinear;

constexpr std::uint32_t kBlocks = 256;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    template <class T>
    T take() {
        T value{};
        const std::size_t n = std::min(sizeof value, size_ - std::min(at_, size_));
        if (n != 0) {  // an empty input may come as a null pointer
            std::memcpy(&value, data_ + std::min(at_, size_), n);
        }
        at_ += sizeof value;
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct World {
    World() : image(makeImage()), host(image) {
        host.bringUp();
        request = std::make_unique<qvdisk::ScsiRequest>(host.system().ios(), host.system().heap());
        for (auto& piece : pieces) {
            piece = static_cast<UCHAR*>(host.system().heap().allocate(qvdisk::kMaxTransfer));
        }
    }
    ~World() { std::filesystem::remove(image); }
    static std::string makeImage() {
        const std::string path =
            (std::filesystem::temp_directory_path() / ("fuzz-disk-" + std::to_string(getpid())))
                .string();
        sim::ScsiDisk::makeSampleImage(path, kBlocks);
        return path;
    }

    std::string image;
    qvdisk::DiskHost host;
    std::unique_ptr<qvdisk::ScsiRequest> request;
    UCHAR* pieces[qvdisk::kMaxPieces + 1] = {};
};

World& world() {
    static World instance;
    return instance;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz_disk_srb: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    Input in(data, size);
    qvdisk::ScsiRequest& request = *w.request;
    request.prepare(qvdisk::testUnitReadyCdb(), qvdisk::Direction::None, 0);
    SCSI_REQUEST_BLOCK* srb = request.srb();
    IOR& ior = request.iop()->IOP_ior;

    const auto selector = in.take<std::uint8_t>();
    srb->Function = (selector & 0x80) ? in.take<UCHAR>() : SRB_FUNCTION_EXECUTE_SCSI;
    srb->TargetId = (selector & 0x40) ? in.take<UCHAR>() : 0;
    srb->Lun = (selector & 0x20) ? in.take<UCHAR>() : 0;
    srb->PathId = (selector & 0x10) ? in.take<UCHAR>() : 0;
    srb->CdbLength = in.take<UCHAR>();
    for (UCHAR& byte : srb->Cdb) {
        byte = in.take<UCHAR>();
    }
    srb->SrbFlags = in.take<UCHAR>() & (SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT);
    srb->DataTransferLength = in.take<std::uint16_t>() % (qvdisk::kMaxTransfer + 1);
    srb->SenseInfoBufferLength = in.take<UCHAR>() % (qvdisk::kSenseBytes + 1);
    ior.IOR_flags |= in.take<std::uint16_t>() & (IORF_SCATTER_GATHER | IORF_CHAR_COMMAND);
    ior.IOR_xfer_count = in.take<std::uint32_t>();
    ior.IOR_func = in.take<std::uint16_t>();
    if ((ior.IOR_flags & IORF_SCATTER_GATHER) != 0) {
        BlockDev_Scatter_Gather* list = request.list();
        for (std::size_t i = 0; i <= qvdisk::kMaxPieces; ++i) {
            // Each piece's memory holds 64 KiB, the most a valid list can ask of it.
            list[i].BD_SG_Count = in.take<std::uint16_t>() % 200;
            list[i].BD_SG_Buffer_Ptr = toLinear(w.pieces[i]);
        }
        list[qvdisk::kMaxPieces].BD_SG_Count = in.take<UCHAR>() & 1;  // maybe no end entry
        ior.IOR_buffer_ptr = toLinear(list);
    }
    w.host.system().storage().clearCommands();
    const auto outcome = w.host.run(request);
    if (!outcome.completed) {
        fail("a request never completed");
    }
    if (!w.host.system().waitQuiet(std::chrono::seconds(10)) || request.completions() != 1) {
        fail("a request completed more than once");
    }
    for (const auto& command : w.host.system().storage().commands()) {
        if (command.transferLength > qvdisk::kMaxTransfer) {
            fail("a transfer larger than any buffer reached the device");
        }
    }
    if (w.host.system().vmm().pageStats().outstanding != 0) {
        fail("a bounce buffer was not freed");
    }
    std::vector<UCHAR> block(qvdisk::kSectorSize);
    if (!w.host.read(0, block).ok()) {
        fail("the driver no longer reads");
    }
    return 0;
}
