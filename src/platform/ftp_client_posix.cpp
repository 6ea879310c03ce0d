// Placeholder until the FTP client lands: every logon fails cleanly.
#include "platform/ftp_client.h"

namespace tarvo::platform {

std::unique_ptr<FtpConnection> connectFtp(const char *, const char *, const char *, uint16_t,
                                          bool) {
    throw InternetError("FTP is not available in this build");
}

}  // namespace tarvo::platform
