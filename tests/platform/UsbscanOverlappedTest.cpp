// Overlapped I/O on the USB still-image stand-in, as Windows documents it:
// pending calls, their events and results, CancelIoEx, CancelIo and the
// close of a handle, against a device whose every byte the test sends.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbscan/SocketWire.h"
#include "platform/usbscan/usbscan.h"
#include "platform/win32/windows.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/sim/SocketCalls.h"
#include "tests/sim/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace wire = usbscan::wire;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A device on the socket bus that sends exactly what the test tells it to,
// on the first connection made to it.
class ScriptedDevice {
public:
    // Binds and listens before the accept thread starts, so a host may connect as soon as the
    // constructor returns: the connection waits in the backlog until accept4 takes it. Accepting
    // runs on its own thread because open() makes the connection from the test's thread.
    ScriptedDevice() {
        // The process id keeps test processes running side by side apart, and the counter
        // separates the devices of one process.
        name_ = "qvoverlap-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
        const std::string path = qvsim::test::useTestSocketDirectory() + "/" + name_;
        ::unlink(path.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and at most size minus one bytes are copied, so the path stays
        // terminated however long it is.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            throw std::runtime_error("cannot listen on " + path);
        }
        path_ = path;
        accepting_ = std::thread([this] {
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // The endpoint descriptors are the first message on the connection, ahead of anything
            // a test sends.
            const Bytes descriptors = wire::encodeDescriptors(qvsim::defaultEndpoints());
            send(wire::MessageType::Descriptors, descriptors);
        });
    }
    // Shutting the listener down wakes an accept4 that is still waiting, so it has to come before
    // the join. After open() the thread is an empty one and the join returns at once.
    ~ScriptedDevice() {
        ::shutdown(listener_, SHUT_RDWR);
        accepting_.join();
        ::close(connection_);
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    // The port name and the socket file share name_: a device called qvoverlap-123-1 is opened as
    // \\.\qvoverlap-123-1 and listens on a file of that name in the test socket directory.
    std::string portName() const { return "\\\\.\\" + name_; }
    // Opens a handle, overlapped or not, once the device accepted it.
    HANDLE open(DWORD flags) {
        HANDLE handle = CreateFileA(portName().c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_SYSTEM | flags, nullptr);
        // After this join connection_ is set and the descriptors are sent, so the test's thread
        // can use the connection without a lock.
        accepting_.join();
        // The destructor joins accepting_ unconditionally, and joining a thread twice throws, so
        // an empty thread takes the place of the finished one.
        accepting_ = std::thread([] {});
        return handle;
    }
    // A whole message in one send, so it reaches the host at once.
    void send(wire::MessageType type, const Bytes& payload, std::size_t cut = SIZE_MAX) {
        // The header announces the full payload size even when cut shortens what is sent, which
        // leaves the host waiting for the remainder. cut counts from the start of the header:
        // kHeaderSize + 4 sends the header and four payload bytes.
        Bytes message(wire::kHeaderSize);
        wire::encodeHeader({type, static_cast<std::uint32_t>(payload.size())}, message.data());
        message.insert(message.end(), payload.begin(), payload.end());
        message.resize(std::min(cut, message.size()));
        // ASSERT_TRUE returns from this helper only, which must therefore be void. The calling
        // test records the failure but runs on.
        ASSERT_TRUE(qvsim::test::sendAll(connection_, message.data(), message.size()));
    }
    // Sends bare payload bytes with no header, to finish a message that send() cut short. from is
    // an index into the payload, not into the message.
    void sendRest(const Bytes& payload, std::size_t from) {
        ASSERT_TRUE(
            qvsim::test::sendAll(connection_, payload.data() + from, payload.size() - from));
    }
    // True once the host has taken in every byte sent to it.
    bool allTaken() const {
        // SIOCOUTQ reports what the peer has not read yet and falls to zero once it has read
        // everything. Starting from -1 keeps an untouched value from passing for zero.
        int unread = -1;
        return ::ioctl(connection_, SIOCOUTQ, &unread) == 0 && unread == 0;
    }
    // Blocks until one message from the host is complete and returns its payload without the type.
    // An empty result means either that no header could be read or that the payload was empty.
    Bytes receiveMessage() {
        std::uint8_t header[wire::kHeaderSize];
        if (!qvsim::test::receiveAll(connection_, header, sizeof header)) {
            return {};
        }
        Bytes payload(wire::decodeHeader(header)->length);
        qvsim::test::receiveAll(connection_, payload.data(), payload.size());
        return payload;
    }

private:
    static inline int counter_ = 0;
    std::string name_;
    std::string path_;
    int listener_ = -1;
    int connection_ = -1;
    std::thread accepting_;
};

// Gives each test a new device with one overlapped handle to it, and two OVERLAPPED structures so
// that two operations can be in flight together. The handle is closed in TearDown, before device_
// is destroyed as a member.
class UsbscanOverlappedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qvsim::test::useTestSocketDirectory().empty());
        handle_ = device_.open(FILE_FLAG_OVERLAPPED);
        ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
        // Both events are manual-reset and start signalled. A test that finds one unsignalled
        // after starting a call therefore knows that the call itself reset it.
        first_.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        second_.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    }
    void TearDown() override {
        // The handle goes before the events, since closing it ends operations that would still
        // signal them. A test that closes the handle itself sets handle_ to INVALID_HANDLE_VALUE
        // to prevent a second close.
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
        CloseHandle(first_.hEvent);
        CloseHandle(second_.hEvent);
    }
    // With the default of zero this only polls. The events are manual-reset, so a successful wait
    // leaves them signalled and the check can be repeated.
    static bool signalled(const OVERLAPPED& overlapped, DWORD milliseconds = 0) {
        return WaitForSingleObject(overlapped.hEvent, milliseconds) == WAIT_OBJECT_0;
    }
    // GetOverlappedResult's BOOL, error and count.
    struct Outcome {
        BOOL ok;
        DWORD error;
        DWORD moved;
    };
    Outcome result(OVERLAPPED& overlapped, BOOL wait) {
        // An arbitrary start value shows whether the call stored a count: if it left moved alone,
        // 12345 would match neither zero nor a transfer size. The last error is cleared for the
        // same reason, so an old code cannot pass for a new one.
        DWORD moved = 12345;
        SetLastError(ERROR_SUCCESS);
        const BOOL ok = GetOverlappedResult(handle_, &overlapped, &moved, wait);
        return {ok, ok ? ERROR_SUCCESS : GetLastError(), moved};
    }
    // Passes no count pointer, because a pending read reports its count through the OVERLAPPED.
    // FALSE with ERROR_IO_PENDING means the read is under way, and buffer must then stay alive and
    // keep its size until the read ends.
    BOOL startRead(OVERLAPPED& overlapped, Bytes& buffer) {
        return ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                        &overlapped);
    }

    ScriptedDevice device_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    OVERLAPPED first_{};
    OVERLAPPED second_{};
};

