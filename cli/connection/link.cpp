// Single transfers: get and put of one file, the staged local files downloads write, the chunk size
// and fetch.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "host.h"
#include "messages.h"
#include "netrc.h"
#include "progress.h"
#include "shell.h"
#include "staged.h"
#include "system.h"
#include "terminal.h"
#include "untrusted.h"
#include "worker.h"

namespace cli {

namespace fs = std::filesystem;

// A local target that is not written: it is handed to the library as it
// is, which refuses it at once with the command's own line, before anything
// is read or sent; then the host says what is there.
bool refuseTarget(const std::string &target, const std::string &why) {
    return complain(target + " " + why + "; nothing was written to it");
}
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

Status cmdChunk(const Args &args) {
    if (args.size() > 2) return usage(args);
    if (args.size() == 1) {
        say("chunk size " + std::to_string(session().chunk) + " bytes");
        return Status::Ok;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(args[1].c_str(), &end, 10);
    if (*end || errno || v == 0 || v > (256ul << 20)) {
        complain("usage: chunk BYTES (1 to 268435456)");
        return Status::Usage;
    }
    session().chunk = static_cast<uint32_t>(v);
    return Status::Ok;
}

// ---- compression and download ----

namespace {

void TARVO_CALL onDownload(DownloadJob *job) {
    std::lock_guard<std::mutex> g(reportLock());
    if (onLeftBehindThread()) return;
    progress().bytes(static_cast<uint32_t>(job->bytesDone), static_cast<uint32_t>(job->bytesTotal));
}

}  // namespace

Status cmdFetch(const Args &args) {
    if (args.size() != 3) return usage(args);
    // Shared with the download, which a stop may leave behind; its URL may
    // hold a password, so the record is wiped before it goes.
    std::shared_ptr<DownloadJob> job(new DownloadJob(), [](DownloadJob *j) {
        volatile char *p = reinterpret_cast<char *>(j);
        for (size_t i = 0; i < sizeof *j; ++i) p[i] = 0;
        delete j;
    });
    if (args[1].size() >= sizeof job->url) return complain("the URL is too long"), Status::Failed;
    std::memcpy(job->url, args[1].c_str(), args[1].size() + 1);
    int r = 0;
    bool refused = false;
    bool stopped = false;
    bool ok = writeStaged(
        args[2], [&](const std::string &path, bool refusing, const std::shared_ptr<void> &keep) {
            if (path.size() >= sizeof job->localPath) return complain("the file name is too long");
            std::memcpy(job->localPath, path.c_str(), path.size() + 1);
            if (refusing) {
                // Refused by the library at once, before the URL is opened.
                refused = true;
                if (!iDownloadFile(job.get(), nullptr) && job->failed)
                    complain(std::string("download failed: ") + job->errorText);
                return false;
            }
            progress().begin("fetch " + baseName(args[2]), 1, Progress::kUnknown);
            auto result = std::make_shared<int>(0);
            KeptForLeftBehind kept(keep);
            Ended ended =
                runStoppable([job, result] { *result = iDownloadFile(job.get(), onDownload); },
                             [job] { job->stopRequested = 1; }, kept.after());
            stopped = ended == Ended::LeftBehind;
            if (stopped) kept.leftBehind();
            r = stopped ? 0 : *result;
            progress().finish(r != 0);
            return r != 0;
        });
    if (ok) {
        std::error_code ec;
        say("fetched " + humanBytes(fs::file_size(args[2], ec)) + " into " + args[2]);
        return Status::Ok;
    }
    // Already said: a refused file, a name too long, a complete download
    // that could not be moved into place.
    if (refused || !job->localPath[0] || r) return Status::Failed;
    if (interrupted.load())
        return complain("download stopped; " + args[2] + " is as it was"), Status::Interrupted;
    if (job->failed)
        return complain(std::string("download failed: ") + job->errorText), Status::Failed;
    complain("nothing to download (the resource is empty or its length is unknown)");
    return Status::Failed;
}

}  // namespace cli
