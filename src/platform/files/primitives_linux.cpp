// POSIX mapping of the local file primitives.  Exclusive access (share mode
// 0) is an flock() taken before anything changes the file, the same lock the
// local file object takes, so the two see each other's opens.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace tarvo::platform
