// The shell's commands and the table that names them.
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

namespace {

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

// args must hold at least the command's word; when the lookup finds nothing for it, that word
// itself is shown.
Status usage(const Args &args) {
    const Command *c = findCommand(args[0]);
    complain(std::string("usage: ") + (c ? c->usage : args[0].c_str()));
    return Status::Usage;
}

Status result(bool ok) { return ok ? Status::Ok : Status::Failed; }

// onConnection sets info to null when a stop leaves a call behind, so the next command that checks
// here is told to open a connection again.
bool connected() {
    if (session().info) return true;
    return complain("not connected (use 'open local' or 'open ftp://...')");
}

void forgetListing() { session().cacheValid = false; }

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

std::string joinRemote(const std::string &dir, const std::string &name) {
    if (dir.empty() || dir == ".") return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string baseName(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    size_t sep = p.find_last_of("/\\");
    return sep == std::string::npos ? p : p.substr(sep + 1);
}

// How a search on the connection ended.
enum class Search { Found, Nothing, Failed, Stopped };

// The entries of a search on the connection, with the folder searched.
// The library sends no line for a search that matched nothing, and a line
// for one that failed (the server did not give the listing), which tells
// the two apart.
Search searchRemote(const std::string &pattern, std::vector<Entry> &out,
                    std::string *root = nullptr) {
    Session &s = session();
    out.clear();
    struct Result {
        int found = 0;
        std::vector<Entry> entries;
        std::string root;
    };
    auto r = onConnection([pattern](TarvoInfo *info) {
        Result res;
        res.found = iFindFile(info, pattern.c_str());
        if (!res.found) return res;
        std::vector<char> name(2048);
        int more;
        do {
            more = iFindNextFile(info);
            name[0] = 0;
            iGetFileName(info, name.data());
            Entry e{name.data(), iIsFolder(info) != 0, iGetLength(info), {}};
            iGetLastWriteTime(info, &e.written);
            // A server's listing may hold its own "." and "..".
            if (e.name != "." && e.name != "..") res.entries.push_back(std::move(e));
        } while (more);
        std::vector<char> buf(2048);
        buf[0] = 0;
        iGetRoot(info, buf.data());
        res.root = buf.data();
        return res;
    });
    if (!r) return Search::Stopped;
    if (!r->found) return s.callLines.empty() ? Search::Nothing : Search::Failed;
    out = std::move(r->entries);
    if (root) *root = r->root;
    return Search::Found;
}

// What a remote name is: found (a file or a folder) or not.
bool remoteEntry(const std::string &path, Entry &entry) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/" || p == "." || p == "..") {
        entry = {p, true, 0, {}};
        return true;
    }
    size_t slash = p.find_last_of('/');
    // A name without a folder is searched for in "." so that a folder is
    // found as an entry, not listed.
    std::string pattern = slash == std::string::npos ? "./" + p : p;
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::vector<Entry> found;
    Quiet q;
    if (searchRemote(pattern, found) != Search::Found) return false;
    for (const Entry &e : found)
        if (e.name == name) {
            entry = e;
            return true;
        }
    return false;
}

// A local target that is not written: it is handed to the library as it
// is, which refuses it at once with the command's own line, before anything
// is read or sent; then the host says what is there.
bool refuseTarget(const std::string &target, const std::string &why) {
    return complain(target + " " + why + "; nothing was written to it");
}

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

// iConnect run so that Ctrl-C can end the logon's wait: the record, null
// when the logon failed, nothing when it was stopped (a record that the
// call still makes later is closed at once).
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

}  // namespace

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
    {
        Quiet q;
        auto info = connectStoppable(s.server, s.user, s.password);
        s.info = info ? *info : nullptr;
        if (s.info && !s.folder.empty()) {
            const std::string folder = s.folder;
            onConnection([folder](TarvoInfo *i) { return iSetCurrentFolder(i, folder.c_str()); });
        }
    }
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

