// POSIX backend of the local file object.  Exclusive opens use flock(), which
// conflicts between two open file descriptions even inside one process, so a
// second open of a held file fails wherever it comes from.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/local_file.h"

namespace tarvo::platform {

namespace {

[[noreturn]] void raise(const char *what) {
    throw FileError(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

LocalFile::~LocalFile() { close(); }

namespace {

OpenFailure failureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return OpenFailure::Missing;
        case EWOULDBLOCK: return OpenFailure::Busy;
        case ELOOP:
        case ENXIO:
        case EISDIR: return OpenFailure::NotAFile;
        default: return OpenFailure::Other;
    }
}

// Opens name for a create: an existing file (through a link too) without
// O_CREAT, a missing one with O_CREAT | O_EXCL, which never follows a link,
// so that no file is ever made where a link points.  A name that changes
// between the look and the open is looked at again.
int openForCreate(const char *name, int flags, OpenFailure &failure) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st {};
        if (::stat(name, &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                failure = OpenFailure::NotAFile;
                return -1;
            }
            int fd = ::open(name, flags);
            if (fd >= 0 || errno != ENOENT) return fd;
            continue;
        }
        if (errno != ENOENT) return -1;
        if (::lstat(name, &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                failure = OpenFailure::NotAFile;  // a link that leads nowhere
                return -1;
            }
            continue;
        }
        int fd = ::open(name, flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

bool LocalFile::open(const char *name, OpenMode mode) noexcept {
    close();
    failure_ = OpenFailure::Other;
    if (name == nullptr || *name == '\0') return false;
    int oflags;
    switch (mode) {
        case OpenMode::Read: oflags = O_RDONLY; break;
        case OpenMode::Write:
        case OpenMode::Create: oflags = O_WRONLY; break;
        case OpenMode::Continue: oflags = O_RDWR | O_NOFOLLOW; break;
        // O_EXCL with O_CREAT never follows a link, a dangling one included.
        case OpenMode::CreateNew: oflags = O_RDWR | O_CREAT | O_EXCL; break;
        default: return false;
    }
    // O_NONBLOCK keeps the open itself from waiting: a FIFO would wait for
    // its other end, a device for its line.  Only a regular file is kept, and
    // it gets its blocking mode back before anything reads or writes it.
    oflags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd;
    if (mode == OpenMode::Create) {
        fd = openForCreate(name, oflags, failure_);
    } else if (mode == OpenMode::CreateNew) {
        fd = ::open(name, oflags, 0666);
        if (fd < 0 && errno == EEXIST) {
            failure_ = OpenFailure::NotAFile;
            return false;
        }
    } else if (mode == OpenMode::Continue) {
        // The name itself must be a regular file: a link is refused, not
        // followed (O_NOFOLLOW backs this look up at the open).
        struct stat st {};
        if (::lstat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
            failure_ = OpenFailure::NotAFile;
            return false;
        }
        fd = ::open(name, oflags);
    } else {
        // Anything but a regular file is refused before it is opened at all:
        // opening some devices does something by itself.
        struct stat st {};
        if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
            failure_ = OpenFailure::NotAFile;
            return false;
        }
        fd = ::open(name, oflags);
    }
    if (fd < 0) {
        if (failure_ == OpenFailure::Other) failure_ = failureOf(errno);
        return false;
    }
    struct stat st {};
    int status = -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure_ = OpenFailure::NotAFile;
        ::close(fd);
        return false;
    }
    if ((status = ::fcntl(fd, F_GETFL)) < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure_ = failureOf(errno);
        ::close(fd);
        return false;
    }
    // A file that is empty already is left as it is: on ext4 emptying a file
    // marks it for a start of write-back of all its new data at its close
    // (the heuristic for files rewritten in place), which a writer that
    // fills a new file would pay for.
    if (mode == OpenMode::Create && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    failure_ = OpenFailure::None;
    return true;
}

uint64_t LocalFile::length() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) raise("length");
    return static_cast<uint64_t>(st.st_size);
}

uint32_t LocalFile::read(void *buffer, uint32_t n) {
    auto *p = static_cast<char *>(buffer);
    uint32_t done = 0;
    while (done < n) {
        ssize_t r = ::read(static_cast<int>(handle_), p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            raise("read");
        }
        if (r == 0) break;
        done += static_cast<uint32_t>(r);
    }
    return done;
}

void LocalFile::write(const void *buffer, uint32_t n) {
    const auto *p = static_cast<const char *>(buffer);
    uint32_t done = 0;
    while (done < n) {
        ssize_t r = ::write(static_cast<int>(handle_), p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            raise("write");
        }
        if (r == 0) {
            errno = ENOSPC;
            raise("write");
        }
        done += static_cast<uint32_t>(r);
    }
}

uint64_t LocalFile::seek(int64_t offset, SeekFrom from) {
    int whence = from == SeekFrom::Begin     ? SEEK_SET
                 : from == SeekFrom::Current ? SEEK_CUR
                                             : SEEK_END;
    off_t r = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
    if (r < 0) raise("seek");
    return static_cast<uint64_t>(r);
}

uint64_t LocalFile::position() const {
    off_t r = ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
    if (r < 0) raise("position");
    return static_cast<uint64_t>(r);
}

void LocalFile::close() noexcept {
    if (handle_ != kNoHandle) {
        ::close(static_cast<int>(handle_));  // also releases the flock
        handle_ = kNoHandle;
    }
}

}  // namespace tarvo::platform
