// The staged downloads on POSIX systems.  The host holds the staged file's
// descriptor from start to end and gives the library /proc/self/fd/N, which
// reaches that file and no other whatever is done to names in its folder
// meanwhile; only where /proc is missing does the library get the staged
// file's random name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "staged.h"

namespace cli::os {

namespace {

std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char *kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

// Whether another program holds the regular file name exclusively, as the
// library holds every file it opens.
bool held(const std::string &name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool busy = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

// The target's file: "" when it may be written, else what it is.  target
// becomes the name that the last step replaces: a link's own file.
std::string resolve(const std::string &name, std::string &target) {
    target = name;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return errno == ENOENT ? "" : std::string("cannot be looked at: ") + std::strerror(errno);
    if (!S_ISLNK(st.st_mode)) {
        if (!S_ISREG(st.st_mode)) return kindOf(st.st_mode);
    } else {
        struct stat reached {};
        if (::stat(name.c_str(), &reached) != 0) return "is a link that leads nowhere";
        if (!S_ISREG(reached.st_mode)) return kindOf(reached.st_mode);
        // The link's own file is what the rename replaces; a link that the
        // system follows by other means than its text stands for its file.
        if (char *real = ::realpath(name.c_str(), nullptr)) {
            struct stat here {};
            if (::lstat(real, &here) == 0 && here.st_dev == reached.st_dev &&
                here.st_ino == reached.st_ino)
                target = real;
            std::free(real);
        }
    }
    return held(target) ? "is in use by another program" : "";
}

std::string randomTag() {
    uint64_t v = 0;
#if defined(__linux__)
    if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
        return text;
    }
#endif
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char *>(&v), sizeof v)) {
        // The name is made exclusively all the same: one that was guessed
        // only makes the create try again.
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

std::string refusal(const std::string &target) {
    std::string file;
    return resolve(target, file);
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    if (!named_.empty()) ::unlink(named_.c_str());
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    named_.clear();
    path_.clear();
}

Stage StagedFile::begin(const std::string &target, std::string &why) {
    discard();
    why = resolve(target, target_);
    if (!why.empty()) return Stage::Refused;
    const std::string folder = folderOf(target_);
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        path_ = descriptorPath(fd);
        if (path_.empty()) {
            ::close(fd);
            fd = -1;
        }
    }
#endif
    int error = 0;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        std::string name = stagedName(folder);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            named_ = std::move(name);
            path_ = descriptorPath(fd);
            if (path_.empty()) path_ = named_;
        } else if ((error = errno) != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        why = std::strerror(error);
        return Stage::NoRoom;
    }
    handle_ = fd;
    ::fchmod(fd, 0600);  // whatever the umask took away: the library writes it
    return Stage::Ready;
}

bool StagedFile::place() {
    if (handle_ < 0) return false;
    const int fd = static_cast<int>(handle_);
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
        // Held through the rename: nobody else's open of it is cut short.
        old = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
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
    if (named_.empty()) {
        std::string name;
        for (int attempt = 0; attempt < 100 && name.empty(); ++attempt) {
            std::string candidate = stagedName(folderOf(target_));
            if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                0)
                name = std::move(candidate);
            else if (errno != EEXIST)
                return false;
        }
        if (name.empty()) return false;
        named_ = std::move(name);
    } else {
        // In a folder that others may write, the name could have been swapped.
        struct stat byName {
        }, byFd{};
        if (::lstat(named_.c_str(), &byName) != 0 || ::fstat(fd, &byFd) != 0 ||
            byName.st_ino != byFd.st_ino || byName.st_dev != byFd.st_dev) {
            named_.clear();
            return false;
        }
    }
    if (::rename(named_.c_str(), target_.c_str()) != 0) return false;
    named_.clear();
    discard();
    return true;
}

}  // namespace cli::os
