// qvdisk: serves a disk image through QVDSKPD on the Windows 98 stand-in.
//
//   qvdisk [-d IMAGE] [-q] COMMAND
//     inquiry                  the device's identity
//     capacity                 its size
//     read LBA COUNT -o FILE   COUNT blocks from LBA into FILE
//     write LBA -i FILE        FILE (a regular file of whole blocks) to the
//                              disk from LBA; nothing is written unless all of
//                              it fits
//     verify                   reads the whole disk through the driver and
//                              compares it with the image
//     serve [OPTIONS]          the disk as an NBD export (ServeCommand.h)
//
// Without -d a sample image is made for the run in the temporary directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/qvdisk/BlockInput.h"
#include "host/qvdisk/DiskHost.h"
#include "host/qvdisk/ProgressBar.h"
#include "host/qvdisk/ServeCommand.h"

namespace {

constexpr std::uint32_t kSampleBlocks = 16384;  // 8 MiB
// 65536 / 512 = 128 sectors, the most that one request carries; read, write and verify all step by
// it.
constexpr std::uint32_t kChunkSectors = qvdisk::kMaxTransfer / qvdisk::kSectorSize;

constexpr char kUsage[] =
    "usage: qvdisk [-d IMAGE] [-q] inquiry | capacity | read LBA COUNT -o FILE |\n"
    "              write LBA -i FILE | verify |\n"
    "              serve [--unix PATH | --tcp ADDR:PORT] [--read-only]\n"
    "                    [--export-name NAME] [--listen-any]\n";

// What --help adds to the usage; the man page is made from it.
constexpr char kHelp[] =
    "\n"
    "qvdisk: serves a disk image through the disk port driver QVDSKPD on the\n"
    "Windows 98 stand-in.\n"
    "\n"
    "Options:\n"
    "  -d IMAGE              the disk image; without it a sample image is made for\n"
    "                        the run in the temporary directory\n"
    "  -q                    no progress bar\n"
    "  -h, --help            print this help and exit\n"
    "\n"
    "Commands:\n"
    "  inquiry               the device's identity\n"
    "  capacity              its size\n"
    "  read LBA COUNT -o FILE\n"
    "                        COUNT blocks from LBA into FILE\n"
    "  write LBA -i FILE     FILE (a regular file of whole blocks) to the disk from\n"
    "                        LBA; nothing is written unless all of it fits\n"
    "  verify                reads the whole disk through the driver and compares it\n"
    "                        with the image\n"
    "  serve                 the disk as an NBD export until SIGINT or SIGTERM\n"
    "\n"
    "Serve options:\n"
    "  --unix PATH           listen on a Unix socket\n"
    "  --tcp ADDR:PORT       listen on TCP (127.0.0.1:10809 by default)\n"
    "  --listen-any          allow an address that is not a loopback one\n"
    "  --read-only           refuse writes\n"
    "  --export-name NAME    the export's name (qvdisk)\n"
    "\n"
    "Exit codes: 0 success, 1 failure, 2 usage error.\n";

// Goes to standard error and gives the status for a usage error, so callers can return it
// directly.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int help() {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    // A failed flush, for example on a full disk, turns into exit status 1 instead of passing
    // unnoticed.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::optional<std::uint32_t> parseNumber(const std::string& text) {
    // Ten characters are enough for both 4294967295 and 0xFFFFFFFF, the largest values accepted.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: 0x10 is 16, 010 is octal 8 and 10 is ten.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Text with trailing characters such as "12k" stops early and is refused. The sign needs its
    // own test because strtoull accepts a minus and negates the value into the unsigned range.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Statuses without a wording of their own become "error"; printFailure adds the raw number, so
// they can still be told apart.
const char* iorStatusText(USHORT status) {
    switch (status) {
        case IORS_CANCELED:
            return "canceled";
        case IORS_MEDIA_ERROR:
            return "medium error";
        case IORS_INVALID_COMMAND:
            return "invalid command";
        case IORS_NO_DEVICE:
            return "no device";
        case IORS_NO_MEDIA:
            return "no medium";
        case IORS_UNCERTAIN_MEDIA:
            return "medium changed";
        case IORS_UNREC_ERROR:
            return "unrecoverable error";
        case IORS_HW_FAILURE:
            return "hardware failure";
        case IORS_UNFORMATTED_MEDIA:
            return "unformatted medium";
        case IORS_MEMORY_ERROR:
            return "out of memory";
        case IORS_WRITE_PROTECT:
            return "write-protected";
        case IORS_NOT_READY:
            return "not ready";
        default:
            return "error";
    }
}

void printFailure(const char* what, const qvdisk::Outcome& outcome) {
    // Without a completion there is no result to explain, so the status fields are left out.
    if (!outcome.completed) {
        std::fprintf(stderr, "qvdisk: %s: no completion\n", what);
        return;
    }
    std::fprintf(stderr, "qvdisk: %s failed: %s (IOR_status %#x SrbStatus %#x ScsiStatus %#x)\n",
                 what, iorStatusText(outcome.iorStatus), outcome.iorStatus, outcome.srbStatus,
                 outcome.scsiStatus);
}

// Refuses a range that does not lie wholly on the disk.
bool onDisk(qvdisk::DiskHost& host, std::uint32_t lba, std::uint64_t count) {
    // The 64-bit count widens the sum, so an LBA near 0xFFFFFFFF cannot wrap round to a small
    // value. On 16384 blocks, LBA 16380 with 4 blocks passes and with 5 is refused. An empty range
    // passes at any LBA, which also keeps count - 1 in the message from going below zero.
    if (count == 0 || lba + count <= host.disk().blockCount()) {
        return true;
    }
    std::fprintf(stderr, "qvdisk: blocks %u..%llu lie beyond the disk's %u\n", lba,
                 static_cast<unsigned long long>(lba + count - 1), host.disk().blockCount());
    return false;
}

// A temporary disk image that lives as long as this object: the constructor makes and fills it,
// the destructor removes it.
class SampleImage {
public:
    SampleImage() {
        const char* dir = std::getenv("TMPDIR");
        path_ =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qvdisk-sample-XXXXXX";
        // mkstemp overwrites the six X characters in place, so it needs a writable,
        // zero-terminated copy of the template.
        std::vector<char> name(path_.begin(), path_.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            throw std::runtime_error("cannot create a sample image: " +
                                     std::string(std::strerror(errno)));
        }
        // mkstemp was needed just to claim a unique name; the image is then written through the
        // path.
        close(fd);
        path_ = name.data();
        sim::ScsiDisk::makeSampleImage(path_, kSampleBlocks);
    }
    ~SampleImage() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int inquiry(qvdisk::DiskHost& host) {
    qvdisk::DeviceIdentity identity;
    const auto outcome = host.inquiry(identity);
    // The identity is printed only after success, as a failed command may not have filled it.
    if (!outcome.ok()) {
        printFailure("inquiry", outcome);
        return 1;
    }
    std::printf("vendor:   %s\nproduct:  %s\nrevision: %s\ntype:     %s\n", identity.vendor.c_str(),
                identity.product.c_str(), identity.revision.c_str(),
                identity.deviceType == 0 ? "direct-access (disk)" : "other");
    return 0;
}

int capacity(qvdisk::DiskHost& host) {
    std::uint32_t lastLba = 0;
    std::uint32_t blockSize = 0;
    const auto outcome = host.readCapacity(lastLba, blockSize);
    if (!outcome.ok()) {
        printFailure("capacity", outcome);
        return 1;
    }
    // The device reports its last block, not how many it has: 16383 means 16384 blocks. Widening
    // first keeps the largest LBA, 0xFFFFFFFF, from wrapping to 0 when one is added.
    const std::uint64_t blocks = std::uint64_t(lastLba) + 1;
    std::printf("blocks:     %llu\nblock size: %u\nbytes:      %llu\n",
                static_cast<unsigned long long>(blocks), blockSize,
                static_cast<unsigned long long>(blocks * blockSize));
    return 0;
}

// Copies blocks to a file one request at a time. The file is truncated before the first request,
// and a failure part-way leaves the chunks already written in it. The caller has checked the
// range.
int read(qvdisk::DiskHost& host, std::uint32_t lba, std::uint32_t count, const std::string& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "qvdisk: cannot write %s\n", file.c_str());
        return 1;
    }
    qvdisk::ProgressBar bar("read", std::uint64_t(count) * qvdisk::kSectorSize);
    std::vector<UCHAR> chunk(qvdisk::kMaxTransfer);
    for (std::uint32_t done = 0; done < count;) {
        // The last chunk takes what is left: 300 blocks go as 128, 128 and 44.
        const std::uint32_t sectors = std::min(kChunkSectors, count - done);
        std::span<UCHAR> data(chunk.data(), std::size_t(sectors) * qvdisk::kSectorSize);
        const auto outcome = host.read(lba + done, data, qvdisk::DiskHost::pagePieces(sectors));
        if (!outcome.ok()) {
            // The bar shares standard error with the message, so it is ended first.
            bar.finish();
            printFailure(("read at " + std::to_string(lba + done)).c_str(), outcome);
            return 1;
        }
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        done += sectors;
        bar.advance(data.size());
    }
    bar.finish();
    // The one check for the whole copy: a failed write leaves the stream in a failed state, which
    // persists until here, and the flush pushes out what is still buffered.
    if (!out.flush()) {
        std::fprintf(stderr, "qvdisk: cannot write %s\n", file.c_str());
        return 1;
    }
    std::printf("read %u blocks from %u into %s\n", count, lba, file.c_str());
    return 0;
}