TEST_F(UsbscanOverlappedTest, AReadPendsUntilTheDeviceSendsThenSignalsItsEvent) {
    Bytes buffer(64);
    ASSERT_FALSE(startRead(first_, buffer));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(signalled(first_)) << "the call resets the event when it begins";
    // Internal holds the status of the operation and InternalHigh the bytes moved. Both are read
    // again below, but only after the event has announced the end of the read.
    EXPECT_EQ(first_.Internal, STATUS_PENDING);
    const Outcome incomplete = result(first_, FALSE);
    EXPECT_FALSE(incomplete.ok);
    EXPECT_EQ(incomplete.error, ERROR_IO_INCOMPLETE);

    const Bytes sent = {1, 2, 3, 4, 5};
    device_.send(wire::MessageType::Bulk, sent);
    ASSERT_TRUE(signalled(first_, 5000));
    EXPECT_EQ(first_.Internal, 0u);
    EXPECT_EQ(first_.InternalHigh, sent.size());
    const Outcome done = result(first_, FALSE);
    EXPECT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.moved, sent.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), sent);
    EXPECT_FALSE(CancelIoEx(handle_, &first_)) << "nothing of it is left to cancel";
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

TEST_F(UsbscanOverlappedTest, BytesAlreadyReceivedCompleteTheCallAtOnce) {
    const Bytes sent = {10, 11, 12, 13, 14, 15};
    device_.send(wire::MessageType::Bulk, sent);
    Bytes half(3);
    // The message may or may not have reached the host by now, so the first read is allowed to
    // finish at once or to pend. Only the second read has a fixed outcome.
    if (!startRead(first_, half)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ASSERT_TRUE(result(first_, TRUE).ok);
    // The rest of the transfer came with the first half.
    Bytes rest(3);
    // The event was created signalled. Without this reset the check below would pass even if the
    // read never signalled it.
    ResetEvent(second_.hEvent);
    DWORD moved = 0;
    ASSERT_TRUE(ReadFile(handle_, rest.data(), 3, &moved, &second_)) << GetLastError();
    EXPECT_EQ(moved, 3u);
    EXPECT_TRUE(signalled(second_)) << "a call that completes at once signals too";
    EXPECT_EQ(second_.InternalHigh, 3u);
    EXPECT_EQ(rest, Bytes(sent.begin() + 3, sent.end()));
}

TEST_F(UsbscanOverlappedTest, CancelIoExEndsTheReadWithAbortedAndTheBytesItHad) {
    const Bytes payload = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    Bytes buffer(payload.size());
    ASSERT_FALSE(startRead(first_, buffer));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // The header promises ten bytes but only four follow, so the read has data and still cannot
    // finish.
    device_.send(wire::MessageType::Bulk, payload, wire::kHeaderSize + 4);
    // Cancelling before the host has taken the four bytes could yield a smaller count, so the test
    // waits until the socket is drained.
    ASSERT_TRUE(qvtest::waitUntil([&] { return device_.allTaken(); }, 5s));

    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(CancelIoEx(handle_, &first_)) << GetLastError();
    ASSERT_TRUE(signalled(first_, 5000));
    // The device stays silent here, so only the cancel can end the read. The one-second limit
    // shows that it does so promptly.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
    const Outcome aborted = result(first_, TRUE);
    EXPECT_FALSE(aborted.ok);
    EXPECT_EQ(aborted.error, ERROR_OPERATION_ABORTED);
    ASSERT_EQ(aborted.moved, 4u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4),
              Bytes(payload.begin(), payload.begin() + 4));

    // What the device sends after stays for the next read: nothing is lost.
    device_.sendRest(payload, 4);
    // The buffer has room for ten bytes, but the transfer has six left, 24 to 29. The read ends
    // with the transfer instead of waiting for the buffer to fill.
    Bytes rest(payload.size());
    if (!startRead(second_, rest)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    const Outcome next = result(second_, TRUE);
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + next.moved),
              Bytes(payload.begin() + 4, payload.end()));
}

