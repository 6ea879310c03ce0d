#include "batch/tree_walk.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "connection/names.h"
#include "connection/search.h"
#include "connection/session.h"
#include "system/interrupt.h"
#include "terminal/messages.h"

namespace cli {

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
    bool localNames = true;
    std::string leftOut;
};

std::string listingPrint(const std::vector<Entry> &entries) {
    std::string print;
    for (const Entry &e : entries) {
        print += e.name;
        print += '\0';
        print += e.folder ? 'd' : 'f';
        print += std::to_string(e.size);
        print += ':';
        print += std::to_string(e.written.dwHighDateTime);
        print += '.';
        print += std::to_string(e.written.dwLowDateTime);
        print += '\n';
    }
    return print;
}

// Lists one folder of the tree and, below it, the folders it holds; listed
// tells whether this folder's own listing was taken.
bool walkFolder(const std::string &top, const std::string &rel, TreeWalk &walk,
                std::vector<TreeItem> &out, bool &listed) {
    listed = false;
    const std::string remote = rel.empty() ? top : joinRemote(top, rel);
    if (walk.above.size() >= kMaxTreeDepth)
        return complain("the tree is too deep: " + remote + " is more than " +
                        std::to_string(kMaxTreeDepth) + " levels down; " + walk.leftOut);
    const std::string pattern = joinRemote(remote, "*");
    if (pattern.size() > kMaxPattern)
        return complain("the tree is too deep: the path of " + remote + " is too long to list; " +
                        walk.leftOut);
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
    listed = true;
    walk.above.emplace_back(remote, print);
    bool ok = true;
    for (const Entry &e : entries) {
        if (interrupted.load()) break;
        if (walk.localNames && !usableLocally(e.name)) {
            ok = false;
            continue;
        }
        const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
        const size_t at = out.size();
        out.push_back({path, e, entries.size()});
        if (!e.folder) continue;
        bool below = false;
        ok = walkFolder(top, path, walk, out, below) && ok;
        // A folder whose own listing was not taken is left out.
        if (!below) out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    walk.above.pop_back();
    return ok && !interrupted.load();
}

}  // namespace

bool listRemoteTree(const std::string &top, std::vector<TreeItem> &out, bool localNames,
                    const std::string &leftOut) {
    out.clear();
    TreeWalk walk;
    walk.localNames = localNames;
    walk.leftOut = leftOut;
    bool listed = false;
    return walkFolder(top, "", walk, out, listed);
}

}  // namespace cli
