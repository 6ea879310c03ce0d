// The FTP client's sockets.  Linux calls: sockets created non-blocking and
// close-on-exec in one step, accept4, and the keepalive timing options.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/socket.h"

namespace tarvo::platform {

namespace {

[[noreturn]] void raise(const std::string &text) { throw InternetError(text); }

static_assert(sizeof(Address::storage) >= sizeof(sockaddr_storage));

const sockaddr *sa(const Address &a) { return reinterpret_cast<const sockaddr *>(a.storage); }
sockaddr *sa(Address &a) { return reinterpret_cast<sockaddr *>(a.storage); }
int family(const Address &a) { return sa(a)->sa_family; }
const sockaddr_in *in4(const Address &a) {
    return reinterpret_cast<const sockaddr_in *>(a.storage);
}
const sockaddr_in6 *in6(const Address &a) {
    return reinterpret_cast<const sockaddr_in6 *>(a.storage);
}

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
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

bool Address::v4() const { return family(*this) == AF_INET; }

void Address::setPort(uint16_t port) {
    if (v4())
        reinterpret_cast<sockaddr_in *>(storage)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6 *>(storage)->sin6_port = htons(port);
}

uint16_t Address::port() const {
    return ntohs(v4() ? in4(*this)->sin_port : in6(*this)->sin6_port);
}

bool Address::sameHost(const Address &o) const {
    if (family(*this) != family(o)) return false;
    if (family(*this) == AF_INET) return in4(*this)->sin_addr.s_addr == in4(o)->sin_addr.s_addr;
    if (family(*this) == AF_INET6)
        return std::memcmp(&in6(*this)->sin6_addr, &in6(o)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

std::string Address::host() const {
    char text[INET6_ADDRSTRLEN] = {};
    const void *a = v4() ? static_cast<const void *>(&in4(*this)->sin_addr)
                         : static_cast<const void *>(&in6(*this)->sin6_addr);
    return ::inet_ntop(family(*this), a, text, sizeof text) ? text : "";
}

std::vector<Address> resolve(const std::string &host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        raise("The server's name could not be resolved");
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::vector<Address> all;
    for (addrinfo *ai = found; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        Address a;
        std::memcpy(a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<int>(ai->ai_addrlen);
        all.push_back(a);
    }
    if (all.empty()) raise("The server's name could not be resolved");
    return all;
}

std::string addressBytes(const std::string &text) {
    unsigned char buf[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return std::string(buf, buf + 4);
    if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return std::string(buf, buf + 16);
    return {};
}

bool isAddressText(const std::string &text) { return !addressBytes(text).empty(); }

Address localAddress(int handle) {
    Address a;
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
    if (n > 4) raise("Waiting on the network failed");
    for (size_t i = 0; i < n; ++i) p[i] = {items[i].handle, pollEvents(items[i].events), 0};
    Deadline deadline(timeoutMs);
    for (;;) {
        int r = ::poll(p, static_cast<nfds_t>(n), deadline.left());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) raise("Waiting on the network failed");
        for (size_t i = 0; i < n; ++i) {
            short got = p[i].revents;
            bool failed = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            items[i].ready =
                static_cast<short>((failed || (got & POLLIN) ? items[i].events & kReadable : 0) |
                                   (failed || (got & POLLOUT) ? items[i].events & kWritable : 0));
        }
        return r;
    }
}

bool waitFor(int handle, short events, const Deadline &deadline) {
    WaitItem item{handle, events};
    return waitAny(&item, 1, deadline.left()) > 0;
}

Socket connectTo(const Address &addr, int timeoutMs) {
    Socket s = newSocket(family(addr));
    if (::connect(s.handle(), sa(addr), static_cast<socklen_t>(addr.length)) != 0) {
        if (errno != EINPROGRESS) return Socket();
        if (!waitFor(s.handle(), kWritable, Deadline(timeoutMs))) return Socket();
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return Socket();
    }
    return s;
}

Socket startConnect(const Address &addr) {
    Socket s = newSocket(family(addr));
    if (::connect(s.handle(), sa(addr), static_cast<socklen_t>(addr.length)) != 0 &&
        errno != EINPROGRESS)
        return Socket();
    return s;
}

bool connected(const Socket &s) {
    if (!waitFor(s.handle(), kWritable, Deadline(0))) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        raise("Cannot open the data connection");
    return true;
}

Socket listenOn(const Address &here) {
    Address a = here;
    a.setPort(0);
    Socket listener = newSocket(family(a));
    if (::bind(listener.handle(), sa(a), static_cast<socklen_t>(a.length)) != 0 ||
        ::listen(listener.handle(), 4) != 0)
        raise("Cannot listen for the data connection");
    return listener;
}

Socket acceptOne(const Socket &listener, Address &from) {
    for (;;) {
        socklen_t length = sizeof(sockaddr_storage);
        Socket s(::accept4(listener.handle(), sa(from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        from.length = static_cast<int>(length);
        if (s.valid()) return s;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return Socket();
        raise("Accepting the data connection failed");
    }
}

void tuneControl(int fd) {
    int on = 1, idle = 60, interval = 15, count = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // Commands are small and each waits for its reply: no coalescing delay.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool SocketTransport::await(short events, int idleMs) {
    Deadline deadline(idleMs);
    for (;;) {
        if (stopAsked()) throw TransferStopped();
        int left = deadline.left();
        if (waitFor(socket_.handle(), events, Deadline(std::min(left, kStopPollMs)))) return true;
        if (left <= kStopPollMs) return false;
    }
}

size_t SocketTransport::readSome(char *data, size_t n, int idleMs) {
    if (!socket_.valid()) raise("The connection is closed");
    // Looked at before every read too: data that never pauses must not
    // outrun a stop.
    if (stopAsked()) throw TransferStopped();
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
    if (socket_.valid()) ::shutdown(socket_.handle(), SHUT_WR);
}

}  // namespace tarvo::platform