// Sends the input to the disk chunk by chunk. The range check comes before the first request;
// should a request fail later, the chunks before it stay on the disk.
int write(qvdisk::DiskHost& host, std::uint32_t lba, qvdisk::BlockInput& in,
          const std::string& file) {
    if (!onDisk(host, lba, in.blocks())) {
        return 1;
    }
    // The narrowing loses nothing, because onDisk has just held the number of blocks to the disk's
    // own 32-bit block count.
    const auto count = static_cast<std::uint32_t>(in.blocks());
    qvdisk::ProgressBar bar("write", std::uint64_t(count) * qvdisk::kSectorSize);
    std::vector<UCHAR> chunk(qvdisk::kMaxTransfer);
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t sectors = std::min(kChunkSectors, count - done);
        std::span<UCHAR> data(chunk.data(), std::size_t(sectors) * qvdisk::kSectorSize);
        in.read(data);
        const auto outcome = host.write(lba + done, data, qvdisk::DiskHost::pagePieces(sectors));
        if (!outcome.ok()) {
            bar.finish();
            printFailure(("write at " + std::to_string(lba + done)).c_str(), outcome);
            return 1;
        }
        done += sectors;
        bar.advance(data.size());
    }
    bar.finish();
    std::printf("wrote %u blocks at %u from %s\n", count, lba, file.c_str());
    return 0;
}

