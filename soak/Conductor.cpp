#include "soak/Conductor.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/win32/NamedObjectSpace.h"
#include "sim/camera/CameraSimulator.h"
#include "soak/SharedMemoryObjects.h"
#include "soak/WorkerLines.h"
#include "soak/WorkerProcess.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

// How long after a kill some process must have started an exchange before
// the wait gives up (the figure then fails).
constexpr auto kHandoverBound = std::chrono::seconds(10);
// Kills that come too late for the picture are tried again, up to this many
// times the kills asked for.
constexpr int kAttemptsPerKill = 4;
constexpr std::size_t kSamples = 8;
// Pictures whose transfer lasts long enough for a kill to land inside it
// (about 50 ms at full speed).
constexpr std::size_t kLongTransfer = 64 * 1024;

// The camera's pictures as files, in a directory removed with the object.
class PictureDirectory {
public:
    explicit PictureDirectory(const std::vector<qvsim::Picture>& pictures) {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary != nullptr ? temporary : "/tmp") + "/qvsoak-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory for the pictures");
        }
        path_ = pattern;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG%05zu.jpg", i + 1);
            std::ofstream file(path_ + name, std::ios::binary);
            file.write(reinterpret_cast<const char*>(pictures[i].jpeg.data()),
                       static_cast<std::streamsize>(pictures[i].jpeg.size()));
            if (!file) {
                throw std::runtime_error("cannot write " + path_ + name);
            }
        }
    }
    ~PictureDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PictureDirectory(const PictureDirectory&) = delete;
    PictureDirectory& operator=(const PictureDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Request frames the camera has taken in so far, from every process.
std::uint64_t exchanges(const qvsim::CameraSimulator& camera) {
    std::uint64_t total = 0;
    for (const auto& [code, count] : camera.commandCounts()) {
        total += count;
    }
    return total;
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Worker {
    std::unique_ptr<WorkerProcess> process;
    long pid = 0;
    bool ready = false;
    bool done = false;
    bool killed = false;
    bool refused = false;
    bool holding = false;  // the camera is giving it a picture now
    long holdingNumber = 0;
    long transfers = 0;     // pictures it began to receive
    bool confused = false;  // said something that is not a line of ours
    int status = -1;
    std::vector<long> roundKiB;
};

class Conductor {
public:
    Conductor(const SoakOptions& options, std::FILE* out)
        : options_(options), out_(out), random_(options.seed) {}

    Figures run();

private:
    void start();
    void handle(Worker& worker, const std::string& text);
    void readFrom(Worker& worker);
    void finish(Worker& worker);
    void chaos();
    void killHolder(Worker& victim);
    bool allEnded() const;

    const SoakOptions& options_;
    std::FILE* out_;
    std::mt19937 random_;
    std::string space_;
    std::unique_ptr<SharedMemoryObjects> objects_;
    std::unique_ptr<qvsim::CameraSimulator> camera_;
    std::unique_ptr<PictureDirectory> pictures_;
    std::vector<std::size_t> pictureSizes_;  // by picture number - 1
    std::vector<std::unique_ptr<Worker>> workers_;
    bool armed_ = false;  // a kill is due
    int skip_ = 0;        // sightings of a holder to let pass first
    std::pair<Worker*, long> lastSighting_{nullptr, 0};
    long killInterval_ = 1;
    int attempts_ = 0;
    Clock::time_point lastNews_ = Clock::now();
    Figures figures_;
};

Figures Conductor::run() {
    const auto began = Clock::now();
    // A namespace of the run's own unless the caller chose one.
    const char* chosen = std::getenv(win32::kObjectNamespaceVariable);
    space_ = chosen != nullptr && *chosen != 0 ? chosen : "soak-" + std::to_string(::getpid());
    ::setenv(win32::kObjectNamespaceVariable, space_.c_str(), 1);
    objects_ = std::make_unique<SharedMemoryObjects>(space_, options_.separateNamespaces);

    qvsim::SimulatorOptions cameraOptions;
    cameraOptions.pictures = qvsim::makeSamplePictures(options_.pictures);
    // Sample pictures may repeat; a number after the end of the JPEG data
    // makes each one unique, so a picture mixed up with another shows.
    for (std::size_t i = 0; i < cameraOptions.pictures.size(); ++i) {
        auto& jpeg = cameraOptions.pictures[i].jpeg;
        for (int shift = 0; shift < 32; shift += 8) {
            jpeg.push_back(static_cast<std::uint8_t>((i + 1) >> shift));
        }
    }
    cameraOptions.paceFullSpeed = true;
    camera_ = std::make_unique<qvsim::CameraSimulator>(std::move(cameraOptions));
    pictures_ = std::make_unique<PictureDirectory>(camera_->pictures());
    for (const qvsim::Picture& picture : camera_->pictures()) {
        pictureSizes_.push_back(picture.jpeg.size());
    }

    figures_.killsRequested = options_.kills;
    // Kills spread over the run's first part, while several processes fetch.
    killInterval_ = std::max<long>(1, static_cast<long>(options_.processes) * options_.pictures *
                                          options_.rounds / (options_.kills + 2));
    std::fprintf(out_,
                 "soak: %d processes x %d pictures x %d rounds, %d kills, seed %u, "
                 "camera %s, namespace %s\n",
                 options_.processes, options_.pictures, options_.rounds, options_.kills,
                 options_.seed, camera_->portName().c_str(), space_.c_str());
    std::fflush(out_);

    for (int i = 0; i < options_.processes; ++i) {
        start();
    }
    auto lastLook = Clock::time_point{};
    while (!allEnded()) {
        std::vector<pollfd> descriptors;
        std::vector<Worker*> owners;
        for (auto& worker : workers_) {
            if (worker->process->output() >= 0) {
                descriptors.push_back({worker->process->output(), POLLIN, 0});
                owners.push_back(worker.get());
            }
        }
        ::poll(descriptors.data(), descriptors.size(), 50);
        for (std::size_t i = 0; i < descriptors.size(); ++i) {
            if (descriptors[i].revents != 0) {
                readFrom(*owners[i]);
            }
        }
        chaos();
        if (Clock::now() - lastLook > std::chrono::milliseconds(500)) {
            lastLook = Clock::now();
            figures_.objectsSeen = std::max(figures_.objectsSeen, objects_->list().size());
        }
        if (Clock::now() - lastNews_ > std::chrono::seconds(options_.stallSeconds)) {
            figures_.stalled = true;
            std::fprintf(out_, "soak: no process said anything for %d s; ending the run\n",
                         options_.stallSeconds);
            for (auto& worker : workers_) {
                if (!worker->process->reaped()) {
                    worker->process->kill(SIGKILL);
                    worker->process->reap();
                }
            }
            break;
        }
    }

    for (auto& worker : workers_) {
        if (worker->killed) {
            continue;
        }
        if (worker->refused) {
            ++figures_.refusals;
            continue;
        }
        SurvivorMemory memory{worker->pid, worker->roundKiB};
        figures_.survivors.push_back(memory);
        figures_.picturesExpected += static_cast<long>(options_.pictures) * options_.rounds;
        if (!worker->done || worker->status != 0 || worker->confused ||
            worker->roundKiB.size() != static_cast<std::size_t>(options_.rounds)) {
            ++figures_.sessionsFailed;
        }
    }
    figures_.processes = static_cast<int>(workers_.size());
    figures_.applicationsAtOnce = options_.processes;
    // The camera judges a connection's last exchange when it sees it close.
    const auto closing = Clock::now();
    while (camera_->connectionCount() != 0 && Clock::now() - closing < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    figures_.interleavings = 0;
    for (const std::string& line : camera_->violationLog()) {
        // The camera's words for a frame that arrives during another
        // connection's exchange.
        const bool interleaving = line.find("exchange is open") != std::string::npos;
        figures_.interleavings += interleaving ? 1 : 0;
        if (figures_.violationSamples.size() < kSamples) {
            figures_.violationSamples.push_back(line);
        }
    }
    figures_.otherViolations = camera_->violations() - figures_.interleavings;
    camera_.reset();

    figures_.objectsLeft = objects_->list();
    objects_->removeAll();  // the machine stays clean whatever the figure says
    figures_.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return figures_;
}

void Conductor::start() {
    const std::string rounds = std::to_string(options_.rounds);
    std::vector<std::string> environment;
    if (options_.separateNamespaces) {
        environment.push_back(std::string(win32::kObjectNamespaceVariable) + "=" + space_ + "-" +
                              std::to_string(workers_.size()));
    }
#if defined(QV_ADDRESS_SANITIZER)
    // The address checker keeps freed blocks in quarantine on purpose, which
    // reads as growth; leaks are its leak checker's to find at exit.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                          ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
#if defined(QV_THREAD_SANITIZER)
    // The race checker remembers each thread's recent memory accesses, a
    // history that fills (and reads as growth) the more a process does: the
    // smallest keeps it within the figure's bound.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    environment.push_back(std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "") +
                          ":history_size=0");
#endif
    auto worker = std::make_unique<Worker>();
    worker->process = std::make_unique<WorkerProcess>(
        options_.program,
        std::vector<std::string>{"application", "--module", options_.modulePath, "--port",
                                 camera_->portName(), "--expect", pictures_->path(), "--rounds",
                                 rounds},
        environment);
    worker->pid = worker->process->pid();
    workers_.push_back(std::move(worker));
}

void Conductor::readFrom(Worker& worker) {
    std::vector<std::string> lines;
    const bool open = worker.process->readLines(lines);
    for (const std::string& line : lines) {
        handle(worker, line);
    }
    if (!open) {
        finish(worker);
    }
}

void Conductor::handle(Worker& worker, const std::string& text) {
    lastNews_ = Clock::now();
    const auto line = parseLine(text);
    if (!line) {
        worker.confused = true;
        if (figures_.failureSamples.size() < kSamples) {
            figures_.failureSamples.push_back("pid " + std::to_string(worker.pid) +
                                              " said: " + text);
        }
        return;
    }
    switch (line->kind) {
        case LineKind::Ready:
            worker.ready = true;
            break;
        case LineKind::Fetching:
            worker.holding = true;
            worker.holdingNumber = line->number;
            ++worker.transfers;
            break;
        case LineKind::Fetched:
            worker.holding = false;
            break;
        case LineKind::Waited:
            figures_.waitMs.push_back(static_cast<double>(line->value));
            figures_.longestHoldMs =
                std::max(figures_.longestHoldMs, static_cast<double>(line->held));
            break;
        case LineKind::Identical:
        case LineKind::Differs:
        case LineKind::Failed:
            worker.holding = false;
            ++figures_.picturesFetched;
            if (line->kind == LineKind::Identical) {
                ++figures_.picturesIdentical;
            } else if (figures_.failureSamples.size() < kSamples) {
                figures_.failureSamples.push_back("pid " + std::to_string(worker.pid) + ": " +
                                                  text);
            }
            break;
        case LineKind::Round:
            worker.roundKiB.push_back(line->value);
            break;
        case LineKind::Refused:
            worker.refused = true;
            [[fallthrough]];
        case LineKind::SetupFailed:
            if (figures_.failureSamples.size() < kSamples) {
                figures_.failureSamples.push_back("pid " + std::to_string(worker.pid) + ": " +
                                                  text);
            }
            break;
        case LineKind::Done:
            worker.done = true;
            break;
    }
}

void Conductor::finish(Worker& worker) {
    if (!worker.process->reaped()) {
        worker.status = worker.process->reap();
    }
    worker.holding = false;
}

bool Conductor::allEnded() const {
    return std::all_of(workers_.begin(), workers_.end(),
                       [](const auto& worker) { return worker->process->reaped(); });
}

// Every so many pictures a kill is due: it strikes a process seen holding
// the camera for a long picture, after skipping a random number of such
// sightings, while another process is there to take the camera over.
void Conductor::chaos() {
    if (figures_.kills >= options_.kills || attempts_ >= kAttemptsPerKill * options_.kills) {
        return;
    }
    std::vector<Worker*> fetching;
    for (auto& worker : workers_) {
        if (worker->ready && !worker->done && !worker->process->reaped() &&
            worker->roundKiB.size() < static_cast<std::size_t>(options_.rounds)) {
            fetching.push_back(worker.get());
        }
    }
    if (fetching.size() < 2) {
        return;
    }
    const long attempt = figures_.kills + figures_.killsMissed + 1;
    if (!armed_ && figures_.picturesFetched >= attempt * killInterval_) {
        armed_ = true;
        skip_ =
            std::uniform_int_distribution<int>(0, static_cast<int>(fetching.size()) - 1)(random_);
    }
    if (!armed_) {
        return;
    }
    for (Worker* worker : fetching) {
        const long number = worker->holdingNumber;
        if (!worker->holding || number < 1 || number > static_cast<long>(pictureSizes_.size()) ||
            pictureSizes_[number - 1] < kLongTransfer) {
            continue;
        }
        if (lastSighting_ == std::make_pair(worker, worker->transfers)) {
            return;  // the same transfer, seen again
        }
        lastSighting_ = {worker, worker->transfers};
        if (skip_ > 0) {
            --skip_;
            return;
        }
        armed_ = false;
        killHolder(*worker);
        return;
    }
}

void Conductor::killHolder(Worker& victim) {
    ++attempts_;
    const std::uint64_t before = exchanges(*camera_);
    const auto killedAt = Clock::now();
    victim.process->kill(SIGKILL);
    // The victim held the camera lock, so nobody else could start an
    // exchange until it died: the first one the camera takes in after the
    // kill is the next process's.
    auto nextExchange = Clock::time_point{};
    while (Clock::now() - killedAt < kHandoverBound) {
        if (exchanges(*camera_) != before) {
            nextExchange = Clock::now();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    victim.killed = true;
    victim.status = victim.process->reap();
    // What it said before it died tells whether it still held the camera.
    std::vector<std::string> last;
    victim.process->readLines(last);
    bool released = false;
    for (const std::string& text : last) {
        handle(victim, text);
        const auto line = parseLine(text);
        released = released || (line && line->kind != LineKind::Fetching);
    }
    const int number = figures_.kills + figures_.killsMissed + 1;
    if (released) {
        ++figures_.killsMissed;
        std::fprintf(out_, "kill %d: pid %d had already received its picture; not counted\n",
                     number, static_cast<int>(victim.pid));
    } else if (nextExchange == Clock::time_point{}) {
        ++figures_.kills;
        ++figures_.handoverTimeouts;
        std::fprintf(out_, "kill %d: pid %d held the camera; no exchange followed within %lld s\n",
                     number, static_cast<int>(victim.pid),
                     static_cast<long long>(kHandoverBound.count()));
    } else {
        ++figures_.kills;
        const double ms = millisecondsBetween(killedAt, nextExchange);
        figures_.handoverMs.push_back(ms);
        std::fprintf(out_, "kill %d: pid %d held the camera; next exchange %.2f ms later\n", number,
                     static_cast<int>(victim.pid), ms);
    }
    std::fflush(out_);
    start();
}

}  // namespace

Figures runSoak(const SoakOptions& options, std::FILE* out) {
    SoakOptions chosen = options;
    if (chosen.seed == 0) {
        chosen.seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
    }
    Conductor conductor(chosen, out);
    return conductor.run();
}

}  // namespace soak
