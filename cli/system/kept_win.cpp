// Windows side of the kept parts.  The library opens its files with no
// sharing, so the staged file moves to the part's name once the download
// has ended, and the part is opened by name when it is continued.  A file
// counts as the user's own part when it is a plain file on a disk, no link
// (reparse point) and no folder: the folder it lies in is the user's.
#include <windows.h>

#include <string>

#include "system/kept.h"

namespace cli::os {

namespace {

constexpr const char *kSuffix = ".tarvo-part";

// What is at a part's name: missing, a plain file (with its size), or
// something else (why).
Kept lookAt(const std::string &part, uint64_t &size, std::string &why) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(part.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Kept::Missing;
        why = "cannot be looked at";
        return Kept::Foreign;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return why = "is a link", Kept::Foreign;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return why = "is not a regular file", Kept::Foreign;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return Kept::Usable;
}

}  // namespace

std::string keptName(const std::string &target) { return target + kSuffix; }

bool isKeptName(const std::string &name) {
    const size_t n = std::char_traits<char>::length(kSuffix);
    if (name.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kSuffix[i]) return false;
    }
    return true;
}

bool keepsWhileWriting() { return false; }

bool keepAs(const std::string &staged, const std::string &part, std::string &why) {
    if (!::MoveFileExA(staged.c_str(), part.c_str(), 0)) {
        const DWORD error = ::GetLastError();
        uint64_t size = 0;
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return why = "the system did not take the name", false;
        if (lookAt(part, size, why) != Kept::Usable) return why = part + " " + why, false;
        // An earlier download's part: this one takes its place.
        if (!::MoveFileExA(staged.c_str(), part.c_str(), MOVEFILE_REPLACE_EXISTING))
            return why = "the system did not take the name", false;
    }
    ::SetFileAttributesA(part.c_str(), FILE_ATTRIBUTE_NORMAL);
    return true;
}

void dropKept(const std::string &part, const std::string &) {
    uint64_t size = 0;
    std::string why;
    if (lookAt(part, size, why) == Kept::Usable) ::DeleteFileA(part.c_str());
}

KeptPart::~KeptPart() = default;

Kept KeptPart::open(const std::string &part, uint64_t &size, std::string &why) {
    const Kept k = lookAt(part, size, why);
    if (k == Kept::Usable) part_ = path_ = part;
    return k;
}

uint64_t KeptPart::size() const {
    uint64_t size = 0;
    std::string why;
    lookAt(part_, size, why);
    return size;
}

bool KeptPart::place(const std::string &target, std::string &why) {
    const DWORD attributes = ::GetFileAttributesA(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) return why = "cannot be looked at", false;
        if (!::MoveFileExA(part_.c_str(), target.c_str(), 0))
            return why = "the system did not take the name", false;
        return true;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return why = target + " is not a regular file", false;
    // The replaced file's attributes, times of creation and security stay.
    ::SetFileAttributesA(part_.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!::ReplaceFileA(target.c_str(), part_.c_str(), nullptr,
                        REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                        nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
            error == ERROR_ACCESS_DENIED)
            return why = target + " is in use by another program", false;
        if (!::MoveFileExA(part_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            return why = "the system did not take the name", false;
    }
    ::SetFileAttributesA(target.c_str(), attributes);
    return true;
}

}  // namespace cli::os
