#include "connection/link.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "connection/call.h"
#include "connection/names.h"
#include "connection/search.h"
#include "system/interrupt.h"
#include "terminal/messages.h"
#include "terminal/progress.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The session's connection: calls through onConnection, progress on the
// one progress line.
class SessionLink : public Link {
public:
    TarvoInfo *info() const override { return session().info; }
    bool ftp() const override { return session().ftp; }
    uint32_t chunk() const override { return session().chunk; }
    bool stopped() const override { return interrupted.load(); }
    std::optional<int32_t> run(const std::function<int32_t(TarvoInfo *)> &call, bool transfer,
                               KeptForLeftBehind *kept) override {
        auto r = onConnection([call](TarvoInfo *info) { return call(info); }, transfer,
                              kept ? kept->after() : std::function<void()>{});
        if (!r && kept) kept->leftBehind();
        return r;
    }
    void begin(const std::string &label, uint64_t chunk, uint64_t total, bool listed,
               uint32_t listedLow) override {
        progress().begin(label, chunk, total, listed, listedLow);
    }
    void finish(bool ok) override { progress().finish(ok); }
    void uploaded() override { forgetListing(); }
};

}  // namespace

Link &sessionLink() {
    static SessionLink link;
    return link;
}

// One download of a remote file into a local one.
bool getVia(Link &link, const std::string &remote, const std::string &localArg,
            const Entry *known) {
    std::string local = localArg;
    std::error_code ec;
    if (fs::is_directory(local, ec)) local = (fs::path(local) / baseName(remote)).string();
    // The size for the progress line: from the listing the caller made, or
    // else from a search for the one name.
    Entry entry;
    bool listed = false;
    if (known) {
        entry = *known;
        listed = !entry.folder;
    } else {
        listed = link.ftp() && remoteEntry(remote, entry) && !entry.folder;
    }
    if (link.stopped() || !link.info()) return false;
    const bool ftp = link.ftp();
    uint64_t chunk = ftp ? link.chunk() : kLocalCopyChunk;
    uint64_t total = Progress::kUnknown;
    if (!ftp) {
        auto size = fs::file_size(remote, ec);
        if (!ec) total = size;
    }
    const uint32_t chunkSize = link.chunk();
    bool ok = writeStaged(
        local, [&](const std::string &path, bool refused, const std::shared_ptr<void> &keep) {
            // A call left behind by a stop holds the staged file until it ends:
            // its name must not reach another file meanwhile.
            auto get = [remote, path, chunkSize](TarvoInfo *info) {
                return iGetFile(info, remote.c_str(), path.c_str(), chunkSize);
            };
            if (refused) {
                auto r = link.run(get, false, nullptr);
                return r && *r != 0;
            }
            link.begin("get " + baseName(remote), chunk, total, listed,
                       static_cast<uint32_t>(entry.size));
            KeptForLeftBehind kept(keep);
            auto r = link.run(get, true, &kept);
            bool got = r && *r != 0;
            link.finish(got);
            return got;
        });
    if (!ok) return false;
    if (ftp) say("get: " + remote + " -> " + local + " done");
    return true;
}

bool putVia(Link &link, const std::string &local, const std::string &remote) {
    std::error_code ec;
    uint64_t total = fs::file_size(local, ec);
    if (ec) total = Progress::kUnknown;
    const bool ftp = link.ftp();
    link.begin("put " + baseName(local), ftp ? link.chunk() : kLocalCopyChunk, total);
    const uint32_t chunkSize = link.chunk();
    auto r = link.run(
        [local, remote, chunkSize](TarvoInfo *info) {
            return iPutFile(info, local.c_str(), remote.c_str(), chunkSize);
        },
        true, nullptr);
    bool ok = r && *r != 0;
    link.finish(ok);
    link.uploaded();
    if (!ok) return false;
    if (ftp) say("put: " + local + " -> " + remote + " done");
    return true;
}

}  // namespace cli
