// Sockets for the FTP client: an owned descriptor, addresses, waits with
// deadlines, and the plain byte stream over a connected socket.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/ftp_transport.h"

namespace tarvo::platform::ftp {

[[noreturn]] void raise(const std::string &text);

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Socket &operator=(Socket &&o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

// A socket address with its length.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr *sa() const { return reinterpret_cast<const sockaddr *>(&storage); }
    sockaddr *sa() { return reinterpret_cast<sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
    void setPort(uint16_t port);
    uint16_t port() const;
    // The same host: equal addresses, ports not compared.
    bool sameHost(const Address &o) const;
    std::string host() const;
};

Address localAddress(int fd);
Address peerAddress(int fd);

// Waits until fd is ready for events; false when the deadline passed first.
bool waitFor(int fd, short events, const Deadline &deadline);
Socket newSocket(int family);
// Connects within timeoutMs; nothing when the address does not answer.
Socket connectTo(const Address &addr, int timeoutMs);
// Starts a connection without waiting for it: the socket turns writable
// once it is up or has failed (connected() tells which).  Nothing when it
// fails at once.
Socket startConnect(const Address &addr);
// Whether a started connection is up: true, false while it is under way;
// raises when it failed.
bool connected(const Socket &s);
// A listening socket on the host of here, on a port of the system's choice.
Socket listenOn(const Address &here);
// One connection waiting on listener; nothing when none is waiting.
// from receives the peer's address.
Socket acceptOne(const Socket &listener, Address &from);
// Keepalive probes and no coalescing delay on a control connection.
void tuneControl(int fd);

// The plain byte stream over a connected socket.
class SocketTransport final : public Transport {
public:
    explicit SocketTransport(Socket s) : socket_(std::move(s)) {}
    size_t readSome(char *data, size_t n, int idleMs) override;
    void writeAll(const char *data, size_t n, int idleMs) override;
    void finishWrite() override;
    void close() noexcept override { socket_.reset(); }
    bool isOpen() const noexcept override { return socket_.valid(); }
    int handle() const noexcept override { return socket_.fd(); }

private:
    // Waits for events up to idleMs, looking at the stop check meanwhile.
    bool await(short events, int idleMs);
    Socket socket_;
};

}  // namespace tarvo::platform::ftp
