// Sockets for the FTP client: an owned socket, addresses, name resolution,
// waits with deadlines, and the plain byte stream over a connected socket.
// The header names no system type: the client above it builds on every
// system alike, and socket_<os>.cpp holds the calls (BSD sockets with poll()
// on Linux, Winsock with WSAPoll() on Windows).  What both systems do alike
// is written once: addresses and name resolution in socket_address.cpp, the
// waits over waitAny() in socket_wait.cpp.  Every socket is non-blocking and
// is not inherited by programs the host starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/transport.h"

namespace tarvo::platform {

// Holds the system's network library in use while the object lives: Winsock
// must be started in a process before any socket call and may be stopped
// when its last user is done.  Nothing to do on Linux.  Raises InternetError
// when the network cannot be used.
class NetworkUse {
public:
    NetworkUse();
    ~NetworkUse();
    NetworkUse(const NetworkUse &) = delete;
    NetworkUse &operator=(const NetworkUse &) = delete;
};

// A socket's handle as the waits take it; -1 for none.  (A Winsock handle
// fits: Windows keeps its kernel handles within 32 bits.)
class Socket {
public:
    Socket() = default;
    explicit Socket(int handle) : handle_(handle) {}
    ~Socket() { reset(); }
    Socket(Socket &&o) noexcept : handle_(std::exchange(o.handle_, -1)) {}
    Socket &operator=(Socket &&o) noexcept {
        if (this != &o) {
            reset();
            handle_ = std::exchange(o.handle_, -1);
        }
        return *this;
    }
    int handle() const { return handle_; }
    bool valid() const { return handle_ != -1; }
    void reset() noexcept;

private:
    int handle_ = -1;
};

// An IPv4 or IPv6 socket address with its length, as the system keeps it.
struct Address {
    alignas(8) unsigned char storage[128] = {};
    int length = 0;
    // The system's address family (AF_INET, AF_INET6); 0 for none.
    int family() const;
    bool v4() const;
    void setPort(uint16_t port);
    uint16_t port() const;
    // The same host: equal addresses, ports not compared.
    bool sameHost(const Address &o) const;
    // The address as text ("127.0.0.1", "::1"); empty for none.
    std::string host() const;
};

// The addresses of host (a name, or an address as text) for port, in the
// resolver's order.  Raises InternetError when there are none.
std::vector<Address> resolve(const std::string &host, uint16_t port);
// True when text is an IPv4 or IPv6 address rather than a name.
bool isAddressText(const std::string &text);
// The address as bytes (4 for IPv4, 16 for IPv6); empty when text is none.
std::string addressBytes(const std::string &text);

Address localAddress(int handle);
Address peerAddress(int handle);

// What a wait looks for on a handle; the two combine with |.
constexpr short kReadable = 1;
constexpr short kWritable = 2;

struct WaitItem {
    int handle;
    short events;     // kReadable, kWritable
    short ready = 0;  // set by waitAny; an error or hang-up on the socket
                      // counts as every event asked for, so the next call on
                      // it tells what happened
};

// Waits until one of the n items is ready, or timeoutMs pass (0 looks
// without waiting).  The count of ready items, 0 when the time passed.
// Raises InternetError when the wait itself fails.
int waitAny(WaitItem *items, size_t n, int timeoutMs);
// Waits until handle is ready for events; false when the deadline passed first.
bool waitFor(int handle, short events, const Deadline &deadline);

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
void tuneControl(int handle);

// The plain byte stream over a connected socket.
class SocketTransport final : public Transport {
public:
    explicit SocketTransport(Socket s) : socket_(std::move(s)) {}
    size_t readSome(char *data, size_t n, int idleMs) override;
    void writeAll(const char *data, size_t n, int idleMs) override;
    void finishWrite(int timeoutMs) override;
    void close() noexcept override { socket_.reset(); }
    bool isOpen() const noexcept override { return socket_.valid(); }
    int handle() const noexcept override { return socket_.handle(); }

private:
    // Waits for events up to idleMs, looking at the stop check meanwhile.
    bool await(short events, int idleMs);
    Socket socket_;
};

}  // namespace tarvo::platform
