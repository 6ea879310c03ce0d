// The stop of one transfer, as the connection's own waits see it.  The
// stop flag is never cleared, so a transfer that begins with it set runs
// as far as its first chunk as every transfer does, and is cancelled there;
// only a stop raised while this transfer runs ends the waits of its opening
// and of its final reply.  The check stays installed on the connection for
// the transfer's life and is removed when it ends.
#pragma once

#include "core/session.h"

namespace tarvo::transfer {

class TransferStop {
public:
    explicit TransferStop(core::Session &info) : info_(info), armed_(!info.cancelled()) {
        if (info_.ftp && armed_) info_.ftp->watchTransfer([this] { return fired(); });
    }
    ~TransferStop() {
        if (info_.ftp && armed_) info_.ftp->watchTransfer({});
    }
    TransferStop(const TransferStop &) = delete;
    TransferStop &operator=(const TransferStop &) = delete;
    // True once a stop has come during this transfer.
    bool fired() const { return armed_ && info_.cancelled(); }

private:
    core::Session &info_;
    bool armed_;
};

}  // namespace tarvo::transfer
