// Linux backend of the destination look and the staged file.  The staged
// file is made with O_TMPFILE where the file system allows it and linked into
// place at the end; elsewhere it gets a random hidden name, made with O_EXCL
// and O_NOFOLLOW.  Either way this process holds its descriptor from start to
// end, and the library's own opens reach it through /proc/self/fd: the same
// file, whatever happens to names in its folder meanwhile.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/files/staged_file.h"

namespace tarvo::platform {

namespace {

// The folder part of a path, with its slash; "" for a bare name.
std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows the links that name leads through to the name of the file at the
// end, the name a rename must replace; st receives what is there.  Missing
// only for a name that is not a link itself.
Destination resolve(const char *name, std::string &target, struct stat &st) {
    target = name;
    if (::lstat(name, &st) != 0)
        return errno == ENOENT ? Destination::Missing : Destination::Refused;
    if (!S_ISLNK(st.st_mode)) return S_ISREG(st.st_mode) ? Destination::File : Destination::Refused;
    // What the system reaches through the link decides (a link that leads
    // nowhere or in a loop reaches nothing); its text only gives the name.
    struct stat reached {};
    if (::stat(name, &reached) != 0 || !S_ISREG(reached.st_mode)) return Destination::Refused;
    if (char *real = ::realpath(name, nullptr)) {
        std::string at = real;
        std::free(real);
        struct stat here {};
        if (::lstat(at.c_str(), &here) == 0 && here.st_dev == reached.st_dev &&
            here.st_ino == reached.st_ino) {
            target = std::move(at);
            st = here;
            return Destination::File;
        }
    }
    // A link that the system follows by other means than its text (those
    // of /proc/self/fd name a file by its descriptor): the link itself
    // stands for the file.
    st = reached;
    return Destination::File;
}

// Whether another open holds the regular file name.  A file that cannot be
// opened for reading here is taken as free: the write decides.
bool held(const char *name) {
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool busy = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

// Sixteen hex digits from the system's random source, so that nobody can
// tell the name in advance and plant something there.
std::string randomTag() {
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
        // Without the random source (very old kernels), the name is still
        // made exclusively: guessing it only makes the create try again.
        static std::atomic<uint64_t> counter{0};
        v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(::getpid()) << 40) ^
            (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::string stagedName(const std::string &folder) {
    return folder + ".tarvo-" + randomTag() + ".tmp";
}

// The mode of a new file: 0666 less the umask, read without changing it
// (umask() would change it for every thread for a moment).
mode_t newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0)
            return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// The name through which the descriptor's file opens again, when /proc
// gives it.
std::string descriptorPath(int fd) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    struct stat byName {
    }, byFd{};
    if (::stat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 &&
        byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino)
        return path;
    return {};
}

}  // namespace

Destination lookAtDestination(const char *name) noexcept {
    if (name == nullptr || *name == '\0') return Destination::Refused;
    try {
        std::string target;
        struct stat st {};
        Destination d = resolve(name, target, st);
        return d == Destination::File && held(target.c_str()) ? Destination::Busy : d;
    } catch (...) {
        return Destination::Refused;
    }
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() noexcept {
    if (!named_.empty()) ::unlink(named_.c_str());
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    named_.clear();
    path_.clear();
}

Destination StagedFile::begin(const char *destination) noexcept {
    discard();
    if (destination == nullptr || *destination == '\0') return Destination::Refused;
    try {
        struct stat st {};
        Destination d = resolve(destination, target_, st);
        if (d == Destination::File && held(target_.c_str())) d = Destination::Busy;
        if (d != Destination::Missing && d != Destination::File) return d;
        // The staged file goes beside the file it replaces, so that the last
        // step is a rename within one file system.  A destination reached
        // through /proc/self/fd is written where that descriptor's file is.
        std::string folder = folderOf(target_);
        int fd = -1;
#ifdef O_TMPFILE
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path_ = descriptorPath(fd);
            if (path_.empty()) {
                // Without /proc an unnamed file could not be reached again.
                ::close(fd);
                fd = -1;
            }
        }
#endif
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            std::string name = stagedName(folder);
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                named_ = std::move(name);
                path_ = descriptorPath(fd);
                if (path_.empty()) path_ = named_;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) return d;
        handle_ = fd;
        // Open to its owner alone, whatever the umask took away, so that the
        // library's own opens may write it.
        ::fchmod(fd, 0600);
        return d;
    } catch (...) {
        discard();
        return Destination::Refused;
    }
}

bool StagedFile::place() noexcept {
    if (handle_ < 0) return false;
    const int fd = static_cast<int>(handle_);
    try {
        // What is at the destination now: the file to replace, held through
        // the rename so that nobody else's open of it is cut short, or
        // nothing.  Anything else has taken its place since the start.
        int old = -1;
        struct Closer {
            int &fd;
            ~Closer() {
                if (fd >= 0) ::close(fd);
            }
        } closer{old};
        struct stat st {};
        mode_t mode;
        if (::lstat(target_.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) return false;
            old =
                ::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            struct stat now {};
            if (old < 0 || ::fstat(old, &now) != 0 || now.st_ino != st.st_ino ||
                now.st_dev != st.st_dev || ::flock(old, LOCK_EX | LOCK_NB) != 0)
                return false;
            mode = st.st_mode & 07777;
            // The owner first: a change of owner clears the set-id bits.
            if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
                if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                    mode &= ~S_ISUID;
                    if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) mode &= ~S_ISGID;
                }
            }
        } else if (errno == ENOENT) {
            mode = newFileMode();
        } else {
            return false;
        }
        if (::fchmod(fd, mode) != 0) return false;
        const std::string folder = folderOf(target_);
        if (named_.empty()) {
            // The unnamed file gets a random name beside the destination
            // first: a link never replaces a name, the rename does.
            std::string name;
            for (int attempt = 0; attempt < 100 && name.empty(); ++attempt) {
                std::string candidate = stagedName(folder);
                if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, candidate.c_str(),
                             AT_SYMLINK_FOLLOW) == 0)
                    name = std::move(candidate);
                else if (errno != EEXIST)
                    return false;
            }
            if (name.empty()) return false;
            named_ = std::move(name);
        } else {
            // The name must still be the staged file's own: in a folder that
            // others may write, it could have been swapped.
            struct stat byName {
            }, byFd{};
            if (::lstat(named_.c_str(), &byName) != 0 || ::fstat(fd, &byFd) != 0 ||
                byName.st_ino != byFd.st_ino || byName.st_dev != byFd.st_dev) {
                named_.clear();  // not ours to remove
                return false;
            }
        }
        if (::rename(named_.c_str(), target_.c_str()) != 0) return false;
        named_.clear();
        discard();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tarvo::platform
