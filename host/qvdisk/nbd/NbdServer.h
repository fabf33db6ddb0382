// An NBD server of one export on a listening socket: a Unix socket, or TCP on
// a numeric or named address (only a loopback one unless any address is
// allowed). Each client gets a thread of its own for the handshake and the
// reading of requests, and a few workers for running them. stop() (from any
// thread) ends accepting; every connection then finishes the requests it has
// taken, answers them and closes, and serve() returns. A client that does not
// take a reply within 30 s loses its connection.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/qvdisk/nbd/BlockBackend.h"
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
    static constexpr std::size_t kMaxConnections = 64;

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
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::string uri_;
    std::string unixPath_;  // removed again when the server goes
    mutable qvthreads::Mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_ QV_GUARDED_BY(mutex_);
    std::size_t served_ QV_GUARDED_BY(mutex_) = 0;
};

}  // namespace nbd
