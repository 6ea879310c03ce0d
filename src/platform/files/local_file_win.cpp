// Windows backend of the local file object, over CreateFileA with share mode
// 0: while one handle is open, every other open of the file fails, in this
// process and in every other.
//
// The create flags open with OPEN_ALWAYS and only then empty the file with
// SetEndOfFile, so the emptying happens on a handle that already holds the
// file exclusively: an open that fails because someone else holds the file
// cannot have emptied it.  (CREATE_ALWAYS would also check the sharing before
// it truncates, but it refuses hidden and system files, which an existing
// file opened for writing should not.)
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/files/local_file.h"

namespace tarvo::platform {

namespace {

HANDLE native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void raise(const char *what) {
    throw FileError(std::string(what) + ": system error " + std::to_string(::GetLastError()));
}

}  // namespace

LocalFile::~LocalFile() { close(); }

namespace {

OpenFailure failureOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return OpenFailure::Missing;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return OpenFailure::Busy;
        default: return OpenFailure::Other;
    }
}

}  // namespace

bool LocalFile::open(const char *name, OpenMode mode) noexcept {
    close();
    failure_ = OpenFailure::Other;
    if (name == nullptr || *name == '\0') return false;
    DWORD access, disposition;
    switch (mode) {
        case OpenMode::Read: access = GENERIC_READ, disposition = OPEN_EXISTING; break;
        case OpenMode::Write: access = GENERIC_WRITE, disposition = OPEN_EXISTING; break;
        case OpenMode::Create: access = GENERIC_WRITE, disposition = OPEN_ALWAYS; break;
        case OpenMode::Continue:
            access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_EXISTING;
            break;
        // CREATE_NEW fails on anything under the name, a link included.
        case OpenMode::CreateNew:
            access = GENERIC_READ | GENERIC_WRITE, disposition = CREATE_NEW;
            break;
        default: return false;
    }
    // Only a file on a disk is opened: an existing folder or device is
    // refused from its attributes before any open can wait on it, and the
    // handle's type is checked again below for what the attributes miss.
    DWORD attributes = ::GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        failure_ = OpenFailure::NotAFile;
        return false;
    }
    // A link (a reparse point) is opened through to its file, but a create
    // never makes the file a link points to: one that leads nowhere is
    // refused.
    // A file continued in place is never reached through a link: the link
    // is refused, and opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) so
    // that one put there after this look is seen on the handle below.
    const bool inPlace = mode == OpenMode::Continue || mode == OpenMode::CreateNew;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (inPlace) {
            failure_ = OpenFailure::NotAFile;
            return false;
        }
        disposition = OPEN_EXISTING;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (inPlace ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = ::CreateFileA(name, access, 0, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        if (mode == OpenMode::CreateNew &&
            (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
            failure_ = OpenFailure::NotAFile;
            return false;
        }
        failure_ = failureOf(error);
        if (failure_ == OpenFailure::Missing && attributes != INVALID_FILE_ATTRIBUTES)
            failure_ = OpenFailure::NotAFile;
        return false;
    }
    BY_HANDLE_FILE_INFORMATION about{};
    if (::GetFileType(h) != FILE_TYPE_DISK ||
        (inPlace && (!::GetFileInformationByHandle(h, &about) ||
                     (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0))) {
        failure_ = OpenFailure::NotAFile;
        ::CloseHandle(h);
        return false;
    }
    if (mode == OpenMode::Create && !::SetEndOfFile(h)) {
        ::CloseHandle(h);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    failure_ = OpenFailure::None;
    return true;
}

uint64_t LocalFile::length() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(native(handle_), &size)) raise("length");
    return static_cast<uint64_t>(size.QuadPart);
}

uint32_t LocalFile::read(void *buffer, uint32_t n) {
    auto *p = static_cast<char *>(buffer);
    uint32_t done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!::ReadFile(native(handle_), p + done, n - done, &got, nullptr)) raise("read");
        if (got == 0) break;  // the end of the file
        done += got;
    }
    return done;
}

void LocalFile::write(const void *buffer, uint32_t n) {
    const auto *p = static_cast<const char *>(buffer);
    uint32_t done = 0;
    while (done < n) {
        DWORD put = 0;
        if (!::WriteFile(native(handle_), p + done, n - done, &put, nullptr)) raise("write");
        if (put == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            raise("write");
        }
        done += put;
    }
}

uint64_t LocalFile::seek(int64_t offset, SeekFrom from) {
    DWORD method = from == SeekFrom::Begin     ? FILE_BEGIN
                   : from == SeekFrom::Current ? FILE_CURRENT
                                               : FILE_END;
    LARGE_INTEGER distance{}, position{};
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(native(handle_), distance, &position, method)) raise("seek");
    return static_cast<uint64_t>(position.QuadPart);
}

uint64_t LocalFile::position() const {
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(native(handle_), zero, &position, FILE_CURRENT)) raise("position");
    return static_cast<uint64_t>(position.QuadPart);
}

void LocalFile::close() noexcept {
    if (handle_ != kNoHandle) {
        ::CloseHandle(native(handle_));
        handle_ = kNoHandle;
    }
}

}  // namespace tarvo::platform
