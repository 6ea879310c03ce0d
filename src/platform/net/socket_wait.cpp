// The waits that build on waitAny() alike on every system.
#include <algorithm>

#include "platform/net/socket.h"

namespace tarvo::platform {

bool waitFor(int handle, short events, const Deadline &deadline) {
    WaitItem item{handle, events};
    return waitAny(&item, 1, deadline.left()) > 0;
}

bool SocketTransport::await(short events, int idleMs) {
    Deadline deadline(idleMs);
    for (;;) {
        if (stopAsked()) throw TransferStopped();
        int left = deadline.left();
        if (waitFor(socket_.handle(), events, Deadline(std::min(left, kStopPollMs)))) return true;
        if (left <= kStopPollMs) return false;
    }
}

}  // namespace tarvo::platform
