// Find objects: a search over a folder's entries, locally or on an FTP server.
// A search is listed whole by findFirst, so the object never holds a system
// handle between calls; the "fetch one entry ahead" behaviour the callers rely
// on is kept here, once for both kinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::platform {

constexpr uint32_t kAttributeFolder = 0x10;

struct FindEntry {
    std::string name;
    uint64_t size = 0;
    // 100-ns intervals since 1601-01-01 UTC.
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint32_t attributes = 0;
};

// What a find object's listing gave.
enum class Listing {
    Listed,    // the folder's entries (none, perhaps)
    Unlisted,  // no search: a pattern the search cannot take, a local folder that cannot be read
    Failed,    // the server did not give the listing: refused, cut, timed out
};

class FindObject {
public:
    explicit FindObject(char separator) : separator_(separator) {}
    virtual ~FindObject() = default;
    FindObject(const FindObject &) = delete;
    FindObject &operator=(const FindObject &) = delete;

    // Ends the running search and starts a new one.  Nonzero when at least one
    // entry matches.  No entry is current afterwards.  A failed search keeps
    // the root of the last successful one.
    bool findFirst(const char *pattern);
    // True when the last findFirst failed because the server did not give
    // the listing, as against a search that matched nothing.
    bool listingFailed() const { return listingFailed_; }
    // Makes the entry fetched ahead current; true when a further one follows.
    bool findNext();

    const FindEntry *current() const;
    const std::string &root() const { return root_; }
    // root, one separator unless the root ends in one, and the current name.
    std::string filePath() const;

protected:
    // Lists the entries that match pattern (null: every entry) and sets root.
    // Unless the result is Listed, out and root are ignored.
    virtual Listing list(const char *pattern, std::vector<FindEntry> &out, std::string &root) = 0;

private:
    char separator_;
    std::string root_;
    std::vector<FindEntry> entries_;
    size_t next_ = 0;  // the entry fetched ahead
    bool hasCurrent_ = false;
    bool listingFailed_ = false;
};

// Patterns of 260 characters or more are refused by every find-first.
constexpr size_t kMaxPattern = 259;

// Wildcard match with '*' and '?' as the Windows finder reads them: "*.*" and
// "*" match every name, a trailing ".*" also matches a name without a dot.
bool wildcardMatch(const std::string &pattern, const std::string &name, bool ignoreCase);

}  // namespace tarvo::platform
