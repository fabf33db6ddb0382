// The transmission phase of one connection: reads requests, has them run by
// a few workers of its own (so several are in flight and replies may come in
// any order) and answers each with the request's cookie. READ, WRITE (FUA
// too), FLUSH and DISC are served; other commands or flags get EINVAL, a range
// off the export or not in whole blocks EINVAL, a write to a read-only export
// EPERM, a READ or WRITE over kMaxRequestLength EOVERFLOW (a write's data is
// read and dropped). A bad request magic ends the connection, as do DISC, end
// of stream and the server's stop; requests already taken are finished and
// answered first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "host/qvdisk/nbd/BlockBackend.h"
#include "host/qvdisk/nbd/Channel.h"
#include "host/qvdisk/nbd/DataBuffer.h"
#include "host/qvdisk/nbd/ReplyBudget.h"
#include "platform/threads/ThreadSafety.h"

namespace nbd {

enum class TransmissionEnd {
    Disconnect,  // the client said goodbye
    Closed,      // end of stream or the server stopped
    Refused,     // a request that could not be framed
};

class Transmission {
public:
    // workers 0: each request runs in the reading thread before the next is
    // read; otherwise up to that many, started as requests come (an idle
    // connection holds none). budget (not owned, may be null): the server's
    // memory for requests' data, shared with other connections.
    Transmission(Channel& channel, BlockBackend& backend, const Export& exported, unsigned workers,
                 ReplyBudget* budget = nullptr);
    ~Transmission();
    Transmission(const Transmission&) = delete;
    Transmission& operator=(const Transmission&) = delete;

    TransmissionEnd run();

private:
    struct Request {
        std::uint16_t flags = 0;
        std::uint16_t type = 0;
        std::uint64_t cookie = 0;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        DataBuffer payload;
    };
    void work();
    void execute(Request& request);
    std::uint32_t check(const Request& request) const;
    void answer(std::uint64_t cookie, std::uint32_t error, std::span<const std::uint8_t> data);
    // Reads and drops bytes of the stream; false when it ends first.
    bool skip(std::uint32_t bytes);
    // False (nothing taken) when the peer hangs up while it waits.
    bool waitForRoom(std::uint32_t bytes);
    void enqueue(Request request);
    void finish(std::uint32_t bytes);

    Channel& channel_;
    BlockBackend& backend_;
    const Export& export_;
    std::mutex sendMutex_;
    qvthreads::Mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Request> queue_ QV_GUARDED_BY(mutex_);
    std::size_t inFlight_ QV_GUARDED_BY(mutex_) = 0;         // queued or running
    std::uint64_t inFlightBytes_ QV_GUARDED_BY(mutex_) = 0;  // their data
    bool closing_ QV_GUARDED_BY(mutex_) = false;
    std::size_t idle_ QV_GUARDED_BY(mutex_) = 0;  // workers waiting for a request
    const unsigned maxWorkers_;
    ReplyBudget* budget_;
    std::vector<std::unique_ptr<Worker>> workers_;  // the reading thread's only
};

}  // namespace nbd
