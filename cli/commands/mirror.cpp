// mirror: a folder tree brought up to date on the other side by size and
// time, in either direction, with what the source lacks removed on request.
// Both trees are listed whole first, then what changed is moved as one
// planned list (batch.h), then what is to go is removed.
#include "commands/mirror.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/batch.h"
#include "batch/tree_walk.h"
#include "commands/command.h"
#include "commands/handlers.h"
#include "connection/call.h"
#include "connection/names.h"
#include "connection/search.h"
#include "connection/session.h"
#include "system/interrupt.h"
#include "system/kept.h"
#include "system/system.h"
#include "terminal/messages.h"
#include "terminal/progress.h"
#include "terminal/untrusted.h"

namespace cli {

namespace fs = std::filesystem;

namespace mirror {

namespace {

bool matchesAny(const std::vector<std::string> &patterns, const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const std::string &p : patterns)
        if (wildcardMatch(p, name) || wildcardMatch(p, path)) return true;
    return false;
}

constexpr uint64_t kSecond = 10'000'000;  // 100 ns steps
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kDay = 24 * 60 * kMinute;

}  // namespace

bool Filter::excluded(const std::string &path) const {
    if (exclude.empty()) return false;
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        if (matchesAny(exclude, path.substr(0, at))) return true;
    return matchesAny(exclude, path);
}

bool Filter::included(const std::string &path) const {
    return include.empty() || matchesAny(include, path);
}

uint64_t ticksOf(const TarvoFileTime &t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

namespace {

// The precision a listed time has: days since 1601 begin at midnight UTC,
// as a listing's dates do.
uint64_t unitOf(uint64_t listed) {
    if (listed % kDay == 0) return kDay;
    if (listed % kMinute == 0) return kMinute;
    if (listed % kSecond == 0) return kSecond;
    return 1;
}

}  // namespace

bool newerThanListed(uint64_t local, uint64_t listed) {
    const uint64_t unit = unitOf(listed);
    return local / unit * unit > listed;
}

bool sameAsListed(uint64_t local, uint64_t listed) {
    const uint64_t unit = unitOf(listed);
    return local / unit * unit == listed;
}

bool continuable(uint64_t targetSize, uint64_t targetTime, uint64_t sourceSize, uint64_t sourceTime,
                 bool targetListed) {
    if (targetSize == 0 || targetSize >= sourceSize) return false;
    // At the precision of the listed time: a local time within the listed
    // second (or minute, or day) is not after it.
    return targetListed ? targetTime > sourceTime : newerThanListed(targetTime, sourceTime);
}

}  // namespace mirror

namespace {

using mirror::Filter;

// The Unix epoch in 100 ns steps since 1601.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;

uint64_t localTicks(fs::file_time_type t) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(file_clock::to_sys(t).time_since_epoch());
    const long long steps = since.count() / 100;
    if (steps < 0 && static_cast<uint64_t>(-steps) > kUnixEpoch) return 0;
    return static_cast<uint64_t>(static_cast<long long>(kUnixEpoch) + steps);
}

struct Options {
    bool upload = false, remove = false, onlyNewer = false, dryRun = false, resume = false;
    unsigned parallel = 1;
    Filter filter;
    std::string remote, local;
};

// An entry of the local tree.
struct LocalItem {
    enum class Kind { File, Folder, Other } kind = Kind::Other;
    bool link = false;  // a symbolic link (to a file, for File)
    bool linkToFolder = false;
    uint64_t size = 0, time = 0;
    std::string what;  // Other: what it is, for the user
};

// What a run found and will do.
struct Plan {
    std::vector<Transfer> transfers;
    // Whether the source was listed whole: only then can what the target
    // has and the source lacks be told apart from what was not listed.
    bool complete = false;
    // Download: the local tree, and the source's paths.
    std::vector<std::pair<std::string, LocalItem>> local;
    std::set<std::string> source;
    // The source's files: a local folder in the way of one is kept whole.
    std::set<std::string> sourceFiles;
    // Upload: the remote entries the local tree lacks, deepest first.
    std::vector<std::pair<std::string, Entry>> remoteOnly;
};

struct Tally {
    size_t moved = 0, skipped = 0, removed = 0, failed = 0;
    uint64_t bytes = 0;
};

// The local tree under top in order (a folder before what it holds), by
// "/"-separated paths below top.  Links are never followed into folders;
// an excluded folder is not entered.
bool walkLocal(const fs::path &top, const std::string &rel, const Filter &filter,
               std::vector<std::pair<std::string, LocalItem>> &out) {
    std::vector<fs::path> names;
    std::error_code ec;
    const fs::path here = rel.empty() ? top : top / fs::path(rel);
    for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    if (ec) return complain("cannot read the folder " + here.string());
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const fs::path &n : names) {
        const std::string path = rel.empty() ? n.generic_string() : rel + "/" + n.generic_string();
        if (filter.excluded(path)) continue;
        // What a download kept of itself belongs to its target, not the tree.
        if (os::isKeptName(n.string())) continue;
        const fs::path full = here / n;
        LocalItem item;
        const fs::file_status own = fs::symlink_status(full, ec);
        fs::file_status st = own;
        if (fs::is_symlink(own)) {
            item.link = true;
            st = fs::status(full, ec);
        }
        if (fs::is_directory(st) && !item.link) {
            item.kind = LocalItem::Kind::Folder;
        } else if (fs::is_regular_file(st)) {
            item.kind = LocalItem::Kind::File;
            std::error_code sized, timed;
            item.size = fs::file_size(full, sized);
            item.time = localTicks(fs::last_write_time(full, timed));
            if (sized || timed) {
                ok = complain("cannot read the time and size of " + full.string());
                item.kind = LocalItem::Kind::Other;
                item.what = "could not be read";
            }
        } else {
            item.linkToFolder = item.link && fs::is_directory(st);
            item.what =
                item.linkToFolder ? "is a link to a folder" : os::whatIsThere(full.string());
        }
        const bool folder = item.kind == LocalItem::Kind::Folder;
        out.emplace_back(path, item);
        if (folder) ok = walkLocal(top, path, filter, out) && ok;
    }
    return ok;
}

