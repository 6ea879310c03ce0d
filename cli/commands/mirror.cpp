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
#include <optional>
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
#include "system/staged.h"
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

bool sameAtListedPrecision(uint64_t local, uint64_t listed) {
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

namespace {

// The lower case of a character of UTF-8's two-byte range that has one.
char32_t lowerOf(char32_t c) {
    if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 0x20;  // Latin-1
    if (c >= 0x100 && c <= 0x17f) {                            // Latin Extended-A
        // Letters of one case only, and the dotted and dotless i, whose
        // cases depend on the language.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17f) return c;
        if (c == 0x178) return 0xff;
        const bool upperOdd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
        const bool upper = upperOdd ? (c & 1) != 0 : (c & 1) == 0;
        return upper ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3ab && c != 0x3a2) return c + 0x20;  // Greek
    if (c >= 0x410 && c <= 0x42f) return c + 0x20;                // Cyrillic
    if (c >= 0x400 && c <= 0x40f) return c + 0x50;
    return c;
}

// 1980-01-01 and 2038-01-19 03:14:07 in 100 ns steps since 1601: the years
// that every file system holds.
constexpr uint64_t kHeldEverywhereFrom = 119600064000000000ull;
constexpr uint64_t kHeldEverywhereTo = 137919572470000000ull;

}  // namespace

std::string foldCase(const std::string &name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 'A' && b <= 'Z') {
            out += static_cast<char>(b + ('a' - 'A'));
            continue;
        }
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        if (b >= 0xc2 && b <= 0xdf && (next & 0xc0) == 0x80) {
            const char32_t c = lowerOf(static_cast<char32_t>((b & 0x1f) << 6 | (next & 0x3f)));
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
            ++i;
            continue;
        }
        out += name[i];
    }
    return out;
}

bool mayBeHeldAs(uint64_t local, uint64_t listed) {
    const uint64_t apart = local > listed ? local - listed : listed - local;
    return listed < kHeldEverywhereFrom || listed > kHeldEverywhereTo || apart <= 2 * kSecond;
}

bool sameAsListed(const std::string &path, uint64_t local, uint64_t listed) {
    if (local == listed) return true;
    if (!mayBeHeldAs(local, listed)) return false;
    // Asked of a file beside it, which is never placed: the file itself
    // and its time stay as they are.
    os::StagedFile probe;
    std::string why;
    if (probe.begin(path, why) != os::Stage::Ready) return false;
    if (!os::setFileTime(probe.path(), listed))
        // Refused: the listed time, when the file takes a time it holds
        // (its own); else nothing is known.
        return os::setFileTime(probe.path(), local);
    const std::optional<uint64_t> held = os::fileTime(probe.path());
    return held && *held == local;
}

}  // namespace mirror