namespace {

// One download of a remote file into a local one.
bool getOne(const std::string &remote, const std::string &localArg) {
    Session &s = session();
    std::string local = localArg;
    std::error_code ec;
    if (fs::is_directory(local, ec)) local = (fs::path(local) / baseName(remote)).string();
    Entry entry;
    bool listed = s.ftp && remoteEntry(remote, entry) && !entry.folder;
    if (interrupted.load() || !s.info) return false;
    uint64_t chunk = s.ftp ? s.chunk : kLocalCopyChunk;
    uint64_t total = Progress::kUnknown;
    if (!s.ftp) {
        auto size = fs::file_size(remote, ec);
        if (!ec) total = size;
    }
    const uint32_t chunkSize = s.chunk;
    bool ok = writeStaged(
        local, [&](const std::string &path, bool refused, const std::shared_ptr<void> &keep) {
            // A call left behind by a stop holds the staged file until it ends:
            // its name must not reach another file meanwhile.
            auto get = [remote, path, chunkSize](TarvoInfo *info) {
                return iGetFile(info, remote.c_str(), path.c_str(), chunkSize);
            };
            if (refused) {
                auto r = onConnection(get);
                return r && *r != 0;
            }
            progress().begin("get " + baseName(remote), chunk, total, listed,
                             static_cast<uint32_t>(entry.size));
            KeptForLeftBehind kept(keep);
            auto r = onConnection(get, true, kept.after());
            if (!r) kept.leftBehind();
            bool got = r && *r != 0;
            progress().finish(got);
            return got;
        });
    if (!ok) return false;
    if (s.ftp) say("get: " + remote + " -> " + local + " done");
    return true;
}

bool putOne(const std::string &local, const std::string &remote) {
    Session &s = session();
    std::error_code ec;
    uint64_t total = fs::file_size(local, ec);
    if (ec) total = Progress::kUnknown;
    progress().begin("put " + baseName(local), s.ftp ? s.chunk : kLocalCopyChunk, total);
    const uint32_t chunkSize = s.chunk;
    auto r = onConnection(
        [local, remote, chunkSize](TarvoInfo *info) {
            return iPutFile(info, local.c_str(), remote.c_str(), chunkSize);
        },
        true);
    bool ok = r && *r != 0;
    progress().finish(ok);
    forgetListing();
    if (!ok) return false;
    if (s.ftp) say("put: " + local + " -> " + remote + " done");
    return true;
}

std::string formatTime(const TarvoFileTime &t) {
    uint64_t ft = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    const uint64_t epoch = 116444736000000000ull;
    if (ft < epoch) return "                ";
    std::tm tm = os::localTime(static_cast<std::time_t>((ft - epoch) / 10000000ull));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

// ---- connection ----

struct FtpUrl {
    std::string user, server, host, port, path;
    bool userGiven = false;
};

// ftp://[USER@]HOST[:PORT]/[PATH], or ftpes:// (TLS after AUTH TLS) or
// ftps:// (TLS from the start, port 990); HOST may be a bracketed IPv6
// address.  A TLS scheme stays on the server name the library is given.
bool parseFtpUrl(const std::string &url, FtpUrl &u) {
    std::string scheme;
    for (const char *known : {"ftp://", "ftpes://", "ftps://"})
        if (url.compare(0, std::strlen(known), known) == 0) scheme = known;
    if (scheme.empty()) return false;
    std::string rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    u.path = slash == std::string::npos ? "" : rest.substr(slash);
    auto at = authority.rfind('@');
    u.userGiven = at != std::string::npos;
    u.user = u.userGiven ? authority.substr(0, at) : "anonymous";
    u.server = u.userGiven ? authority.substr(at + 1) : authority;
    if (u.user.find(':') != std::string::npos)
        return false;  // a password in the URL would end up in the history
    u.port = scheme == "ftps://" ? "990" : "21";
    if (!u.server.empty() && u.server[0] == '[') {
        auto close = u.server.find(']');
        if (close == std::string::npos) return false;
        u.host = u.server.substr(1, close - 1);
        if (close + 1 < u.server.size()) {
            if (u.server[close + 1] != ':') return false;
            u.port = u.server.substr(close + 2);
        }
    } else {
        auto colon = u.server.find(':');
        u.host = u.server.substr(0, colon);
        if (colon != std::string::npos) u.port = u.server.substr(colon + 1);
    }
    if (scheme != "ftp://") u.server = scheme + u.server;
    return !u.host.empty() && !u.user.empty() && !u.port.empty();
}

// The password for a logon, in this order.  With a user named in the URL:
// TARVO_PASSWORD, then that user's entry in the file of logons, then for
// "anonymous" an anonymous address, else a question on the terminal.  With
// none: the file of logons for the machine (its entry names the user), else
// an anonymous logon.  False (after saying why) when there is none.
// password has its room already; nothing here makes it move.
bool findPassword(FtpUrl &u, std::string &password) {
    const char *env = u.userGiven ? std::getenv("TARVO_PASSWORD") : nullptr;
    if (env) {
        if (std::strlen(env) >= password.capacity()) return complain("the password is too long");
        password = env;
        return true;
    }
    std::string home = os::homeFolder();
    if (!home.empty()) {
        const std::string path = (fs::path(home) / os::netrcName()).string();
        std::string body;
        struct Wipe {
            std::string &s;
            ~Wipe() { wipeString(s); }
        } wipe{body};
        bool isPrivate = false;
        std::string why;
        switch (os::readSmallFile(path, kMaxNetrcBytes, body, isPrivate, why)) {
            case os::SmallFile::Missing: break;
            case os::SmallFile::Refused:
                note("tarvo: " + path + " " + why + "; it is not read");
                break;
            case os::SmallFile::Read: {
                NetrcEntry entry;
                bool found = netrcLookup(body, u.host, u.userGiven ? u.user : "", entry);
                wipeString(body);
                if (found && !entry.login.empty()) {
                    if (!entry.password.str().empty() && !isPrivate)
                        return complain(path + " " + why + "; its password is not used");
                    if (!u.userGiven) u.user = entry.login;
                    password.assign(entry.password.str());
                    if (!password.empty() || u.user == "anonymous") return true;
                }
                break;
            }
        }
    }
    if (u.user == "anonymous") {
        password = "anonymous@";
        return true;
    }
    if (cli::readSecret("Password for " + u.user + "@" + u.host + ": ", password)) return true;
    if (interrupted.load()) return false;  // Ctrl-C at the question
    return complain(
        "no password: set TARVO_PASSWORD, add the server to ~/.netrc, or run on a "
        "terminal");
}

// A logon that fails after this long did not fail on its password: the
// server let the library's wait for its answer run out.
constexpr auto kLogonAnswerLate = std::chrono::seconds(30);

Status cmdOpen(const Args &args) {
    if (args.size() != 2) return usage(args);
    closeSession();
    Session &s = session();
    if (args[1] == "local") {
        s.info = iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, onStatus);
        if (s.info) trackFolder();
        return result(s.info != nullptr);
    }
    FtpUrl u;
    if (!parseFtpUrl(args[1], u)) {
        complain(
            "expected 'local' or ftp[es|s]://[USER@]HOST[:PORT]/[PATH] (no password in the "
            "URL)");
        return Status::Usage;
    }
    auto reach = std::make_shared<os::Reach>(os::Reach::NoAnswer);
    const std::string host = u.host, port = u.port;
    if (runStoppable([reach, host, port] { *reach = os::probeServer(host, port); }) ==
            Ended::LeftBehind ||
        interrupted.load())
        return complain("stopped; not connected"), Status::Interrupted;
    switch (*reach) {
        case os::Reach::Open: break;
        case os::Reach::NoSuchName:
            return complain("cannot find the server " + u.host + " (no such name)"), Status::Failed;
        case os::Reach::Refused:
            return complain(u.host + " refused a connection on port " + u.port +
                            " (no FTP server there?)"),
                   Status::Failed;
        case os::Reach::NoAnswer:
            return complain("no answer from " + u.host + " on port " + u.port), Status::Failed;
    }
    auto secret = std::make_shared<Secret>();
    {
        SecretText password;
        bool have = findPassword(u, password.str());
        if (have && !secret->assign(password.str())) have = complain("the password is too long");
        if (!have) return Status::Failed;
    }
    const auto started = std::chrono::steady_clock::now();
    auto info = connectStoppable(u.server, u.user, secret);
    if (!info) return complain("stopped; not connected to " + u.server), Status::Interrupted;
    if (!*info) {
        const std::vector<std::string> &lines = s.callLines;
        if (!lines.empty() && lines.back().rfind(kCertificateRefused, 0) == 0)
            complain("not connected: the certificate of " + u.host +
                     " was not trusted; the logon was not tried");
        else if (!lines.empty() && lines.back() != kLogonFailed)
            complain("could not connect to " + u.server);  // the library's line says why
        else if (std::chrono::steady_clock::now() - started >= kLogonAnswerLate)
            complain("the server at " + u.server + " did not answer the logon as " + u.user +
                     " in time");
        else
            complain("the server at " + u.server + " answered, but did not accept the logon as " +
                     u.user + " (wrong user or password?)");
        return Status::Failed;
    }
    s.info = *info;
    s.ftp = true;
    s.server = u.server;
    s.user = u.user;
    s.password = std::move(secret);
    bool ok = true;
    if (u.path.size() > 1 && !interrupted.load()) {
        const std::string path = u.path;
        auto r = onConnection([path](TarvoInfo *i) { return iSetCurrentFolder(i, path.c_str()); });
        ok = r && *r;
    }
    if (s.info && !interrupted.load()) trackFolder();
    return result(ok);
}

Status cmdClose(const Args &args) {
    if (args.size() != 1) return usage(args);
    closeSession();
    return Status::Ok;
}

Status cmdQuit(const Args &args) {
    if (args.size() != 1) return usage(args);
    return Status::Quit;
}

// ---- folders and files ----

// A folder or file command on the connection: its result, false when a
// stop ended it.
bool simpleCall(int32_t(TARVO_CALL *command)(TarvoInfo *, const char *), const std::string &arg) {
    auto r = onConnection([command, arg](TarvoInfo *info) { return command(info, arg.c_str()); });
    return r && *r;
}

Status cmdMkdir(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    return result(simpleCall(iCreateFolder, args[1]));
}

Status cmdRm(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    return result(simpleCall(iRemoveFile, args[1]));
}

Status cmdCd(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    bool ok = simpleCall(iSetCurrentFolder, args[1]);
    if (ok) trackFolder();
    return result(ok);
}

Status cmdPwd(const Args &args) {
    if (args.size() != 1) return usage(args);
    if (!connected()) return Status::Failed;
    auto folder = onConnection([](TarvoInfo *info) {
        std::vector<char> buf(4096);
        uint32_t len = static_cast<uint32_t>(buf.size());
        uint32_t n = iGetCurrentFolder(info, buf.data(), &len);
        return n > 0 && n < buf.size() ? std::string(buf.data(), n) : std::string();
    });
    if (!folder || folder->empty()) return Status::Failed;
    say(*folder);
    return Status::Ok;
}

void printEntry(const Entry &e) {
    char line[64];
    std::snprintf(line, sizeof line, "%c %12llu  ", e.folder ? 'd' : '-',
                  static_cast<unsigned long long>(e.size));
    say(line + formatTime(e.written) + "  " + e.name);
}

// A search listed with the entries' times.  mask, when given, is the
// pattern the user typed for the names, matched as a shell matches (the
// library's own rules let "*" match a leading dot).  shown counts the
// entries listed.
Status showSearch(const std::string &pattern, const std::string &mask, size_t &shown) {
    shown = 0;
    std::vector<Entry> entries;
    std::string root;
    switch (searchRemote(pattern, entries, &root)) {
        case Search::Stopped: return Status::Interrupted;
        // The library's line, shown already, says what went wrong.
        case Search::Failed: return complain("could not list " + pattern), Status::Failed;
        case Search::Nothing: return Status::Ok;
        case Search::Found: break;
    }
    for (const Entry &e : entries) {
        if (!mask.empty() && !wildcardMatch(mask, e.name)) continue;
        printEntry(e);
        ++shown;
    }
    if (shown) say("(in " + root + ")");
    return Status::Ok;
}

// The part of a pattern after its last "/".
std::string lastPart(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status cmdLs(const Args &args) {
    if (args.size() > 2) return usage(args);
    if (!connected()) return Status::Failed;
    size_t shown = 0;
    Status st;
    if (args.size() == 1) {
        st = showSearch("*", "", shown);
        if (st == Status::Ok && !shown) say("(empty folder)");
        return st;
    }
    const std::string &what = args[1];
    if (hasWildcards(what)) {
        st = showSearch(what, lastPart(what), shown);
        if (st == Status::Ok && !shown) say("(nothing matches " + what + ")");
        return st;
    }
    Entry e;
    if (!remoteEntry(what, e)) {
        if (interrupted.load()) return Status::Interrupted;
        return complain("no such file or folder: " + what), Status::Failed;
    }
    if (!e.folder) {
        st = showSearch(what.find('/') == std::string::npos ? "./" + what : what, "", shown);
        return st == Status::Ok && !shown ? Status::Failed : st;
    }
    st = showSearch(joinRemote(what, "*"), "", shown);
    if (st == Status::Ok && !shown) say("(empty folder)");
    return st;
}

// ---- transfers ----

bool recursive(const Args &args, Args &rest) {
    bool r = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-r")
            r = true;
        else
            rest.push_back(args[i]);
    }
    return r;
}

// A server's name used as a local one only when it names one entry in the
// target folder; otherwise it is skipped, and said so.
bool usableLocally(const std::string &name) {
    if (const char *why = unsafeLocalName(name))
        return complain("skipped \"" + name + "\": " + why + " (not a safe local name)");
    return true;
}

// How deep get -r goes: deeper than any real tree, shallow enough to end a
// server's endless one soon.
constexpr size_t kMaxTreeDepth = 100;
// The longest pattern a search takes.
constexpr size_t kMaxPattern = 259;

// The folders above the one being fetched, with what their listings held.
// A link on the server that points back up makes the listings repeat: when
// the last k folders list exactly as the k folders above them did, the
// walk has gone round a loop once, and goes no further.  A real tree that
// repeats itself so, names, sizes and times alike, cannot be told from one.
struct TreeWalk {
    std::vector<std::pair<std::string, std::string>> above;  // remote path, listing
};

std::string listingPrint(const std::vector<Entry> &entries) {
    std::string print;
    for (const Entry &e : entries) {
        print += e.name;
        print += '\0';
        print += (e.folder ? "d" : "f") + std::to_string(e.size) + ":" +
                 std::to_string(e.written.dwHighDateTime) + "." +
                 std::to_string(e.written.dwLowDateTime) + '\n';
    }
    return print;
}

bool getTree(const std::string &remote, const std::string &local, TreeWalk &walk) {
    if (walk.above.size() >= kMaxTreeDepth)
        return complain("the tree is too deep: " + remote + " is more than " +
                        std::to_string(kMaxTreeDepth) + " levels down; not fetched");
    const std::string pattern = joinRemote(remote, "*");
    if (pattern.size() > kMaxPattern)
        return complain("the tree is too deep: the path of " + remote +
                        " is too long to list; not fetched");
    std::vector<Entry> entries;
    Search found;
    {
        Quiet q;
        found = searchRemote(pattern, entries);
    }
    if (found == Search::Stopped) return false;
    if (found == Search::Failed) return complain("could not list the remote folder " + remote);
    const std::string print = listingPrint(entries);
    const auto &above = walk.above;
    const size_t n = above.size() + 1;  // with this folder, the last
    auto listing = [&](size_t i) -> const std::string & {
        return i + 1 == n ? print : above[i].second;
    };
    for (size_t k = 1; !entries.empty() && 2 * k <= n; ++k) {
        bool repeats = true;
        for (size_t i = 0; repeats && i < k; ++i)
            repeats = listing(n - 1 - i) == listing(n - 1 - k - i);
        if (repeats)
            return complain(remote + " lists as " + above[n - 1 - k].first +
                            " does: a loop on the server; not followed");
    }
    std::error_code ec;
    fs::create_directories(local, ec);
    if (!fs::is_directory(local, ec)) return complain("cannot create the folder " + local);
    walk.above.emplace_back(remote, print);
    bool ok = true;
    for (const Entry &e : entries) {
        if (interrupted.load()) break;
        if (!usableLocally(e.name)) {
            ok = false;
            continue;
        }
        std::string r = joinRemote(remote, e.name), l = (fs::path(local) / e.name).string();
        ok = (e.folder ? getTree(r, l, walk) : getOne(r, l)) && ok;
    }
    walk.above.pop_back();
    return ok && !interrupted.load();
}

bool putTree(const std::string &local, const std::string &remote) {
    Entry there;
    if (!remoteEntry(remote, there)) {
        if (interrupted.load()) return false;
        forgetListing();
        if (!simpleCall(iCreateFolder, remote)) return false;
    } else if (!there.folder) {
        return complain(remote + " is a file on the other side");
    }
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) return complain("cannot read the folder " + local);
    std::sort(entries.begin(), entries.end());
    bool ok = true;
    for (const auto &e : entries) {
        if (interrupted.load()) return false;
        std::string name = e.path().filename().string();
        std::string r = joinRemote(remote, name);
        ok = (e.is_directory(ec) ? putTree(e.path().string(), r) : putOne(e.path().string(), r)) &&
             ok;
    }
    return ok;
}

