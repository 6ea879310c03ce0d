#include "ftp/find.h"

#include "ftp/reply.h"
#include "platform/internet/remote_search.h"

namespace tarvo::ftp {

namespace {

// The longest root a search may report (the host's buffer less its zero).
constexpr size_t kMaxFtpRoot = 2047;

class FtpFind final : public FindObject {
public:
    explicit FtpFind(FolderLister &lister) : FindObject('/'), lister_(lister) {}

protected:
    Listing list(const char *pattern, std::vector<FindEntry> &out, std::string &root) override;

private:
    FolderLister &lister_;
};

Listing FtpFind::list(const char *pattern, std::vector<FindEntry> &out, std::string &root) {
    std::string p = pattern != nullptr ? pattern : "*";
    if (p.empty() || !safeArgument(p)) return Listing::Unlisted;
    // From here on every way of failing is the server's or the
    // connection's: the folder was there to be listed and was not.
    try {
        if (!lister_.usable()) return Listing::Failed;
        auto target =
            resolveSearch(p, {[&] { return lister_.printDirectory(); },
                              [&](const std::string &f) { return lister_.changeDirectory(f); }});
        if (!target) return Listing::Failed;
        // The host's buffer for a root holds 2048 bytes; a longer name from
        // the server is refused rather than handed on.
        if (target->root.size() > kMaxFtpRoot) return Listing::Failed;
        root = target->root;
        auto entries = lister_.listFolder(target->folder);
        if (!entries) return Listing::Failed;
        for (auto &e : *entries)
            if (wildcardMatch(target->mask, e.name, false)) out.push_back(std::move(e));
        return Listing::Listed;
    } catch (...) {
        return Listing::Failed;
    }
}

}  // namespace

std::unique_ptr<FindObject> makeFtpFind(FolderLister &lister) {
    return std::make_unique<FtpFind>(lister);
}

}  // namespace tarvo::ftp
