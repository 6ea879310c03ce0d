// POSIX backend of the local find object: the pattern's folder is read with
// opendir/readdir and the last path component is matched as a wildcard.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/local_find.h"

namespace tarvo::platform {

namespace {

constexpr uint64_t kEpochDelta = 116444736000000000ull;  // 1601 to 1970 in 100 ns

uint64_t fileTime(const struct timespec &ts) {
    if (ts.tv_sec < 0) return 0;
    return kEpochDelta + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

class PosixFind final : public FindObject {
public:
    PosixFind() : FindObject('/') {}

protected:
    bool list(const char *pattern, std::vector<FindEntry> &out, std::string &root) override {
        std::string pat = pattern ? pattern : "*.*";
        if (pat.empty()) return false;
        std::string dir, mask;
        auto slash = pat.find_last_of('/');
        if (slash == std::string::npos) {
            dir = ".";
            mask = pat;
        } else {
            dir = slash == 0 ? "/" : pat.substr(0, slash);
            mask = pat.substr(slash + 1);
        }
        if (mask.empty()) return false;

        // The full path as the finder names it: absolute and without "." or
        // "..", but links are not resolved.
        std::error_code ec;
        std::string full = std::filesystem::absolute(dir, ec).lexically_normal().string();
        if (ec || full.empty()) return false;
        while (full.size() > 1 && full.back() == '/') full.pop_back();

        std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(full.c_str()), ::closedir);
        if (!d) return false;
        while (struct dirent *de = ::readdir(d.get())) {
            std::string name = de->d_name;
            if (!wildcardMatch(mask, name, false)) continue;
            std::string path = full == "/" ? "/" + name : full + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
            if (S_ISLNK(st.st_mode)) {
                struct stat target {};
                if (::stat(path.c_str(), &target) == 0) st = target;  // a dangling link stays a file
            }
            FindEntry e;
            e.name = std::move(name);
            e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
            // POSIX keeps no creation time: the inode's change time stands in.
            e.creationTime = fileTime(st.st_ctim);
            e.lastAccessTime = fileTime(st.st_atim);
            e.lastWriteTime = fileTime(st.st_mtim);
            e.attributes = S_ISDIR(st.st_mode) ? kAttributeFolder : 0;
            out.push_back(std::move(e));
        }
        // readdir's order is arbitrary; a sorted listing makes runs repeatable.
        std::sort(out.begin(), out.end(),
                  [](const FindEntry &a, const FindEntry &b) { return a.name < b.name; });
        // The root is the pattern's folder; a pattern without one lists the
        // current folder, whose full path is the root.
        root = full;
        return true;
    }
};

}  // namespace

std::unique_ptr<FindObject> createLocalFind() { return std::make_unique<PosixFind>(); }

}  // namespace tarvo::platform
