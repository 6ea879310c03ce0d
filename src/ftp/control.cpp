#include "ftp/control.h"

#include <algorithm>
#include <utility>

#include "ftp/timeouts.h"
#include "platform/net/socket.h"

namespace tarvo::ftp {

namespace {
[[noreturn]] void fail(const std::string &text) { throw InternetError(text); }
}  // namespace

void ControlChannel::markBroken() noexcept {
    broken_ = true;
    if (transport_) transport_->close();
}

void ControlChannel::send(const std::string &line) { send(std::vector<std::string>{line}); }

void ControlChannel::send(const std::vector<std::string> &lines) {
    if (!usable()) fail("The FTP connection is closed");
    std::string wire;
    for (const auto &line : lines) wire += line + "\r\n";
    sent_ += lines.size();
    try {
        transport_->writeAll(wire.data(), wire.size(), timeouts().replyMs);
    } catch (...) {
        markBroken();
        throw;
    }
}

std::optional<Reply> ControlChannel::tryReply(int timeoutMs) {
    if (!usable()) fail("The FTP connection is closed");
    try {
        Deadline deadline(timeoutMs);
        for (;;) {
            if (auto r = reader_.next()) {
                // 421 is the server's goodbye: it closes the connection
                // behind it.  Every later call fails at once, and nothing
                // that was learnt from the server answers for it any more.
                if (r->code == 421) markBroken();
                return r;
            }
            // A stop is looked at between short slices of the wait; a reply
            // already here is taken first.
            const bool watched = stop_ && !settling_;
            if (watched && deadline.left() > 0 && stopAsked()) throw TransferStopped();
            const int slice = watched ? std::min(deadline.left(), kStopPollMs) : deadline.left();
            if (!transport_->hasPending() &&
                !waitFor(transport_->handle(), kReadable, Deadline(slice))) {
                if (deadline.left() == 0) return std::nullopt;
                continue;
            }
            char buf[4096];
            size_t n;
            try {
                n = transport_->readSome(
                    buf, sizeof buf,
                    std::max(std::min(deadline.left(), watched ? kStopPollMs : deadline.left()),
                             1));
            } catch (const ReadIdle &) {
                if (deadline.left() == 0) return std::nullopt;
                continue;
            }
            if (n == 0) fail("The FTP server closed the connection");
            reader_.feed(buf, n);
        }
    } catch (const TransferStopped &) {
        stopped();
    } catch (...) {
        markBroken();
        throw;
    }
}

std::optional<Reply> ControlChannel::finalReplyAfterStop() {
    const bool was = std::exchange(settling_, true);
    struct Restore {
        bool &flag;
        bool was;
        ~Restore() { flag = was; }
    } restore{settling_, was};
    Deadline bound(kStoppedSettleMs);
    for (int i = 0; i <= kMaxPreliminary; ++i) {
        auto r = tryReply(bound.left());
        if (!r) break;
        if (r->kind() != 1) return r;
    }
    markBroken();
    return std::nullopt;
}

void ControlChannel::stopped() {
    resync();
    throw TransferStopped();
}

Reply ControlChannel::reply(int timeoutMs) {
    auto r = tryReply(timeoutMs >= 0 ? timeoutMs : timeouts().replyMs);
    if (!r) {
        markBroken();
        fail("The FTP server did not answer");
    }
    return std::move(*r);
}

Reply ControlChannel::finalReply() {
    Reply r = reply();
    for (int i = 0; r.kind() == 1; ++i) {
        if (i == kMaxPreliminary) {
            markBroken();
            fail("The FTP server sent no final reply");
        }
        r = reply();
    }
    return r;
}

void ControlChannel::resync() noexcept {
    // After a stop the caller is waiting: the whole settling gets one short
    // bound, and its own waits look at the stop no more.
    const bool stop = stopAsked();
    Deadline overall(stop ? kStoppedSettleMs : 1000000000);
    auto within = [&](int ms) { return stop ? std::min(ms, overall.left()) : ms; };
    settling_ = true;
    struct Settled {
        bool &flag;
        ~Settled() { flag = false; }
    } settled{settling_};
    try {
        if (!usable()) return;
        const int bound = std::min(timeouts().replyMs, kSettleMs);
        // ABOR goes alone: some servers read it on its own and drop
        // whatever else came with it.  Its answer is 426 then 226 or 225
        // (the transfer was still running), a lone 226 or 225, or a 5xx
        // from a server that had already finished (after the transfer's
        // own 226).
        send("ABOR");
        if (!tryReply(within(bound))) {
            markBroken();
            return;
        }
        // The replies that belong together come close behind each other;
        // NOOP waits until they pause, so that it never arrives with ABOR.
        for (int i = 0; i < kMaxPreliminary && tryReply(within(kSettlePauseMs)); ++i) {
        }
        // A NOOP round trip: whatever arrives before its 200 is left over
        // from the transfer.  A server that answered ABOR late may have
        // dropped the first NOOP with it; a second one is sent then.
        for (int attempt = 0; attempt < 2; ++attempt) {
            send("NOOP");
            Deadline confirmed(within(bound));
            bool heard = false;
            for (int i = 0; i < kMaxPreliminary; ++i) {
                auto n = tryReply(within(confirmed.left()));
                if (!n) break;
                if (n->code == 200) return;
                heard = true;
            }
            if (!heard) break;
        }
        markBroken();
    } catch (...) {
        markBroken();
    }
}

void ControlChannel::upgrade(
    const std::function<std::unique_ptr<Transport>(std::unique_ptr<Transport>)> &make) {
    if (!usable()) fail("The FTP connection is closed");
    if (reader_.buffered() != 0) {
        markBroken();
        fail("The FTP server sent more than its reply before TLS");
    }
    try {
        transport_ = make(std::move(transport_));
    } catch (...) {
        markBroken();
        throw;
    }
}

void ControlChannel::quit() noexcept {
    if (!transport_ || !transport_->isOpen()) return;
    try {
        if (usable()) {
            // A polite goodbye, but a server that does not answer it
            // holds nobody up for long.
            send("QUIT");
            reply(std::min(timeouts().replyMs, 5000));
        }
    } catch (...) {
    }
    transport_->close();
}

}  // namespace tarvo::ftp
