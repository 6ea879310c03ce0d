// POSIX mapping of the local file primitives.  Exclusive access (share mode
// 0) is an flock() taken before anything changes the file, the same lock the
// local file object takes, so the two see each other's opens.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/primitives.h"

namespace tarvo::platform {

namespace {

int openFlags(uint32_t access) {
    bool r = access & kGenericRead, w = access & kGenericWrite;
    if (r && w) return O_RDWR;
    if (w) return O_WRONLY;
    return O_RDONLY;
}

int32_t openHandle(const char *name, uint32_t access, uint32_t share, bool create) {
    if (name == nullptr) return -1;
    int fd = ::open(name, openFlags(access) | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (share == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ||
        (create && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int32_t rangeLock(int32_t handle, uint32_t offset, uint32_t count, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = count;
    // Open-file-description locks conflict between two handles of one process
    // as well, which is what a byte-range lock of a handle promises.
    if (::fcntl(handle, F_OFD_SETLK, &fl) == 0) return 1;
    if (type == F_WRLCK && errno == EBADF) {  // a read-only handle
        fl.l_type = F_RDLCK;
        return ::fcntl(handle, F_OFD_SETLK, &fl) == 0 ? 1 : 0;
    }
    return 0;
}

// Seconds from 1601-01-01 to 1970-01-01, and 100-ns steps in a second.
constexpr int64_t kEpochSeconds = 11644473600;
constexpr int64_t kTicks = 10000000;
// The largest file time (2^63 - 1) in whole seconds.
constexpr int64_t kLastSecond = INT64_MAX / kTicks;

// A file held by an exclusive open of this library (or of anyone who
// locks the same way) is not moved away from under it: true when it is.
bool heldElsewhere(const char *name) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// A file's last-write time as seconds and nanoseconds since 1970.
bool writeTime(const char *name, struct timespec &out) {
    struct statx st {};
    if (::statx(AT_FDCWD, name, 0, STATX_MTIME, &st) != 0 || !(st.stx_mask & STATX_MTIME))
        return false;
    out.tv_sec = st.stx_mtime.tv_sec;
    out.tv_nsec = st.stx_mtime.tv_nsec;
    return true;
}

bool setWriteTime(const char *name, const struct timespec &when) {
    struct timespec times[2] = {{0, UTIME_OMIT}, when};
    return ::utimensat(AT_FDCWD, name, times, 0) == 0;
}

// True when a file system kept the time asked for, to its own step (FAT
// keeps 2 s).  The seconds of both lie within what a file time holds
// (about 2^40), so their difference cannot overflow.
bool keptAsAsked(const struct timespec &kept, const struct timespec &asked) {
    int64_t seconds = static_cast<int64_t>(kept.tv_sec) - static_cast<int64_t>(asked.tv_sec);
    if (seconds < -3 || seconds > 3) return false;
    int64_t ns = seconds * 1000000000 + (kept.tv_nsec - asked.tv_nsec);
    return ns >= -2000000000 && ns <= 2000000000;
}

}  // namespace

int32_t FcreatDir(const char *name) { return name && ::mkdir(name, 0777) == 0 ? 1 : 0; }

int32_t Fdelete(const char *name) {
    if (name == nullptr) return 0;
    // A file held by an exclusive open cannot be deleted, as on systems whose
    // opens deny deletion; everything else is one unlink().
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        int r = held ? -1 : ::unlink(name);
        ::close(fd);
        return r == 0 ? 1 : 0;
    }
    return ::unlink(name) == 0 ? 1 : 0;
}

int32_t Fchdir(const char *name) { return name && ::chdir(name) == 0 ? 1 : 0; }

uint32_t FgetDir(char *buffer, uint32_t length) {
    std::string cwd(4096, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE || cwd.size() > (1u << 20)) return 0;
        cwd.resize(cwd.size() * 2);
    }
    uint32_t n = static_cast<uint32_t>(std::strlen(cwd.c_str()));
    if (buffer == nullptr || length < n + 1) return n + 1;
    std::memcpy(buffer, cwd.c_str(), n + 1);
    return n;
}

int32_t Fcreat(const char *name, uint32_t access, uint32_t share) {
    return openHandle(name, access, share, true);
}

int32_t Fopen(const char *name, uint32_t access, uint32_t share) {
    return openHandle(name, access, share, false);
}

int32_t Fclose(int32_t handle) { return ::close(handle) == 0 ? 1 : 0; }

int32_t Fwrite(int32_t handle, const void *buffer, uint32_t count) {
    ssize_t r = ::write(handle, buffer, count);
    return r < 0 ? -1 : static_cast<int32_t>(r);
}

int32_t Fread(int32_t handle, void *buffer, uint32_t count) {
    ssize_t r = ::read(handle, buffer, count);
    return r < 0 ? -1 : static_cast<int32_t>(r);
}

int32_t Fseek(int32_t handle, int32_t distance, uint32_t origin) {
    if (origin > 2) return -1;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(handle, distance, whence);
    return r < 0 ? -1 : static_cast<int32_t>(static_cast<uint32_t>(r));
}

int32_t FgetSize(int32_t handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
}

int32_t Fflush(int32_t handle) { return ::fsync(handle) == 0 ? 1 : 0; }

int32_t Flock(int32_t handle, uint32_t offset, uint32_t count) {
    return rangeLock(handle, offset, count, F_WRLCK);
}

int32_t Funlock(int32_t handle, uint32_t offset, uint32_t count) {
    return rangeLock(handle, offset, count, F_UNLCK);
}

int32_t FinUse(const char *name) {
    if (name == nullptr) return 1;
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 1;
    int held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 1 : 0;
    ::close(fd);
    return held;
}

int32_t FremoveDir(const char *name) { return name && ::rmdir(name) == 0 ? 1 : 0; }

int32_t Frename(const char *from, const char *to) {
    if (from == nullptr || to == nullptr || heldElsewhere(from)) return 0;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
    if (errno == EEXIST || errno == ENOTEMPTY) return kNameTaken;
    // EINVAL: the file system has no RENAME_NOREPLACE (or from is a folder
    // above to, which the folder check below refuses as well).
    if (errno != EINVAL && errno != ENOSYS) return 0;
    struct stat st {};
    if (::lstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (::link(from, to) != 0) return errno == EEXIST ? kNameTaken : 0;
    if (::unlink(from) != 0) {
        ::unlink(to);  // the file keeps its old name only
        return 0;
    }
    return 1;
}

int32_t FgetTime(const char *name, uint64_t *time) {
    if (name == nullptr || time == nullptr) return 0;
    struct timespec t {};
    if (!writeTime(name, t)) return 0;
    int64_t since1601 = static_cast<int64_t>(t.tv_sec);
    if (since1601 < -kEpochSeconds || since1601 > kLastSecond - kEpochSeconds) return 0;
    since1601 += kEpochSeconds;
    uint64_t ticks =
        static_cast<uint64_t>(since1601) * kTicks + static_cast<uint64_t>(t.tv_nsec / 100);
    if (ticks > static_cast<uint64_t>(INT64_MAX)) return 0;
    *time = ticks;
    return 1;
}

int32_t FsetTime(const char *name, uint64_t time) {
    if (name == nullptr) return 0;
    struct timespec before {};
    if (!writeTime(name, before)) return 0;  // missing: nothing is made
    if (time > static_cast<uint64_t>(INT64_MAX)) return kTimeRefused;
    struct timespec want {};
    want.tv_sec = static_cast<time_t>(static_cast<int64_t>(time / kTicks) - kEpochSeconds);
    want.tv_nsec = static_cast<long>(time % kTicks) * 100;
    if (!setWriteTime(name, want)) return errno == EINVAL || errno == EOVERFLOW ? kTimeRefused : 0;
    struct timespec after {};
    if (writeTime(name, after) && keptAsAsked(after, want)) return 1;
    setWriteTime(name, before);
    return kTimeRefused;
}

}  // namespace tarvo::platform