// Marks the folders above path as keeping something.
void keepAbove(std::set<std::string> &kept, const std::string &path) {
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        kept.insert(path.substr(0, at));
}

// Whether path lies below one of the folders in set.
bool under(const std::set<std::string> &folders, const std::string &path) {
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        if (folders.count(path.substr(0, at))) return true;
    return false;
}

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool parse(const Args &given, Options &o) {
    Args args = given;
    if (!takeParallel(args, o.parallel)) return false;
    std::vector<std::string> rest;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "-R") {
            o.upload = true;
        } else if (a == "-e" || a == "--delete") {
            o.remove = true;
        } else if (a == "-n" || a == "--only-newer") {
            o.onlyNewer = true;
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "-c" || a == "--continue") {
            o.resume = true;
        } else if (a == "-i" || a == "-x") {
            if (i + 1 >= args.size()) return false;
            (a == "-i" ? o.filter.include : o.filter.exclude).push_back(args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.empty() || rest.size() > 2) return false;
    o.remote = rest[0];
    if (rest.size() == 2) {
        o.local = rest[1];
    } else {
        std::string r = o.remote;
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        o.local = baseName(r);
        if (o.local.empty() || o.local == "/" || o.local == "." || o.local == "..") o.local = ".";
    }
    return true;
}

// The remote side's top, or for an upload the top created when it is
// missing.  False (said) when it is not a folder.
bool remoteTop(const Options &o, bool &exists) {
    Entry top;
    exists = remoteEntry(o.remote, top);
    if (interrupted.load()) return false;
    if (exists && !top.folder) return complain(o.remote + " is a file on the other side");
    if (exists) return true;
    if (!o.upload) return complain("no such remote folder: " + o.remote);
    if (o.dryRun) {
        say("would create the remote folder " + o.remote);
        return true;
    }
    forgetListing();
    return simpleCall(iCreateFolder, o.remote);
}

