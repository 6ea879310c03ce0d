#include "platform/ftp_protocol.h"

namespace tarvo::platform::ftp {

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
    if (!p.empty()) {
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

std::optional<SearchTarget> resolveSearch(const std::string &pattern, const FolderAccess &access) {
    SearchTarget t;
    size_t sep = pattern.find_last_of("/\\");
    if (sep != std::string::npos) {
        t.root = pattern.substr(0, sep == 0 ? 1 : sep);
        t.folder = t.root;
        t.mask = pattern.substr(sep + 1);
    } else {
        auto here = access.current();
        if (!here) return std::nullopt;
        bool wild = pattern.find_first_of("*?") != std::string::npos;
        if (!wild && access.change(pattern)) {
            // The pattern names a folder: its entries are listed, under the
            // folder's full name as the server gives it.
            auto inside = access.current();
            bool back = access.change(*here);
            if (!inside || !back) return std::nullopt;
            t.root = *inside;
            t.folder = *inside;
            t.mask = "*";
        } else {
            t.root = *here;
            t.mask = pattern;
        }
    }
    if (t.mask.empty()) t.mask = "*";
    return t;
}

std::string moduleBaseName(std::string_view path) {
    if (size_t sep = path.find_last_of("/\\"); sep != std::string_view::npos)
        path.remove_prefix(sep + 1);
    size_t so = path.find(".so");
    if (so != std::string_view::npos && so > 0 && (so + 3 == path.size() || path[so + 3] == '.')) {
        path = path.substr(0, so);
    } else if (size_t dot = path.find_last_of('.'); dot != std::string_view::npos && dot > 0) {
        path = path.substr(0, dot);
    }
    return path.empty() ? std::string("tarvo") : std::string(path);
}

}  // namespace tarvo::platform::ftp
