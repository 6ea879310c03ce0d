#include "connection/names.h"

#include <cstddef>

#include "terminal/messages.h"
#include "terminal/untrusted.h"

namespace cli {

std::string joinRemote(const std::string &dir, const std::string &name) {
    if (dir.empty() || dir == ".") return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string baseName(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    size_t sep = p.find_last_of("/\\");
    return sep == std::string::npos ? p : p.substr(sep + 1);
}

std::string lastPart(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool hasWildcards(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

bool wildcardMatch(const std::string &pattern, const std::string &name) {
    // A shell's rule: "*" and "?" never match a leading dot.
    if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
    // Iterative match with one backtrack point for the last star.
    size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool usableLocally(const std::string &name) {
    if (const char *why = unsafeLocalName(name))
        return complain("skipped \"" + name + "\": " + why + " (not a safe local name)");
    return true;
}

}  // namespace cli
