// The server name and port a host hands over, as the FTP client takes them
// apart.  Host text is untrusted here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::ftp {

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.  port is
// set only when the name carries one (1..65535); false for a malformed name.
bool splitServer(std::string_view server, std::string &host, uint16_t &port);

}  // namespace tarvo::ftp
