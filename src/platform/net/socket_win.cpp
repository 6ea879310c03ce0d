// The FTP client's sockets on Windows: Winsock 2, every socket non-blocking
// and not inherited by programs the host starts, waits through WSAPoll().
// A connect is waited for with select(), whose exception set reports a
// refused connection: WSAPoll() on Windows releases before 10 (2004) never
// signals one, and such a connect would wait out its whole timeout.
// Addresses and name resolution are socket_address.cpp's, the same on every
// system.

// winsock2.h first: the others build on it.
// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>
#include <climits>

#include "platform/net/socket.h"

namespace tarvo::platform {

namespace {

[[noreturn]] void raise(const std::string &text) { throw InternetError(text); }

// An Address as the system's socket address.
const sockaddr *sa(const Address &a) { return reinterpret_cast<const sockaddr *>(a.storage); }
sockaddr *sa(Address &a) { return reinterpret_cast<sockaddr *>(a.storage); }

static_assert(sizeof(SOCKET) <= sizeof(intptr_t));

SOCKET sock(int handle) { return static_cast<SOCKET>(static_cast<intptr_t>(handle)); }

// A handle as the waits take it: Windows keeps socket handles within 32
// bits, so the cast to int and back loses nothing.
int handleOf(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

bool nonBlocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

Socket newSocket(int family) {
    SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        // Windows 7 before SP1 does not know the flag.
        s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET)
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    Socket owned(handleOf(s));
    if (!owned.valid() || !nonBlocking(s)) raise("Cannot create a socket");
    return owned;
}

short pollEvents(short events) {
    return static_cast<short>(((events & kReadable) ? POLLRDNORM : 0) |
                              ((events & kWritable) ? POLLWRNORM : 0));
}

bool wouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

}  // namespace

NetworkUse::NetworkUse() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) raise("The network cannot be used");
}

NetworkUse::~NetworkUse() { ::WSACleanup(); }

void Socket::reset() noexcept {
    if (handle_ != -1) ::closesocket(sock(handle_));
    handle_ = -1;
}

Address localAddress(int handle) {
    Address a;
    int length = sizeof(SOCKADDR_STORAGE);
    if (::getsockname(sock(handle), sa(a), &length) != 0) raise("Cannot read the local address");
    a.length = length;
    return a;
}

Address peerAddress(int handle) {
    Address a;
    int length = sizeof(SOCKADDR_STORAGE);
    if (::getpeername(sock(handle), sa(a), &length) != 0) raise("Cannot read the peer address");
    a.length = length;
    return a;
}

int waitAny(WaitItem *items, size_t n, int timeoutMs) {
    WSAPOLLFD p[4];
    if (n > 4) raise("Waiting on the network failed");
    for (size_t i = 0; i < n; ++i) p[i] = {sock(items[i].handle), pollEvents(items[i].events), 0};
    int r = ::WSAPoll(p, static_cast<ULONG>(n), timeoutMs);
    if (r == SOCKET_ERROR) raise("Waiting on the network failed");
    for (size_t i = 0; i < n; ++i) {
        short got = p[i].revents;
        bool failed = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        items[i].ready =
            static_cast<short>((failed || (got & POLLRDNORM) ? items[i].events & kReadable : 0) |
                               (failed || (got & POLLWRNORM) ? items[i].events & kWritable : 0));
    }
    return r;
}

Socket connectTo(const Address &addr, int timeoutMs) {
    Socket s = newSocket(addr.family());
    if (::connect(sock(s.handle()), sa(addr), addr.length) != 0) {
        if (!wouldBlock(::WSAGetLastError())) return Socket();
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(sock(s.handle()), &writable);
        FD_SET(sock(s.handle()), &failed);
        int ms = std::max(timeoutMs, 0);
        timeval wait{ms / 1000, (ms % 1000) * 1000};
        if (::select(0, nullptr, &writable, &failed, &wait) <= 0) return Socket();
        if (FD_ISSET(sock(s.handle()), &failed)) return Socket();
        int err = 0;
        int len = sizeof err;
        if (::getsockopt(sock(s.handle()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err),
                         &len) != 0 ||
            err != 0)
            return Socket();
    }
    return s;
}