// Removes what is local below top but not in the source, deepest first;
// never follows a link (a link goes, not what it leads to) and removes a
// folder only when nothing is left in it.
void removeLocal(const Options &o, const Plan &plan, Tally &t) {
    const fs::path top(o.local);
    // The folders that keep something: they stay.
    std::set<std::string> kept;
    auto keepAbove = [&kept](const std::string &path) {
        for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
            kept.insert(path.substr(0, at));
    };
    for (auto it = plan.local.rbegin(); it != plan.local.rend() && !interrupted.load(); ++it) {
        const auto &[path, item] = *it;
        const bool folder = item.kind == LocalItem::Kind::Folder;
        if (plan.source.count(path) || under(plan.sourceFiles, path) ||
            (!folder && !o.filter.included(path)) || (folder && kept.count(path))) {
            keepAbove(path);
            continue;
        }
        const fs::path full = top / fs::path(path);
        if (o.dryRun) {
            say("would remove " + full.string());
            ++t.removed;
            continue;
        }
        // A link goes itself, never what it leads to, a folder only when it
        // is empty, and nothing is reached through a link put in the place
        // of a folder on the way since the walk.
        std::string why;
        if (os::removeBelow(o.local, path, why)) {
            say("removed " + full.string());
            ++t.removed;
        } else {
            complain("could not remove " + full.string() + ": " + why);
            ++t.failed;
            keepAbove(path);
        }
    }
}

bool download(const Options &o, Tally &t, Plan &plan) {
    bool exists = false;
    if (!remoteTop(o, exists)) return false;
    std::vector<TreeItem> items;
    plan.complete = listRemoteTree(o.remote, items);
    if (interrupted.load()) return false;
    if (!plan.complete) ++t.failed;

    const fs::path top(o.local);
    std::error_code ec;
    std::vector<std::pair<std::string, LocalItem>> &local = plan.local;
    if (fs::is_directory(top, ec)) {
        // A local tree not read whole is not the target's whole either.
        if (!walkLocal(top, "", o.filter, local)) {
            plan.complete = false;
            ++t.failed;
        }
    } else if (fs::exists(fs::symlink_status(top, ec))) {
        return complain(o.local + " is not a folder; nothing fetched");
    } else if (o.dryRun) {
        say("would create the folder " + o.local);
    } else {
        fs::create_directories(top, ec);
        if (!fs::is_directory(top, ec)) return complain("cannot create the folder " + o.local);
    }
    std::map<std::string, const LocalItem *> byPath;
    for (const auto &[path, item] : local) byPath[path] = &item;

    std::set<std::string> blocked;  // remote folders not mirrored
    for (const TreeItem &item : items) {
        const std::string &path = item.path;
        if (o.filter.excluded(path)) continue;
        const bool folder = item.entry.folder;
        if (under(blocked, path)) {
            if (folder)
                blocked.insert(path);
            else
                ++t.failed;
            continue;
        }
        const std::string target = (top / fs::path(path)).string();
        auto found = byPath.find(path);
        const LocalItem *there = found == byPath.end() ? nullptr : found->second;
        if (folder) {
            if (there && there->kind == LocalItem::Kind::Folder) continue;
            if (there) {
                complain(target + " is in the way of the remote folder " +
                         joinRemote(o.remote, path) + "; nothing below it fetched");
                blocked.insert(path);
                continue;
            }
            if (o.dryRun) {
                say("would create the folder " + target);
                continue;
            }
            fs::create_directory(target, ec);
            if (!fs::is_directory(fs::symlink_status(target, ec))) {
                complain("cannot create the folder " + target + "; nothing below it fetched");
                blocked.insert(path);
            }
            continue;
        }
        if (!o.filter.included(path)) continue;
        const uint64_t listed = mirror::ticksOf(item.entry.written);
        bool fetch = true;
        if (there && there->kind == LocalItem::Kind::Folder) {
            complain(target + " is a folder; " + joinRemote(o.remote, path) + " not fetched");
            ++t.failed;
            continue;
        }
        if (there && there->linkToFolder) {
            complain(target + " " + there->what + "; " + joinRemote(o.remote, path) +
                     " not fetched");
            ++t.failed;
            continue;
        }
        Continue resume = o.resume ? Continue::Part : Continue::No;
        if (there && there->kind == LocalItem::Kind::File) {
            if (o.onlyNewer)
                fetch = listed > there->time;
            else
                fetch = there->size != item.entry.size ||
                        (listed && !mirror::sameAsListed(there->time, listed));
            if (o.resume && !there->link &&
                mirror::continuable(there->size, there->time, item.entry.size, listed, false))
                resume = Continue::PartOrFile;
        }
        // Anything else in the way (a FIFO, a device, a link that leads
        // nowhere) is left to the staged write, which refuses it and says so.
        if (!fetch) {
            ++t.skipped;
            continue;
        }
        Transfer tr;
        tr.kind = Transfer::Kind::Get;
        tr.remote = joinRemote(o.remote, path);
        tr.local = target;
        tr.entry = item.entry;
        tr.listedWith = item.listedWith;
        // A listing without a time leaves the local file's time as it is.
        tr.keepTime = listed >= kUnixEpoch;
        tr.resume = resume;
        plan.transfers.push_back(tr);
    }
    for (const TreeItem &item : items) {
        plan.source.insert(item.path);
        if (!item.entry.folder) plan.sourceFiles.insert(item.path);
    }
    return true;
}

