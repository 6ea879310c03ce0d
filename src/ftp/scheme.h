// The scheme that may lead the server argument of an FTP logon, and what it
// asks for: "ftp://" and no scheme at all are plain FTP, "ftpes://" FTP over
// TLS set up with AUTH TLS on the standard port (RFC 4217), "ftps://" TLS
// from the first byte on port 990.  Shared by both internet backends; no
// system call, so it runs under the fuzzer too.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::ftp {

enum class Security { Plain, ExplicitTls, ImplicitTls };

struct ServerScheme {
    Security security = Security::Plain;
    std::string_view rest;  // "host", "host:port", "[v6]:port", ...
    uint16_t defaultPort = 21;
};

// Splits the scheme off server (its letters in any case).  After a scheme
// only the host part may follow, with at most one "/" to end it.  Nothing
// for another scheme, a user name or a path in it: such a name must not
// reach the resolver, which would look it up as a host name.
std::optional<ServerScheme> splitScheme(std::string_view server);

}  // namespace tarvo::ftp
