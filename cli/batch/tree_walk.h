// A remote folder tree listed whole, for the commands that fetch or mirror
// one: every folder's listing taken once, with the limits that end a
// server's endless or looping tree.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "connection/session.h"

namespace cli {

// An entry of a remote tree: its path below the tree's top ("a/b/c.txt",
// "/"-separated) and its entry as the listing showed it.
struct TreeItem {
    std::string path;
    Entry entry;
    size_t listedWith = 0;  // the entries of the listing that showed it
};

// Lists the remote tree under top, depth first in listing order: a folder
// comes (once its own listing was taken) before what it holds.  A name that
// cannot be a local name is skipped and said so; a folder that cannot be
// listed, lies too deep or repeats the folders above it (a loop on the
// server) is said so and left out.  False when anything was left out or a
// stop came; out holds what could be listed.
// A command that works on the server alone (rm -r) takes every name the
// listing gives (localNames false), and says what it leaves out as its own
// (leftOut: "not fetched", "not removed").
bool listRemoteTree(const std::string &top, std::vector<TreeItem> &out, bool localNames = true,
                    const std::string &leftOut = "not fetched");

}  // namespace cli
