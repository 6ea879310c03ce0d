/*
 * Wraps the POSIX calls that the rest of the program reaches through cli::os: probing a server,
 * reading and removing files, file times, threads and child programs. Failures come back as
 * values, often with a reason in words, and descriptors and address lists are released by small
 * guard structs on each way out. A probe resolves a name and tries its addresses in turn until one
 * opens. A started thread reports through a shared flag that it is gone. A child program is polled
 * without blocking, and its status, once recorded, stops later calls from waiting for or
 * signalling that process id again.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

extern char **environ;

#include "system/system.h"

namespace cli::os {

std::tm localTime(std::time_t when) {
    std::tm tm{};
    ::localtime_r(&when, &tm);
    return tm;
}

// Locks work on whole pages and do not add up: unlocking one buffer also unlocks whatever else was
// locked on the same pages.
bool lockMemory(void *p, std::size_t size) { return ::mlock(p, size) == 0; }
void unlockMemory(void *p, std::size_t size) { ::munlock(p, size); }

namespace {

struct AddressList {
    addrinfo *head = nullptr;
    ~AddressList() {
        if (head) ::freeaddrinfo(head);
    }
};

// A file or socket descriptor, closed when it goes.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// One non-blocking connect, waited for at most timeoutMs.
Reach tryAddress(const addrinfo &a, int timeoutMs) {
    Fd s(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
    if (s.fd < 0) return Reach::NoAnswer;
    if (::connect(s.fd, a.ai_addr, a.ai_addrlen) == 0) return Reach::Open;
    if (errno == ECONNREFUSED) return Reach::Refused;
    // EINPROGRESS is the normal answer of a non-blocking connect that is under way; other errors
    // mean that this address cannot be reached.
    if (errno != EINPROGRESS) return Reach::NoAnswer;
    pollfd p{s.fd, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return Reach::NoAnswer;
    // Being writable only says that the connect has ended. SO_ERROR says how: 0 is a connection,
    // anything else the error it failed with.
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
    // Keeps the most telling failure. With one address that times out, one that refuses and one
    // that times out, the answer is Refused, after about six seconds of waiting.
    Reach best = Reach::NoAnswer;
    for (addrinfo *a = list.head; a; a = a->ai_next) {
        Reach r = tryAddress(*a, 3000);
        if (r == Reach::Open) return r;
        if (r == Reach::Refused) best = r;
    }
    return best;
}

// Works as a switch: the first call with true saves the limits and lowers them, the next with
// false puts them back. Repeated calls with the same value change nothing.
void keepOutOfDumps(bool off) {
    static bool saved = false;
    static rlimit before{};
#ifdef __linux__
    static int dumpable = 1;
#endif
    if (off && !saved) {
        // Without the old limit there would be nothing to restore, so nothing is changed and saved
        // stays false.
        if (::getrlimit(RLIMIT_CORE, &before) != 0) return;
        saved = true;
        rlimit none = before;
        none.rlim_cur = 0;  // the hard limit stays, so that it can come back
        ::setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
        // Also keeps other processes of the user from reading its memory.
        dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    } else if (!off && saved) {
        saved = false;
        ::setrlimit(RLIMIT_CORE, &before);
#ifdef __linux__
        // A failed query gave -1 and a process that was not dumpable before gave 0; in both cases
        // there is nothing to turn back on.
        if (dumpable > 0) ::prctl(PR_SET_DUMPABLE, dumpable, 0, 0, 0);
#endif
    }
}

// Read can come with isPrivate false: the content is then delivered all the same, and why tells
// what is wrong with the owner or the mode. Whether to use it is the caller's decision.
SmallFile readSmallFile(const std::string &path, std::size_t max, std::string &out, bool &isPrivate,
                        std::string &why) {
    out.clear();
    isPrivate = false;
    // O_NONBLOCK: a FIFO in its place must not hold the open.
    Fd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT) return SmallFile::Missing;
        why = "cannot be read";
        return SmallFile::Refused;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the checks below and the reading concern
    // the same file even if the path is replaced meanwhile.
    if (::fstat(f.fd, &st) != 0) {
        why = "cannot be read";
        return SmallFile::Refused;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
        return SmallFile::Refused;
    }
    // Checked before the buffer is sized, so that no more than max bytes are ever allocated for
    // content. The shift turns bytes into MiB: 16777216 gives 16.
    if (static_cast<unsigned long long>(st.st_size) > max) {
        why = "is larger than " + std::to_string(max >> 20) + " MiB";
        return SmallFile::Refused;
    }
    if (st.st_uid != ::getuid())
        why = "is not owned by you";
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        why = "can be read or written by others (chmod 600 it)";
    else
        isPrivate = true;
    // One allocation of the final size: a growing buffer would leave
    // copies of what it held behind in the memory it gives back.
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(f.fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // The file has become shorter since fstat, or reading failed; what arrived so far is kept,
        // and the buffer is cut to it below.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return SmallFile::Read;
}

std::string homeFolder() {
    const char *h = std::getenv("HOME");
    return h ? h : "";
}

std::string netrcName() { return ".netrc"; }

// Walks down one folder at a time, each opened relative to the one before. For "a/b/c" it opens a,
// then b inside it, and removes c there; a name without a slash is removed directly from top.
bool removeBelow(const std::string &top, const std::string &rel, std::string &why) {
    Fd dir{::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    size_t at = 0;
    for (size_t slash; (slash = rel.find('/', at)) != std::string::npos; at = slash + 1) {
        const std::string part = rel.substr(at, slash - at);
        Fd next{::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (next.fd < 0) {
            // O_NOFOLLOW and O_DIRECTORY make the open fail with one of these when a link or a
            // file stands where a folder was.
            why = errno == ELOOP || errno == ENOTDIR ? part + " on the way is no longer a folder"
                                                     : std::strerror(errno);
            return false;
        }
        // The guard of next now holds the parent folder and closes it at the end of this pass; dir
        // keeps the deeper one.
        std::swap(dir.fd, next.fd);
    }
    const std::string last = rel.substr(at);
    struct stat st {};
    // A link is looked at as itself, so the link is removed and not its target. A folder goes only
    // when it is empty.
    if (::fstatat(dir.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::unlinkat(dir.fd, last.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

constexpr int64_t kSecondsBefore1970 = 11644473600;  // from 1601 to 1970
// One tick is 100 nanoseconds.
constexpr uint64_t kTicksPerSecond = 10000000;

}  // namespace

// Gives the modification time in ticks since 1601, held within 0 and kLastFileTime. 1970 itself
// becomes 116444736000000000.
std::optional<uint64_t> fileTime(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const int64_t seconds = st.st_mtim.tv_sec;
    if (seconds < -kSecondsBefore1970) return 0;
    // Tested before the addition below, which would otherwise overflow a signed number.
    if (seconds > std::numeric_limits<int64_t>::max() - kSecondsBefore1970) return kLastFileTime;
    const auto since1601 = static_cast<uint64_t>(seconds + kSecondsBefore1970);
    // Keeps the multiplication within range; times in the last, partly covered second also become
    // kLastFileTime.
    if (since1601 >= kLastFileTime / kTicksPerSecond) return kLastFileTime;
    return since1601 * kTicksPerSecond + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
}

bool setFileTime(const std::string &path, uint64_t ticks) {
    if (ticks > kLastFileTime) return false;
    const int64_t seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsBefore1970;
    // Matters where time_t is narrower than 64 bits: a time it cannot hold is refused, not cut
    // off.
    if (seconds < std::numeric_limits<time_t>::min() ||
        seconds > std::numeric_limits<time_t>::max())
        return false;
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds);
    // The rest below a full second, in nanoseconds: 5000000 ticks left over give 500000000, half a
    // second.
    times[1].tv_nsec = static_cast<long>(ticks % kTicksPerSecond * 100);
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string whatIsThere(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "cannot be looked at";
    // The second stat overwrites st with what the link leads to, so the tests below describe the
    // target.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
        return "is a link that leads nowhere";
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
    if (S_ISSOCK(st.st_mode)) return "is a socket";
    return "is not a regular file";
}

// Must be asked right after the failed call, before another one changes errno.
std::string lastError() { return std::strerror(errno); }

namespace {

// Set when the thread's function is left, by its end or by pthread_exit
// (whose unwinding runs the destructor of the guard below).
class PosixThread final : public StartedThread {
public:
    bool gone() const override { return gone_.load(); }
    std::atomic<bool> gone_{false};
};

}  // namespace

// Returns null when the thread could not be made, and fn has not run then. The new thread shares
// ownership of the flag, so it stays valid after the caller drops its pointer.
std::shared_ptr<StartedThread> startThread(std::function<void()> fn) {
    std::shared_ptr<PosixThread> thread;
    try {
        thread = std::make_shared<PosixThread>();
    } catch (...) {
        return nullptr;
    }
    // A new thread starts with its creator's signal mask: Ctrl-C blocked
    // there goes to the host's thread, whose waits look at it.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &block, &saved);
    bool ok = true;
    try {
        std::thread([thread, fn = std::move(fn)] {
            // Made before fn is called, so that its destructor runs however fn is left.
            struct Leaving {
                PosixThread &t;
                ~Leaving() { t.gone_ = true; }
            } leaving{*thread};
            fn();
        }).detach();
    } catch (...) {
        ok = false;  // no thread: fn never runs
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (!ok) return nullptr;
    return thread;
}

void actAsChild() {
    ::signal(SIGINT, SIG_IGN);
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that ended before the line above had no one to tell.
    if (::getppid() == 1) std::_Exit(128 + SIGKILL);
#endif
}

ChildProgram::ChildProgram(const std::vector<std::string> &args) {
    std::vector<std::string> all{"tarvo"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of all, which must be complete by now: growing it later
    // could move them.
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0)
        id_ = pid;
}

ChildProgram::~ChildProgram() {
    if (started() && !status_) end();
}

// Never blocks. An exit with 3 gives 3, and an end by SIGTERM (15) gives 143. A successful wait
// removes the child from the system's table, so the result is kept for later calls.
std::optional<int> ChildProgram::exitStatus() {
    if (status_ || !started()) return status_;
    int st = 0;
    pid_t r;
    do r = ::waitpid(static_cast<pid_t>(id_), &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == static_cast<pid_t>(id_))
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    else if (r < 0)
        status_ = 127;
    return status_;
}

void ChildProgram::end() {
    if (!started() || status_) return;
    ::kill(static_cast<pid_t>(id_), SIGKILL);
    // Its end is prompt; one that a system holds up for seconds (a disk
    // that does not answer) is not waited for, and stays a zombie until
    // the host ends.
    int st = 0;
    for (int waited = 0; waited < kEndBoundMs; waited += 10) {
        const pid_t r = ::waitpid(static_cast<pid_t>(id_), &st, WNOHANG);
        // 0 means that it still runs and EINTR that the look was cut short; anything else ends the
        // waiting.
        if (r != 0 && !(r < 0 && errno == EINTR)) break;
        ::usleep(10 * 1000);
    }
    // Recorded even if the child was not collected, so that neither exitStatus nor the destructor
    // turns to this process id again.
    status_ = 128 + SIGKILL;
}

}  // namespace cli::os
