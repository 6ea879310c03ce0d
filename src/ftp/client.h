// The FTP facility's logon: our own client, over the platform's sockets and
// TLS, or the system's client where the build uses that one.
#pragma once

#include <cstdint>
#include <memory>

#include "ftp/base.h"

namespace tarvo::ftp {

// Logs on with our own client to server: "host", "host:port", "[v6]:port"
// or a bare IPv6 address, after a scheme ("ftp://", "ftpes://" for TLS
// after AUTH TLS, "ftps://" for TLS from the first byte) or none.  Port 0
// and no port in the name mean the scheme's standard port.  Raises
// InternetError (CertificateRefused when a TLS server's certificate does
// not verify).
std::unique_ptr<FtpConnection> connect(const char *server, const char *user, const char *password,
                                       uint16_t port, bool passive);

// The same logon through the system's own FTP client where the build uses
// one (session.systemFtp()), which has no TLS: those schemes are refused
// there before anything is sent.  Through connect() everywhere else.
std::unique_ptr<FtpConnection> connectVia(InternetSession &session, const char *server,
                                          const char *user, const char *password, uint16_t port,
                                          bool passive);

}  // namespace tarvo::ftp
