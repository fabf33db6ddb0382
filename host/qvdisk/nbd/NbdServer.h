// An NBD server of one export on a listening socket: a Unix socket, or TCP on
// a numeric or named address (only a loopback one unless any address is
// allowed). Each client gets a thread of its own for the handshake and the
// reading of requests, and a few workers for running them. stop() (from any
// thread) ends accepting; every connection then finishes the requests it has
// taken, answers them and closes, and serve() returns.
//
// Hostile or broken clients cannot keep others out: a handshake must be done
// within kHandshakeLimit; a connection past it costs one waiting thread until
// it sends requests; the data of requests taken on every connection together
// stays within a ReplyBudget, and when someone waits for it, a client whose
// reply has taken nothing for kStallUnderPressure loses its connection (one
// that takes no reply for 30 s loses it anyway).
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/qvdisk/nbd/BlockBackend.h"
#include "host/qvdisk/nbd/ReplyBudget.h"
#include "platform/threads/ThreadSafety.h"

namespace nbd {

struct Endpoint {
    std::string unixPath;  // set: a Unix socket; empty: TCP
    std::string host = "127.0.0.1";
    std::string port = "10809";
    bool anyAddress = false;  // TCP on an address other than loopback allowed
};

// "HOST:PORT" (an IPv6 host in brackets) into endpoint; false when malformed.
bool parseTcpAddress(const std::string& text, Endpoint& endpoint);

class NbdServer {
public:
    static constexpr unsigned kWorkersPerConnection = 4;
    static constexpr std::size_t kMaxConnections = 1000;
    static constexpr std::chrono::seconds kHandshakeLimit{10};
    static constexpr std::chrono::milliseconds kStallUnderPressure{100};

    NbdServer(BlockBackend& backend, Export exported);
    ~NbdServer();
    NbdServer(const NbdServer&) = delete;
    NbdServer& operator=(const NbdServer&) = delete;

    // Binds and listens; throws std::runtime_error with the reason.
    void listen(const Endpoint& endpoint);
    // The NBD URI of the export (the port as bound).
    std::string uri() const;

    // Serves until stop() or until extraStopFd (when given) becomes readable.
    void serve(int extraStopFd = -1);
    void stop();

    std::size_t connectionsServed() const;

private:
    struct Connection;
    void runConnection(Connection& connection, int fd);
    void reap(bool all);

    BlockBackend& backend_;
    Export export_;
    ReplyBudget budget_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::string uri_;
    std::string unixPath_;  // removed again when the server goes
    mutable qvthreads::Mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_ QV_GUARDED_BY(mutex_);
    std::size_t served_ QV_GUARDED_BY(mutex_) = 0;
};

}  // namespace nbd
