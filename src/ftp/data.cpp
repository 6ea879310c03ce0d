#include "ftp/data.h"

#include <algorithm>
#include <utility>

#include "ftp/timeouts.h"

namespace tarvo::ftp {

DataConnector::DataConnector(ControlChannel &control, bool passive)
    : control_(control),
      local_(localAddress(control.transport().handle())),
      peer_(peerAddress(control.transport().handle())),
      mode_(passive ? Mode::Epsv : Mode::Active) {}

std::string DataConnector::announce(const Address &bound) const {
    if (bound.v4()) {
        std::string h = bound.host();
        for (char &c : h)
            if (c == '.') c = ',';
        return "PORT " + h + "," + std::to_string(bound.port() >> 8) + "," +
               std::to_string(bound.port() & 0xFF);
    }
    return "EPRT |2|" + bound.host() + "|" + std::to_string(bound.port()) + "|";
}

std::unique_ptr<Transport> DataConnector::wrap(Socket data) {
    auto plain = std::make_unique<SocketTransport>(std::move(data));
    if (!protect_) return plain;
    return protect_(std::move(plain));
}

DataConnector::Settled DataConnector::settle(const Socket &listener, Socket connecting,
                                             std::unique_ptr<Transport> &stream, bool upload,
                                             Reply *opening, std::optional<Reply> &verdict,
                                             std::optional<Reply> early) {
    Deadline replyBy(timeouts().replyMs);
    Deadline dataBy(timeouts().dataMs);
    Deadline connectBy(timeouts().connectMs);
    std::optional<Reply> preliminary = std::move(early);
    int preliminaries = preliminary ? 1 : 0;
    short events = 0;
    bool begun = false, setting = false;
    try {
        for (;;) {
            if (stream && !begun && (!afterPreliminary_ || preliminary)) {
                begun = true;
                setting = stream->settingUp(&events);
            }
            if (begun && !setting && preliminary) {
                *opening = std::move(*preliminary);
                return Settled::Ready;
            }
            // A stop ends the wait for the reply, the data connection or
            // its handshake; with the verdict read there is nothing to settle.
            if (control_.stopAsked()) {
                if (stream) stream->close();
                if (verdict) throw TransferStopped();
                control_.stopped();
            }
            // The data side is looked at before the replies: a server that
            // has already sent a small file has its 226 on the way, and the
            // connection (or the handshake's answer) is waiting there.
            bool dataWait = !stream || (begun && setting);
            WaitItem p[2] = {{stream               ? stream->handle()
                              : connecting.valid() ? connecting.handle()
                                                   : listener.handle(),
                              stream               ? events
                              : connecting.valid() ? kWritable
                                                   : kReadable},
                             {control_.transport().handle(), kReadable}};
            if (dataWait && waitAny(p, 1, 0) > 0) {
                if (connecting.valid()) {
                    if (!connected(connecting)) continue;
                    stream = wrap(std::move(connecting));
                    continue;
                } else if (!stream) {
                    Address from;
                    Socket s = acceptOne(listener, from);
                    // Only the server we talk to may deliver the data;
                    // anyone else is turned away and the wait goes on.  (A
                    // connection gone before it was taken is none either:
                    // the server's reply about it is looked for below.)
                    if (s.valid() && from.sameHost(peer_)) {
                        stream = wrap(std::move(s));
                        continue;
                    }
                } else {
                    setting = stream->settingUp(&events);
                    continue;
                }
            }
            // Once the verdict is in, the server has nothing more to say
            // about this transfer: only the data side is waited for.
            std::optional<Reply> r;
            if (!verdict) r = control_.tryReply(0);
            if (r) {
                if (r->kind() == 1) {
                    if (++preliminaries > kMaxPreliminary) {
                        control_.markBroken();
                        raise("The FTP server sent no final reply");
                    }
                    if (!preliminary) preliminary = std::move(r);
                    continue;
                }
                if (r->kind() == 2 && preliminary) {
                    // The server has sent the data and says so, and the
                    // connection that carries it (or its handshake's
                    // answer) is still on its way: a small file whose 150
                    // and 226 come together, a TLS server whose data
                    // follows its side of the handshake at once, a relay
                    // that completed the server's connection before it
                    // passed it on.  The data is there to be read, so the
                    // wait goes on for it, and the reply is the
                    // transfer's end, read already.
                    //
                    // Not for an upload.  Its 226 says the server holds the
                    // whole file, yet none of our bytes can have reached
                    // it: the data connection is not even up.  Whatever the
                    // server stored (nothing, or what a relay made of a
                    // connection it dropped), it is not this file, and
                    // bytes sent now would go to a transfer the server has
                    // closed, with no verdict left to confirm them.  So the
                    // upload fails here, before it sends anything; the
                    // control connection is in step, the reply read.
                    if (!upload) {
                        verdict = std::move(r);
                        continue;
                    }
                }
                // The transfer is over before it began (refused, or the
                // server could not connect or set up the connection); the
                // control connection is in step.
                if (stream) stream->close();
                bool unreachable = listener.valid() && !stream && r->code == 425;
                *opening = std::move(*r);
                return unreachable ? Settled::Unreachable : Settled::Refused;
            }
            if (!preliminary && replyBy.left() == 0) {
                control_.markBroken();
                raise("The FTP server did not answer");
            }
            if (connecting.valid() && connectBy.left() == 0)
                raise("Cannot open the data connection");
            if (dataBy.left() == 0) {
                if (!stream) {
                    // The server announced a transfer it never delivered;
                    // unless its verdict came, its replies can no longer
                    // be matched to our commands.
                    if (!verdict) control_.markBroken();
                    raise("The FTP server did not open the data connection");
                }
                raise("The data connection's set-up took too long");
            }
            int left = dataBy.left();
            if (!preliminary) left = std::min(left, replyBy.left());
            if (connecting.valid()) left = std::min(left, connectBy.left());
            if (control_.watched()) left = std::min(left, kStopPollMs);
            bool watchReplies = !verdict;
            WaitItem *wait = dataWait ? p : p + 1;
            waitAny(wait, (dataWait ? 1 : 0) + (watchReplies ? 1 : 0), left);
        }
    } catch (const TransferStopped &) {
        if (stream) stream->close();
        throw;
    } catch (const SetUpCut &) {
        if (stream) stream->close();
        // With the verdict read there is nothing left to abort.
        if (!verdict) control_.resync();
        verdict.reset();
        if (afterPreliminary_) throw;
        afterPreliminary_ = true;
        return Settled::Again;
    } catch (const InternetError &) {
        // The server has the command and may be sending or have sent its
        // verdict: it is read (and dropped) so the next command meets its
        // own.  One read already leaves nothing to settle.
        if (stream) stream->close();
        if (!verdict) control_.resync();
        throw;
    }
}

std::unique_ptr<Transport> DataConnector::open(const std::string &cmd, bool upload, Reply *opening,
                                               std::optional<Reply> *verdict,
                                               const std::string &ask, Reply *answer) {
    bool asked = ask.empty();
    const std::optional<uint64_t> restart = std::exchange(restart_, std::nullopt);
    restartRefused_ = false;
    // The question goes with the first command that prepares the data
    // connection; servers answer it at once, ahead of that command.
    auto prepare = [&](const std::string &line) {
        if (asked) return control_.command(line);
        control_.send({ask, line});
        asked = true;
        *answer = control_.finalReply();
        if (answer->code == 421) raise("The FTP server closed the session");
        return control_.finalReply();
    };
    for (;;) {
        verdict->reset();
        Socket listener, connecting;
        std::unique_ptr<Transport> stream;
        bool sent = false;
        std::optional<Reply> early;  // the command's preliminary reply, read already
        if (mode_ == Mode::Active) {
            listener = listenOn(local_);
            const std::string port = announce(localAddress(listener.handle()));
            if (portTaken_ && !restart) {
                // This server has taken our PORT before: the transfer's
                // command goes in the same write, and the server connects
                // as soon as it has read both, a round trip sooner.
                std::vector<std::string> lines;
                if (!asked) lines.push_back(ask);
                lines.push_back(port);
                lines.push_back(cmd);
                control_.send(lines);
                sent = true;
                if (!asked) {
                    asked = true;
                    *answer = control_.finalReply();
                    if (answer->code == 421) raise("The FTP server closed the session");
                }
                // A server may answer the command's 150 before the PORT's
                // 200 (one that confirms a PORT only once it has
                // connected): a PORT has no preliminary reply, so one
                // here is the command's.
                Reply r = control_.reply();
                for (int n = 0; r.kind() == 1; r = control_.reply()) {
                    if (++n > kMaxPreliminary) {
                        control_.markBroken();
                        raise("The FTP server sent no final reply");
                    }
                    if (!early) early = std::move(r);
                }
                if (r.code == 421) raise("The FTP server closed the session");
                if (r.kind() != 2) {
                    // Refused this time: whatever the command's reply says,
                    // no transfer went to us.  It is read, so the next
                    // command meets its own, and the transfer goes passive.
                    Reply gone = control_.finalReply();
                    if (gone.code == 421) raise("The FTP server closed the session");
                    portTaken_ = false;
                    mode_ = Mode::Epsv;
                    continue;
                }
            } else {
                Reply r = prepare(port);
                if (r.code == 421) raise("The FTP server closed the session");
                if (r.kind() != 2) {
                    mode_ = Mode::Epsv;  // the server will not connect to us
                    continue;
                }
                portTaken_ = true;
            }
        } else {
            uint16_t port = 0;
            if (mode_ == Mode::Epsv) {
                Reply r = prepare("EPSV");
                auto p = r.code == 229 ? parseEpsvPort(r.text()) : std::nullopt;
                if (!p) {
                    if (r.code == 421) raise("The FTP server closed the session");
                    mode_ = Mode::Pasv;
                    continue;
                }
                port = *p;
            } else {
                if (!peer_.v4()) raise("The FTP server offers no data connection");
                Reply r = prepare("PASV");
                auto p = r.code == 227 ? parsePasvPort(r.text()) : std::nullopt;
                if (!p) raise("The FTP server offers no data connection");
                port = *p;
            }
            // The address in a passive reply is never used: the data goes
            // to the host we logged on to.  The command goes out while the
            // connection is under way: one round trip for both.
            Address there = peer_;
            there.setPort(port);
            connecting = startConnect(there);
            if (!connecting.valid()) raise("Cannot open the data connection");
        }
        if (restart && !sent) {
            // RFC 3659: the REST comes last before the transfer's command.
            // The command waits for the 350, so that a server that will not
            // restart never starts the whole file instead.
            Reply r = control_.command("REST " + std::to_string(*restart));
            if (r.code == 421) raise("The FTP server closed the session");
            if (r.code != 350) {
                restartRefused_ = true;
                *opening = std::move(r);
                return nullptr;
            }
        }
        if (!sent) control_.send(cmd);
        switch (settle(listener, std::move(connecting), stream, upload, opening, *verdict,
                       std::move(early))) {
            case Settled::Ready: return stream;
            case Settled::Refused: return nullptr;
            case Settled::Unreachable:
                // The server cannot reach us: passive from here on, and
                // this transfer is tried again that way.
                portTaken_ = false;
                mode_ = Mode::Epsv;
                continue;
            case Settled::Again: continue;
        }
    }
}

}  // namespace tarvo::ftp