namespace {

using mirror::Filter;
using mirror::foldCase;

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

// Whether the server takes two names that differ only in case for two
// entries (Told) or one (Ignored), as far as it has shown.
enum class ServerCase { Unknown, Told, Ignored };

// What a run found and will do.
struct Plan {
    std::vector<Transfer> transfers;
    // After them: whether each was moved.
    std::vector<bool> done;
    // Whether the source was listed whole: only then can what the target
    // has and the source lacks be told apart from what was not listed.
    bool complete = false;
    // Download: the local tree, and the source's paths, also by their
    // names folded (a local name that differs only in case may be the
    // same entry on this file system).
    std::vector<std::pair<std::string, LocalItem>> local;
    std::set<std::string> source;
    std::multimap<std::string, std::string> sourceFolded;
    // The source's files: a local folder in the way of one is kept whole.
    std::set<std::string> sourceFiles;
    // Upload: the remote entries the local tree lacks, deepest first.
    std::vector<std::pair<std::string, Entry>> remoteOnly;
    // Upload: whether the server tells apart names that differ only in
    // case; and, while it is not known, the remote entries kept back from
    // the removals since a local name differs from theirs only in case:
    // the remote path, its entry and that local path.
    ServerCase serverCase = ServerCase::Unknown;
    struct Held {
        std::string path;
        Entry entry;
        std::string local;
    };
    std::vector<Held> caseHeld;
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
            std::error_code sized;
            item.size = fs::file_size(full, sized);
            const std::optional<uint64_t> time = os::fileTime(full.string());
            item.time = time.value_or(0);
            if (sized || !time) {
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

// The path among paths (by their folded names) that names the same local
// entry as path, on a file system that does not tell case apart; "" when
// none does.
std::string sameLocally(const fs::path &top, const std::multimap<std::string, std::string> &paths,
                        const std::string &path) {
    const auto [from, to] = paths.equal_range(foldCase(path));
    for (auto it = from; it != to; ++it) {
        std::error_code ec;
        if (it->second != path &&
            fs::equivalent(top / fs::path(it->second), top / fs::path(path), ec))
            return it->second;
    }
    return "";
}

std::string lastName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Two source files whose names differ only in case, which the target takes
// for one: only one of them can be there, and the run has not brought the
// target to what the user asked for.
void oneFileForTwo(const std::string &first, const std::string &second, const std::string &where,
                   Tally &t) {
    complain(first + " and " + second + " are one file " + where +
             " (names that differ only in case); it holds only one of them");
    ++t.failed;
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
        if (plan.source.count(path) || !sameLocally(top, plan.sourceFolded, path).empty() ||
            under(plan.sourceFiles, path) || (!folder && !o.filter.included(path)) ||
            (folder && kept.count(path))) {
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
    std::multimap<std::string, std::string> localFolded;
    for (const auto &[path, item] : local) {
        byPath[path] = &item;
        localFolded.emplace(foldCase(path), path);
    }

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
        if (!there) {
            // A local name that differs only in case, which this file
            // system takes for the same entry, is this one.
            const std::string same = sameLocally(top, localFolded, path);
            if (!same.empty()) {
                there = byPath[same];
                if (lastName(same) != lastName(path))
                    note("mirror: " + (top / fs::path(same)).string() + " is the remote " +
                         joinRemote(o.remote, path) +
                         " here (this file system does not tell case apart)");
            }
        }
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
            // Times as this file system holds them: one it cannot hold was
            // given as near as it could, or not at all.
            if (o.onlyNewer)
                fetch = listed > there->time && !mirror::sameAsListed(target, there->time, listed);
            else
                fetch = there->size != item.entry.size ||
                        (listed && !mirror::sameAtListedPrecision(there->time, listed) &&
                         !mirror::sameAsListed(target, there->time, listed));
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
        tr.keepTime = listed != 0;
        tr.resume = resume;
        plan.transfers.push_back(tr);
    }
    for (const TreeItem &item : items) {
        plan.source.insert(item.path);
        plan.sourceFolded.emplace(foldCase(item.path), item.path);
        if (!item.entry.folder) plan.sourceFiles.insert(item.path);
    }
    return true;
}

// The parent of a "/"-separated path below a top ("" for the top's own).
std::string parentOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The ASCII letters of a name in the other case.
std::string otherCase(const std::string &name) {
    std::string out = name;
    for (char &c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - ('a' - 'A'));
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

// What a listing holds, to compare one with another.
std::set<std::string> listingOf(const std::vector<Entry> &entries) {
    std::set<std::string> out;
    for (const Entry &e : entries)
        out.insert(e.name + (e.folder ? "/" : ":" + std::to_string(e.size)));
    return out;
}

// Whether the server tells apart names that differ only in case, asked once
// before anything is moved: one folder of the remote tree that holds
// something, listed under its name in the other case.  A server that does
// not tell case apart lists the same folder; one that does has no folder of
// that name (its listing fails), or another one.  Unknown when no folder's
// name has a letter, or the listing was stopped.
ServerCase askServerCase(const Options &o, const std::vector<TreeItem> &items) {
    std::map<std::string, std::vector<Entry>> inside;  // by folder, "" the top
    for (const TreeItem &item : items) inside[parentOf(item.path)].push_back(item.entry);
    for (const auto &[folder, entries] : inside) {
        std::string remote = folder.empty() ? o.remote : joinRemote(o.remote, folder);
        while (remote.size() > 1 && remote.back() == '/') remote.pop_back();
        const std::string name = lastName(remote);
        const std::string other = otherCase(name);
        if (other == name) continue;
        // A folder beside it of that very name would answer for itself.
        if (!folder.empty()) {
            auto siblings = inside.find(parentOf(folder));
            if (siblings != inside.end() &&
                std::any_of(siblings->second.begin(), siblings->second.end(),
                            [&](const Entry &e) { return e.name == other; }))
                continue;
        }
        const std::string variant = remote.substr(0, remote.size() - name.size()) + other;
        std::vector<Entry> listed;
        Search found;
        {
            Quiet q;
            found = searchRemote(joinRemote(variant, "*"), listed);
        }
        if (found == Search::Stopped) return ServerCase::Unknown;
        if (found == Search::Failed) return ServerCase::Told;
        return listingOf(listed) == listingOf(entries) ? ServerCase::Ignored : ServerCase::Told;
    }
    return ServerCase::Unknown;
}

// The same question once the transfers are done, asked of a file this run
// sent: its folder, listed again, shows both names (two entries), or one
// (the server took the upload for the file it had).
ServerCase askServerCaseAfter(const Options &o, const Plan &plan) {
    for (const Plan::Held &h : plan.caseHeld) {
        const std::string sent = joinRemote(o.remote, h.local);
        bool uploaded = false;
        for (size_t i = 0; i < plan.transfers.size() && i < plan.done.size(); ++i)
            uploaded = uploaded || (plan.done[i] && plan.transfers[i].remote == sent);
        if (h.entry.folder || !uploaded || parentOf(h.local) != parentOf(h.path)) continue;
        const std::string folder = parentOf(h.path);
        std::vector<Entry> listed;
        Search found;
        {
            Quiet q;
            found = searchRemote(
                joinRemote(folder.empty() ? o.remote : joinRemote(o.remote, folder), "*"), listed);
        }
        if (found != Search::Found) return ServerCase::Unknown;
        size_t shown = 0;
        for (const Entry &e : listed)
            if (e.name == lastName(h.path) || e.name == lastName(h.local)) ++shown;
        if (shown == 0) return ServerCase::Unknown;
        return shown == 2 ? ServerCase::Told : ServerCase::Ignored;
    }
    return ServerCase::Unknown;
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
    std::multimap<std::string, const TreeItem *> remoteFolded;
    for (const TreeItem &item : items) {
        byPath[item.path] = &item.entry;
        remoteFolded.emplace(foldCase(item.path), &item);
    }
    // A remote entry whose name differs from a local one only in case.
    auto inOtherCase = [&](const std::string &path) -> const TreeItem * {
        const auto [from, to] = remoteFolded.equal_range(foldCase(path));
        for (auto it = from; it != to; ++it)
            if (it->second->path != path) return it->second;
        return nullptr;
    };
    // Only such names make the server's way with case matter.
    if (std::any_of(local.begin(), local.end(), [&](const auto &l) {
            return !byPath.count(l.first) && inOtherCase(l.first);
        })) {
        plan.serverCase = askServerCase(o, items);
        if (interrupted.load()) return false;
    }
    if (plan.serverCase == ServerCase::Ignored) {
        std::map<std::string, std::string> seen;  // folded -> the first local file
        for (const auto &[path, item] : local) {
            if (item.kind != LocalItem::Kind::File) continue;
            auto [at, fresh] = seen.emplace(foldCase(path), path);
            if (!fresh)
                oneFileForTwo((top / fs::path(at->second)).string(),
                              (top / fs::path(path)).string(), "on the server", t);
        }
    }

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
        if (!there && plan.serverCase == ServerCase::Ignored) {
            // The server takes the two names for one entry: this one.
            if (const TreeItem *same = inOtherCase(path)) {
                there = &same->entry;
                if (lastName(same->path) != lastName(path))
                    note("mirror: " + full.string() + " is " + joinRemote(o.remote, same->path) +
                         " on the server (it does not tell case apart)");
            }
        }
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
    std::map<std::string, std::string> sourceFolded;
    for (const auto &[path, item] : local) {
        source.insert(path);
        sourceFolded.emplace(foldCase(path), path);
    }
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
        // A name that differs from one of the source only in case is never
        // removed as one the source lacks unless the server has shown that
        // it tells the two apart: on a server that does not, it is the
        // entry this run writes.
        auto same = sourceFolded.find(foldCase(item.path));
        if (same != sourceFolded.end() && plan.serverCase != ServerCase::Told) {
            if (plan.serverCase == ServerCase::Unknown)
                plan.caseHeld.push_back({item.path, item.entry, same->second});
            keepAbove(kept, item.path);
            continue;
        }
        plan.remoteOnly.emplace_back(item.path, item.entry);
    }
    return true;
}

// Removes one remote entry (a folder once it is empty); false when it
// stays.
bool removeRemoteEntry(const Options &o, const std::string &path, const Entry &entry, Tally &t);

void removeRemote(const Options &o, const Plan &plan, Tally &t) {
    // A folder that still holds what could not be removed stays.
    std::set<std::string> kept;
    for (const auto &[path, entry] : plan.remoteOnly) {
        if (interrupted.load()) return;
        if ((entry.folder && kept.count(path)) || !removeRemoteEntry(o, path, entry, t))
            keepAbove(kept, path);
    }
    if (plan.caseHeld.empty() || interrupted.load()) return;
    // What was kept back waits for what the server has shown meanwhile.
    const ServerCase known = o.dryRun ? ServerCase::Unknown : askServerCaseAfter(o, plan);
    if (interrupted.load()) return;
    for (const Plan::Held &h : plan.caseHeld) {
        const std::string remote = joinRemote(o.remote, h.path);
        const std::string mine = joinRemote(o.remote, h.local);
        if (known == ServerCase::Told) {
            removeRemoteEntry(o, h.path, h.entry, t);
        } else if (known == ServerCase::Ignored) {
            note("mirror: kept " + remote + ": the server takes it for " + mine +
                 " (it does not tell case apart)");
        } else if (o.dryRun) {
            note("mirror: would keep " + remote + ": its name differs from " + mine +
                 " only in case, and whether the server tells them apart is not known yet");
        } else {
            complain("kept " + remote + ": its name differs from " + mine +
                     " only in case, and the server did not show whether it tells them apart");
            ++t.failed;
        }
    }
}

bool removeRemoteEntry(const Options &o, const std::string &path, const Entry &entry, Tally &t) {
    const std::string remote = joinRemote(o.remote, path);
    if (o.dryRun) {
        say("would remove " + remote);
        ++t.removed;
        return true;
    }
    forgetListing();
    if (simpleCall(entry.folder ? iRemoveFolder : iRemoveFile, remote)) {
        say("removed " + remote);
        ++t.removed;
        return true;
    }
    if (!interrupted.load()) {
        complain("could not remove " + remote);
        ++t.failed;
    }
    return false;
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

// After a download: the remote files that this file system took for one.
void sameHereTwice(const Options &o, const Plan &plan, Tally &t) {
    const fs::path top(o.local);
    for (auto it = plan.sourceFolded.begin(); it != plan.sourceFolded.end();) {
        const auto to = plan.sourceFolded.upper_bound(it->first);
        for (auto other = std::next(it); other != to; ++other) {
            std::error_code ec;
            if (plan.sourceFiles.count(it->second) && plan.sourceFiles.count(other->second) &&
                fs::equivalent(top / fs::path(it->second), top / fs::path(other->second), ec)) {
                oneFileForTwo(joinRemote(o.remote, it->second), joinRemote(o.remote, other->second),
                              "here", t);
                break;
            }
        }
        it = to;
    }
}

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
        plan.done = r.done;
        t.moved += r.moved;
        t.failed += r.failed;
        t.bytes += r.bytes;
        if (r.timesRefused)
            note("mirror: the server did not take the times of " +
                 plural(r.timesRefused, "uploaded file", "uploaded files") +
                 "; they show the time of their upload");
        if (!o.upload && !interrupted.load()) sameHereTwice(o, plan, t);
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
