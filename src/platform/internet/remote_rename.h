// The look-up that comes before a rename on an FTP server.  FTP's RNFR and
// RNTO replace whatever has the new name on most servers (a file, and an
// empty folder as well), so a rename that must never replace anything first
// asks whether the new name is taken, in every way the server can tell.
// Both internet backends, our own FTP client and WinInet's, apply this one
// rule.  No system call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

enum class Presence { Present, Absent, Unknown };

// The questions a backend can ask of its server about a name; an empty one
// is not asked.  A probe answers Present only on the server's word that the
// name is there; every other answer is no proof of absence by itself.
struct NameProbes {
    // MLST name: a 2xx answer shows an entry, a file or a folder.
    std::function<Presence(const std::string &)> machineEntry;
    // SIZE name (binary mode): 213 shows a file.
    std::function<Presence(const std::string &)> fileSize;
    // The names a listing of the folder gives (empty: the current one);
    // nothing when the listing failed.
    std::function<std::optional<std::vector<std::string>>(const std::string &)> folderNames;
    // A change into the name and back: a folder, also one that a listing
    // leaves out (vsftpd's LIST shows no names that start with a dot);
    // Unknown when the way back is not certain.
    std::function<Presence(const std::string &)> enterFolder;
};

// The folder a new name lies in and its last part: "sub/b.txt" is "sub" and
// "b.txt", "b.txt" is "" (the current folder) and "b.txt", "/b" is "/" and
// "b"; a slash at the end is dropped.  Nothing when the last part is empty,
// "." or "..": a name of a folder that is always there.
struct TargetName {
    std::string whole;  // the name without a slash at its end
    std::string folder;
    std::string leaf;
};
std::optional<TargetName> splitTarget(const std::string &name);

// Whether the new name is taken: Present at the first probe that finds it
// (and for a name splitTarget refuses), Absent when every probe was asked
// and none did, Unknown when the listing (or the way back from the folder
// probe) failed, so that nothing can be said.
Presence lookUpTarget(const std::string &name, const NameProbes &probes);

}  // namespace tarvo::platform
