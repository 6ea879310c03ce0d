/*
 * Splits a server name at its brackets or lone colon using views into the caller's text, and
 * writes the results only once both parts have passed.
 */
#include "ftp/protocol.h"

namespace tarvo::ftp {

bool splitServer(std::string_view server, std::string &host, uint16_t &port) {
    std::string_view h, p;
    if (!server.empty() && server.front() == '[') {
        size_t close = server.find(']');
        if (close == std::string_view::npos) return false;
        h = server.substr(1, close - 1);
        std::string_view rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            p = rest.substr(1);
        }
    } else {
        // With two or more colons nothing is split off: in "fe80::1:21" the 21 stays part of the
        // host.
        size_t colon = server.find(':');
        if (colon != std::string_view::npos &&
            server.find(':', colon + 1) == std::string_view::npos) {
            h = server.substr(0, colon);
            p = server.substr(colon + 1);
        } else {
            h = server;  // no port, or an IPv6 address without brackets
        }
    }
    if (h.empty()) return false;
    // "host:" also leaves p empty and passes as a name without a port.
    if (!p.empty()) {
        // Five digits keep v at 99999 or less, so it cannot overflow before the range check.
        if (p.size() > 5) return false;
        unsigned v = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v == 0 || v > 65535) return false;
        port = static_cast<uint16_t>(v);
    }
    host.assign(h);
    return true;
}

}  // namespace tarvo::ftp
