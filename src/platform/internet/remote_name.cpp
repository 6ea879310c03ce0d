/*
 * Accepts a listed name by its length, the two dot names and four forbidden bytes, so "..." passes
 * and "a/b" does not.
 */
#include "platform/internet/remote_name.h"

#include "platform/files/find.h"

namespace tarvo::platform {

bool isSingleRemoteName(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxPattern || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0' || c == '\r' || c == '\n') return false;
    return true;
}

}  // namespace tarvo::platform
