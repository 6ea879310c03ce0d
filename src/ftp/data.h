// Data connections of the FTP client: active (PORT/EPRT, the server connects
// to us) with a fall back to passive (EPSV, then PASV) for the rest of the
// connection once the server cannot or will not connect (PORT refused, or a
// 425 for the transfer; the transfer is then tried once more, passively).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ftp/control.h"
#include "platform/socket.h"

namespace tarvo::ftp {

class DataConnector {
public:
    DataConnector(ControlChannel &control, bool passive);
    // Sends command over a fresh data connection.  The open data stream, or
    // nothing when the server refused the command (its reply in *opening).
    // Raises on network failures.
    std::unique_ptr<Transport> open(const std::string &command, Reply *opening);
    // Turns each data connection, once the server has answered its command,
    // into the stream the transfer uses (TLS over it); by default the plain
    // socket is used as it is.
    using Protect = std::function<std::unique_ptr<Transport>(std::unique_ptr<Transport>)>;
    void protect(Protect wrap) { protect_ = std::move(wrap); }

private:
    enum class Mode { Active, Epsv, Pasv };
    // The server's connection to listener; nothing after the data timeout.
    // The control connection is watched meanwhile: a final reply there (the
    // server could not connect, or refused) ends the wait, given in *early.
    Socket acceptFrom(const Socket &listener, std::optional<Reply> &early);
    std::string announce(const Address &bound) const;
    std::unique_ptr<Transport> deliver(Socket data);

    ControlChannel &control_;
    Address local_, peer_;
    Mode mode_;
    Protect protect_;
};

}  // namespace tarvo::ftp
