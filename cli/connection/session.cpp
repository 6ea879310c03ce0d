#include "connection/session.h"

#include <mutex>

#include "connection/staged_write.h"
#include "system/interrupt.h"
#include "system/worker.h"
#include "terminal/messages.h"
#include "terminal/progress.h"

namespace cli {

Session &session() {
    static Session s;
    return s;
}

void forgetListing() { session().cacheValid = false; }

namespace {
thread_local int unheard = 0;
}  // namespace

Unheard::Unheard() { ++unheard; }
Unheard::~Unheard() { --unheard; }
bool Unheard::now() { return unheard > 0; }

void TARVO_CALL onStatus(const char *message, int32_t kind, uint32_t current, uint32_t total) {
    std::lock_guard<std::mutex> g(reportLock());
    // A download keeps what has arrived even when a stop left its call
    // behind: it may still be killed.
    if (kind == StatusProgress)
        if (DownloadWatch *watch = downloadWatch()) watch->arrived(current);
    if (onLeftBehindThread() || (kind != StatusProgress && Unheard::now())) return;
    // A batch worker's call: its own progress and lines (batch.cpp).
    if (LineSink *sink = threadSink()) return sink->report(message, kind, current, total);
    if (kind == StatusProgress) {
        progress().chunkReport(current, total);
        return;
    }
    Session &s = session();
    s.callLines.emplace_back(message ? message : "");
    if (!s.quiet) sayLibraryLine(message ? message : "");
}

void closeSession() {
    Session &s = session();
    if (TarvoInfo *info = s.info) {
        // A stopped connection's goodbye is not waited for; any other is,
        // unless a Ctrl-C stops that wait too.
        if (s.stopped || interrupted.load())
            runAlone([info] { iDisconnect(info); });
        else
            runStoppable([info] { iDisconnect(info); });
    }
    s.info = nullptr;
    s.ftp = false;
    s.stopped = false;
    s.server.clear();
    s.user.clear();
    s.password.reset();
    s.folder.clear();
    s.cacheValid = false;
    s.cache.clear();
}

}  // namespace cli
