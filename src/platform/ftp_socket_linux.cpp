// The FTP client's sockets.  Linux calls: sockets created non-blocking and
// close-on-exec in one step, accept4, and the keepalive timing options.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ftp_socket.h"

namespace tarvo::platform::ftp {

// Turns the system's socket calls into owned descriptors and a byte stream with time limits.
// Sockets come from newSocket or acceptOne and do not block, so the stream tries recv or send
// first and waits in await only when the kernel has no data or no room. Hard failures are thrown
// as InternetError, while an address that cannot be reached or an empty accept queue gives back an
// invalid Socket, which callers must test with valid().
void raise(const std::string &text) { throw InternetError(text); }

void Socket::reset() noexcept {
    // The descriptor is forgotten once closed: a second reset, or the destructor, would otherwise
    // close a number the system may have given to another file.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Address::setPort(uint16_t port) {
    if (family() == AF_INET)
        reinterpret_cast<sockaddr_in *>(&storage)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port = htons(port);
}

uint16_t Address::port() const {
    return ntohs(family() == AF_INET ? reinterpret_cast<const sockaddr_in *>(&storage)->sin_port
                                     : reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_port);
}

bool Address::sameHost(const Address &o) const {
    // Different families count as different hosts, so an IPv4 address does not match its
    // IPv6-mapped form.
    if (family() != o.family()) return false;
    if (family() == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(&storage)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in *>(&o.storage)->sin_addr.s_addr;
    if (family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 *>(&o.storage)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    return false;
}

std::string Address::host() const {
    char text[INET6_ADDRSTRLEN] = {};
    const void *a =
        family() == AF_INET
            ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(&storage)->sin_addr)
            : static_cast<const void *>(
                  &reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_addr);
    return ::inet_ntop(family(), a, text, sizeof text) ? text : "";
}

Address localAddress(int fd) {
    Address a;
    // The length goes in as the room available and comes back as the size of the address.
    a.length = sizeof a.storage;
    if (::getsockname(fd, a.sa(), &a.length) != 0) raise("Cannot read the local address");
    return a;
}

Address peerAddress(int fd) {
    Address a;
    a.length = sizeof a.storage;
    if (::getpeername(fd, a.sa(), &a.length) != 0) raise("Cannot read the peer address");
    return a;
}

bool waitFor(int fd, short events, const Deadline &deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, deadline.left());
        // An error or hangup also makes poll return above zero, so true means only that the next
        // call on fd will not block; that call reports the failure.
        if (r > 0) return true;
        if (r == 0) return false;
        // After a signal the wait resumes with the time left on the deadline, not with a fresh
        // one.
        if (errno != EINTR) raise("Waiting on the network failed");
    }
}

Socket newSocket(int family) {
    Socket s(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!s.valid()) raise("Cannot create a socket");
    return s;
}

Socket connectTo(const Address &addr, int timeoutMs) {
    Socket s = newSocket(addr.family());
    if (::connect(s.fd(), addr.sa(), addr.length) != 0) {
        if (errno != EINPROGRESS) return Socket();
        if (!waitFor(s.fd(), POLLOUT, Deadline(timeoutMs))) return Socket();
        // A refused connection turns the socket writable too; only SO_ERROR tells it from an
        // established one.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return Socket();
    }
    return s;
}

Socket startConnect(const Address &addr) {
    Socket s = newSocket(addr.family());
    if (::connect(s.fd(), addr.sa(), addr.length) != 0 && errno != EINPROGRESS) return Socket();
    return s;
}

bool connected(const Socket &s) {
    pollfd p{s.fd(), POLLOUT, 0};
    // A zero timeout makes this a look, not a wait, so the caller can poll it in a loop.
    if (::poll(&p, 1, 0) <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        raise("Cannot open the data connection");
    return true;
}

Socket listenOn(const Address &here) {
    Address a = here;
    // Port 0 lets the system choose; localAddress on the listener then gives the chosen port.
    a.setPort(0);
    Socket listener = newSocket(a.family());
    if (::bind(listener.fd(), a.sa(), a.length) != 0 || ::listen(listener.fd(), 4) != 0)
        raise("Cannot listen for the data connection");
    return listener;
}

Socket acceptOne(const Socket &listener, Address &from) {
    for (;;) {
        from.length = sizeof from.storage;
        Socket s(::accept4(listener.fd(), from.sa(), &from.length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (s.valid()) return s;
        if (errno == EINTR) continue;
        // A peer that gave up before being accepted counts as nobody waiting.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return Socket();
        raise("Accepting the data connection failed");
    }
}

void tuneControl(int fd) {
    // A silent peer is probed after 60 s, then every 15 s; 4 unanswered probes end the connection,
    // about 60 + 4 * 15 = 120 s in all.
    int on = 1, idle = 60, interval = 15, count = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // Commands are small and each waits for its reply: no coalescing delay.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The wait is cut into slices of at most kStopPollMs, with the stop check asked before each. A
// slice that runs out ends the wait only if it covered all the time that was left.
bool SocketTransport::await(short events, int idleMs) {
    Deadline deadline(idleMs);
    for (;;) {
        if (stopAsked()) throw TransferStopped();
        int left = deadline.left();
        if (waitFor(socket_.fd(), events, Deadline(std::min(left, kStopPollMs)))) return true;
        if (left <= kStopPollMs) return false;
    }
}

size_t SocketTransport::readSome(char *data, size_t n, int idleMs) {
    if (!socket_.valid()) raise("The connection is closed");
    // Looked at before every read too: data that never pauses must not
    // outrun a stop.
    if (stopAsked()) throw TransferStopped();
    for (;;) {
        ssize_t r = ::recv(socket_.fd(), data, n, 0);
        // Zero is the peer's orderly end of the stream, handed on as the end of the data.
        if (r >= 0) return static_cast<size_t>(r);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Each wait gets the full idleMs, so the limit is on silence, not on the whole
            // transfer.
            if (!await(POLLIN, idleMs)) raise("The server stopped sending");
            continue;
        }
        raise("Receiving from the server failed");
    }
}

void SocketTransport::writeAll(const char *data, size_t n, int idleMs) {
    if (!socket_.valid()) raise("The connection is closed");
    if (stopAsked()) throw TransferStopped();
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // could end the whole process. The kernel may take only part: of 1000 bytes with 600
        // taken, the next round sends the other 400.
        ssize_t w = ::send(socket_.fd(), data, n, MSG_NOSIGNAL);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!await(POLLOUT, idleMs)) raise("The server stopped taking data");
            continue;
        }
        raise("Sending to the server failed");
    }
}

void SocketTransport::finishWrite() {
    // Only the sending side ends, which the peer reads as the end of the data; receiving still
    // works until close().
    if (socket_.valid()) ::shutdown(socket_.fd(), SHUT_WR);
}

}  // namespace tarvo::platform::ftp
