// The staged downloads on Windows: a random hidden name made with
// CREATE_NEW in the target's folder, closed again so that the library can
// open it with no sharing, and given the target's name by ReplaceFileA (the
// replaced file's attributes and security stay) or, for a new file, by
// MoveFileExA.
#include <windows.h>
//
#include <bcrypt.h>

#include <atomic>
#include <cstdio>

#include "staged.h"

namespace cli::os {

namespace {

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

std::string folderOf(const std::string &path) {
    size_t end = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '\\' || path[i] == '/' || (path[i] == ':' && i == 1)) end = i + 1;
    return path.substr(0, end);
}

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

// "" when the target may be written, else what it is; target becomes the
// file that a link (a reparse point) leads to.
std::string resolve(const std::string &name, std::string &target) {
    target = name;
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    Handle file{::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (attributes == INVALID_FILE_ATTRIBUTES &&
            (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            return "";
        if (error == ERROR_SHARING_VIOLATION) return "is in use by another program";
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                   ? "is a link that leads nowhere"
                   : "cannot be looked at (system error " + std::to_string(error) + ")";
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.h) != FILE_TYPE_DISK) return "is a device";
    if (!::GetFileInformationByHandle(file.h, &info)) return "cannot be looked at";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "is a folder";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return "is a device";
    // The name of the file itself, through any link (a reparse point, or
    // under Wine a link of the host system): the replace must not put a
    // file where the link is.
    char final[MAX_PATH + 8];
    DWORD n = ::GetFinalPathNameByHandleA(file.h, final, sizeof final,
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= sizeof final) return "is a link whose file cannot be named";
    target.assign(final, n);
    if (target.compare(0, 4, "\\\\?\\") == 0 && target.size() > 6 && target[5] == ':')
        target.erase(0, 4);
    return held(target) ? "is in use by another program" : "";
}

std::string randomTag() {
    unsigned long long v = 0;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        static std::atomic<unsigned long long> counter{0};
        v = ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 40) ^
            (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", v);
    return text;
}

}  // namespace

std::string refusal(const std::string &target) {
    std::string file;
    return resolve(target, file);
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    if (!named_.empty()) ::DeleteFileA(named_.c_str());
    named_.clear();
    path_.clear();
}

Stage StagedFile::begin(const std::string &target, std::string &why) {
    discard();
    why = resolve(target, target_);
    if (!why.empty()) return Stage::Refused;
    const std::string folder = folderOf(target_);
    DWORD error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + ".tarvo-" + randomTag() + ".tmp";
        HANDLE h = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            named_ = name;
            path_ = std::move(name);
            return Stage::Ready;
        }
        if ((error = ::GetLastError()) != ERROR_FILE_EXISTS) break;
    }
    why = "system error " + std::to_string(error);
    return Stage::NoRoom;
}

bool StagedFile::place() {
    if (named_.empty()) return false;
    const DWORD attributes = ::GetFileAttributesA(target_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        ::SetFileAttributesA(named_.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!::MoveFileExA(named_.c_str(), target_.c_str(), 0)) return false;
    } else {
        // A file that another open holds stays as it is (and a replace that
        // fails for it may leave a file of its own behind).
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) || held(target_))
            return false;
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

}  // namespace cli::os
