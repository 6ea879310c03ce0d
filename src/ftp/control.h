// The FTP control connection: commands out, replies in, and the rule that
// keeps the two in step.  When a reply can no longer be matched to its
// command (silence, garbage, a transfer that went wrong and could not be
// settled), the connection is marked broken and every later command fails at
// once instead of reading a stale reply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/base.h"
#include "ftp/reply.h"

namespace tarvo::ftp {

// Preliminary (1xx) replies accepted before the final one of a command.
constexpr int kMaxPreliminary = 8;
// How long the replies that settle an ended transfer may take, each step:
// a server that has not answered by then is not going to.
constexpr int kSettleMs = 3000;
// The pause that ends a burst of replies to one abort.
constexpr int kSettlePauseMs = 300;
// After a stop, how long the whole settling may take: a server that answers
// is kept in step, one that does not is left at once.
constexpr int kStoppedSettleMs = kSettleMs;

class ControlChannel {
public:
    explicit ControlChannel(std::unique_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    void send(const std::string &line);
    // Several commands in one write: their replies come in order, one
    // round trip for all of them.
    void send(const std::vector<std::string> &lines);
    // How many commands have gone out so far: an answer remembered at one
    // count still holds while the count is the same.
    uint64_t sent() const { return sent_; }
    // The next reply, within timeoutMs (default: the reply timeout).
    Reply reply(int timeoutMs = -1);
    // The next reply if it arrives within timeoutMs (0: only one already
    // received); nothing otherwise, the connection left as it is.
    std::optional<Reply> tryReply(int timeoutMs);
    // The next reply that is not a preliminary one; a server that sends
    // nothing but preliminary replies is out of step and is dropped.
    Reply finalReply();
    Reply command(const std::string &line) {
        send(line);
        return finalReply();
    }
    bool usable() const { return !broken_ && transport_ && transport_->isOpen(); }
    void markBroken() noexcept;
    // Installs (or with an empty check removes) the stop check of the waits
    // for replies.  A wait that sees the stop settles the connection
    // (stopped()) and raises TransferStopped.
    void watch(StopCheck stop) { stop_ = std::move(stop); }
    bool stopAsked() const { return !settling_ && stop_ && stop_(); }
    bool watched() const { return static_cast<bool>(stop_); }
    // Ends a wait of a stopped transfer: the replies the server still owes
    // are drained within kStoppedSettleMs, or the connection is closed; then
    // TransferStopped.
    [[noreturn]] void stopped();
    // The final reply of a transfer stopped before its close began, past
    // the stop check but within kStoppedSettleMs; nothing, with the
    // connection closed, when it does not come by then.
    std::optional<Reply> finalReplyAfterStop();
    // Brings the connection back in step after a transfer ended early (the
    // data connection already closed): ABOR alone, its replies, then a NOOP
    // round trip whose 200 marks where the transfer's replies end.  A
    // server that does not answer within the bound leaves the connection
    // marked broken.
    void resync() noexcept;
    // Says goodbye and closes.
    void quit() noexcept;
    Transport &transport() { return *transport_; }
    // Puts the stream that make builds over the current one in its place
    // (TLS after AUTH TLS).  Refused while bytes the server sent wait
    // unread: they came before the switch, unprotected, and could have been
    // placed there by anyone on the way.
    void upgrade(const std::function<std::unique_ptr<Transport>(std::unique_ptr<Transport>)> &make);

private:
    std::unique_ptr<Transport> transport_;
    ReplyReader reader_;
    bool broken_ = false;
    uint64_t sent_ = 0;
    StopCheck stop_;
    bool settling_ = false;  // inside resync(): no wait there is stopped
};

}  // namespace tarvo::ftp