Status cmdGet(const Args &args) {
    Args rest;
    bool tree = recursive(args, rest);
    if (rest.empty() || rest.size() > 2) return usage(args);
    if (!connected()) return Status::Failed;
    std::string local = rest.size() == 2 ? rest[1] : baseName(rest[0]);
    if (!tree) return result(getOne(rest[0], local));
    Entry e;
    if (!remoteEntry(rest[0], e) || !e.folder) {
        if (interrupted.load()) return Status::Interrupted;
        return complain("no such folder: " + rest[0]), Status::Failed;
    }
    TreeWalk walk;
    return result(getTree(rest[0], local, walk));
}

Status cmdPut(const Args &args) {
    Args rest;
    bool tree = recursive(args, rest);
    if (rest.empty() || rest.size() > 2) return usage(args);
    if (!connected()) return Status::Failed;
    std::string remote = rest.size() == 2 ? rest[1] : baseName(rest[0]);
    std::error_code ec;
    if (!tree) return result(putOne(rest[0], remote));
    if (!fs::is_directory(rest[0], ec))
        return complain("no such local folder: " + rest[0]), Status::Failed;
    return result(putTree(rest[0], remote));
}

Status cmdMget(const Args &args) {
    if (args.size() < 2) return usage(args);
    if (!connected()) return Status::Failed;
    bool ok = true;
    for (size_t i = 1; i < args.size() && !interrupted.load(); ++i) {
        const std::string &pattern = args[i];
        size_t slash = pattern.find_last_of('/');
        std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash ? slash : 1);
        const std::string mask = lastPart(pattern);
        std::vector<Entry> found;
        Search r;
        {
            Quiet q;
            r = searchRemote(pattern, found);
        }
        if (r == Search::Stopped) break;
        if (r == Search::Failed) {
            ok = complain("could not list the remote files for " + pattern);
            continue;
        }
        int files = 0;
        for (const Entry &e : found) {
            if (e.folder || !wildcardMatch(mask, e.name)) continue;
            ++files;
            if (!usableLocally(e.name)) {
                ok = false;
                continue;
            }
            ok = getOne(joinRemote(dir, e.name), e.name) && ok;
            if (interrupted.load()) break;
        }
        if (files == 0) ok = complain("no remote file matches " + pattern);
    }
    return result(ok);
}

