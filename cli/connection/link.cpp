#include "connection/link.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "connection/call.h"
#include "connection/names.h"
#include "connection/search.h"
#include "connection/staged_write.h"
#include "system/interrupt.h"
#include "system/kept.h"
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

namespace {

// A word as the shell reads it back.
std::string shellWord(const std::string &w) {
    if (!w.empty() && w.find_first_of(" \t'\"\\;#") == std::string::npos) return w;
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One download as getVia makes it.
struct Download {
    Download(Link &l, const std::string &r, const std::string &local)
        : link(l), remote(r), local(local), localArg(local) {}
    Link &link;
    std::string remote, local, localArg;
    Entry entry;
    bool listed = false;
    uint64_t chunk = 0, total = Progress::kUnknown;
    uint32_t chunkSize = 0;

    void begin() {
        link.begin("get " + baseName(remote), chunk, total, listed,
                   static_cast<uint32_t>(entry.size));
    }
    // What was kept of a download that did not finish, and how to go on.
    void sayKept(uint64_t bytes, const std::string &part) {
        complain(std::string(link.stopped() ? "stopped" : "failed") + "; " + humanBytes(bytes) +
                 " kept as " + part + ", `" + continueCommand(remote, localArg) + "` continues");
    }
};

// The library's call of a download into path: the whole file, or (resume)
// the rest of what path holds.  The call owns what it uses: a stop may
// leave it behind.
std::function<int32_t(TarvoInfo *)> getCall(const std::string &remote, const std::string &path,
                                            uint32_t chunkSize, bool resume,
                                            std::shared_ptr<void> hold = {},
                                            std::shared_ptr<DownloadWatch> watch = {}) {
    return [remote, path, chunkSize, resume, hold, watch](TarvoInfo *info) {
        Watching w(watch.get());
        return resume ? iResumeGetFile(info, remote.c_str(), path.c_str(), chunkSize)
                      : iGetFile(info, remote.c_str(), path.c_str(), chunkSize);
    };
}

// A whole download, staged beside the target; from a server, what arrived
// is kept when it does not finish.
bool getStaged(Download &d) {
    std::shared_ptr<PartKeeper> keeper;
    uint64_t kept = 0;
    std::string why;
    const std::string part = os::keptName(d.local);
    const bool ok = writeStaged(d.local, [&](const std::string &path, bool refused,
                                             const std::shared_ptr<void> &keep) {
        // A call left behind by a stop holds the staged file until it
        // ends: its name must not reach another file meanwhile.
        if (refused) {
            auto r = d.link.run(getCall(d.remote, path, d.chunkSize, false), false, nullptr);
            return r && *r != 0;
        }
        if (d.link.ftp()) keeper = std::make_shared<PartKeeper>(path, part, d.chunk);
        d.begin();
        KeptForLeftBehind held(keep);
        auto r = d.link.run(getCall(d.remote, path, d.chunkSize, false, {}, keeper), true, &held);
        const bool got = r && *r != 0;
        d.link.finish(got);
        if (!got && keeper) kept = keeper->keep(r.has_value(), why);
        return got;
    });
    if (ok) {
        // An earlier part, or this download's own second name, is done with.
        if (d.link.ftp()) os::dropKept(part, d.local);
        return true;
    }
    if (kept)
        d.sayKept(kept, part);
    else if (!why.empty())
        complain("nothing of the download was kept: " + why);
    return false;
}

// The rest of a kept part, which then takes the target's place.
bool continuePart(Download &d, const std::shared_ptr<os::KeptPart> &part, const std::string &name) {
    const uint64_t before = part->size();
    d.begin();
    auto r = d.link.run(getCall(d.remote, part->path(), d.chunkSize, true, part), true, nullptr);
    const bool got = r && *r != 0;
    d.link.finish(got);
    if (!got) {
        const uint64_t now = part->size();
        if (now > before)
            d.sayKept(now, name);
        else
            complain(name + " is kept as it was (" + humanBytes(now) + "); `" +
                     continueCommand(d.remote, d.localArg) + "` tries again, `get " +
                     shellWord(d.remote) +
                     (d.localArg == baseName(d.remote) ? "" : " " + shellWord(d.localArg)) +
                     "` downloads the whole file anew");
        return false;
    }
    std::string why;
    if (!part->place(d.local, why))
        return complain("could not move " + name + " into place as " + d.local + ": " + why);
    return true;
}

}  // namespace

std::string continueCommand(const std::string &remote, const std::string &local) {
    return "get -c " + shellWord(remote) +
           (local == baseName(remote) ? "" : " " + shellWord(local));
}

// One download of a remote file into a local one.
bool getVia(Link &link, const std::string &remote, const std::string &localArg, const Entry *known,
            Continue resume) {
    Download d(link, remote, localArg);
    std::error_code ec;
    if (fs::is_directory(d.local, ec)) d.local = (fs::path(d.local) / baseName(remote)).string();
    // The size for the progress line: from the listing the caller made, or
    // else from a search for the one name.
    if (known) {
        d.entry = *known;
        d.listed = !d.entry.folder;
    } else {
        d.listed = link.ftp() && remoteEntry(remote, d.entry) && !d.entry.folder;
    }
    if (link.stopped() || !link.info()) return false;
    const bool ftp = link.ftp();
    d.chunk = ftp ? link.chunk() : kLocalCopyChunk;
    if (!ftp) {
        auto size = fs::file_size(remote, ec);
        if (!ec) d.total = size;
    }
    d.chunkSize = link.chunk();
    bool ok;
    if (resume == Continue::No) {
        ok = getStaged(d);
    } else {
        // -c: a part that an earlier download kept, or else the target
        // itself when it is a file that may hold the start; with neither
        // the whole file comes, staged as always.
        auto part = std::make_shared<os::KeptPart>();
        const std::string name = os::keptName(d.local);
        uint64_t size = 0;
        std::string why;
        const os::Kept k = ftp ? part->open(name, size, why) : os::Kept::Missing;
        if (k == os::Kept::Usable) {
            ok = continuePart(d, part, name);
        } else {
            if (k == os::Kept::Foreign)
                note("tarvo: " + name + " " + why + "; it is not continued");
            // The library continues a file under its own name only, never
            // through a link: a link to a file is downloaded whole, staged,
            // and stays a link.
            if (resume == Continue::PartOrFile &&
                fs::is_regular_file(fs::symlink_status(d.local, ec))) {
                d.begin();
                auto r = link.run(getCall(remote, d.local, d.chunkSize, true), true, nullptr);
                ok = r && *r != 0;
                link.finish(ok);
            } else {
                ok = getStaged(d);
            }
        }
    }
    if (!ok) return false;
    if (ftp) say("get: " + remote + " -> " + d.local + " done");
    return true;
}

bool putVia(Link &link, const std::string &local, const std::string &remote, bool resume) {
    std::error_code ec;
    uint64_t total = fs::file_size(local, ec);
    if (ec) total = Progress::kUnknown;
    const bool ftp = link.ftp();
    link.begin("put " + baseName(local), ftp ? link.chunk() : kLocalCopyChunk, total);
    const uint32_t chunkSize = link.chunk();
    auto r = link.run(
        [local, remote, chunkSize, resume](TarvoInfo *info) {
            return resume ? iResumePutFile(info, local.c_str(), remote.c_str(), chunkSize)
                          : iPutFile(info, local.c_str(), remote.c_str(), chunkSize);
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
