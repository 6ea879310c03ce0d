// winsock2.h must come before windows.h, which would pull in the old one.
#include <winsock2.h>
//
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "system.h"

namespace cli::os {

std::tm localTime(std::time_t when) {
    std::tm tm{};
    ::localtime_s(&tm, &when);
    return tm;
}

bool lockMemory(void *p, std::size_t size) { return ::VirtualLock(p, size) != 0; }
void unlockMemory(void *p, std::size_t size) { ::VirtualUnlock(p, size); }

namespace {

// Windows counts startups and cleanups, so each probe can hold a pair of its own; a startup that
// failed must not be matched by a cleanup.
struct Winsock {
    bool ok;
    Winsock() {
        WSADATA data;
        ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
        if (ok) ::WSACleanup();
    }
};

struct AddressList {
    addrinfo *head = nullptr;
    ~AddressList() {
        if (head) ::freeaddrinfo(head);
    }
};

struct Socket {
    SOCKET s;
    explicit Socket(SOCKET v) : s(v) {}
    ~Socket() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
};

Reach tryAddress(const addrinfo &a, int timeoutMs) {
    Socket s(::socket(a.ai_family, a.ai_socktype, a.ai_protocol));
    if (s.s == INVALID_SOCKET) return Reach::NoAnswer;
    // Without this, connect would block for as long as the system likes and timeoutMs would have
    // no effect.
    u_long nonBlocking = 1;
    ::ioctlsocket(s.s, FIONBIO, &nonBlocking);
    if (::connect(s.s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) return Reach::Open;
    // For a non-blocking connect this code means "still under way", the normal case; another error
    // ends the try.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return Reach::NoAnswer;
    // Winsock reports a connect that succeeded in the write set and one that failed in the except
    // set, so select has to watch both.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.s, &writable);
    FD_SET(s.s, &failed);
    // Whole seconds and the rest in microseconds: 3000 gives 3 and 0, 1500 would give 1 and
    // 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::select(0, nullptr, &writable, &failed, &tv) <= 0) return Reach::NoAnswer;
    if (FD_ISSET(s.s, &writable)) return Reach::Open;
    int err = 0, len = sizeof err;
    ::getsockopt(s.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len);
    return err == WSAECONNREFUSED ? Reach::Refused : Reach::NoAnswer;
}

}  // namespace

Reach probeServer(const std::string &host, const std::string &port) {
    // Declared before the address list so that it is destroyed after it: freeaddrinfo still needs
    // Winsock started.
    Winsock winsock;
    if (!winsock.ok) return Reach::NoAnswer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list.head) != 0 || !list.head)
        return Reach::NoSuchName;
    // Refused is kept over later silence, but the loop goes on, since another address may still be
    // open.
    Reach best = Reach::NoAnswer;
    for (addrinfo *a = list.head; a; a = a->ai_next) {
        Reach r = tryAddress(*a, 3000);
        if (r == Reach::Open) return r;
        if (r == Reach::Refused) best = r;
    }
    return best;
}

// Windows keeps access in lists the host does not read: a file in the
// user's own profile folder is taken as private, as other clients there do.
bool filePrivate(const std::string &path, std::string &why) {
    if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        why = "cannot be read";
        return false;
    }
    return true;
}

std::string homeFolder() {
    // A HOME that is set wins over the Windows profile folder, even when it is empty.
    if (const char *h = std::getenv("HOME")) return h;
    if (const char *p = std::getenv("USERPROFILE")) return p;
    return "";
}

std::string netrcName() { return "_netrc"; }

std::string whatIsThere(const std::string &path) {
    // These attributes belong to the path itself, while CreateFileA follows a link to its target.
    // A link whose target cannot be opened therefore has attributes but no handle. The backup flag
    // is needed because a folder cannot be opened without it.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                   ? "is a link that leads nowhere"
                   : "cannot be looked at";
    const DWORD type = ::GetFileType(h);
    ::CloseHandle(h);
    if (type != FILE_TYPE_DISK) return "is a device";
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "is a folder";
    return "is not a regular file";
}

// Has to be called before another system call on this thread replaces the error code.
std::string lastError() { return "system error " + std::to_string(::GetLastError()); }

}  // namespace cli::os