// Local files that match a pattern ("dir/*.bin"), sorted.
std::vector<std::string> localMatches(const std::string &pattern) {
    std::vector<std::string> out;
    size_t slash = pattern.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string mask = pattern.substr(dir.size());
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && wildcardMatch(mask, name)) out.push_back(dir + name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Status cmdMput(const Args &args) {
    if (args.size() < 2) return usage(args);
    if (!connected()) return Status::Failed;
    bool ok = true;
    for (size_t i = 1; i < args.size() && !interrupted.load(); ++i) {
        std::vector<std::string> files = localMatches(args[i]);
        if (files.empty()) ok = complain("no local file matches " + args[i]);
        for (const std::string &f : files) {
            ok = putOne(f, baseName(f)) && ok;
            if (interrupted.load()) break;
        }
    }
    return result(ok);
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

// ---- local side ----

Status cmdLcd(const Args &args) {
    if (args.size() != 2) return usage(args);
    std::error_code ec;
    fs::current_path(args[1], ec);
    if (ec) return complain("cannot change to " + args[1] + ": " + ec.message()), Status::Failed;
    say(fs::current_path(ec).string());
    return Status::Ok;
}

Status cmdLpwd(const Args &args) {
    if (args.size() != 1) return usage(args);
    std::error_code ec;
    say(fs::current_path(ec).string());
    return Status::Ok;
}

Status cmdLls(const Args &args) {
    if (args.size() > 2) return usage(args);
    std::string dir = ".", mask = "*";
    std::error_code ec;
    if (args.size() == 2) {
        if (hasWildcards(args[1])) {
            size_t slash = args[1].find_last_of("/\\");
            if (slash != std::string::npos) dir = args[1].substr(0, slash + 1);
            mask = args[1].substr(slash == std::string::npos ? 0 : slash + 1);
        } else if (fs::is_directory(args[1], ec)) {
            dir = args[1];
        } else if (fs::exists(args[1], ec)) {
            say("- " + std::to_string(fs::file_size(args[1], ec)) + "  " + args[1]);
            return Status::Ok;
        } else {
            return complain("no such file or folder: " + args[1]), Status::Failed;
        }
    }
    std::vector<std::pair<std::string, std::string>> lines;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!wildcardMatch(mask, name)) continue;
        std::error_code e2;
        bool folder = it->is_directory(e2);
        char head[32];
        std::snprintf(head, sizeof head, "%c %12llu  ", folder ? 'd' : '-',
                      static_cast<unsigned long long>(folder ? 0 : it->file_size(e2)));
        lines.emplace_back(name, head + name);
    }
    if (ec) return complain("cannot read the folder " + dir), Status::Failed;
    std::sort(lines.begin(), lines.end());
    for (auto &l : lines) say(l.second);
    return Status::Ok;
}

