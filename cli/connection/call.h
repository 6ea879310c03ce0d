// Library calls on the session's connection, run so that Ctrl-C can end
// their waits (worker.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connection/session.h"
#include "system/interrupt.h"
#include "system/worker.h"
#include "tarvo.h"

namespace cli {

// call takes the record and owns whatever else it uses.  A transfer is
// stopped through the record's stop flag, after which the record stays
// stopped; any other call that does not end at once is left behind with
// the record, which is closed when the call ends.  Either way the session
// is marked stopped.  Nothing when the call was left behind.
template <class F>
auto onConnection(F call, bool transfer = false, std::function<void()> alsoAfter = {})
    -> std::optional<decltype(call(nullptr))> {
    using R = decltype(call(nullptr));
    Session &s = session();
    TarvoInfo *info = s.info;
    auto out = std::make_shared<R>();
    s.callLines.clear();
    std::function<void()> stop;
    if (transfer) stop = [info] { iStopTransfer(info); };
    Ended ended = runStoppable([info, call, out] { *out = call(info); }, stop,
                               [info, alsoAfter] {
                                   iDisconnect(info);
                                   if (alsoAfter) alsoAfter();
                               });
    if (ended == Ended::LeftBehind) {
        s.info = nullptr;
        s.stopped = true;
        forgetListing();
        return std::nullopt;
    }
    if (transfer && s.ftp && interrupted.load()) s.stopped = true;
    return *out;
}

// A folder or file command on the connection: its result, false when a
// stop ended it.
bool simpleCall(int32_t(TARVO_CALL *command)(TarvoInfo *, const char *), const std::string &arg);

}  // namespace cli