bool upload(const Options &o, Tally &t, Plan &plan) {
    std::error_code ec;
    const fs::path top(o.local);
    if (!fs::is_directory(top, ec)) return complain("no such local folder: " + o.local);
    bool exists = false;
    if (!remoteTop(o, exists)) return false;
    std::vector<TreeItem> items;
    plan.complete = true;
    if (exists) plan.complete = listRemoteTree(o.remote, items);
    if (interrupted.load()) return false;
    if (!plan.complete) ++t.failed;
    std::vector<std::pair<std::string, LocalItem>> local;
    bool localWhole = walkLocal(top, "", o.filter, local);
    if (!localWhole) ++t.failed;
    std::map<std::string, const Entry *> byPath;
    for (const TreeItem &item : items) byPath[item.path] = &item.entry;

    std::set<std::string> blocked;
    for (const auto &[path, item] : local) {
        if (interrupted.load()) return false;
        const bool folder = item.kind == LocalItem::Kind::Folder;
        if (under(blocked, path)) {
            if (folder)
                blocked.insert(path);
            else if (item.kind == LocalItem::Kind::File && o.filter.included(path))
                ++t.failed;
            continue;
        }
        const fs::path full = top / fs::path(path);
        const std::string remote = joinRemote(o.remote, path);
        const size_t slash = path.find_last_of('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (const char *why = unsafeLocalName(name)) {
            complain("skipped " + full.string() + ": " + why + " (not a safe name to send)");
            if (folder) blocked.insert(path);
            ++t.failed;
            continue;
        }
        auto found = byPath.find(path);
        const Entry *there = found == byPath.end() ? nullptr : found->second;
        if (item.kind == LocalItem::Kind::Other) {
            note("mirror: skipped " + full.string() + ": " + item.what +
                 " (only files and folders are sent)");
            continue;
        }
        if (folder) {
            if (there && there->folder) continue;
            if (there) {
                complain(remote + " is a file on the other side; nothing of " + full.string() +
                         " sent");
                blocked.insert(path);
                continue;
            }
            if (o.dryRun) {
                say("would create the remote folder " + remote);
                continue;
            }
            forgetListing();
            if (!simpleCall(iCreateFolder, remote)) {
                if (interrupted.load()) return false;
                complain("could not create the remote folder " + remote +
                         "; nothing below it sent");
                blocked.insert(path);
            }
            continue;
        }
        if (!o.filter.included(path)) continue;
        if (there && there->folder) {
            complain(remote + " is a folder on the other side; " + full.string() + " not sent");
            ++t.failed;
            continue;
        }
        bool send = true;
        Continue resume = Continue::No;
        if (there) {
            const uint64_t listed = mirror::ticksOf(there->written);
            const bool newer = mirror::newerThanListed(item.time, listed);
            send = o.onlyNewer ? newer : newer || item.size != there->size;
            if (o.resume && mirror::continuable(there->size, listed, item.size, item.time, true)) {
                send = true;
                resume = Continue::PartOrFile;
            }
        }
        if (!send) {
            ++t.skipped;
            continue;
        }
        Transfer tr;
        tr.kind = Transfer::Kind::Put;
        tr.remote = remote;
        tr.local = full.string();
        tr.resume = resume;
        // The remote file takes the local one's time, so that the next run
        // in either direction sees the two as equal.
        tr.giveTime = item.time != 0;
        tr.localTime = {static_cast<uint32_t>(item.time), static_cast<uint32_t>(item.time >> 32)};
        plan.transfers.push_back(tr);
    }
    if (!localWhole) plan.complete = false;
    if (!o.remove || !plan.complete) return true;
    std::set<std::string> source;
    for (const auto &[path, item] : local) source.insert(path);
    // The remote folders that keep something: they stay.  The walk in
    // reverse meets what a folder holds before the folder.
    std::set<std::string> kept;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const TreeItem &item = *it;
        if (source.count(item.path) || o.filter.excluded(item.path) ||
            (!item.entry.folder && !o.filter.included(item.path)) ||
            (item.entry.folder && kept.count(item.path))) {
            keepAbove(kept, item.path);
            continue;
        }
        plan.remoteOnly.emplace_back(item.path, item.entry);
    }
    return true;
}