// ---- compression and download ----

void TARVO_CALL onDownload(DownloadJob *job) {
    std::lock_guard<std::mutex> g(reportLock());
    if (onLeftBehindThread()) return;
    progress().bytes(static_cast<uint32_t>(job->bytesDone), static_cast<uint32_t>(job->bytesTotal));
}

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

// The hidden staged files (.tarvo-*.tmp) in a folder: on systems where a
// staged file has a name, what a child that was ended can leave.
std::set<std::string> stagedNamesIn(const fs::path &folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(".tarvo-", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            out.insert(name);
    }
    return out;
}

// pack and unpack run in a child, which a Ctrl-C ends at once: the
// library's compression has no stop flag.  The child's library writes the
// target as every local write goes (a staged file placed only when it is
// complete, with the mode and owner of the file it replaces), so an ended
// child leaves the target as it was.  On Linux its staged file has no name;
// elsewhere the one it made is removed after it.  code is the child's exit
// status (the call's result), nothing when it was stopped.
bool compressInChild(const std::string &what, const std::string &from, const std::string &target,
                     std::optional<int> &code) {
    const fs::path folder = fs::path(target).parent_path();
    const auto before = stagedNamesIn(folder);
    bool started = false;
    code = runInChild({"--child", what, from, target}, started);
    if (!started) {
        code = 1;
        return complain("could not start the " + what);
    }
    if (!code) {
        std::error_code ec;
        for (const std::string &name : stagedNamesIn(folder))
            if (!before.count(name)) fs::remove(folder / name, ec);
    }
    return code && *code == 0;
}

