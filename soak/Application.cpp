/*
 * Runs one worker of the soak: it opens a driver session, reads the expected bytes of each picture
 * into memory, then fetches all pictures in every round and compares them. Progress goes to
 * standard output as worker lines, which the conductor uses to count results and to choose the
 * moment of a kill. A TransferWatch observes each transfer and reports from inside it, so its
 * lines come before the picture's result line. Setup failures end the run early, while a failed or
 * differing picture only changes the exit status.
 */
#include "soak/Application.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "front/DriverClass.h"
#include "host/wiahost/WiaSession.h"
#include "host/wiahost/WiaTransfer.h"
#include "soak/ResidentMemory.h"
#include "soak/WorkerLines.h"

namespace soak {

namespace {

// One write per line: a kill can cut the stream only between lines.
void say(const WorkerLine& line) {
    const std::string text = formatLine(line) + "\n";
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    (void)written;  // nobody left to tell when the conductor is gone
}

void say(LineKind kind, long number = 0, std::uint32_t result = 0) {
    WorkerLine line;
    line.kind = kind;
    line.number = number;
    line.result = result;
    say(line);
}

bool readWhole(const std::string& path, std::vector<BYTE>& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly and leave its state alone, so this tells
    // whether the file could be opened. An empty file counts as read.
    return in.good() || in.eof();
}

// "IMG00012" -> 12; 0 for any other name.
long pictureNumber(const std::u16string& name) {
    // "IMG00000" also gives 0, so callers can treat 0 as no picture.
    if (name.size() != 8 || name.compare(0, 3, u"IMG") != 0) {
        return 0;
    }
    long number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') {
            return 0;
        }
        number = number * 10 + (name[i] - u'0');
    }
    return number;
}

// Tells the conductor when the camera lock is held for a picture and when
// it is released: the driver reports progress from the camera while it
// holds the lock, and hands data to the application only after. How long
// the picture waited for the camera and held it goes with the release.
class TransferWatch final : public wiahost::TransferObserver {
public:
    // Must be called before each transfer: one watch serves them all, and the flags left from the
    // last picture would suppress the lines of the next. The wait is measured from here.
    void begin(long number) {
        number_ = number;
        fromDevice_ = false;
        toClient_ = false;
        asked_ = Clock::now();
    }

    HRESULT onMessage(const wiahost::TransferMessage& message, const BYTE* /*data*/) override {
        // Progress repeats during a transfer; only the first report from the device marks the
        // start of the hold.
        if (message.reason == IT_MSG_STATUS &&
            (message.status & IT_STATUS_TRANSFER_FROM_DEVICE) != 0 && !fromDevice_ && !toClient_) {
            fromDevice_ = true;
            coming_ = Clock::now();
            say(LineKind::Fetching, number_);
        }
        if (message.reason == IT_MSG_DATA && !toClient_) {
            toClient_ = true;
            say(LineKind::Fetched, number_);
            // Without a report from the device, coming_ would still hold an earlier picture's
            // time. With begin at 0 ms, the first report at 40 ms and the first data at 130 ms,
            // the line says 40 waited and 90 held.
            if (fromDevice_) {
                WorkerLine line;
                line.kind = LineKind::Waited;
                line.number = number_;
                line.value = milliseconds(coming_ - asked_);
                line.held = milliseconds(Clock::now() - coming_);
                say(line);
            }
        }
        return S_OK;
    }

private:
    using Clock = std::chrono::steady_clock;
    static long milliseconds(Clock::duration d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }

    long number_ = 0;
    bool fromDevice_ = false;
    bool toClient_ = false;
    Clock::time_point asked_{};
    Clock::time_point coming_{};
};

// The expected bytes are loaded once, so the rounds compare against memory and do no file reading
// between transfers.
struct PictureItem {
    BYTE* context;
    long number;
    std::vector<BYTE> expected;
};

void setupFailed(const char* what, HRESULT hr) {
    WorkerLine line;
    line.kind = LineKind::SetupFailed;
    line.what = what;
    line.result = static_cast<std::uint32_t>(hr);
    say(line);
}

}  // namespace

int runApplication(const ApplicationOptions& options) {
    wiahost::WiaSession session;
    HRESULT hr = session.open(options.modulePath, CLSID_QvWiaZph);
    if (hr != S_OK) {
        setupFailed("load", hr);
        return 1;
    }
    const std::u16string port(options.portName.begin(), options.portName.end());
    hr = session.initialize(port);
    if (hr != S_OK) {
        // A refusal has its own line and exit status because the conductor counts it apart from
        // failed sessions.
        say(LineKind::Refused, 0, static_cast<std::uint32_t>(hr));
        session.close();
        return 3;
    }
    // The service waits for camera events while applications work.
    hr = session.startNotifications();
    // Both steps share one hr, so a failure of either is reported as "tree".
    if (hr == S_OK) {
        hr = session.initializeWia(u"soak", u"0000\\Root");
    }
    if (hr != S_OK) {
        setupFailed("tree", hr);
        session.close();
        return 1;
    }
    std::vector<PictureItem> pictures;
    for (const wiahost::Item& item : session.items()) {
        // Folders, the root among them, carry no picture to fetch.
        if ((item.flags & WiaItemTypeImage) == 0) {
            continue;
        }
        PictureItem picture{item.context, pictureNumber(item.name), {}};
        char file[32];
        // The same five-digit pattern the conductor writes its files with: number 12 gives
        // "/IMG00012.jpg".
        std::snprintf(file, sizeof file, "/IMG%05ld.jpg", picture.number);
        hr = session.initItemProperties(item.context);
        if (hr != S_OK || picture.number == 0 ||
            !readWhole(options.pictureDir + file, picture.expected)) {
            // A bad name or an unreadable file leaves hr at S_OK, so E_FAIL stands in to keep the
            // line from reporting success.
            setupFailed("item", hr == S_OK ? E_FAIL : hr);
            session.close();
            return 1;
        }
        pictures.push_back(std::move(picture));
    }
    // The conductor considers a worker for a kill only after this line.
    say(LineKind::Ready, static_cast<long>(pictures.size()));

    bool allIdentical = true;
    TransferWatch watch;
    wiahost::AcquireOptions acquireOptions;
    acquireOptions.format = WiaImgFmt_JPEG;
    acquireOptions.tymed = TYMED_CALLBACK;
    acquireOptions.observer = &watch;
    for (int round = 1; round <= options.rounds; ++round) {
        for (const PictureItem& picture : pictures) {
            watch.begin(picture.number);
            wiahost::AcquiredPicture acquired;
            hr = wiahost::acquire(session, picture.context, acquireOptions, acquired);
            // The run goes on after a failure, so each picture still gets one result line per
            // round.
            if (hr != S_OK) {
                say(LineKind::Failed, picture.number, static_cast<std::uint32_t>(hr));
                allIdentical = false;
            } else if (acquired.file != picture.expected) {
                say(LineKind::Differs, picture.number);
                allIdentical = false;
            } else {
                say(LineKind::Identical, picture.number);
            }
        }
        // The conductor expects exactly one of these per round and counts the session as failed
        // otherwise.
        WorkerLine line;
        line.kind = LineKind::Round;
        line.number = round;
        line.value = residentKiB();
        say(line);
    }
    session.stopNotifications();
    session.close();
    // Said only after the session has closed, so a worker that hangs or dies in closing is not
    // taken for done.
    say(LineKind::Done);
    return allIdentical ? 0 : 1;
}

}  // namespace soak
