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

// After the session's connection waited a long while unused (a batch on
// -P connections of its own): when the server has closed it meanwhile, a
// fresh one to the same server as the same user, back in the same folder,
// without a word, as though nothing had happened; said only when the
// server cannot be reached again.
void reviveSession();

// After a stop in the interactive shell: a fresh connection to the same
// server as the same user, back in the same folder.
void mendSession();

}  // namespace cli
