// Windows mapping of the local file primitives: each is the one system call
// it is named after, with the system's answer handed back in its fixed form.
#include <windows.h>

#include <cstdint>

#include "platform/files/primitives.h"

namespace tarvo::platform {

namespace {

// Handles are 32-bit values on this system; -1 is INVALID_HANDLE_VALUE.
HANDLE native(int32_t handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

int32_t value(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? -1 : static_cast<int32_t>(reinterpret_cast<intptr_t>(h));
}

DWORD nativeAccess(uint32_t access) {
    return (access & kGenericRead ? GENERIC_READ : 0) |
           (access & kGenericWrite ? GENERIC_WRITE : 0);
}

// An open handle, closed when it goes.
struct OwnedHandle {
    HANDLE h;
    explicit OwnedHandle(HANDLE handle) : h(handle) {}
    ~OwnedHandle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;
};

uint64_t ticks(const FILETIME &t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME fileTime(uint64_t t) {
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(t);
    f.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return f;
}

constexpr uint64_t kLastFileTime = 0x7fffffffffffffffull;
// The coarsest step a file system keeps a write time in (FAT: 2 s).
constexpr uint64_t kTimeStep = 2 * 10000000ull;

}  // namespace

// A null name is answered as the system answers a name that does not exist,
// without handing the null to it.
int32_t FcreatDir(const char *name) { return name ? ::CreateDirectoryA(name, nullptr) : 0; }

int32_t Fdelete(const char *name) { return name ? ::DeleteFileA(name) : 0; }

int32_t Fchdir(const char *name) { return name ? ::SetCurrentDirectoryA(name) : 0; }

uint32_t FgetDir(char *buffer, uint32_t length) {
    // The system call takes the length first.
    return ::GetCurrentDirectoryA(length, buffer);
}

int32_t Fcreat(const char *name, uint32_t access, uint32_t share) {
    if (name == nullptr) return -1;
    return value(::CreateFileA(name, nativeAccess(access), share, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

int32_t Fopen(const char *name, uint32_t access, uint32_t share) {
    if (name == nullptr) return -1;
    return value(::CreateFileA(name, nativeAccess(access), share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

// -1 is "no handle" here, but to the system it is the process's own
// pseudo-handle, whose close succeeds: it is refused before the call.
int32_t Fclose(int32_t handle) { return handle == -1 ? 0 : ::CloseHandle(native(handle)); }

int32_t Fwrite(int32_t handle, const void *buffer, uint32_t count) {
    DWORD written = 0;
    return ::WriteFile(native(handle), buffer, count, &written, nullptr) == 1
               ? static_cast<int32_t>(written)
               : -1;
}

int32_t Fread(int32_t handle, void *buffer, uint32_t count) {
    DWORD got = 0;
    return ::ReadFile(native(handle), buffer, count, &got, nullptr) == 1 ? static_cast<int32_t>(got)
                                                                         : -1;
}

int32_t Fseek(int32_t handle, int32_t distance, uint32_t origin) {
    // INVALID_SET_FILE_POINTER is 0xFFFFFFFF, which is -1 here.
    return static_cast<int32_t>(::SetFilePointer(native(handle), distance, nullptr, origin));
}

int32_t FgetSize(int32_t handle) {
    // INVALID_FILE_SIZE is 0xFFFFFFFF, which is -1 here.
    return static_cast<int32_t>(::GetFileSize(native(handle), nullptr));
}

int32_t Fflush(int32_t handle) { return ::FlushFileBuffers(native(handle)); }

int32_t Flock(int32_t handle, uint32_t offset, uint32_t count) {
    return ::LockFile(native(handle), offset, 0, count, 0);
}

int32_t Funlock(int32_t handle, uint32_t offset, uint32_t count) {
    return ::UnlockFile(native(handle), offset, 0, count, 0);
}

int32_t FinUse(const char *name) {
    if (name == nullptr) return 1;
    OFSTRUCT record{};
    HFILE file = ::OpenFile(name, &record, OF_READ | OF_SHARE_EXCLUSIVE);
    if (file == HFILE_ERROR) return 1;
    ::_lclose(file);
    return 0;
}

int32_t FremoveDir(const char *name) { return name ? ::RemoveDirectoryA(name) : 0; }

int32_t Frename(const char *from, const char *to) {
    if (from == nullptr || to == nullptr) return 0;
    // Without MOVEFILE_REPLACE_EXISTING the system refuses a name that is
    // taken, by a file or a folder, in the same step as the rename.
    if (::MoveFileExA(from, to, 0)) return 1;
    DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? kNameTaken : 0;
}

int32_t FgetTime(const char *name, uint64_t *time) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (name == nullptr || time == nullptr ||
        !::GetFileAttributesExA(name, GetFileExInfoStandard, &data))
        return 0;
    uint64_t t = ticks(data.ftLastWriteTime);
    if (t > kLastFileTime) return 0;
    *time = t;
    return 1;
}

int32_t FsetTime(const char *name, uint64_t time) {
    if (name == nullptr) return 0;
    // Backup semantics open folders as well; OPEN_EXISTING makes nothing.
    OwnedHandle file(::CreateFileA(name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return 0;
    FILETIME before{}, after{};
    if (!::GetFileTime(file.h, nullptr, nullptr, &before)) return 0;
    // Above 2^63 - 1 lies no file time (and all ones means "leave it").
    if (time > kLastFileTime) return kTimeRefused;
    FILETIME want = fileTime(time);
    if (!::SetFileTime(file.h, nullptr, nullptr, &want)) return 0;
    // A time of 0 means "leave it" to the system, and a file system may
    // keep another one than asked: the time is read back.
    if (::GetFileTime(file.h, nullptr, nullptr, &after)) {
        uint64_t got = ticks(after);
        if ((got > time ? got - time : time - got) <= kTimeStep) return 1;
    }
    ::SetFileTime(file.h, nullptr, nullptr, &before);
    return kTimeRefused;
}

}  // namespace tarvo::platform
