// Many files: mget, mput and the tree walks of get -r and put -r.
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

// ---- transfers ----

namespace {

bool recursive(const Args &args, Args &rest) {
    bool r = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-r")
            r = true;
        else
            rest.push_back(args[i]);
    }
    return r;
}

}  // namespace

// A server's name used as a local one only when it names one entry in the
// target folder; otherwise it is skipped, and said so.
bool usableLocally(const std::string &name) {
    if (const char *why = unsafeLocalName(name))
        return complain("skipped \"" + name + "\": " + why + " (not a safe local name)");
    return true;
}

namespace {

// How deep get -r goes: deeper than any real tree, shallow enough to end a
// server's endless one soon.
constexpr size_t kMaxTreeDepth = 100;
// The longest pattern a search takes.
constexpr size_t kMaxPattern = 259;

// The folders above the one being fetched, with what their listings held.
// A link on the server that points back up makes the listings repeat: when
// the last k folders list exactly as the k folders above them did, the
// walk has gone round a loop once, and goes no further.  A real tree that
// repeats itself so, names, sizes and times alike, cannot be told from one.
struct TreeWalk {
    std::vector<std::pair<std::string, std::string>> above;  // remote path, listing
};

std::string listingPrint(const std::vector<Entry> &entries) {
    std::string print;
    for (const Entry &e : entries) {
        print += e.name;
        print += '\0';
        print += (e.folder ? "d" : "f") + std::to_string(e.size) + ":" +
                 std::to_string(e.written.dwHighDateTime) + "." +
                 std::to_string(e.written.dwLowDateTime) + '\n';
    }
    return print;
}

bool getTree(const std::string &remote, const std::string &local, TreeWalk &walk) {
    if (walk.above.size() >= kMaxTreeDepth)
        return complain("the tree is too deep: " + remote + " is more than " +
                        std::to_string(kMaxTreeDepth) + " levels down; not fetched");
    const std::string pattern = joinRemote(remote, "*");
    if (pattern.size() > kMaxPattern)
        return complain("the tree is too deep: the path of " + remote +
                        " is too long to list; not fetched");
    std::vector<Entry> entries;
    Search found;
    {
        Quiet q;
        found = searchRemote(pattern, entries);
    }
    if (found == Search::Stopped) return false;
    if (found == Search::Failed) return complain("could not list the remote folder " + remote);
    const std::string print = listingPrint(entries);
    const auto &above = walk.above;
    const size_t n = above.size() + 1;  // with this folder, the last
    auto listing = [&](size_t i) -> const std::string & {
        return i + 1 == n ? print : above[i].second;
    };
    for (size_t k = 1; !entries.empty() && 2 * k <= n; ++k) {
        bool repeats = true;
        for (size_t i = 0; repeats && i < k; ++i)
            repeats = listing(n - 1 - i) == listing(n - 1 - k - i);
        if (repeats)
            return complain(remote + " lists as " + above[n - 1 - k].first +
                            " does: a loop on the server; not followed");
    }
    std::error_code ec;
    fs::create_directories(local, ec);
    if (!fs::is_directory(local, ec)) return complain("cannot create the folder " + local);
    walk.above.emplace_back(remote, print);
    bool ok = true;
    for (const Entry &e : entries) {
        if (interrupted.load()) break;
        if (!usableLocally(e.name)) {
            ok = false;
            continue;
        }
        std::string r = joinRemote(remote, e.name), l = (fs::path(local) / e.name).string();
        ok = (e.folder ? getTree(r, l, walk) : getOne(r, l, &e)) && ok;
    }
    walk.above.pop_back();
    return ok && !interrupted.load();
}

bool putTree(const std::string &local, const std::string &remote) {
    Entry there;
    if (!remoteEntry(remote, there)) {
        if (interrupted.load()) return false;
        forgetListing();
        if (!simpleCall(iCreateFolder, remote)) return false;
    } else if (!there.folder) {
        return complain(remote + " is a file on the other side");
    }
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) return complain("cannot read the folder " + local);
    std::sort(entries.begin(), entries.end());
    bool ok = true;
    for (const auto &e : entries) {
        if (interrupted.load()) return false;
        std::string name = e.path().filename().string();
        std::string r = joinRemote(remote, name);
        ok = (e.is_directory(ec) ? putTree(e.path().string(), r) : putOne(e.path().string(), r)) &&
             ok;
    }
    return ok;
}

}  // namespace

Status cmdMget(const Args &args) {
    if (args.size() < 2) return usage(args);
    if (!connected()) return Status::Failed;
    bool ok = true;
    for (size_t i = 1; i < args.size() && !interrupted.load(); ++i) {
        const std::string &pattern = args[i];
        size_t slash = pattern.find_last_of('/');
        std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash ? slash : 1);
        const std::string mask = lastPart(pattern);
        std::vector<Entry> found;
        Search r;
        {
            Quiet q;
            r = searchRemote(pattern, found);
        }
        if (r == Search::Stopped) break;
        if (r == Search::Failed) {
            ok = complain("could not list the remote files for " + pattern);
            continue;
        }
        int files = 0;
        for (const Entry &e : found) {
            if (e.folder || !wildcardMatch(mask, e.name)) continue;
            ++files;
            if (!usableLocally(e.name)) {
                ok = false;
                continue;
            }
            ok = getOne(joinRemote(dir, e.name), e.name, &e) && ok;
            if (interrupted.load()) break;
        }
        if (files == 0) ok = complain("no remote file matches " + pattern);
    }
    return result(ok);
}

namespace {

// Local files that match a pattern ("dir/*.bin"), sorted.
std::vector<std::string> localMatches(const std::string &pattern) {
    std::vector<std::string> out;
    size_t slash = pattern.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string mask = pattern.substr(dir.size());
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && wildcardMatch(mask, name)) out.push_back(dir + name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

Status cmdMput(const Args &args) {
    if (args.size() < 2) return usage(args);
    if (!connected()) return Status::Failed;
    bool ok = true;
    for (size_t i = 1; i < args.size() && !interrupted.load(); ++i) {
        std::vector<std::string> files = localMatches(args[i]);
        if (files.empty()) ok = complain("no local file matches " + args[i]);
        for (const std::string &f : files) {
            ok = putOne(f, baseName(f)) && ok;
            if (interrupted.load()) break;
        }
    }
    return result(ok);
}

Status cmdGet(const Args &args) {
    Args rest;
    bool tree = recursive(args, rest);
    if (rest.empty() || rest.size() > 2) return usage(args);
    if (!connected()) return Status::Failed;
    std::string local = rest.size() == 2 ? rest[1] : baseName(rest[0]);
    if (!tree) return result(getOne(rest[0], local));
    Entry e;
    if (!remoteEntry(rest[0], e) || !e.folder) {
        if (interrupted.load()) return Status::Interrupted;
        return complain("no such folder: " + rest[0]), Status::Failed;
    }
    TreeWalk walk;
    return result(getTree(rest[0], local, walk));
}

Status cmdPut(const Args &args) {
    Args rest;
    bool tree = recursive(args, rest);
    if (rest.empty() || rest.size() > 2) return usage(args);
    if (!connected()) return Status::Failed;
    std::string remote = rest.size() == 2 ? rest[1] : baseName(rest[0]);
    std::error_code ec;
    if (!tree) return result(putOne(rest[0], remote));
    if (!fs::is_directory(rest[0], ec))
        return complain("no such local folder: " + rest[0]), Status::Failed;
    return result(putTree(rest[0], remote));
}

}  // namespace cli
