#include "connection/logon.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connection/call.h"
#include "connection/session.h"
#include "system/interrupt.h"
#include "system/worker.h"
#include "terminal/messages.h"

namespace cli {

std::optional<TarvoInfo *> connectStoppable(const std::string &server, const std::string &user,
                                            std::shared_ptr<Secret> password) {
    auto out = std::make_shared<TarvoInfo *>(nullptr);
    session().callLines.clear();
    Ended ended = runStoppable(
        [out, server, user, password] {
            *out =
                iConnect(TARVO_FTP_MODE, server.c_str(), user.c_str(), password->c_str(), onStatus);
        },
        {},
        [out] {
            if (*out) iDisconnect(*out);
        });
    if (ended == Ended::LeftBehind) return std::nullopt;
    return *out;
}

void trackFolder() {
    Session &s = session();
    Quiet q;
    auto folder = onConnection([](TarvoInfo *info) {
        std::vector<char> buf(4096);
        uint32_t len = static_cast<uint32_t>(buf.size());
        uint32_t n = iGetCurrentFolder(info, buf.data(), &len);
        return n > 0 && n < buf.size() ? std::string(buf.data(), n) : std::string();
    });
    if (folder && !folder->empty()) s.folder = *folder;
}

namespace {

// A new logon for the session, back in its folder: the record, or null.
TarvoInfo *logOnAgain() {
    Session &s = session();
    Quiet q;
    auto info = connectStoppable(s.server, s.user, s.password);
    s.info = info ? *info : nullptr;
    if (s.info && !s.folder.empty()) {
        const std::string folder = s.folder;
        onConnection([folder](TarvoInfo *i) { return iSetCurrentFolder(i, folder.c_str()); });
    }
    return s.info;
}

}  // namespace

void reviveSession() {
    Session &s = session();
    if (!s.ftp || !s.info || s.stopped || interrupted.load()) return;
    // A change into "." asks the server itself (the current folder's name,
    // or a change to where it is by name, is known without asking), and
    // leaves the connection where it was.
    std::optional<bool> alive;
    {
        Quiet q;
        alive = onConnection([](TarvoInfo *info) { return iSetCurrentFolder(info, ".") != 0; });
    }
    // A stop meanwhile is the shell's to mend.
    if (!alive || *alive || interrupted.load()) return;
    TarvoInfo *old = s.info;
    runAlone([old] { iDisconnect(old); });
    s.info = nullptr;
    forgetListing();
    if (logOnAgain() && !s.stopped) return;
    const bool stopped = interrupted.load();
    s.stopped = false;
    closeSession();
    complain(stopped ? "stopped; not connected again, the session is closed"
                     : "the server closed the connection meanwhile, and it could not be "
                       "opened again; the session is closed");
}

// A stopped connection stays stopped: a fresh one to the same server as the
// same user, back in the same folder, lets the session go on.  The old one
// says goodbye on its own, not waited for.
void mendSession() {
    Session &s = session();
    if (!s.stopped) return;
    s.stopped = false;
    // The new logon's wait watches for a Ctrl-C of its own.
    interrupted.store(false);
    if (TarvoInfo *old = s.info) runAlone([old] { iDisconnect(old); });
    s.info = nullptr;
    forgetListing();
    if (!s.ftp) {
        Quiet q;
        s.info = iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, onStatus);
        if (s.info) {
            note("tarvo: stopped; this machine's files are open again");
            return;
        }
        closeSession();
        complain("stopped; could not open this machine's files again");
        return;
    }
    logOnAgain();
    if (!s.info || s.stopped) {
        const bool again = interrupted.load();
        s.stopped = false;
        closeSession();
        complain(again ? "stopped; not connected again, the session is closed"
                       : "stopped; could not connect again, the session is closed");
        return;
    }
    note("tarvo: stopped; connected again to " + s.server + " as " + s.user +
         (s.folder.empty() ? "" : ", in " + s.folder));
}

}  // namespace cli
