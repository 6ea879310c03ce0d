// FTP protocol logic that both internet backends share and that holds no
// system call: the server name and port a host hands over, the folder and
// names a search pattern stands for, and the module name a session presents
// when the host gives no agent.  Server and host text is untrusted here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform::ftp {

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.  port is
// set only when the name carries one (1..65535); false for a malformed name.
bool splitServer(std::string_view server, std::string &host, uint16_t &port);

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

// The module's name for a path to the library file: no folder, no
// extension (for a shared object, nothing from ".so" on).  "tarvo" when
// nothing is left.
std::string moduleBaseName(std::string_view path);

}  // namespace tarvo::platform::ftp
