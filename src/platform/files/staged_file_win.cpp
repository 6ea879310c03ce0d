// Windows backend of the destination look and the staged file.  The staged
// file is made with CREATE_NEW under a random hidden name in the folder of
// the file it replaces, and given that file's name by ReplaceFileA (which
// keeps the replaced file's attributes, security and times of creation) or,
// for a new file, by MoveFileExA.  The library opens it by name between the
// two, with no sharing, as it opens every file.
#include <windows.h>
//
#include <bcrypt.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/files/staged_file.h"

namespace tarvo::platform {

namespace {

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// The folder part of a path, with its separator; "" for a bare name.
std::string folderOf(const std::string &path) {
    size_t end = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '\\' || path[i] == '/' || (path[i] == ':' && i == 1)) end = i + 1;
    return path.substr(0, end);
}

// What is at name, and the name of the file a link (a reparse point) leads
// to.  Opening for its attributes alone follows a link, waits on nothing and
// is never refused for sharing.
Destination resolve(const char *name, std::string &target) {
    target = name;
    const DWORD attributes = ::GetFileAttributesA(name);
    Handle file{::CreateFileA(name, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (attributes == INVALID_FILE_ATTRIBUTES &&
            (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            return Destination::Missing;
        return error == ERROR_SHARING_VIOLATION ? Destination::Busy : Destination::Refused;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return Destination::Refused;
    // The name of the file itself, through any link (a reparse point, or
    // under Wine a link of the host system): the replace must not put a
    // file where the link is.
    char final[MAX_PATH + 8];
    DWORD n = ::GetFinalPathNameByHandleA(file.h, final, sizeof final,
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= sizeof final) return Destination::Refused;
    target.assign(final, n);
    // "\\?\C:\..." names a file on a drive as "C:\..." does.
    if (target.compare(0, 4, "\\\\?\\") == 0 && target.size() > 6 && target[5] == ':')
        target.erase(0, 4);
    return Destination::File;
}

// Whether another open holds the file with no sharing.
bool held(const std::string &name) {
    HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::string randomTag() {
    unsigned long long v = 0;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Without the random source the name is still made with CREATE_NEW:
        // a guessed name only makes the create try again.
        static std::atomic<unsigned long long> counter{0};
        v = ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 40) ^
            (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", v);
    return text;
}

}  // namespace

Destination lookAtDestination(const char *name) noexcept {
    if (name == nullptr || *name == '\0') return Destination::Refused;
    try {
        std::string target;
        Destination d = resolve(name, target);
        return d == Destination::File && held(target) ? Destination::Busy : d;
    } catch (...) {
        return Destination::Refused;
    }
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() noexcept {
    if (!named_.empty()) ::DeleteFileA(named_.c_str());
    named_.clear();
    path_.clear();
}

Destination StagedFile::begin(const char *destination) noexcept {
    discard();
    if (destination == nullptr || *destination == '\0') return Destination::Refused;
    try {
        Destination d = resolve(destination, target_);
        if (d == Destination::File && held(target_)) d = Destination::Busy;
        if (d != Destination::Missing && d != Destination::File) return d;
        const std::string folder = folderOf(target_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = folder + ".tarvo-" + randomTag() + ".tmp";
            HANDLE h = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                ::CloseHandle(h);
                named_ = name;
                path_ = std::move(name);
                break;
            }
            if (::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        return d;
    } catch (...) {
        discard();
        return Destination::Refused;
    }
}

bool StagedFile::place() noexcept {
    if (named_.empty()) return false;
    const DWORD attributes = ::GetFileAttributesA(target_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        // A new file: not hidden, as any new file.
        ::SetFileAttributesA(named_.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!::MoveFileExA(named_.c_str(), target_.c_str(), 0)) return false;
    } else {
        // A file that another open holds stays as it is (and a replace that
        // fails for it may leave a file of its own behind).
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) || held(target_))
            return false;
        // The replaced file's attributes, in case the system's replace does
        // not carry them over itself.
        ::SetFileAttributesA(named_.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        if (!::ReplaceFileA(target_.c_str(), named_.c_str(), nullptr,
                            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                            nullptr, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                error == ERROR_ACCESS_DENIED)
                return false;
            if (!::MoveFileExA(named_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING))
                return false;
        }
        ::SetFileAttributesA(target_.c_str(), attributes);
    }
    named_.clear();
    path_.clear();
    return true;
}

}  // namespace tarvo::platform