Status cmdPack(const Args &args) {
    if (args.size() != 3) return usage(args);
    // The library stages the container and refuses a target that is not a
    // file with its own line; the host says what is there.
    const std::string why = os::refusal(args[2]);
    std::optional<int> code;
    bool ok = compressInChild("pack", args[1], args[2], code);
    if (!code) return complain("stopped; " + args[2] + " is as it was"), Status::Interrupted;
    if (!ok) {
        if (!why.empty()) refuseTarget(args[2], why);
        return Status::Failed;
    }
    std::error_code ec;
    say("packed " + args[1] + " (" + humanBytes(fs::file_size(args[1], ec)) + ") into " + args[2] +
        " (" + humanBytes(fs::file_size(args[2], ec)) + ")");
    return Status::Ok;
}

Status cmdUnpack(const Args &args) {
    if (args.size() != 3) return usage(args);
    // The library restores into a staged file of its own, which takes the
    // destination's place only once it is complete.
    const std::string why = os::refusal(args[2]);
    std::optional<int> code;
    bool ok = compressInChild("unpack", args[1], args[2], code);
    if (!code) return complain("stopped; " + args[2] + " is as it was"), Status::Interrupted;
    if (!ok) {
        if (!why.empty())
            refuseTarget(args[2], why);
        else
            complain("nothing restored from " + args[1] + "; " + args[2] + " is as it was");
        return Status::Failed;
    }
    std::error_code ec;
    say("unpacked " + args[1] + " into " + args[2] + " (" + humanBytes(fs::file_size(args[2], ec)) +
        ")");
    return Status::Ok;
}

