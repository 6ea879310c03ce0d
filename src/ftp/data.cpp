#include "ftp/data.h"

#include "ftp/timeouts.h"

namespace tarvo::ftp {

DataConnector::DataConnector(ControlChannel &control, bool passive)
    : control_(control),
      local_(localAddress(control.transport().handle())),
      peer_(peerAddress(control.transport().handle())),
      mode_(passive ? Mode::Epsv : Mode::Active) {}

Socket DataConnector::acceptFrom(const Socket &listener, std::optional<Reply> &early) {
    Deadline deadline(timeouts().dataMs);
    // The first look does not wait: replies already received count too.
    for (bool first = true;; first = false) {
        WaitItem p[2] = {{listener.handle(), kReadable},
                         {control_.transport().handle(), kReadable}};
        int ready = waitAny(p, 2, first ? 0 : deadline.left());
        // The data connection comes first: a server that has already sent
        // a small file has its 226 on the way, and the data is waiting here.
        if (p[0].ready & kReadable) {
            Address from;
            Socket s = acceptOne(listener, from);
            // Only the server we talk to may deliver the data; anyone else
            // is turned away and the transfer keeps waiting for the real one.
            // (One that is gone before it was taken is no connection: the
            // server's reply about it is looked for below.)
            if (s.valid() && from.sameHost(peer_)) return s;
        }
        // A final reply before the connection: the server could not reach
        // us (425) or gave up on the transfer.
        if (auto r = control_.tryReply(0)) {
            if (r->kind() == 1) continue;
            early = std::move(r);
            return Socket();
        }
        if (deadline.left() == 0 || (ready == 0 && !first)) return Socket();
    }
}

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

std::unique_ptr<Transport> DataConnector::deliver(Socket data) {
    auto plain = std::make_unique<SocketTransport>(std::move(data));
    if (!protect_) return plain;
    try {
        return protect_(std::move(plain));
    } catch (...) {
        // The server has announced the transfer and now fails it: its
        // verdict is read (and dropped) so the next command meets its own.
        control_.resync();
        throw;
    }
}

std::unique_ptr<Transport> DataConnector::open(const std::string &cmd, Reply *opening) {
    bool retried = false;
    for (;;) {
        if (mode_ == Mode::Active) {
            Socket listener = listenOn(local_);
            Reply r = control_.command(announce(localAddress(listener.handle())));
            if (r.code == 421) raise("The FTP server closed the session");
            if (r.kind() != 2) {
                mode_ = Mode::Epsv;  // the server will not connect to us
                continue;
            }
            control_.send(cmd);
            Reply open = control_.reply();
            if (open.code == 425) {
                mode_ = Mode::Epsv;
                continue;
            }
            *opening = open;
            if (open.kind() != 1) return nullptr;
            std::optional<Reply> early;
            Socket data = acceptFrom(listener, early);
            if (early) {
                // The transfer is over before it began; the control
                // connection is in step.
                if (early->code == 425 && !retried) {
                    retried = true;
                    mode_ = Mode::Epsv;
                    continue;
                }
                *opening = std::move(*early);
                return nullptr;
            }
            if (!data.valid()) {
                // The server announced a transfer it never delivered; its
                // replies can no longer be matched to our commands.
                control_.markBroken();
                raise("The FTP server did not open the data connection");
            }
            return deliver(std::move(data));
        }
        uint16_t port = 0;
        if (mode_ == Mode::Epsv) {
            Reply r = control_.command("EPSV");
            auto p = r.code == 229 ? parseEpsvPort(r.text()) : std::nullopt;
            if (!p) {
                if (r.code == 421) raise("The FTP server closed the session");
                mode_ = Mode::Pasv;
                continue;
            }
            port = *p;
        } else {
            if (!peer_.v4()) raise("The FTP server offers no data connection");
            Reply r = control_.command("PASV");
            auto p = r.code == 227 ? parsePasvPort(r.text()) : std::nullopt;
            if (!p) raise("The FTP server offers no data connection");
            port = *p;
        }
        // The address in a passive reply is never used: the data goes to
        // the host we logged on to.
        Address there = peer_;
        there.setPort(port);
        Socket data = connectTo(there, timeouts().connectMs);
        if (!data.valid()) raise("Cannot open the data connection");
        control_.send(cmd);
        Reply open = control_.reply();
        *opening = open;
        if (open.kind() != 1) return nullptr;
        return deliver(std::move(data));
    }
}

}  // namespace tarvo::ftp
