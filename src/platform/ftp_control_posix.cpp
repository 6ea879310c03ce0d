/*
 * Sends FTP command lines and collects their replies over one Transport. A failure inside send or
 * reply marks the channel broken and closes the transport, since a half-finished exchange leaves
 * later replies impossible to match to commands. finalReply, resync and quit are built on those
 * two; upgrade swaps the transport for the one its callback returns.
 */
#include <algorithm>

#include "platform/ftp_control.h"
#include "platform/ftp_timeouts.h"

namespace tarvo::platform::ftp {

namespace {
[[noreturn]] void fail(const std::string &text) { throw InternetError(text); }
}  // namespace

void ControlChannel::markBroken() noexcept {
    broken_ = true;
    if (transport_) transport_->close();
}

void ControlChannel::send(const std::string &line) {
    if (!usable()) fail("The FTP connection is closed");
    std::string wire = line + "\r\n";
    try {
        transport_->writeAll(wire.data(), wire.size(), timeouts().replyMs);
    } catch (...) {
        markBroken();
        throw;
    }
}

Reply ControlChannel::reply(int timeoutMs) {
    if (!usable()) fail("The FTP connection is closed");
    try {
        // One deadline covers the whole reply, so a server trickling bytes cannot stretch the
        // wait. A negative timeoutMs selects replyMs.
        Deadline deadline(timeoutMs >= 0 ? timeoutMs : timeouts().replyMs);
        for (;;) {
            // One read may carry several replies; those already buffered are handed out before
            // reading again.
            if (auto r = reader_.next()) return std::move(*r);
            if (deadline.left() == 0) fail("The FTP server did not answer");
            char buf[4096];
            size_t n = transport_->readSome(buf, sizeof buf, deadline.left());
            if (n == 0) fail("The FTP server closed the connection");
            reader_.feed(buf, n);
        }
    } catch (...) {
        markBroken();
        throw;
    }
}

Reply ControlChannel::finalReply() {
    Reply r = reply();
    for (int i = 0; r.kind() == 1; ++i) {
        // Gives up when reply number kMaxPreliminary + 1 is still a 1xx.
        if (i == kMaxPreliminary) {
            markBroken();
            fail("The FTP server sent no final reply");
        }
        r = reply();
    }
    return r;
}

void ControlChannel::resync() noexcept {
    try {
        if (!usable()) return;
        // The data connection is gone, so the server stops sending; ABOR
        // ends the transfer on its side and NOOP marks where the replies
        // meant for the transfer (426, 226, 225 in whatever mix) end.
        send("ABOR\r\nNOOP");
        Deadline deadline(timeouts().replyMs);
        for (int i = 0; i < 8 && deadline.left() > 0; ++i) {
            Reply r = reply();
            if (r.code == 200) return;
        }
        markBroken();
    } catch (...) {
        markBroken();
    }
}

void ControlChannel::upgrade(
    const std::function<std::unique_ptr<Transport>(std::unique_ptr<Transport>)> &make) {
    if (!usable()) fail("The FTP connection is closed");
    // Bytes buffered here arrived in clear text and would otherwise be taken for replies from
    // inside TLS.
    if (reader_.buffered() != 0) {
        markBroken();
        fail("The FTP server sent more than its reply before TLS");
    }
    try {
        transport_ = make(std::move(transport_));
    } catch (...) {
        // transport_ was moved out and is null if make throws, hence the null check in markBroken.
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

}  // namespace tarvo::platform::ftp