// Reads each block twice, once through the driver and once straight from the image file, and
// compares the two. Mismatches are counted and the scan goes on, whereas a failed read stops it.
int verify(qvdisk::DiskHost& host, const std::string& image) {
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "qvdisk: cannot read %s\n", image.c_str());
        return 1;
    }
    const std::uint32_t blocks = host.disk().blockCount();
    qvdisk::ProgressBar bar("verify", std::uint64_t(blocks) * qvdisk::kSectorSize);
    std::vector<UCHAR> viaDriver(qvdisk::kMaxTransfer);
    std::vector<UCHAR> direct(qvdisk::kMaxTransfer);
    std::uint64_t mismatches = 0;
    int status = 0;
    for (std::uint32_t lba = 0; lba < blocks;) {
        const std::uint32_t sectors = std::min(kChunkSectors, blocks - lba);
        const std::size_t bytes = std::size_t(sectors) * qvdisk::kSectorSize;
        const auto outcome = host.read(lba, std::span<UCHAR>(viaDriver.data(), bytes),
                                       qvdisk::DiskHost::pagePieces(sectors));
        if (!outcome.ok()) {
            bar.finish();
            printFailure(("read at " + std::to_string(lba)).c_str(), outcome);
            status = 1;
            // Leaves the loop rather than the function, so that the descriptor is still closed
            // below.
            break;
        }
        // A short read counts as a failure too, as when the image ends early. The offset is
        // computed as off_t so that it does not wrap in 32 bits for blocks past 4 GiB.
        if (pread(fd, direct.data(), bytes, off_t(lba) * qvdisk::kSectorSize) !=
            static_cast<ssize_t>(bytes)) {
            bar.finish();
            std::fprintf(stderr, "qvdisk: cannot read %s at block %u\n", image.c_str(), lba);
            status = 1;
            break;
        }
        // Compared sector by sector so that the message can name the exact block and not just the
        // chunk.
        for (std::uint32_t s = 0; s < sectors; ++s) {
            if (std::memcmp(viaDriver.data() + s * qvdisk::kSectorSize,
                            direct.data() + s * qvdisk::kSectorSize, qvdisk::kSectorSize) != 0) {
                // Names the first ten differing blocks; later ones are still counted, so the
                // verdict stays right without flooding the terminal.
                if (mismatches++ < 10) {
                    std::fprintf(stderr, "qvdisk: block %u differs\n", lba + s);
                }
            }
        }
        lba += sectors;
        bar.advance(bytes);
    }
    bar.finish();
    close(fd);
    // No verdict after a read failure, since part of the disk was not compared.
    if (status == 0) {
        std::printf("verified %u blocks: %s\n", blocks,
                    mismatches == 0 ? "identical" : "DIFFERENT");
    }
    return status != 0 ? status : (mismatches == 0 ? 0 : 1);
}

// "no device" is kept apart from "failed" because an empty target is a normal answer to an
// inquiry.
const char* eventResult(USHORT result) {
    switch (result) {
        case AEP_SUCCESS:
            return "ok";
        case AEP_NO_INQ_DATA:
            return "no device";
        default:
            return "failed";
    }
}

}  // namespace

