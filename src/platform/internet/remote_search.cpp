#include "platform/internet/remote_search.h"

namespace tarvo::platform {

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

}  // namespace tarvo::platform
