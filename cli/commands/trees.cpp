// get and put of one file or a folder tree (-r), and mget and mput of many files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/batch.h"
#include "batch/tree_walk.h"
#include "commands/command.h"
#include "commands/handlers.h"
#include "connection/call.h"
#include "connection/link.h"
#include "connection/names.h"
#include "connection/search.h"
#include "connection/session.h"
#include "system/interrupt.h"
#include "terminal/messages.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The words after the command, with "-r" (where taken) and "-c" taken out.
void options(const Args &args, bool takesTree, bool &tree, bool &resume, Args &rest) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (takesTree && args[i] == "-r")
            tree = true;
        else if (args[i] == "-c")
            resume = true;
        else
            rest.push_back(args[i]);
    }
}

// A planned list run, and whether all of it moved.
bool runPlanned(const std::vector<Transfer> &plan, unsigned parallel) {
    if (plan.empty()) return true;
    const BatchResult r = runBatch(plan, parallel);
    return r.failed == 0 && !r.stopped && !interrupted.load();
}

// get -r: the tree listed first, its folders made locally, then its files
// fetched as one list.  A folder is made only once its own listing was
// taken.
bool getTree(const std::string &remote, const std::string &local, unsigned parallel,
             Continue resume) {
    std::vector<TreeItem> items;
    bool ok = listRemoteTree(remote, items);
    if (interrupted.load()) return false;
    if (!ok && items.empty()) return false;
    std::error_code ec;
    fs::create_directories(local, ec);
    if (!fs::is_directory(local, ec)) return complain("cannot create the folder " + local);
    std::vector<Transfer> plan;
    for (const TreeItem &item : items) {
        const std::string l = (fs::path(local) / fs::path(item.path)).string();
        if (item.entry.folder) {
            fs::create_directories(l, ec);
            if (!fs::is_directory(l, ec)) ok = complain("cannot create the folder " + l);
            continue;
        }
        Transfer t;
        t.kind = Transfer::Kind::Get;
        t.remote = joinRemote(remote, item.path);
        t.local = l;
        t.entry = item.entry;
        t.listedWith = item.listedWith;
        t.resume = resume;
        plan.push_back(std::move(t));
    }
    return runPlanned(plan, parallel) && ok;
}

// put -r: the folders made on the session's connection first, in the
// order of the walk, and the files planned as they come; a folder that
// could not be made takes its files with it.
bool planPutTree(const std::string &local, const std::string &remote, Continue resume,
                 std::vector<Transfer> &plan) {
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
        if (e.is_directory(ec)) {
            ok = planPutTree(e.path().string(), r, resume, plan) && ok;
            continue;
        }
        Transfer t;
        t.kind = Transfer::Kind::Put;
        t.local = e.path().string();
        t.remote = r;
        t.resume = resume;
        plan.push_back(std::move(t));
    }
    return ok;
}

}  // namespace

namespace {

// The words of a transfer command, read: "-P N" anywhere and, for get and
// put, "-r", taken out.  A status to return when the command cannot run
// (a bad count, too few or too many words, no connection).
struct Words {
    Args rest;
    unsigned parallel = 1;
    bool tree = false;
    bool resume = false;  // -c
    Continue continues() const { return resume ? Continue::PartOrFile : Continue::No; }
};

std::optional<Status> readWords(const Args &given, bool takesTree, size_t least, size_t most,
                                Words &w) {
    Args args = given;
    if (!takeParallel(args, w.parallel)) return Status::Usage;
    options(args, takesTree, w.tree, w.resume, w.rest);
    if (w.rest.size() < least || w.rest.size() > most) return usage(args);
    if (!connected()) return Status::Failed;
    return std::nullopt;
}

}  // namespace

Status cmdMget(const Args &args) {
    Words w;
    if (auto st = readWords(args, false, 1, SIZE_MAX, w)) return *st;
    bool ok = true;
    std::vector<Transfer> plan;
    for (size_t i = 0; i < w.rest.size() && !interrupted.load(); ++i) {
        const std::string &pattern = w.rest[i];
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
            Transfer t;
            t.kind = Transfer::Kind::Get;
            t.remote = joinRemote(dir, e.name);
            t.local = e.name;
            t.entry = e;
            // A search for "*" listed the whole folder; any other pattern
            // tells nothing of the folder's size.
            t.listedWith = mask == "*" ? found.size() : 0;
            t.resume = w.continues();
            plan.push_back(std::move(t));
        }
        if (files == 0) ok = complain("no remote file matches " + pattern);
    }
    if (interrupted.load()) return result(false);
    return result(runPlanned(plan, w.parallel) && ok);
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
    Words w;
    if (auto st = readWords(args, false, 1, SIZE_MAX, w)) return *st;
    bool ok = true;
    std::vector<Transfer> plan;
    for (const std::string &pattern : w.rest) {
        std::vector<std::string> files = localMatches(pattern);
        if (files.empty()) ok = complain("no local file matches " + pattern);
        for (const std::string &f : files) {
            Transfer t;
            t.kind = Transfer::Kind::Put;
            t.local = f;
            t.remote = baseName(f);
            t.resume = w.continues();
            plan.push_back(std::move(t));
        }
    }
    return result(runPlanned(plan, w.parallel) && ok);
}

Status cmdGet(const Args &args) {
    Words w;
    if (auto st = readWords(args, true, 1, 2, w)) return *st;
    const Args &rest = w.rest;
    const bool tree = w.tree;
    std::string local = rest.size() == 2 ? rest[1] : baseName(rest[0]);
    if (!tree) return result(getOne(rest[0], local, w.continues()));
    Entry e;
    if (!remoteEntry(rest[0], e) || !e.folder) {
        if (interrupted.load()) return Status::Interrupted;
        return complain("no such folder: " + rest[0]), Status::Failed;
    }
    return result(getTree(rest[0], local, w.parallel, w.continues()));
}

Status cmdPut(const Args &args) {
    Words w;
    if (auto st = readWords(args, true, 1, 2, w)) return *st;
    const Args &rest = w.rest;
    const bool tree = w.tree;
    std::string remote = rest.size() == 2 ? rest[1] : baseName(rest[0]);
    std::error_code ec;
    if (!tree) return result(putOne(rest[0], remote, w.resume));
    if (!fs::is_directory(rest[0], ec))
        return complain("no such local folder: " + rest[0]), Status::Failed;
    std::vector<Transfer> plan;
    bool ok = planPutTree(rest[0], remote, w.continues(), plan);
    if (interrupted.load()) return result(false);
    return result(runPlanned(plan, w.parallel) && ok);
}

}  // namespace cli
