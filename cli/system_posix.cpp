/*
 * Asks the system through POSIX calls for what the host needs to know: local time, locked memory,
 * whether a server's port answers, and what a path leads to. The probe resolves the name, then
 * tries its addresses in turn; small owner types close the sockets and free the address list on
 * every return. Path checks answer with a phrase that lacks its subject, such as "is a folder".
 * lastError reads errno, so it has to come before another call that may change it.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace cli::os {

std::tm localTime(std::time_t when) {
    std::tm tm{};
    ::localtime_r(&when, &tm);
    return tm;
}

// Locks cover whole pages and do not nest: one unlock releases a page however often it was locked.
bool lockMemory(void *p, std::size_t size) { return ::mlock(p, size) == 0; }
void unlockMemory(void *p, std::size_t size) { ::munlock(p, size); }

namespace {

struct AddressList {
    addrinfo *head = nullptr;
    ~AddressList() {
        if (head) ::freeaddrinfo(head);
    }
};

struct Socket {
    int fd;
    explicit Socket(int f) : fd(f) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
};

// One non-blocking connect, waited for at most timeoutMs.
Reach tryAddress(const addrinfo &a, int timeoutMs) {
    Socket s(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
    if (s.fd < 0) return Reach::NoAnswer;
    if (::connect(s.fd, a.ai_addr, a.ai_addrlen) == 0) return Reach::Open;
    if (errno == ECONNREFUSED) return Reach::Refused;
    if (errno != EINPROGRESS) return Reach::NoAnswer;
    pollfd p{s.fd, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    // Writable means only that the connect has ended; SO_ERROR below tells how.
    if (n <= 0) return Reach::NoAnswer;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return Reach::Open;
    return err == ECONNREFUSED ? Reach::Refused : Reach::NoAnswer;
}

}  // namespace

Reach probeServer(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list.head) != 0 || !list.head)
        return Reach::NoSuchName;
    // A refusal outranks silence, as it proves a machine is there: one address refusing and the
    // next timing out gives Refused.
    Reach best = Reach::NoAnswer;
    for (addrinfo *a = list.head; a; a = a->ai_next) {
        Reach r = tryAddress(*a, 3000);
        if (r == Reach::Open) return r;
        if (r == Reach::Refused) best = r;
    }
    return best;
}

bool filePrivate(const std::string &path, std::string &why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = "cannot be read";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        why = "is not owned by you";
        return false;
    }
    // A single group or other bit is enough to fail: 0640 is turned down, 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        why = "can be read or written by others (chmod 600 it)";
        return false;
    }
    return true;
}

std::string homeFolder() {
    const char *h = std::getenv("HOME");
    return h ? h : "";
}

std::string netrcName() { return ".netrc"; }

std::string whatIsThere(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "cannot be looked at";
    // lstat describes the link itself; stat then refills st, so the tests below judge its target.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
        return "is a link that leads nowhere";
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
    if (S_ISSOCK(st.st_mode)) return "is a socket";
    return "is not a regular file";
}

std::string lastError() { return std::strerror(errno); }

}  // namespace cli::os
