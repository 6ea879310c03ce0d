#include "netrc.h"

#include <cctype>
#include <vector>

namespace cli {

namespace {

// The file's words; "macdef" bodies (up to a blank line) are skipped.
std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size()) break;
        std::string w;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                w += text[i];
            }
            ++i;
        } else {
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                w += text[i++];
            }
        }
        if (w == "macdef") {
            size_t end = text.find("\n\n", i);
            i = end == std::string::npos ? text.size() : end + 2;
            continue;
        }
        out.push_back(w);
    }
    return out;
}

}  // namespace

std::optional<NetrcEntry> netrcLookup(const std::string &text, const std::string &host,
                                      const std::string &login) {
    const std::vector<std::string> w = words(text);
    std::optional<NetrcEntry> fallback;
    for (size_t i = 0; i < w.size();) {
        bool isDefault = w[i] == "default";
        if (w[i] != "machine" && !isDefault) {
            ++i;
            continue;
        }
        std::string machine = isDefault ? "" : (i + 1 < w.size() ? w[i + 1] : "");
        i += isDefault ? 1 : 2;
        NetrcEntry e;
        while (i < w.size() && w[i] != "machine" && w[i] != "default") {
            const std::string &key = w[i];
            std::string value = i + 1 < w.size() ? w[i + 1] : "";
            if (key == "login")
                e.login = value;
            else if (key == "password")
                e.password = value;
            i += (key == "login" || key == "password" || key == "account") ? 2 : 1;
        }
        if (!login.empty() && !e.login.empty() && e.login != login) continue;
        if (isDefault) {
            if (!fallback) fallback = e;
        } else if (machine == host) {
            return e;
        }
    }
    return fallback;
}

}  // namespace cli