TEST_F(UsbscanOverlappedTest, CancelIoCancelsTheCallingThreadsOperationsOnly) {
    // An event wait of this thread and a read of another, on one handle.
    Bytes event(8);
    // The device never sends an event in this test, so the wait stays pending until it is
    // cancelled.
    ASSERT_FALSE(DeviceIoControl(handle_, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, event.data(),
                                 static_cast<DWORD>(event.size()), nullptr, &first_));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Bytes buffer(16);
    // The thread has ended once join returns, yet its read must stay pending. CancelIo on the
    // test's thread has to tell the two operations apart by the thread that issued them.
    std::thread([&] {
        EXPECT_FALSE(startRead(second_, buffer));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }).join();

    ASSERT_TRUE(CancelIo(handle_));
    const Outcome wait = result(first_, TRUE);
    EXPECT_EQ(wait.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(wait.moved, 0u);
    std::this_thread::sleep_for(300ms);  // three cancel slices: the read must not notice
    EXPECT_EQ(result(second_, FALSE).error, ERROR_IO_INCOMPLETE);

    // CancelIoEx without an OVERLAPPED: every operation of the handle, any thread's.
    ASSERT_TRUE(CancelIoEx(handle_, nullptr));
    EXPECT_EQ(result(second_, TRUE).error, ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(CancelIoEx(handle_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

TEST_F(UsbscanOverlappedTest, ClosingTheHandleCancelsWhatIsInFlight) {
    Bytes buffer(16);
    ASSERT_FALSE(startRead(first_, buffer));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(CloseHandle(handle_));
    // TearDown must not close the handle again.
    handle_ = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(signalled(first_, 5000));
    DWORD moved = 99;
    // The handle passed here is already INVALID_HANDLE_VALUE, so the result has to come from the
    // OVERLAPPED alone. moved starts at 99 to show that zero was really stored.
    EXPECT_FALSE(GetOverlappedResult(handle_, &first_, &moved, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(moved, 0u);
}

TEST_F(UsbscanOverlappedTest, WritesAndControlRequestsCompleteThroughTheirOverlapped) {
    const Bytes frame = {0x02, 0xCE, 0x80, 0x8A, 0x84, 0x8D, 0x83, 0x03};
    const BOOL started =
        WriteFile(handle_, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &first_);
    // Finishing at once and pending are both valid for this write. The waiting result() call below
    // covers either case.
    if (!started) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    const Outcome written = result(first_, TRUE);
    EXPECT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.moved, frame.size());
    EXPECT_EQ(device_.receiveMessage(), frame);

    USBSCAN_PIPE_CONFIGURATION configuration{};
    ResetEvent(second_.hEvent);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(handle_, IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &configuration,
                                sizeof configuration, &returned, &second_));
    EXPECT_EQ(returned, sizeof configuration);
    EXPECT_TRUE(signalled(second_));
    EXPECT_EQ(configuration.NumberOfPipes, qvsim::defaultEndpoints().size());

    // Control codes a real still-image driver lacks are refused.
    const DWORD milliseconds = 100;
    // The refusal comes from the call itself, not from a pending operation, and it leaves a
    // failure status in the OVERLAPPED.
    EXPECT_FALSE(DeviceIoControl(handle_, 0x80002040, const_cast<DWORD*>(&milliseconds),
                                 sizeof milliseconds, nullptr, 0, &returned, &second_));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_NE(second_.Internal, 0u);
}

TEST_F(UsbscanOverlappedTest, AWriteTheDeviceTakesAtOnceCompletesInTheCall) {
    const Bytes frame = {0x02, 0xC5, 0x84, 0x80, 0x80, 0x80, 0x81, 0x82, 0x8A, 0x8B, 0x84, 0x03};
    // The event starts signalled, so it is reset here to make the later check prove that the write
    // signalled it.
    ResetEvent(first_.hEvent);
    DWORD written = 99;
    ASSERT_TRUE(
        WriteFile(handle_, frame.data(), static_cast<DWORD>(frame.size()), &written, &first_))
        << GetLastError();
    EXPECT_EQ(written, frame.size());
    EXPECT_TRUE(signalled(first_));
    EXPECT_EQ(first_.Internal, 0u);
    EXPECT_EQ(first_.InternalHigh, frame.size());
    const Outcome done = result(first_, FALSE);
    EXPECT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.moved, frame.size());
    EXPECT_EQ(device_.receiveMessage(), frame);
}

TEST_F(UsbscanOverlappedTest, AWriteTheDeviceHasNoRoomForPendsAndKeepsItsPlace) {
    // The device reads nothing: writes go at once until the socket is full,
    // then one pends with nothing of it sent. Each is small enough for the
    // socket to take whole or not at all.
    constexpr std::size_t kPiece = 1024;
    std::vector<Bytes> sent;
    BOOL started = TRUE;
    // The bound stops the loop after 16 MiB of payload (16384 pieces of 1024 bytes) should the
    // socket never fill.
    while (started && sent.size() < 16384) {
        // The first two bytes encode the index, so no two pieces are equal and a lost or swapped
        // one is noticed. Piece 300 begins 44, 1, since 300 is 1 * 256 + 44.
        Bytes piece(kPiece, static_cast<std::uint8_t>(sent.size()));
        piece[1] = static_cast<std::uint8_t>(sent.size() >> 8);
        sent.push_back(std::move(piece));
        // The data is written from the vector's stored element, not from a local, because the last
        // write is still pending after the loop and needs its buffer. first_ can be reused, since
        // the loop goes on only after a write that has completed.
        started = WriteFile(handle_, sent.back().data(), kPiece, nullptr, &first_);
        if (started) {
            ASSERT_EQ(first_.InternalHigh, kPiece);
        }
    }
    ASSERT_FALSE(started) << "the socket never filled";
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Read as the worker that ends the write stores it.
    EXPECT_EQ(std::atomic_ref<ULONG_PTR>(first_.Internal).load(), STATUS_PENDING);
    EXPECT_FALSE(signalled(first_)) << "a pending call leaves its event reset";
    EXPECT_EQ(result(first_, FALSE).error, ERROR_IO_INCOMPLETE);

    // Once the device reads, the pending write goes out after the others,
    // whole, and completes.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(device_.receiveMessage(), sent[i]) << "message " << i;
    }
    ASSERT_TRUE(signalled(first_, 5000));
    const Outcome done = result(first_, TRUE);
    EXPECT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.moved, kPiece);
}

TEST_F(UsbscanOverlappedTest, AnOverlappedWhoseEventIsNoEventFailsTheCallBeforeItBegins) {
    // Another kind of object, and a handle closed already.
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    // The device handle is open but is no event, while closed names no object any more. Both must
    // be refused with the same error.
    for (HANDLE notAnEvent : {handle_, closed}) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = notAnEvent;
        const Bytes frame = {0x02, 0xCE, 0x80, 0x8A, 0x84, 0x8D, 0x83, 0x03};
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(WriteFile(handle_, frame.data(), static_cast<DWORD>(frame.size()), nullptr,
                               &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Nothing went to the device: the next message it receives is this one.
    const Bytes ack = {0x06};
    // Had one of the refused frames been sent, receiveMessage() would return that frame before the
    // single byte.
    ASSERT_TRUE(WriteFile(handle_, ack.data(), 1, nullptr, &first_)) << GetLastError();
    EXPECT_EQ(device_.receiveMessage(), ack);
}

// Threads of this process now.
std::size_t threadCount() {
    std::size_t count = 0;
    // Linux lists each thread of the process as one entry in /proc/self/task.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST_F(UsbscanOverlappedTest, PendingCallsOneAfterAnotherShareOneWorkerThread) {
    // The caller's next read, begun as soon as the last one completes, goes
    // to the worker that carried the last one, not to a new thread.
    Bytes buffer(8);
    const std::size_t before = threadCount();
    for (int i = 0; i < 100; ++i) {
        // The device sends only after the read has started, so each round must pend and needs a
        // worker.
        ASSERT_FALSE(startRead(first_, buffer));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        device_.send(wire::MessageType::Bulk, {static_cast<std::uint8_t>(i)});
        const Outcome done = result(first_, TRUE);
        ASSERT_TRUE(done.ok) << done.error;
        ASSERT_EQ(buffer[0], i);
    }
    // Allows two threads beyond the starting count, far fewer than one for each of the 100 reads.
    EXPECT_LE(threadCount(), before + 2);
}

// Works without the fixture, which opens its handle overlapped; here the handle is opened with no
// such flag.
TEST(UsbscanOverlapped, AnOverlappedOnASynchronousHandleMakesTheCallSynchronous) {
    ASSERT_FALSE(qvsim::test::useTestSocketDirectory().empty());
    ScriptedDevice device;
    HANDLE handle = device.open(0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    OVERLAPPED overlapped{};
    // This event starts unsignalled, so finding it signalled at the end shows that the synchronous
    // read set it.
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // ReadFile blocks the test's thread until data arrives, so the bytes must come from another
    // one.
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);  // the read is under way: it must wait for this
        device.send(wire::MessageType::Bulk, {7, 8, 9});
    });
    Bytes buffer(8);
    DWORD moved = 0;
    EXPECT_TRUE(ReadFile(handle, buffer.data(), 8, &moved, &overlapped)) << GetLastError();
    sender.join();
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(overlapped.Internal, 0u);
    EXPECT_EQ(overlapped.InternalHigh, 3u);
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0);
    CloseHandle(overlapped.hEvent);
    CloseHandle(handle);
}

}  // namespace
