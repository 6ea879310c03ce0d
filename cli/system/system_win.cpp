// winsock2.h must come before windows.h, which would pull in the old one.
#include <winsock2.h>
//
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <thread>

#include "system/system.h"

namespace cli::os {

// The Windows function takes the result first and the time second, the reverse of localtime_r.
std::tm localTime(std::time_t when) {
    std::tm tm{};
    ::localtime_s(&tm, &when);
    return tm;
}

// Fails when the locked pages would exceed what the process's minimum working set allows, so large
// buffers can be turned down.
bool lockMemory(void *p, std::size_t size) { return ::VirtualLock(p, size) != 0; }
void unlockMemory(void *p, std::size_t size) { ::VirtualUnlock(p, size); }

namespace {

// Each successful WSAStartup must be matched by one WSACleanup; a failed one must not be, hence
// the flag.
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

// SOCKET is an unsigned type, so failure is told by INVALID_SOCKET and not by a negative value.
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
    u_long nonBlocking = 1;
    ::ioctlsocket(s.s, FIONBIO, &nonBlocking);
    if (::connect(s.s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) return Reach::Open;
    // WSAEWOULDBLOCK is how Winsock says that a non-blocking connect is under way, where POSIX
    // says EINPROGRESS.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return Reach::NoAnswer;
    // Winsock reports a connect that succeeded in the writable set and one that failed in the
    // exception set, so both are watched. With the first alone, a refusal would look like a
    // timeout.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.s, &writable);
    FD_SET(s.s, &failed);
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // 0 means that the time ran out. Winsock ignores the first argument.
    if (::select(0, nullptr, &writable, &failed, &tv) <= 0) return Reach::NoAnswer;
    if (FD_ISSET(s.s, &writable)) return Reach::Open;
    int err = 0, len = sizeof err;
    ::getsockopt(s.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len);
    return err == WSAECONNREFUSED ? Reach::Refused : Reach::NoAnswer;
}

}  // namespace

Reach probeServer(const std::string &host, const std::string &port) {
    // Declared before the address list, so that it is destroyed after it: the list has to be freed
    // while Winsock is still up.
    Winsock winsock;
    if (!winsock.ok) return Reach::NoAnswer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList list;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list.head) != 0 || !list.head)
        return Reach::NoSuchName;
    // One open address settles it at once. A refusal is remembered over silence, since it shows
    // that something answered, whatever the order of the addresses.
    Reach best = Reach::NoAnswer;
    for (addrinfo *a = list.head; a; a = a->ai_next) {
        Reach r = tryAddress(*a, 3000);
        if (r == Reach::Open) return r;
        if (r == Reach::Refused) best = r;
    }
    return best;
}

// Windows writes no core files of the kind; its error reports are the
// user's to turn off.
void keepOutOfDumps(bool) {}

namespace {

// CreateFile reports failure with INVALID_HANDLE_VALUE and not with null, so that is the value not
// to close.
struct FileHandle {
    HANDLE h;
    explicit FileHandle(HANDLE v) : h(v) {}
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
};

}  // namespace

