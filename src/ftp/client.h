// Our own FTP client, the POSIX side of the internet facility's FTP connection.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/internet.h"

namespace tarvo::platform {

// Logs on to server (a name or address, optionally with ":port" or
// "[v6]:port"; port 0 and no port in the name mean 21).  Raises InternetError.
std::unique_ptr<FtpConnection> connectFtp(const char *server, const char *user,
                                          const char *password, uint16_t port, bool passive);

}  // namespace tarvo::platform
