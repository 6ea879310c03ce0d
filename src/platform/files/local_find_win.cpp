// Windows backend of the local find object: FindFirstFileA/FindNextFileA
// list the matching entries, and the entries are kept as the finder gives
// them (file times untouched, the 64-bit size, the attribute bits).
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files/local_find.h"

namespace tarvo::platform {

namespace {

uint64_t fileTime(const FILETIME &t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

struct FindHandle {
    HANDLE h;
    ~FindHandle() {
        if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
    }
};

// The folder that a search lists: the pattern's full path up to its last
// separator, the separator left out.
bool searchRoot(const std::string &pattern, std::string &root) {
    DWORD need = ::GetFullPathNameA(pattern.c_str(), 0, nullptr, nullptr);
    if (need == 0) return false;
    std::string full(need, '\0');
    DWORD n = ::GetFullPathNameA(pattern.c_str(), need, full.data(), nullptr);
    if (n == 0 || n >= need) return false;
    full.resize(n);
    auto sep = full.find_last_of("\\/");
    if (sep == std::string::npos) return false;
    root = full.substr(0, sep);
    return root.size() <= kMaxLocalRoot;
}

class WinFind final : public FindObject {
public:
    WinFind() : FindObject('\\') {}

protected:
    Listing list(const char *pattern, std::vector<FindEntry> &out, std::string &root) override {
        std::string pat = pattern ? pattern : "*.*";
        if (pat.empty() || !searchRoot(pat, root)) return Listing::Unlisted;
        WIN32_FIND_DATAA data{};
        FindHandle find{::FindFirstFileA(pat.c_str(), &data)};
        if (find.h == INVALID_HANDLE_VALUE) return Listing::Unlisted;
        do {
            FindEntry e;
            e.name.assign(data.cFileName, strnlen(data.cFileName, sizeof data.cFileName));
            if (e.name.size() > kMaxLocalName) continue;
            e.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            e.creationTime = fileTime(data.ftCreationTime);
            e.lastAccessTime = fileTime(data.ftLastAccessTime);
            e.lastWriteTime = fileTime(data.ftLastWriteTime);
            e.attributes = data.dwFileAttributes;
            out.push_back(std::move(e));
        } while (::FindNextFileA(find.h, &data));
        // The finder's order depends on the file system; a sorted listing
        // makes runs repeatable and the same as on other systems.
        std::sort(out.begin(), out.end(),
                  [](const FindEntry &a, const FindEntry &b) { return a.name < b.name; });
        return Listing::Listed;
    }
};

}  // namespace

std::unique_ptr<FindObject> createLocalFind() { return std::make_unique<WinFind>(); }

}  // namespace tarvo::platform
