// What the host's commands share: the connection's calls run so that Ctrl-C
// can end their waits, remote searches, staged local writes and the single
// transfers that the tree commands are made of.  Each group of commands
// lives in a file of its own (session, remote, transfer, trees, local);
// commands.cpp holds the table that names them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"
#include "shell.h"
#include "staged.h"
#include "worker.h"

namespace cli {

// The local copy of the local mode moves 1 KiB chunks whatever chunk size
// the host asks for; its progress reports count those.
constexpr uint64_t kLocalCopyChunk = 1024;

// Library lines are held back while the host asks the library for things
// the user did not type (listings for sizes, the folder after a cd).
struct Quiet {
    bool saved;
    Quiet() : saved(session().quiet) { session().quiet = true; }
    ~Quiet() { session().quiet = saved; }
};

Status usage(const Args &args);
Status result(bool ok);
// True with a connection open; otherwise says how to open one.
bool connected();
// The current folder's listing kept for completion is out of date.
void forgetListing();

// The line iConnect sends when the logon fails for any reason it cannot tell,
// and how its lines for a server certificate it did not trust begin.
const char *const kLogonFailed = "iConnect: FPP=NULL: Neuspesno konektovanje na server.";
const char *const kCertificateRefused = "iConnect: Sertifikat: ";

// A library call on the connection, run so that Ctrl-C can end its wait
// (worker.h).  call takes the record and owns whatever else it uses.  A
// transfer is stopped through the record's stop flag, after which the
// record stays stopped; any other call that does not end at once is left
// behind with the record, which is closed when the call ends.  Either way
// the session is marked stopped.  Nothing when the call was left behind.
template <class F>
auto onConnection(F call, bool transfer = false, std::function<void()> alsoAfter = {})
    -> std::optional<decltype(call(nullptr))> {
    using R = decltype(call(nullptr));
    Session &s = session();
    TarvoInfo *info = s.info;
    auto out = std::make_shared<R>();
    s.callLines.clear();
    std::function<void()> stop;
    if (transfer) stop = [info] { iStopTransfer(info); };
    Ended ended = runStoppable([info, call, out] { *out = call(info); }, stop,
                               [info, alsoAfter] {
                                   iDisconnect(info);
                                   if (alsoAfter) alsoAfter();
                               });
    if (ended == Ended::LeftBehind) {
        s.info = nullptr;
        s.stopped = true;
        forgetListing();
        return std::nullopt;
    }
    if (transfer && s.ftp && interrupted.load()) s.stopped = true;
    return *out;
}

// Where the connection's current folder is now, remembered for a reconnect.
// Where the connection's current folder is now, remembered for a reconnect.
void trackFolder();

// iConnect run so that Ctrl-C can end the logon's wait: the record, null
// when the logon failed, nothing when it was stopped (a record that the
// call still makes later is closed at once).
std::optional<TarvoInfo *> connectStoppable(const std::string &server, const std::string &user,
                                            std::shared_ptr<Secret> password);

// "dir" + "name" as a remote path; the last part of a path.
std::string joinRemote(const std::string &dir, const std::string &name);
std::string baseName(const std::string &path);
// The part of a pattern after its last "/".
std::string lastPart(const std::string &path);

// How a search on the connection ended.
enum class Search { Found, Nothing, Failed, Stopped };

// The entries of a search on the connection, with the folder searched.
// The library sends no line for a search that matched nothing, and a line
// for one that failed (the server did not give the listing), which tells
// the two apart.
Search searchRemote(const std::string &pattern, std::vector<Entry> &out,
                    std::string *root = nullptr);
// What a remote name is: found (a file or a folder) or not.
bool remoteEntry(const std::string &path, Entry &entry);
// A folder or file command on the connection: its result, false when a
// stop ended it.
bool simpleCall(int32_t(TARVO_CALL *command)(TarvoInfo *, const char *), const std::string &arg);

// A local target that is not written, said so.
bool refuseTarget(const std::string &target, const std::string &why);

// A staged file that a call writes, kept for the call only once a stop has
// left it behind (it then goes when the call ends, after()); a call that
// ended in time leaves it to writeStaged, which places or discards it at
// once, so that nothing of it can outlive the command.
class KeptForLeftBehind {
public:
    explicit KeptForLeftBehind(std::shared_ptr<void> keep)
        : state_(std::make_shared<State>()), keep_(std::move(keep)) {}
    // The clean-up of a call left behind, run when it ends.
    std::function<void()> after() const {
        auto state = state_;
        return [state] {
            std::lock_guard<std::mutex> g(state->m);
            state->ended = true;
            state->held.reset();
        };
    }
    void leftBehind() {
        std::lock_guard<std::mutex> g(state_->m);
        if (!state_->ended) state_->held = keep_;
    }

private:
    struct State {
        std::mutex m;
        bool ended = false;
        std::shared_ptr<void> held;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<void> keep_;
};

// Runs a download into a staged file beside the target, which takes the
// target's place only when the download succeeded (staged.h); on failure it
// goes, and a file that was there stays as it was.  write(path, refused,
// keep) writes path, or with refused set only lets the library refuse it;
// a call that a stop leaves behind holds keep, which holds the staged file,
// until it ends.
template <class F>
bool writeStaged(const std::string &target, F &&write) {
    auto staged = std::make_shared<os::StagedFile>();
    std::string why;
    switch (staged->begin(target, why)) {
        case os::Stage::Ready: break;
        case os::Stage::Refused: write(target, true, nullptr); return refuseTarget(target, why);
        case os::Stage::NoRoom:
            return complain("cannot write a file in the folder of " + target + ": " + why);
    }
    if (!write(staged->path(), false, std::shared_ptr<void>(staged))) return false;
    if (!staged->place()) return complain("could not move the file into place as " + target);
    return true;
}

// A server's name used as a local one only when it names one entry in the
// target folder; otherwise it is skipped, and said so.
bool usableLocally(const std::string &name);

// Where a transfer runs and shows itself: the session's link runs its calls
// through onConnection and shows the one progress line; a batch worker's
// link (batch.cpp) runs them on the worker's own thread and connection and
// shows its progress in the batch's display.
class Link {
public:
    virtual ~Link() = default;
    virtual TarvoInfo *info() const = 0;
    virtual bool ftp() const = 0;
    virtual uint32_t chunk() const = 0;
    // A stop ends what runs on the link.
    virtual bool stopped() const = 0;
    // call(info) on the connection (a transfer: stopped through its stop
    // flag): its result, or nothing when a stop left it behind, kept then
    // holding the staged file until the call ends.
    virtual std::optional<int32_t> run(const std::function<int32_t(TarvoInfo *)> &call,
                                       bool transfer, KeptForLeftBehind *kept) = 0;
    virtual void begin(const std::string &label, uint64_t chunk, uint64_t total,
                       bool listed = false, uint32_t listedLow = 0) = 0;
    virtual void finish(bool ok) = 0;
    // An upload ended: what is kept of the remote side is out of date.
    virtual void uploaded() {}
};
Link &sessionLink();

// One download of a remote file into a local one (a folder: the file of
// the same name in it).  listed, when given, is the remote file's entry as
// a listing showed it, which saves asking the server again.
bool getVia(Link &link, const std::string &remote, const std::string &local, const Entry *listed);
inline bool getOne(const std::string &remote, const std::string &local,
                   const Entry *listed = nullptr) {
    return getVia(sessionLink(), remote, local, listed);
}
// One upload of a local file.
bool putVia(Link &link, const std::string &local, const std::string &remote);
inline bool putOne(const std::string &local, const std::string &remote) {
    return putVia(sessionLink(), local, remote);
}

// The commands, by file.
Status cmdOpen(const Args &args);
Status cmdClose(const Args &args);
Status cmdQuit(const Args &args);
Status cmdLs(const Args &args);
Status cmdCd(const Args &args);
Status cmdPwd(const Args &args);
Status cmdMkdir(const Args &args);
Status cmdRm(const Args &args);
Status cmdGet(const Args &args);
Status cmdPut(const Args &args);
Status cmdChunk(const Args &args);
Status cmdFetch(const Args &args);
Status cmdMget(const Args &args);
Status cmdMput(const Args &args);
Status cmdMirror(const Args &args);
Status cmdLcd(const Args &args);
Status cmdLpwd(const Args &args);
Status cmdLls(const Args &args);
Status cmdPack(const Args &args);
Status cmdUnpack(const Args &args);

}  // namespace cli