// Declared ahead of the table because the two need each other: the table holds cmdHelp's address,
// and cmdHelp's body reads the table.
Status cmdHelp(const Args &args);

const std::vector<Command> kCommands = {
    {"open", "", "open local | open ftp[es|s]://[USER@]HOST[:PORT]/[PATH]",
     "connect to this machine's files or to an FTP server (ftpes://, ftps://: over TLS)", "-",
     cmdOpen},
    {"close", "", "close", "close the connection and forget its password", "", cmdClose},
    {"ls", "dir", "ls [PATTERN | FOLDER | FILE]", "list entries with size, time and type", "r",
     cmdLs},
    {"cd", "", "cd FOLDER", "change the remote current folder", "r", cmdCd},
    {"pwd", "", "pwd", "show the remote current folder", "", cmdPwd},
    {"mkdir", "", "mkdir FOLDER", "create a remote folder", "r", cmdMkdir},
    {"rm", "delete", "rm FILE", "remove a remote file", "r", cmdRm},
    {"get", "", "get [-r] REMOTE [LOCAL]", "download a file (-r: a folder tree)", "rl", cmdGet},
    {"put", "", "put [-r] LOCAL [REMOTE]", "upload a file (-r: a folder tree)", "lr", cmdPut},
    {"mget", "", "mget PATTERN...", "download the remote files that match", "r", cmdMget},
    {"mput", "", "mput PATTERN...", "upload the local files that match", "l", cmdMput},
    {"chunk", "", "chunk [BYTES]", "show or set the transfer chunk size", "-", cmdChunk},
    {"lcd", "", "lcd FOLDER", "change the local current folder", "l", cmdLcd},
    {"lpwd", "", "lpwd", "show the local current folder", "", cmdLpwd},
    {"lls", "", "lls [PATTERN | FOLDER]", "list local entries", "l", cmdLls},
    {"pack", "", "pack SOURCE CONTAINER", "compress a local file into a container", "ll", cmdPack},
    {"unpack", "", "unpack CONTAINER DESTINATION", "restore a local file from a container", "ll",
     cmdUnpack},
    {"fetch", "", "fetch URL FILE", "download a URL into a local file", "-l", cmdFetch},
    {"help", "?", "help [COMMAND]", "list the commands, or show one command's usage", "c", cmdHelp},
    {"quit", "exit bye", "quit", "leave (also Ctrl-D)", "", cmdQuit},
};

