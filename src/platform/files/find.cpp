#include "platform/files/find.h"

#include <cctype>

namespace tarvo::platform {

bool FindObject::findFirst(const char *pattern) {
    entries_.clear();
    next_ = 0;
    hasCurrent_ = false;
    listingFailed_ = false;
    if (pattern != nullptr && std::char_traits<char>::length(pattern) > kMaxPattern) return false;
    std::vector<FindEntry> found;
    std::string root;
    Listing result = list(pattern, found, root);
    listingFailed_ = result == Listing::Failed;
    if (result != Listing::Listed || found.empty()) return false;
    entries_ = std::move(found);
    root_ = std::move(root);
    return true;
}

bool FindObject::findNext() {
    if (next_ >= entries_.size()) return false;  // no search, or the search is over
    hasCurrent_ = true;
    ++next_;
    return next_ < entries_.size();
}

const FindEntry *FindObject::current() const {
    return hasCurrent_ ? &entries_[next_ - 1] : nullptr;
}

std::string FindObject::filePath() const {
    std::string path = root_;
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += separator_;
    if (const FindEntry *e = current()) path += e->name;
    return path;
}

namespace {

bool sameChar(char a, char b, bool ignoreCase) {
    if (!ignoreCase) return a == b;
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

// Classic iterative glob with one backtrack point: linear in practice and no
// recursion, so a hostile pattern cannot blow the stack.
bool globMatch(const std::string &p, const std::string &s, bool ignoreCase) {
    size_t pi = 0, si = 0, starP = std::string::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() &&
            (p[pi] == '?' || (p[pi] != '*' && sameChar(p[pi], s[si], ignoreCase)))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starS = si;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace

bool wildcardMatch(const std::string &pattern, const std::string &name, bool ignoreCase) {
    if (pattern.empty()) return false;
    if (globMatch(pattern, name, ignoreCase)) return true;
    // The Windows finder lets "x.*" match "x" too: a name without an extension
    // is taken to end in a dot.
    if (name.find('.') == std::string::npos && pattern.size() >= 2 &&
        pattern.compare(pattern.size() - 2, 2, ".*") == 0)
        return globMatch(pattern, name + ".", ignoreCase);
    return false;
}

}  // namespace tarvo::platform
