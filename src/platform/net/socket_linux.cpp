// The FTP client's sockets.  Linux calls: sockets created non-blocking and
// close-on-exec in one step, accept4, and the keepalive timing options.
// Addresses and name resolution are socket_address.cpp's, the same on every
// system.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/socket.h"

namespace tarvo::platform {

namespace {

[[noreturn]] void raise(const std::string &text) { throw InternetError(text); }

// An Address as the system's socket address.
const sockaddr *sa(const Address &a) { return reinterpret_cast<const sockaddr *>(a.storage); }
sockaddr *sa(Address &a) { return reinterpret_cast<sockaddr *>(a.storage); }

short pollEvents(short events) {
    return static_cast<short>(((events & kReadable) ? POLLIN : 0) |
                              ((events & kWritable) ? POLLOUT : 0));
}

Socket newSocket(int family) {
    Socket s(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!s.valid()) raise("Cannot create a socket");
    return s;
}

}  // namespace

NetworkUse::NetworkUse() = default;
NetworkUse::~NetworkUse() = default;

void Socket::reset() noexcept {
    // The handle is cleared after closing, so a second reset or the destructor cannot close a
    // descriptor number the system has since given to something else.
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

Address localAddress(int handle) {
    Address a;
    // Goes in as the room available and comes back as the size of the address written.
    socklen_t length = sizeof(sockaddr_storage);
    if (::getsockname(handle, sa(a), &length) != 0) raise("Cannot read the local address");
    a.length = static_cast<int>(length);
    return a;
}

Address peerAddress(int handle) {
    Address a;
    socklen_t length = sizeof(sockaddr_storage);
    if (::getpeername(handle, sa(a), &length) != 0) raise("Cannot read the peer address");
    a.length = static_cast<int>(length);
    return a;
}

int waitAny(WaitItem *items, size_t n, int timeoutMs) {
    pollfd p[4];
    // The array on the stack holds four entries; a longer list is refused before anything is
    // copied.
    if (n > 4) raise("Waiting on the network failed");
    for (size_t i = 0; i < n; ++i) p[i] = {items[i].handle, pollEvents(items[i].events), 0};
    // Set once outside the loop, so a wait interrupted by a signal goes on with the time left
    // instead of starting over.
    Deadline deadline(timeoutMs);
    for (;;) {
        int r = ::poll(p, static_cast<nfds_t>(n), deadline.left());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) raise("Waiting on the network failed");
        for (size_t i = 0; i < n; ++i) {
            short got = p[i].revents;
            bool failed = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            // Only events asked for are reported. With POLLHUP alone, an item asking for kReadable
            // | kWritable gets 3 and one asking for kWritable gets 2.
            items[i].ready =
                static_cast<short>((failed || (got & POLLIN) ? items[i].events & kReadable : 0) |
                                   (failed || (got & POLLOUT) ? items[i].events & kWritable : 0));
        }
        return r;
    }
}

Socket connectTo(const Address &addr, int timeoutMs) {
    Socket s = newSocket(addr.family());
    if (::connect(s.handle(), sa(addr), static_cast<socklen_t>(addr.length)) != 0) {
        // A non-blocking connect normally reports EINPROGRESS; any other error is final. Each
        // early return closes s through its destructor.
        if (errno != EINPROGRESS) return Socket();
        if (!waitFor(s.handle(), kWritable, Deadline(timeoutMs))) return Socket();
        // Writable means only that the attempt has ended, so SO_ERROR is read to tell success (0)
        // from failure.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return Socket();
    }
    return s;
}

Socket startConnect(const Address &addr) {
    Socket s = newSocket(addr.family());
    // Both an immediate success and EINPROGRESS hand back the socket, so the caller needs
    // connected() in either case.
    if (::connect(s.handle(), sa(addr), static_cast<socklen_t>(addr.length)) != 0 &&
        errno != EINPROGRESS)
        return Socket();
    return s;
}

bool connected(const Socket &s) {
    if (!waitFor(s.handle(), kWritable, Deadline(0))) return false;
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a socket for which this raised must be dropped, not
    // asked again.
    if (::getsockopt(s.handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        raise("Cannot open the data connection");
    return true;
}

Socket listenOn(const Address &here) {
    Address a = here;
    // Port 0 lets the system choose at bind; localAddress() on the listener then gives the port
    // chosen.
    a.setPort(0);
    Socket listener = newSocket(a.family());
    if (::bind(listener.handle(), sa(a), static_cast<socklen_t>(a.length)) != 0 ||
        ::listen(listener.handle(), 4) != 0)
        raise("Cannot listen for the data connection");
    return listener;
}

Socket acceptOne(const Socket &listener, Address &from) {
    for (;;) {
        socklen_t length = sizeof(sockaddr_storage);
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both
        // flags are given again.
        Socket s(::accept4(listener.handle(), sa(from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        from.length = static_cast<int>(length);
        if (s.valid()) return s;
        if (errno == EINTR) continue;
        // ECONNABORTED means the peer gave up before it was accepted, which counts as no
        // connection waiting rather than as a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return Socket();
        raise("Accepting the data connection failed");
    }
}

void tuneControl(int fd) {
    // After 60 seconds of silence a probe goes out every 15 seconds, and four unanswered ones end
    // the connection: about 60 + 4 * 15 = 120 seconds. Results are ignored, so a refused option
    // leaves the connection usable.
    int on = 1, idle = 60, interval = 15, count = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // Commands are small and each waits for its reply: no coalescing delay.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

size_t SocketTransport::readSome(char *data, size_t n, int idleMs) {
    if (!socket_.valid()) raise("The connection is closed");
    // Looked at before every read too: data that never pauses must not
    // outrun a stop.
    if (stopAsked()) throw TransferStopped();
    // Reads first and waits only when nothing is there. idleMs limits each wait, not the whole
    // call. A result of 0 means the peer has ended its side.
    for (;;) {
        ssize_t r = ::recv(socket_.handle(), data, n, 0);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!await(kReadable, idleMs)) raise("The server stopped sending");
            continue;
        }
        raise("Receiving from the server failed");
    }
}

void SocketTransport::writeAll(const char *data, size_t n, int idleMs) {
    if (!socket_.valid()) raise("The connection is closed");
    if (stopAsked()) throw TransferStopped();
    while (n > 0) {
        // send may take only part: if 4096 of 10000 bytes go, the loop continues with the other
        // 5904. MSG_NOSIGNAL turns a broken connection into an error here instead of a SIGPIPE
        // that could end the host process.
        ssize_t w = ::send(socket_.handle(), data, n, MSG_NOSIGNAL);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!await(kWritable, idleMs)) raise("The server stopped taking data");
            continue;
        }
        raise("Sending to the server failed");
    }
}

void SocketTransport::finishWrite(int) {
    // Ends only the sending direction: the peer sees the end of the data, while reading still
    // works and the handle stays open until close(). shutdown does not wait, so the timeout goes
    // unused.
    if (socket_.valid()) ::shutdown(socket_.handle(), SHUT_WR);
}

}  // namespace tarvo::platform
