// POSIX backend of the local find object: the pattern's folder is read with
// opendir/readdir and the last path component is matched as a wildcard.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/files/local_find.h"

namespace tarvo::platform {

namespace {

constexpr uint64_t kEpochDelta = 116444736000000000ull;  // 1601 to 1970 in 100 ns

uint64_t fileTime(const struct statx_timestamp &ts) {
    if (ts.tv_sec < 0) return 0;
    return kEpochDelta + static_cast<uint64_t>(ts.tv_sec) * 10000000ull + ts.tv_nsec / 100u;
}

class PosixFind final : public FindObject {
public:
    PosixFind() : FindObject('/') {}

protected:
    Listing list(const char *pattern, std::vector<FindEntry> &out, std::string &root) override {
        std::string pat = pattern ? pattern : "*.*";
        if (pat.empty()) return Listing::Unlisted;
        std::string dir, mask;
        auto slash = pat.find_last_of('/');
        if (slash == std::string::npos) {
            dir = ".";
            mask = pat;
        } else {
            dir = slash == 0 ? "/" : pat.substr(0, slash);
            mask = pat.substr(slash + 1);
        }
        if (mask.empty()) return Listing::Unlisted;

        // The full path as the finder names it: absolute and without "." or
        // "..", but links are not resolved.
        std::error_code ec;
        std::string full = std::filesystem::absolute(dir, ec).lexically_normal().string();
        if (ec || full.empty()) return Listing::Unlisted;
        while (full.size() > 1 && full.back() == '/') full.pop_back();
        if (full.size() > kMaxLocalRoot) return Listing::Unlisted;

        std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(full.c_str()), ::closedir);
        if (!d) return Listing::Unlisted;
        while (struct dirent *de = ::readdir(d.get())) {
            std::string name = de->d_name;
            if (name.size() > kMaxLocalName || !wildcardMatch(mask, name, false)) continue;
            std::string path = full == "/" ? "/" + name : full + "/" + name;
            // Links are listed as what they point at; a dangling one as itself.
            struct statx st {};
            if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 &&
                ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                        STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
                continue;  // gone meanwhile
            const bool folder = S_ISDIR(st.stx_mode);
            FindEntry e;
            e.name = std::move(name);
            e.size = folder ? 0 : st.stx_size;
            // Where the file system keeps no birth time, the inode's change
            // time is the closest there is.
            e.creationTime = fileTime((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
            e.lastAccessTime = fileTime(st.stx_atime);
            e.lastWriteTime = fileTime(st.stx_mtime);
            e.attributes = folder ? kAttributeFolder : 0;
            out.push_back(std::move(e));
        }
        // readdir's order is arbitrary; a sorted listing makes runs repeatable.
        std::sort(out.begin(), out.end(),
                  [](const FindEntry &a, const FindEntry &b) { return a.name < b.name; });
        // The root is the pattern's folder; a pattern without one lists the
        // current folder, whose full path is the root.
        root = full;
        return Listing::Listed;
    }
};

}  // namespace

std::unique_ptr<FindObject> createLocalFind() { return std::make_unique<PosixFind>(); }

}  // namespace tarvo::platform
