// The FTP client's timeouts: constants, unless the library is built for the
// test suite, which may change them while it runs.
#include "ftp/timeouts.h"

#ifdef TARVO_TEST_HOOKS
#include <atomic>
#endif

namespace tarvo::ftp {

#ifdef TARVO_TEST_HOOKS

namespace {
std::atomic<int> gConnectMs{Timeouts{}.connectMs};
std::atomic<int> gReplyMs{Timeouts{}.replyMs};
std::atomic<int> gDataMs{Timeouts{}.dataMs};
}  // namespace

Timeouts timeouts() noexcept {
    return Timeouts{gConnectMs.load(), gReplyMs.load(), gDataMs.load()};
}

void setTimeouts(const Timeouts &t) noexcept {
    gConnectMs = t.connectMs;
    gReplyMs = t.replyMs;
    gDataMs = t.dataMs;
}

#else

Timeouts timeouts() noexcept { return Timeouts{}; }

#endif

}  // namespace tarvo::ftp
