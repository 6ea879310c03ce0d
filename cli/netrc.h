// Logons from the user's file of machines (machine, login, password; default).
#pragma once

#include <optional>
#include <string>

namespace cli {

struct NetrcEntry {
    std::string login, password;
};

// The entry for host (and login, when one is given) in the text of such a
// file; the "default" entry when no machine matches.
std::optional<NetrcEntry> netrcLookup(const std::string &text, const std::string &host,
                                      const std::string &login);

}  // namespace cli
