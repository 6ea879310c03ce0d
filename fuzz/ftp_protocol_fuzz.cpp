// The name-handling pieces of the internet facility, over arbitrary text:
// the server name and port a host hands over, a search pattern turned into
// its folder and mask (against a server whose folder answers come from the
// input too), and the module name taken from a path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/protocol.h"
#include "ftp/scheme.h"
#include "platform/internet/module_name.h"
#include "platform/internet/remote_search.h"

using namespace tarvo::ftp;
using namespace tarvo::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // The first byte: which folder changes the simulated server allows; the
    // rest: the server name, the pattern and the server's folder, split at
    // zero bytes.
    const uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    auto next = [&rest] {
        size_t zero = rest.find('\0');
        std::string_view part = rest.substr(0, zero);
        rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
        return std::string(part);
    };
    std::string server = next(), pattern = next(), folder = next();

    std::string host = "unset";
    uint16_t port = 0;
    if (splitServer(server, host, port)) {
        if (host.empty() || host.size() > server.size()) __builtin_trap();
    } else if (host != "unset" || port != 0) {
        __builtin_trap();  // a refused name leaves the outputs alone
    }

    // A scheme comes off whole: what is left lies inside the name, and
    // after a scheme it holds no user, path, query or fragment.
    if (auto scheme = splitScheme(server)) {
        std::string_view whole(server), rest = scheme->rest;
        if (rest.data() < whole.data() || rest.data() + rest.size() > whole.data() + whole.size())
            __builtin_trap();
        bool prefixed = rest.data() != whole.data();
        if (prefixed && (rest.empty() || rest.find_first_of("/@?#") != std::string_view::npos))
            __builtin_trap();
        if ((scheme->defaultPort == 990) != (scheme->security == Security::ImplicitTls))
            __builtin_trap();
    }

    int changes = 0, queries = 0;
    FolderAccess access{[&]() -> std::optional<std::string> {
                            ++queries;
                            if (flags & 1) return std::nullopt;
                            return queries == 1 ? folder : folder + "/inside";
                        },
                        [&](const std::string &) {
                            ++changes;
                            return (flags & (2 << (changes & 3))) != 0;
                        }};
    if (auto t = resolveSearch(pattern, access)) {
        if (t->mask.empty() || changes > 2 || queries > 2) __builtin_trap();
        if (!t->folder.empty() && t->folder != t->root) __builtin_trap();
    }

    std::string name = moduleBaseName(server);
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) __builtin_trap();
    return 0;
}
