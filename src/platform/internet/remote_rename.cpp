/*
 * Decides whether a rename's new name is taken: the name is split into folder and leaf, then the
 * probes that are set run in turn until one finds it.
 */
#include "platform/internet/remote_rename.h"

#include <algorithm>

namespace tarvo::platform {

std::optional<TargetName> splitTarget(const std::string &name) {
    std::string whole = name;
    while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
    size_t slash = whole.find_last_of('/');
    TargetName t;
    t.leaf = slash == std::string::npos ? whole : whole.substr(slash + 1);
    // For "/b" the text before the slash is empty, which would mean the current folder, so the
    // root is named explicitly.
    if (slash != std::string::npos) t.folder = slash == 0 ? "/" : whole.substr(0, slash);
    if (t.leaf.empty() || t.leaf == "." || t.leaf == "..") return std::nullopt;
    t.whole = std::move(whole);
    return t;
}

Presence lookUpTarget(const std::string &name, const NameProbes &probes) {
    auto target = splitTarget(name);
    if (!target) return Presence::Present;
    bool unknown = false;
    // An Unknown from these two is passed over; only the listing and the folder probe can make the
    // result Unknown.
    for (const auto *probe : {&probes.machineEntry, &probes.fileSize}) {
        if (!*probe) continue;
        Presence p = (*probe)(target->whole);
        if (p == Presence::Present) return p;
    }
    if (probes.folderNames) {
        auto names = probes.folderNames(target->folder);
        if (!names)
            unknown = true;
        else if (std::find(names->begin(), names->end(), target->leaf) != names->end())
            return Presence::Present;
    }
    if (probes.enterFolder) {
        Presence p = probes.enterFolder(target->whole);
        if (p == Presence::Present) return p;
        if (p == Presence::Unknown) unknown = true;
    }
    // One Unknown outweighs the other probes' Absent.
    return unknown ? Presence::Unknown : Presence::Absent;
}

}  // namespace tarvo::platform