// Works in two stages: the whole command line is parsed before anything starts, so a usage error
// has no side effects; then the driver is loaded and brought up, and the one command runs against
// it.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> image;
    bool quiet = false;
    std::vector<std::string> rest;
    // -d and -q are picked out wherever they stand, even among the serve options, so the command's
    // parser does not see them. Help counts only before the command. A final -d without a value
    // lands in rest and ends as a usage error unless the command happens to accept it; of several
    // -d options the last wins.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-d" && i + 1 < args.size()) {
            image = args[++i];
        } else if (args[i] == "-q") {
            quiet = true;
        } else if ((args[i] == "-h" || args[i] == "--help") && rest.empty()) {
            return help();
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.empty()) {
        return usage();
    }
    const std::string& command = rest[0];
    std::string file;
    std::uint32_t lba = 0;
    std::uint32_t count = 0;
    std::optional<qvdisk::ServeOptions> serveOptions;
    if (command == "serve") {
        serveOptions = qvdisk::parseServeOptions({rest.begin() + 1, rest.end()});
        if (!serveOptions) {
            return usage();
        }
    } else if (command == "read") {
        // The size is tested before any word is indexed. With a wrong number of words both values
        // stay empty, and the condition below stops before it reaches rest[3].
        auto l = rest.size() == 5 ? parseNumber(rest[1]) : std::nullopt;
        auto c = rest.size() == 5 ? parseNumber(rest[2]) : std::nullopt;
        if (!l || !c || rest[3] != "-o") {
            return usage();
        }
        lba = *l;
        count = *c;
        file = rest[4];
    } else if (command == "write") {
        auto l = rest.size() == 4 ? parseNumber(rest[1]) : std::nullopt;
        if (!l || rest[2] != "-i") {
            return usage();
        }
        lba = *l;
        file = rest[3];
    } else if ((command != "inquiry" && command != "capacity" && command != "verify") ||
               rest.size() != 1) {
        return usage();
    }

    try {
        // The input is checked before anything is started.
        std::optional<qvdisk::BlockInput> input;
        if (command == "write") {
            input.emplace(file);
        }
        // Before any thread starts, so that every thread leaves them to the server.
        const int stopSignals = serveOptions ? qvdisk::takeStopSignals() : -1;
        // Declared before the host so that it is destroyed after it: the image file is removed
        // once the host no longer exists.
        std::optional<SampleImage> sample;
        if (!image) {
            sample.emplace();
            image = sample->path();
            if (!quiet) {
                std::printf("sample image: %s (%u blocks)\n", image->c_str(), kSampleBlocks);
            }
        }
        qvdisk::DiskHost host(*image);
        if (!host.load()) {
            std::fprintf(stderr, "qvdisk: QVDSKPD refused to load\n");
            return 1;
        }
        const auto run = host.startUp();
        host.startTimer(std::chrono::seconds(1));
        // Asks about target 1 as well; the answer only appears in the status line and does not
        // decide whether the run goes on.
        const auto noDevice =
            host.system().ios().deviceInquiry(host.system().ios().createDcb(1, 0, true));
        if (!quiet) {
            std::printf("QVDSKPD: initialise %s, target 0 %s, target 1 %s, DCB %s, boot %s\n",
                        eventResult(run.initialize),
                        eventResult(run.inquiries.empty() ? AEP_FAILURE : run.inquiries[0]),
                        eventResult(noDevice), eventResult(run.configPhysical),
                        eventResult(run.bootComplete));
        }
        // Commands need both the disk's DCB and a finished boot; the other start-up results are
        // just reported.
        if (host.dcb() == nullptr || run.bootComplete != AEP_SUCCESS) {
            std::fprintf(stderr, "qvdisk: no disk at target 0\n");
            return 1;
        }
        if (command == "inquiry") {
            return inquiry(host);
        }
        if (command == "capacity") {
            return capacity(host);
        }
        if (command == "read") {
            // Checked before read() opens the output, so a bad range does not truncate an existing
            // file.
            if (!onDisk(host, lba, count)) {
                return 1;
            }
            return read(host, lba, count, file);
        }
        if (command == "write") {
            // The input is present here, since it was opened above for this same command.
            return write(host, lba, *input, file);
        }
        if (serveOptions) {
            return qvdisk::serve(host, *serveOptions, stopSignals, quiet);
        }
        // Only verify is left, because the parsing above turned away unknown commands. The image
        // is the one given with -d or the sample made for this run.
        return verify(host, *image);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qvdisk: %s\n", error.what());
        return 1;
    }
}
