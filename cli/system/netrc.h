// Logons from the user's file of machines (machine, login, password; default).
#pragma once

#include <string>
#include <string_view>

#include "system/secret.h"

namespace cli {

// The largest file of logons the host reads.
constexpr std::size_t kMaxNetrcBytes = 1 << 20;

struct NetrcEntry {
    std::string login;
    SecretText password;
};

// The entry for host (and login, when one is given) in the text of such a
// file, or the "default" entry when no machine matches; false when neither
// is there.  Only that entry's password is ever copied out of the text, and
// nowhere else than into entry.password.  Lines may end in CR LF; a macdef
// body ends at the first empty line.
bool netrcLookup(std::string_view text, const std::string &host, const std::string &login,
                 NetrcEntry &entry);

}  // namespace cli
