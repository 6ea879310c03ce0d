// How long the FTP client waits.  A shipped library always runs with the
// fixed values below; a library built with TARVO_TEST_HOOKS also lets the
// test suite shorten them (through the module's test entry points) to run
// its silent-server cases quickly.
#pragma once

namespace tarvo::ftp {

struct Timeouts {
    int connectMs = 30000;  // each address a name resolves to
    int replyMs = 60000;    // a whole reply, from the moment it is awaited
    int dataMs = 60000;     // silence on a data connection, and its opening
};

Timeouts timeouts() noexcept;
#ifdef TARVO_TEST_HOOKS
void setTimeouts(const Timeouts &t) noexcept;
#endif

}  // namespace tarvo::ftp
