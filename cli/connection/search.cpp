#include "connection/search.h"

#include <cstdint>
#include <utility>

#include "connection/call.h"
#include "connection/names.h"
#include "terminal/untrusted.h"

namespace cli {

Search searchRemote(const std::string &pattern, std::vector<Entry> &out, std::string *root) {
    Session &s = session();
    out.clear();
    struct Result {
        int found = 0;
        std::vector<Entry> entries;
        std::string root;
    };
    auto r = onConnection([pattern](TarvoInfo *info) {
        Result res;
        res.found = iFindFile(info, pattern.c_str());
        if (!res.found) return res;
        std::vector<char> name(2048);
        int more;
        do {
            more = iFindNextFile(info);
            name[0] = 0;
            iGetFileName(info, name.data());
            // The size whole: the low 32 bits and the high ones beside them.
            uint64_t size = iGetLength(info);
            {
                Unheard u;
                size |= static_cast<uint64_t>(iGetLengthHigh(info)) << 32;
            }
            Entry e{name.data(), iIsFolder(info) != 0, size, {}};
            iGetLastWriteTime(info, &e.written);
            // A server's listing may hold its own "." and "..".
            if (e.name != "." && e.name != "..") res.entries.push_back(std::move(e));
        } while (more);
        std::vector<char> buf(2048);
        buf[0] = 0;
        iGetRoot(info, buf.data());
        res.root = buf.data();
        return res;
    });
    if (!r) return Search::Stopped;
    if (!r->found) return s.callLines.empty() ? Search::Nothing : Search::Failed;
    out = std::move(r->entries);
    if (root) *root = r->root;
    return Search::Found;
}

bool remoteEntry(const std::string &path, Entry &entry) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/" || p == "." || p == "..") {
        entry = {p, true, 0, {}};
        return true;
    }
    size_t slash = p.find_last_of('/');
    // A name without a folder is searched for in "." so that a folder is
    // found as an entry, not listed.
    std::string pattern = slash == std::string::npos ? "./" + p : p;
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::vector<Entry> found;
    Quiet q;
    if (searchRemote(pattern, found) != Search::Found) return false;
    for (const Entry &e : found)
        if (e.name == name) {
            entry = e;
            return true;
        }
    return false;
}

std::vector<Entry> remoteEntriesForCompletion(const std::string &dir) {
    Session &s = session();
    std::vector<Entry> out;
    if (!s.info) return out;
    if (dir.empty() && s.cacheValid) return s.cache;
    Quiet q;
    std::vector<Entry> found;
    searchRemote(dir.empty() ? "*" : joinRemote(dir, "*"), found);
    // A name that would have to be shown escaped cannot be typed either:
    // it is left out rather than put raw on the line.
    for (Entry &e : found)
        if (shown(e.name) == e.name) out.push_back(std::move(e));
    if (dir.empty()) {
        s.cache = out;
        s.cacheValid = true;
    }
    return out;
}

}  // namespace cli
