// POSIX side of the kept parts: hard links made with linkat (exclusive by
// nature, and never through a link at the new name), renames for the steps
// that replace, and the part held by a descriptor while it is continued.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "system/kept.h"

namespace cli::os {

namespace {

constexpr const char *kSuffix = ".tarvo-part";

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A hidden name nobody can tell in advance, for a step that replaces.
std::string randomName(const std::string &folder) {
    std::random_device source;
    char text[40];
    std::snprintf(text, sizeof text, ".tarvo-%08x%08x.tmp", source(), source());
    return folder + text;
}

bool usable(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

std::string whatItIs(const struct stat &st) {
    if (S_ISLNK(st.st_mode)) return "is a link";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_uid != ::geteuid()) return "belongs to another user";
    if (st.st_nlink != 1) return "has other names too (hard links)";
    return "";
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The mode of a new file: 0666 less the umask, read without changing it
// where /proc tells it (umask() changes it for every thread for a moment).
mode_t newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0)
            return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string keptName(const std::string &target) { return target + kSuffix; }

bool isKeptName(const std::string &name) {
    const size_t n = std::strlen(kSuffix);
    return name.size() > n && name.compare(name.size() - n, n, kSuffix) == 0;
}

bool keepsWhileWriting() { return true; }

bool keepAs(const std::string &staged, const std::string &part, std::string &why) {
    if (::linkat(AT_FDCWD, staged.c_str(), AT_FDCWD, part.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != EEXIST) {
        why = std::strerror(errno);
        return false;
    }
    struct stat there {};
    if (::lstat(part.c_str(), &there) != 0) {
        why = part + " cannot be looked at";
        return false;
    }
    if (!usable(there)) {
        why = part + " " + whatItIs(there);
        return false;
    }
    // An earlier download's part of the user's own: this one takes its
    // name in one step, from a name of its own made exclusively.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = randomName(folderOf(part));
        if (::linkat(AT_FDCWD, staged.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        if (::rename(name.c_str(), part.c_str()) == 0) return true;
        ::unlink(name.c_str());
        break;
    }
    why = std::strerror(errno);
    return false;
}

void dropKept(const std::string &part, const std::string &target) {
    struct stat there {
    }, placed{};
    if (::lstat(part.c_str(), &there) != 0) return;
    const bool same = ::stat(target.c_str(), &placed) == 0 && sameFile(there, placed);
    if (usable(there) || (same && S_ISREG(there.st_mode))) ::unlink(part.c_str());
}

KeptPart::~KeptPart() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Kept KeptPart::open(const std::string &part, uint64_t &size, std::string &why) {
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) {
        if (errno == ENOENT) return Kept::Missing;
        why = std::strerror(errno);
        return Kept::Foreign;
    }
    why = whatItIs(st);
    if (!why.empty()) return Kept::Foreign;
    // Opened without following a link or waiting, and looked at again
    // through the descriptor: what was looked at above may have changed.
    const int fd = ::open(part.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat held {};
    if (fd < 0 || ::fstat(fd, &held) != 0 || !usable(held) || !sameFile(st, held)) {
        why = fd < 0 ? std::strerror(errno) : std::string("changed while it was looked at");
        if (fd >= 0) ::close(fd);
        return Kept::Foreign;
    }
    handle_ = fd;
    part_ = part;
    size = static_cast<uint64_t>(held.st_size);
    // The library opens it by name, never through a link; the descriptor
    // tells at the end whether the name still leads to this file.
    path_ = part;
    return Kept::Usable;
}

uint64_t KeptPart::size() const {
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool KeptPart::place(const std::string &target, std::string &why) {
    const int fd = static_cast<int>(handle_);
    struct stat held {
    }, byName{};
    if (fd < 0 || ::fstat(fd, &held) != 0 || ::lstat(part_.c_str(), &byName) != 0 ||
        !sameFile(held, byName)) {
        why = part_ + " is no longer the part that was continued";
        return false;
    }
    // The file the target leads to: itself, or what a link leads to.
    std::string into = target;
    struct stat st {};
    mode_t mode;
    int old = -1;
    Fd closer{-1};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return why = std::strerror(errno), false;
        mode = newFileMode();
    } else {
        if (S_ISLNK(st.st_mode)) {
            char *real = ::realpath(target.c_str(), nullptr);
            if (!real) return why = target + " is a link that leads nowhere", false;
            into = real;
            std::free(real);
            if (::lstat(into.c_str(), &st) != 0) return why = std::strerror(errno), false;
        }
        if (!S_ISREG(st.st_mode)) return why = target + " is not a regular file", false;
        // Held through the rename, so that nobody else's open of it is cut
        // short; a file that another open holds stays as it is.
        old = ::open(into.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        closer.fd = old;
        struct stat now {};
        if (old < 0 || ::fstat(old, &now) != 0 || !sameFile(now, st) ||
            ::flock(old, LOCK_EX | LOCK_NB) != 0)
            return why = target + " is in use by another program", false;
        mode = st.st_mode & 07777;
        // The owner first: a change of owner clears the set-id bits.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                mode &= ~S_ISUID;
                if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) mode &= ~S_ISGID;
            }
        }
    }
    if (::fchmod(fd, mode) != 0 || ::rename(part_.c_str(), into.c_str()) != 0) {
        why = std::strerror(errno);
        ::fchmod(fd, 0600);
        return false;
    }
    return true;
}

}  // namespace cli::os
