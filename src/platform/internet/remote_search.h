// What a search pattern asks of an FTP server: the folder to list and the
// names to keep from it.  Both internet backends' find objects, our own FTP
// client's and WinInet's, resolve patterns through this one function, so a
// pattern means the same on every build.  It holds no system call.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tarvo::platform {

// What a search pattern asks for: the folder to list (empty: the current
// one), the names to keep from it, and the root that the entries report.
struct SearchTarget {
    std::string root;
    std::string folder;
    std::string mask;
};

// How the search reaches the connection's current folder.
struct FolderAccess {
    // The current folder as the server names it; nothing on failure.
    std::function<std::optional<std::string>()> current;
    // Changes the current folder; false when refused.
    std::function<bool(const std::string &)> change;
};

// Resolves pattern: "dir/mask" lists dir; a bare name without wildcards
// that is a folder lists that folder (under its full name, the current
// folder restored after); anything else is a mask over the current folder.
// Nothing when a folder query fails.
std::optional<SearchTarget> resolveSearch(const std::string &pattern, const FolderAccess &access);

}  // namespace tarvo::platform
