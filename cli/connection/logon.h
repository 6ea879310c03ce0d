// Logging on to a server so that Ctrl-C can end the wait, the remote folder
// remembered for a reconnect, and the fresh connection after a stop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "system/secret.h"
#include "tarvo.h"

namespace cli {

// iConnect run so that Ctrl-C can end the logon's wait: the record, null
// when the logon failed, nothing when it was stopped (a record that the
// call still makes later is closed at once).
std::optional<TarvoInfo *> connectStoppable(const std::string &server, const std::string &user,
                                            std::shared_ptr<Secret> password);

// Where the connection's current folder is now, remembered for a reconnect.
void trackFolder();

// After a stop in the interactive shell: a fresh connection to the same
// server as the same user, back in the same folder.
void mendSession();

}  // namespace cli
