/*
 * Reduces a library path to its bare name: folder first, then extension.
 */
#include "platform/internet/module_name.h"

namespace tarvo::platform {

std::string moduleBaseName(std::string_view path) {
    if (size_t sep = path.find_last_of("/\\"); sep != std::string_view::npos)
        path.remove_prefix(sep + 1);
    size_t so = path.find(".so");
    // ".so" must end the name or precede a dot: "libx.so.1" gives "libx", but "a.sock.dll" falls
    // through and gives "a.sock".
    if (so != std::string_view::npos && so > 0 && (so + 3 == path.size() || path[so + 3] == '.')) {
        path = path.substr(0, so);
    } else if (size_t dot = path.find_last_of('.'); dot != std::string_view::npos && dot > 0) {
        path = path.substr(0, dot);
    }
    return path.empty() ? std::string("tarvo") : std::string(path);
}

}  // namespace tarvo::platform