// Windows keeps access in lists the host does not read: a file in the
// user's own profile folder is taken as private, as other clients there do.
SmallFile readSmallFile(const std::string &path, std::size_t max, std::string &out, bool &isPrivate,
                        std::string &why) {
    out.clear();
    isPrivate = false;
    // Sharing only for reading keeps others from opening the file for writing while it is read. If
    // somebody already has it open for writing, this open fails and the file is refused.
    FileHandle f(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (f.h == INVALID_HANDLE_VALUE) {
        // Taken at once, before another call can replace it. A missing folder on the way counts as
        // a missing file.
        DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return SmallFile::Missing;
        why = "cannot be read";
        return SmallFile::Refused;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The type is asked first, which turns away pipes and consoles that can be opened by name like
    // a file.
    if (::GetFileType(f.h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(f.h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "is not a regular file";
        return SmallFile::Refused;
    }
    // The upper half must be widened before the shift, as a DWORD has only 32 bits. Halves of 1
    // and 0 make 4294967296.
    unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max) {
        why = "is larger than " + std::to_string(max >> 20) + " MiB";
        return SmallFile::Refused;
    }
    isPrivate = true;
    // One allocation of the final size, which the caller wipes.
    out.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < out.size()) {
        DWORD n = 0;
        // An error and the end of the file both stop the loop; the buffer is then cut to the bytes
        // that arrived.
        if (!::ReadFile(f.h, &out[got], static_cast<DWORD>(out.size() - got), &n, nullptr) ||
            n == 0)
            break;
        got += n;
    }
    out.resize(got);
    return SmallFile::Read;
}

std::string homeFolder() {
    // HOME goes first, so a user who sets it overrides the profile folder. With neither set the
    // result is empty.
    if (const char *h = std::getenv("HOME")) return h;
    if (const char *p = std::getenv("USERPROFILE")) return p;
    return "";
}

std::string netrcName() { return "_netrc"; }

std::string whatIsThere(const std::string &path) {
    // These attributes belong to the path itself, even if it is a link, while the open below
    // follows the link. Attributes that can be read together with a failed open therefore mark a
    // link without a target.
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

// With top "C:\x" and rel "a/b", C:\x\a is checked as a folder and C:\x\a\b is removed. The last
// part is not checked for being a link, since a link may itself be what is to go.
bool removeBelow(const std::string &top, const std::string &rel, std::string &why) {
    // Each folder on the way is looked at as it is: a link (a reparse
    // point) in the place of one ends the removal.
    std::string path = top;
    size_t at = 0;
    for (size_t slash; (slash = rel.find('/', at)) != std::string::npos; at = slash + 1) {
        path += "\\" + rel.substr(at, slash - at);
        const DWORD a = ::GetFileAttributesA(path.c_str());
        if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) ||
            (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
            why = rel.substr(at, slash - at) + " on the way is no longer a folder";
            return false;
        }
    }
    path += "\\" + rel.substr(at);
    const DWORD a = ::GetFileAttributesA(path.c_str());
    // A folder link goes as a folder does, and takes nothing it leads to.
    const bool folder = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    if (!(folder ? ::RemoveDirectoryA(path.c_str()) : ::DeleteFileA(path.c_str()))) {
        why = "system error " + std::to_string(::GetLastError());
        return false;
    }
    return true;
}

namespace {

// The file at path for its times, through a link, whatever else has it open.
HANDLE openForTimes(const std::string &path, DWORD access) {
    return ::CreateFileA(path.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// The system's own measure is the listings' one: nothing to convert.
std::optional<uint64_t> fileTime(const std::string &path) {
    FileHandle f(openForTimes(path, FILE_READ_ATTRIBUTES));
    FILETIME written{};
    if (f.h == INVALID_HANDLE_VALUE || !::GetFileTime(f.h, nullptr, nullptr, &written))
        return std::nullopt;
    const uint64_t ticks =
        (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    // Holds the result to the same upper end as setFileTime accepts, so a time read here is not
    // refused there for being too large.
    return ticks > kLastFileTime ? kLastFileTime : ticks;
}

bool setFileTime(const std::string &path, uint64_t ticks) {
    // 0 would tell SetFileTime to leave the time as it is.
    if (ticks == 0 || ticks > kLastFileTime) return false;
    FileHandle f(openForTimes(path, FILE_WRITE_ATTRIBUTES));
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // The handle is tested first, so SetFileTime is never called on a failed open. The two null
    // arguments leave the creation and access times alone.
    return f.h != INVALID_HANDLE_VALUE && ::SetFileTime(f.h, nullptr, nullptr, &written) != 0;
}

std::string lastError() { return "system error " + std::to_string(::GetLastError()); }

// Ctrl-C comes on a thread of the system's own; no thread needs keeping from it.
bool startThread(std::function<void()> fn) {
    try {
        std::thread(std::move(fn)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

// A null handler with TRUE makes this process ignore Ctrl-C, and processes it starts inherit that.
void actAsChild() { ::SetConsoleCtrlHandler(nullptr, TRUE); }

namespace {

// One argument as the C runtime splits a command line: in quotes, with the
// backslashes before a quote (and at the end) doubled.
std::string quoteArgument(const std::string &a) {
    std::string out = "\"";
    // Backslashes are held back until the next character shows whether they stand before a quote,
    // as only there do they need doubling.
    size_t slashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Twice the backslashes, and one more to escape the quote itself: a\"b is written as
        // a\\\"b.
        if (c == '"') slashes = slashes * 2 + 1;
        out.append(slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
}

}  // namespace

ChildProgram::ChildProgram(const std::vector<std::string> &args) {
    char self[MAX_PATH * 2];
    DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
    // A result that fills the buffer means that the path was cut off. Returning here leaves id_
    // unset, so no child counts as started.
    if (n == 0 || n >= sizeof self) return;
    std::string line = quoteArgument(self);
    for (const std::string &a : args) line += " " + quoteArgument(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // The child can use the three standard handles only if they are inheritable, which they need
    // not be. A process without a console may have none, hence the test.
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        if (h && h != INVALID_HANDLE_VALUE)
            ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    // CreateProcess takes the command line as a buffer it may write to, so it gets a copy of its
    // own with a closing zero.
    std::vector<char> writable(line.begin(), line.end());
    writable.push_back(0);
    if (!::CreateProcessA(self, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                          &pi))
        return;
    ::CloseHandle(pi.hThread);
    // The open process handle keeps the exit status available after the child has ended; the
    // destructor closes it.
    id_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
}

ChildProgram::~ChildProgram() {
    if (!started()) return;
    // Must come before the handle is closed, as end still needs it.
    if (!status_) end();
    ::CloseHandle(reinterpret_cast<HANDLE>(id_));
}

std::optional<int> ChildProgram::exitStatus() {
    if (status_ || !started()) return status_;
    HANDLE h = reinterpret_cast<HANDLE>(id_);
    // Asks whether the process has ended by waiting for no time at all. The exit code alone could
    // not tell, because 259 also stands for a process still running.
    if (::WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return std::nullopt;
    // Stays 1, a failure, if the code cannot be fetched.
    DWORD code = 1;
    ::GetExitCodeProcess(h, &code);
    status_ = static_cast<int>(code);
    return status_;
}

void ChildProgram::end() {
    if (!started() || status_) return;
    HANDLE h = reinterpret_cast<HANDLE>(id_);
    ::TerminateProcess(h, 130);
    ::WaitForSingleObject(h, INFINITE);
    // With a status recorded, later calls return early and the destructor only closes the handle.
    status_ = 130;
}

}  // namespace cli::os
