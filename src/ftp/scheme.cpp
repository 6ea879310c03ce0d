/*
 * Maps the prefix of a server argument to a security mode and default port through one table. The
 * rest it returns is a view into the caller's text, which must outlive the result.
 */
#include "ftp/scheme.h"

namespace tarvo::ftp {

namespace {

// Only text is folded, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<ServerScheme> splitScheme(std::string_view server) {
    struct Known {
        std::string_view prefix;
        Security security;
        uint16_t port;
    };
    static constexpr Known known[] = {
        {"ftp://", Security::Plain, 21},
        {"ftpes://", Security::ExplicitTls, 21},
        {"ftps://", Security::ImplicitTls, 990},
    };
    size_t sep = server.find("://");
    if (sep == std::string_view::npos) return ServerScheme{Security::Plain, server, 21};
    for (const Known &k : known) {
        if (!startsWithNoCase(server, k.prefix)) continue;
        std::string_view rest = server.substr(k.prefix.size());
        if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        if (rest.empty() || rest.find_first_of("/@?#") != std::string_view::npos)
            return std::nullopt;
        return ServerScheme{k.security, rest, k.port};
    }
    return std::nullopt;
}

}  // namespace tarvo::ftp
