// Data connections of the FTP client: active (PORT/EPRT, the server connects
// to us) with a fall back to passive (EPSV, then PASV) for the rest of the
// connection once the server cannot or will not connect (PORT refused, or a
// 425 for the transfer; the transfer is then tried once more, passively).
// Once the server has taken a PORT, later transfers send it in one write
// with their command.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ftp/control.h"
#include "platform/net/socket.h"

namespace tarvo::ftp {

class DataConnector {
public:
    DataConnector(ControlChannel &control, bool passive);
    // Sends command over a fresh data connection (upload: the data goes to
    // the server).  The open data stream, or nothing when the server
    // refused the command (its reply in *opening).  *verdict receives the
    // server's final reply when it came before the stream was up: the
    // transfer's own end is then already read, and the stream is read to
    // its end all the same.  A question (ask, when not empty) goes out
    // together with the data connection's own first command, its answer in
    // *answer: it costs no round trip of its own.  Raises on network
    // failures.
    std::unique_ptr<Transport> open(const std::string &command, bool upload, Reply *opening,
                                    std::optional<Reply> *verdict, const std::string &ask = {},
                                    Reply *answer = nullptr);
    // Turns each data connection, as soon as it is up, into the stream the
    // transfer uses (TLS over it).  The stream's set-up (settingUp) then
    // runs while the server's reply to the command is awaited, not after
    // it: a handshake costs no round trip of its own.  By default the plain
    // socket is used as it is.
    using Protect = std::function<std::unique_ptr<Transport>(std::unique_ptr<Transport>)>;
    void protect(Protect wrap) { protect_ = std::move(wrap); }
    // The next open() continues a transfer at offset: REST goes out right
    // before its command, once the data connection is prepared, and the
    // command only once the server has taken the REST.  A refused REST
    // ends that open() with nothing (its reply in *opening) and
    // restartRefused() true; the server has then moved nothing.
    void restartAt(uint64_t offset) { restart_ = offset; }
    bool restartRefused() const { return restartRefused_; }

private:
    enum class Mode { Active, Epsv, Pasv };
    // How the wait for a transfer's data connection ended.
    enum class Settled { Ready, Refused, Unreachable, Again };
    // After the command went out: waits for the server's preliminary reply,
    // the data connection (in active mode the server's, on listener; in
    // passive mode ours, under way on connecting) and its stream's set-up,
    // all at once.  A final reply that says the transfer is done (2xx,
    // after the preliminary one) may come before the connection or its
    // set-up: it goes to verdict, and the wait goes on for the data (an
    // upload is refused then, see the code).  Any other final reply first
    // ends the wait (in *opening): Unreachable when it says that the
    // server could not connect to us.
    // Again when the server dropped the connection at a set-up begun before
    // its 150: some drop a data connection on which anything arrives before
    // they have taken the command in, and the command and the set-up go on
    // different connections, so they may see them in either order.  From
    // then on the set-up waits for the 150.
    // early is the command's preliminary reply when it came already.
    Settled settle(const Socket &listener, Socket connecting, std::unique_ptr<Transport> &stream,
                   bool upload, Reply *opening, std::optional<Reply> &verdict,
                   std::optional<Reply> early = {});
    std::string announce(const Address &bound) const;
    std::unique_ptr<Transport> wrap(Socket data);

    ControlChannel &control_;
    Address local_, peer_;
    Mode mode_;
    Protect protect_;
    bool afterPreliminary_ = false;  // set-ups wait for the server's 150
    // The server has taken a PORT on this connection: later transfers send
    // it together with their command.
    bool portTaken_ = false;
    std::optional<uint64_t> restart_;  // armed by restartAt() for the next open()
    bool restartRefused_ = false;
};

}  // namespace tarvo::ftp
