// The single transfers' own commands: the chunk size and fetch (get and
// put of one file are the tree commands' without -r, trees.cpp).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "commands/command.h"
#include "commands/handlers.h"
#include "connection/names.h"
#include "connection/session.h"
#include "connection/staged_write.h"
#include "system/interrupt.h"
#include "system/worker.h"
#include "terminal/messages.h"
#include "terminal/progress.h"

namespace cli {

namespace fs = std::filesystem;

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

// ---- download ----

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
