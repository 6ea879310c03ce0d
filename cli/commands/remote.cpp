// Remote names and folders: ls, cd, pwd, mkdir, rmdir, rm (-r), mv.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "batch/tree_walk.h"
#include "commands/command.h"
#include "commands/handlers.h"
#include "connection/call.h"
#include "connection/logon.h"
#include "connection/names.h"
#include "connection/search.h"
#include "connection/session.h"
#include "system/interrupt.h"
#include "system/system.h"
#include "terminal/messages.h"

namespace cli {

namespace {

// The two halves make one count of 100 ns steps. A time before 1970, or a missing one (0), gives
// 16 spaces, the width of "2024-05-01 12:30", so that the names after it stay in their column. A
// count of epoch + 600000000 comes out as 60 seconds for time_t.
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

Status cmdMkdir(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    // Done before the call, so the listing is dropped whether the call succeeds, fails or is
    // stopped halfway.
    forgetListing();
    return result(simpleCall(iCreateFolder, args[1]));
}

namespace {

// A removal whose library line is shown only when it failed: a tree's
// removals would bury the one that matters.
bool removeQuietly(int32_t(TARVO_CALL *command)(TarvoInfo *, const char *),
                   const std::string &path) {
    bool ok;
    {
        // Quiet lasts for this inner block only; it must have ended before the kept lines are
        // repeated below.
        Quiet q;
        ok = simpleCall(command, path);
    }
    // A removal cut short by Ctrl-C is no failure worth explaining, so its lines stay unshown.
    if (!ok && !interrupted.load())
        for (const std::string &line : session().callLines) sayLibraryLine(line.c_str());
    return ok;
}

// Counts slashes, so it ranks paths below the same top: "a" is 0, "a/b/c" is 2.
size_t depthOf(const std::string &path) {
    return static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}

// rm -r: the tree listed whole first, with get -r's limits; then its files,
// then its folders deepest first, the top one last.  Only what the
// listings show as folders is entered: a link is removed itself, as a file.
Status removeTree(const std::string &top) {
    Entry e;
    // A plain file is turned down here too. The lookup also fails on Ctrl-C, which must not be
    // reported as a missing folder.
    if (!remoteEntry(top, e) || !e.folder) {
        if (interrupted.load()) return Status::Interrupted;
        return complain("no such folder: " + top), Status::Failed;
    }
    std::vector<TreeItem> items;
    // A partial listing does not stop the removal: what was listed still goes, but the command
    // then ends as failed.
    const bool whole = listRemoteTree(top, items, false, "not removed");
    if (interrupted.load()) return Status::Interrupted;
    // Every early return is behind us, so the listing is forgotten only when removals are about to
    // start.
    forgetListing();
    size_t files = 0, folders = 0, failed = 0;
    std::vector<std::string> below;
    for (const TreeItem &item : items) {
        if (interrupted.load()) break;
        if (item.entry.folder) {
            // Kept relative to top, as depthOf compares them; the full path is joined just before
            // the removal.
            below.push_back(item.path);
            continue;
        }
        const std::string path = joinRemote(top, item.path);
        if (removeQuietly(iRemoveFile, path))
            ++files;
        else if (!interrupted.load())
            ++failed, complain("could not remove " + path);
    }
    // A child has more slashes than its parent, so it goes first: "a", "a/b", "a/b/c" become
    // "a/b/c", "a/b", "a". Folders of equal depth keep the order of the listing.
    std::stable_sort(below.begin(), below.end(), [](const std::string &a, const std::string &b) {
        return depthOf(a) > depthOf(b);
    });
    // The empty path stands for top itself. Its depth is 0, the same as that of "a", so it is
    // added after the sort to be the last.
    below.push_back("");
    for (const std::string &rel : below) {
        if (interrupted.load()) break;
        const std::string path = rel.empty() ? top : joinRemote(top, rel);
        // Where a server refuses to remove a folder that is not empty, one file left behind makes
        // each folder above it fail as well: a stuck "a/x" counts as 3 failures, with "a" and top.
        if (removeQuietly(iRemoveFolder, path))
            ++folders;
        else if (!interrupted.load())
            ++failed, complain("could not remove the folder " + path);
    }
    // Said after an interruption too, so that the user learns how much is already gone.
    say("rm -r: " + std::to_string(files) + (files == 1 ? " file and " : " files and ") +
        std::to_string(folders) + (folders == 1 ? " folder" : " folders") + " removed, " +
        std::to_string(failed) + " failed" + (whole ? "" : ", the tree not listed whole"));
    if (interrupted.load()) return Status::Interrupted;
    return result(whole && failed == 0);
}

}  // namespace

Status cmdRm(const Args &args) {
    // "-r" is taken as the option even when it stands alone, which is then a usage error; a file
    // of that name needs a path such as "./-r".
    if (args.size() > 1 && args[1] == "-r") {
        if (args.size() != 3) return usage(args);
        if (!connected()) return Status::Failed;
        return removeTree(args[2]);
    }
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    return result(simpleCall(iRemoveFile, args[1]));
}

Status cmdRmdir(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    return result(simpleCall(iRemoveFolder, args[1]));
}

Status cmdMv(const Args &args) {
    if (args.size() != 3) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    const std::string from = args[1], to = args[2];
    // The names are captured by value, so the call does not depend on this function's strings. r
    // is empty when the call gave no result, hence both tests below.
    auto r = onConnection(
        [from, to](TarvoInfo *info) { return iRenameFile(info, from.c_str(), to.c_str()); });
    return result(r && *r);
}

Status cmdCd(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    bool ok = simpleCall(iSetCurrentFolder, args[1]);
    // The tracked folder changes only once the server has accepted the new one.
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
        // A length of 0 or one that does not fit in the buffer becomes an empty string, which is
        // treated below like a call without a result.
        return n > 0 && n < buf.size() ? std::string(buf.data(), n) : std::string();
    });
    if (!folder || folder->empty()) return Status::Failed;
    say(*folder);
    return Status::Ok;
}

namespace {

void printEntry(const Entry &e) {
    char line[64];
    // The size is padded to 12 places but never cut; even 20 digits fit in line. The name is
    // appended as a string, so its length is not bound by the buffer.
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
        // Finding nothing is a success with shown at 0; the caller words the message.
        case Search::Nothing: return Status::Ok;
        case Search::Found: break;
    }
    for (const Entry &e : entries) {
        // Filtering comes after the search, so shown may be 0 although entries were found. An
        // empty mask lets every entry through.
        if (!mask.empty() && !wildcardMatch(mask, e.name)) continue;
        printEntry(e);
        ++shown;
    }
    if (shown) say("(in " + root + ")");
    return Status::Ok;
}

}  // namespace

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
        // The mask is the last part alone, since it is matched against names without their folder.
        st = showSearch(what, lastPart(what), shown);
        if (st == Status::Ok && !shown) say("(nothing matches " + what + ")");
        return st;
    }
    Entry e;
    // Without wildcards the name is looked up first, to tell a file, listed itself, from a folder,
    // whose contents are listed.
    if (!remoteEntry(what, e)) {
        if (interrupted.load()) return Status::Interrupted;
        return complain("no such file or folder: " + what), Status::Failed;
    }
    if (!e.folder) {
        st = showSearch(what.find('/') == std::string::npos ? "./" + what : what, "", shown);
        // The lookup has just found this file, so a search that shows nothing is a failure here,
        // not an empty result.
        return st == Status::Ok && !shown ? Status::Failed : st;
    }
    st = showSearch(joinRemote(what, "*"), "", shown);
    if (st == Status::Ok && !shown) say("(empty folder)");
    return st;
}

}  // namespace cli
