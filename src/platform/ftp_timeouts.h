// How long the FTP client waits.  The host sees only the fixed values; the
// test suite shortens them to run its silent-server cases quickly.
#pragma once

namespace tarvo::platform::ftp {

struct Timeouts {
    int connectMs = 30000;  // each address a name resolves to
    int replyMs = 60000;    // a whole reply, from the moment it is awaited
    int dataMs = 60000;     // silence on a data connection, and its opening
};

Timeouts timeouts() noexcept;
void setTimeouts(const Timeouts &t) noexcept;

}  // namespace tarvo::platform::ftp
