// Remote names and folders: searches, ls, cd, pwd, mkdir, rm.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "host.h"
#include "messages.h"
#include "netrc.h"
#include "progress.h"
#include "shell.h"
#include "staged.h"
#include "system.h"
#include "terminal.h"
#include "untrusted.h"
#include "worker.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

std::string formatTime(const TarvoFileTime &t) {
    uint64_t ft = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    const uint64_t epoch = 116444736000000000ull;
    if (ft < epoch) return "                ";
    std::tm tm = os::localTime(static_cast<std::time_t>((ft - epoch) / 10000000ull));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

}  // namespace

std::string joinRemote(const std::string &dir, const std::string &name) {
    if (dir.empty() || dir == ".") return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string baseName(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    size_t sep = p.find_last_of("/\\");
    return sep == std::string::npos ? p : p.substr(sep + 1);
}

// The entries of a search on the connection, with the folder searched.
// The library sends no line for a search that matched nothing, and a line
// for one that failed (the server did not give the listing), which tells
// the two apart.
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
            Entry e{name.data(), iIsFolder(info) != 0, iGetLength(info), {}};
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

// What a remote name is: found (a file or a folder) or not.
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

// A local target that is not written: it is handed to the library as it
// is, which refuses it at once with the command's own line, before anything

// A folder or file command on the connection: its result, false when a
// stop ended it.
bool simpleCall(int32_t(TARVO_CALL *command)(TarvoInfo *, const char *), const std::string &arg) {
    auto r = onConnection([command, arg](TarvoInfo *info) { return command(info, arg.c_str()); });
    return r && *r;
}

Status cmdMkdir(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    return result(simpleCall(iCreateFolder, args[1]));
}

Status cmdRm(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    return result(simpleCall(iRemoveFile, args[1]));
}

Status cmdCd(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    bool ok = simpleCall(iSetCurrentFolder, args[1]);
    if (ok) trackFolder();
    return result(ok);
}

Status cmdPwd(const Args &args) {
    if (args.size() != 1) return usage(args);
    if (!connected()) return Status::Failed;
    auto folder = onConnection([](TarvoInfo *info) {
        std::vector<char> buf(4096);
        uint32_t len = static_cast<uint32_t>(buf.size());
        uint32_t n = iGetCurrentFolder(info, buf.data(), &len);
        return n > 0 && n < buf.size() ? std::string(buf.data(), n) : std::string();
    });
    if (!folder || folder->empty()) return Status::Failed;
    say(*folder);
    return Status::Ok;
}

namespace {

void printEntry(const Entry &e) {
    char line[64];
    std::snprintf(line, sizeof line, "%c %12llu  ", e.folder ? 'd' : '-',
                  static_cast<unsigned long long>(e.size));
    say(line + formatTime(e.written) + "  " + e.name);
}

// A search listed with the entries' times.  mask, when given, is the
// pattern the user typed for the names, matched as a shell matches (the
// library's own rules let "*" match a leading dot).  shown counts the
// entries listed.
Status showSearch(const std::string &pattern, const std::string &mask, size_t &shown) {
    shown = 0;
    std::vector<Entry> entries;
    std::string root;
    switch (searchRemote(pattern, entries, &root)) {
        case Search::Stopped: return Status::Interrupted;
        // The library's line, shown already, says what went wrong.
        case Search::Failed: return complain("could not list " + pattern), Status::Failed;
        case Search::Nothing: return Status::Ok;
        case Search::Found: break;
    }
    for (const Entry &e : entries) {
        if (!mask.empty() && !wildcardMatch(mask, e.name)) continue;
        printEntry(e);
        ++shown;
    }
    if (shown) say("(in " + root + ")");
    return Status::Ok;
}

}  // namespace

// The part of a pattern after its last "/".
std::string lastPart(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status cmdLs(const Args &args) {
    if (args.size() > 2) return usage(args);
    if (!connected()) return Status::Failed;
    size_t shown = 0;
    Status st;
    if (args.size() == 1) {
        st = showSearch("*", "", shown);
        if (st == Status::Ok && !shown) say("(empty folder)");
        return st;
    }
    const std::string &what = args[1];
    if (hasWildcards(what)) {
        st = showSearch(what, lastPart(what), shown);
        if (st == Status::Ok && !shown) say("(nothing matches " + what + ")");
        return st;
    }
    Entry e;
    if (!remoteEntry(what, e)) {
        if (interrupted.load()) return Status::Interrupted;
        return complain("no such file or folder: " + what), Status::Failed;
    }
    if (!e.folder) {
        st = showSearch(what.find('/') == std::string::npos ? "./" + what : what, "", shown);
        return st == Status::Ok && !shown ? Status::Failed : st;
    }
    st = showSearch(joinRemote(what, "*"), "", shown);
    if (st == Status::Ok && !shown) say("(empty folder)");
    return st;
}

// The remote entries of a folder for completion; the current folder's are
// kept until something changes it.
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