void removeRemote(const Options &o, const Plan &plan, Tally &t) {
    // A folder that still holds what could not be removed stays.
    std::set<std::string> kept;
    for (const auto &[path, entry] : plan.remoteOnly) {
        if (interrupted.load()) return;
        const std::string remote = joinRemote(o.remote, path);
        if (entry.folder && kept.count(path)) {
            keepAbove(kept, path);
            continue;
        }
        if (o.dryRun) {
            say("would remove " + remote);
            ++t.removed;
            continue;
        }
        forgetListing();
        if (simpleCall(entry.folder ? iRemoveFolder : iRemoveFile, remote)) {
            say("removed " + remote);
            ++t.removed;
        } else if (!interrupted.load()) {
            complain("could not remove " + remote);
            ++t.failed;
            keepAbove(kept, path);
        }
    }
}

void summary(const Options &o, const Tally &t, std::chrono::steady_clock::time_point start) {
    const std::string counts = plural(t.moved, "file", "files") + " (" + humanBytes(t.bytes) + ")";
    const std::string rest = std::to_string(t.skipped) + " skipped, " + std::to_string(t.removed) +
                             (o.dryRun ? " to remove, " : " removed, ") + std::to_string(t.failed) +
                             " failed";
    if (o.dryRun) {
        say("mirror (dry run): " + counts + " to move, " + rest);
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = static_cast<double>(t.bytes) / std::max(seconds, 0.001);
    say("mirror: " + counts + " moved, " + rest + " in " + elapsed(seconds) + " (" +
        humanBytes(static_cast<uint64_t>(rate)) + "/s)");
}

}  // namespace

Status cmdMirror(const Args &args) {
    Options o;
    if (!parse(args, o)) return usage(args);
    if (!connected()) return Status::Failed;
    const auto start = std::chrono::steady_clock::now();
    Tally t;
    Plan plan;
    const bool planned = o.upload ? upload(o, t, plan) : download(o, t, plan);
    if (interrupted.load()) return Status::Interrupted;
    if (!planned) return Status::Failed;

    if (o.dryRun) {
        for (const Transfer &tr : plan.transfers) {
            if (tr.kind == Transfer::Kind::Get) {
                say("would get " + tr.remote + " -> " + tr.local);
                t.bytes += tr.entry.size;
            } else {
                say("would put " + tr.local + " -> " + tr.remote);
                std::error_code ec;
                const uintmax_t size = fs::file_size(tr.local, ec);
                if (!ec) t.bytes += size;
            }
        }
        t.moved = plan.transfers.size();
    } else if (!plan.transfers.empty()) {
        const BatchResult r = runBatch(plan.transfers, o.parallel);
        t.moved += r.moved;
        t.failed += r.failed;
        t.bytes += r.bytes;
        if (r.timesRefused)
            note("mirror: the server did not take the times of " +
                 plural(r.timesRefused, "uploaded file", "uploaded files") +
                 "; they show the time of their upload");
    }

    if (o.remove && !interrupted.load()) {
        if (!plan.complete)
            note("mirror: nothing removed, since the trees could not be listed whole");
        else if (o.upload)
            removeRemote(o, plan, t);
        else
            removeLocal(o, plan, t);
    }
    summary(o, t, start);
    if (interrupted.load()) return Status::Interrupted;
    return t.failed ? Status::Failed : Status::Ok;
}

}  // namespace cli