Status cmdHelp(const Args &args) {
    if (args.size() > 2) return usage(args);
    if (args.size() == 2) {
        const Command *c = findCommand(args[1]);
        // The comma drops complain's result, so that the function returns a Status.
        if (!c) return complain("no command '" + args[1] + "'"), Status::Failed;
        say(std::string("usage: ") + c->usage);
        say(std::string("  ") + c->summary);
        if (*c->aliases) say(std::string("  also: ") + c->aliases);
        return Status::Ok;
    }
    for (const Command &c : kCommands) {
        std::string u = c.usage;
        // Summaries line up after 30 columns and a space: "rm FILE" (7 characters) gets 23 blanks.
        // "get [-r] [-P N] REMOTE [LOCAL]" is exactly 30 long, so it takes a line of its own and
        // its summary follows under 30 blanks. The test also keeps the unsigned 30 - u.size() from
        // wrapping round.
        if (u.size() < 30) {
            u += std::string(30 - u.size(), ' ');
        } else {
            say(u);  // one line each: what say writes is a line
            u = std::string(30, ' ');
        }
        say(u + " " + c.summary);
    }
    return Status::Ok;
}

}  // namespace

// The table is built during static initialization, so an initializer in another source file must
// not count on it being filled.
const std::vector<Command> &commands() { return kCommands; }

int runChildCommand(const std::vector<std::string> &args) {
    // The parent ends this child on Ctrl-C; the target stays as it was.
    os::actAsChild();
    if (args.size() != 4) return 2;
    if (args[1] == "pack") return iCompress(args[2].c_str(), args[3].c_str(), onStatus) ? 0 : 1;
    if (args[1] == "unpack") return iDecompress(args[2].c_str(), args[3].c_str(), onStatus) ? 0 : 1;
    return 2;
}

// The remote entries of a folder for completion; the current folder's are
// kept until something changes it.
std::vector<Entry> remoteEntriesForCompletion(const std::string &dir) {
    Session &s = session();
    std::vector<Entry> out;
    if (!s.info) return out;
    if (dir.empty() && s.cacheValid) return s.cache;
    Quiet q;
    std::vector<Entry> found;
    searchRemote(dir.empty() ? "*" : joinRemote(dir, "*"), found);
    // A name that would have to be shown escaped cannot be typed either:
    // it is left out rather than put raw on the line.
    for (Entry &e : found)
        if (shown(e.name) == e.name) out.push_back(std::move(e));
    if (dir.empty()) {
        s.cache = out;
        s.cacheValid = true;
    }
    return out;
}

}  // namespace cli