Socket startConnect(const Address &addr) {
    Socket s = newSocket(addr.family());
    if (::connect(sock(s.handle()), sa(addr), addr.length) != 0 && !wouldBlock(::WSAGetLastError()))
        return Socket();
    return s;
}

bool connected(const Socket &s) {
    // select(), not WSAPoll(): its exception set reports a refused
    // connection (see the top of this file).
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock(s.handle()), &writable);
    FD_SET(sock(s.handle()), &failed);
    timeval now{0, 0};
    if (::select(0, nullptr, &writable, &failed, &now) <= 0) return false;
    int err = 0;
    int len = sizeof err;
    if (FD_ISSET(sock(s.handle()), &failed) ||
        ::getsockopt(sock(s.handle()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err),
                     &len) != 0 ||
        err != 0)
        raise("Cannot open the data connection");
    return true;
}

Socket listenOn(const Address &here) {
    Address a = here;
    a.setPort(0);
    Socket listener = newSocket(a.family());
    if (::bind(sock(listener.handle()), sa(a), a.length) != 0 ||
        ::listen(sock(listener.handle()), 4) != 0)
        raise("Cannot listen for the data connection");
    return listener;
}

Socket acceptOne(const Socket &listener, Address &from) {
    for (;;) {
        int length = sizeof(SOCKADDR_STORAGE);
        SOCKET s = ::accept(sock(listener.handle()), sa(from), &length);
        from.length = length;
        if (s != INVALID_SOCKET) {
            Socket owned(handleOf(s));
            // Accepted sockets take the listener's mode; made sure of, as
            // every wait below depends on it.
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            if (!nonBlocking(s)) raise("Accepting the data connection failed");
            return owned;
        }
        int error = ::WSAGetLastError();
        if (error == WSAEINTR) continue;
        // A connection that was reset or given up before it was taken (Wine
        // reports one that the peer reset as not connected).
        if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAECONNABORTED ||
            error == WSAENOTCONN)
            return Socket();
        raise("Accepting the data connection failed");
    }
}

void tuneControl(int handle) {
    // Probes after a minute of silence, then every 15 s (Windows gives up
    // after its own count of them).
    tcp_keepalive alive{};
    alive.onoff = 1;
    alive.keepalivetime = 60000;
    alive.keepaliveinterval = 15000;
    DWORD returned = 0;
    ::WSAIoctl(sock(handle), SIO_KEEPALIVE_VALS, &alive, sizeof alive, nullptr, 0, &returned,
               nullptr, nullptr);
    // Commands are small and each waits for its reply: no coalescing delay.
    BOOL on = TRUE;
    ::setsockopt(sock(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on),
                 sizeof on);
}

size_t SocketTransport::readSome(char *data, size_t n, int idleMs) {
    if (!socket_.valid()) raise("The connection is closed");
    // Looked at before every read too: data that never pauses must not
    // outrun a stop.
    if (stopAsked()) throw TransferStopped();
    int want = static_cast<int>(std::min<size_t>(n, INT_MAX));
    for (;;) {
        int r = ::recv(sock(socket_.handle()), data, want, 0);
        if (r >= 0) return static_cast<size_t>(r);
        int error = ::WSAGetLastError();
        if (error == WSAEINTR) continue;
        if (error == WSAEWOULDBLOCK) {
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
        int w =
            ::send(sock(socket_.handle()), data, static_cast<int>(std::min<size_t>(n, INT_MAX)), 0);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        int error = w < 0 ? ::WSAGetLastError() : 0;
        if (error == WSAEINTR) continue;
        if (error == WSAEWOULDBLOCK) {
            if (!await(kWritable, idleMs)) raise("The server stopped taking data");
            continue;
        }
        raise("Sending to the server failed");
    }
}

void SocketTransport::finishWrite(int) {
    if (socket_.valid()) ::shutdown(sock(socket_.handle()), SD_SEND);
}

}  // namespace tarvo::platform
