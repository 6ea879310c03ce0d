// The shell's commands and the table that names them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "messages.h"
#include "netrc.h"
#include "progress.h"
#include "shell.h"
#include "staged.h"
#include "system.h"
#include "terminal.h"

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

Status usage(const Args &args) {
    const Command *c = findCommand(args[0]);
    complain(std::string("usage: ") + (c ? c->usage : args[0].c_str()));
    return Status::Usage;
}

Status result(bool ok) { return ok ? Status::Ok : Status::Failed; }

bool connected() {
    if (session().info) return true;
    return complain("not connected (use 'open local' or 'open ftp://...')");
}

void forgetListing() { session().cacheValid = false; }

// Where the connection's current folder is now, remembered for a reconnect.
void trackFolder() {
    Session &s = session();
    Quiet q;
    std::vector<char> buf(4096);
    uint32_t len = static_cast<uint32_t>(buf.size());
    uint32_t n = iGetCurrentFolder(s.info, buf.data(), &len);
    if (n > 0 && n < buf.size()) s.folder.assign(buf.data(), n);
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

// The entries of a search on the connection; false when the search found
// nothing or failed.  "." and ".." are left out.
bool searchRemote(const std::string &pattern, std::vector<Entry> &out,
                  std::string *root = nullptr) {
    Session &s = session();
    out.clear();
    if (!iFindFile(s.info, pattern.c_str())) return false;
    std::vector<char> name(2048);
    int more;
    do {
        more = iFindNextFile(s.info);
        name[0] = 0;
        iGetFileName(s.info, name.data());
        Entry e{name.data(), iIsFolder(s.info) != 0, iGetLength(s.info)};
        if (e.name != "." && e.name != "..") out.push_back(e);
    } while (more);
    if (root) {
        std::vector<char> buf(2048);
        buf[0] = 0;
        iGetRoot(s.info, buf.data());
        *root = buf.data();
    }
    return true;
}

// What a remote name is: found (a file or a folder) or not.
bool remoteEntry(const std::string &path, Entry &entry) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/" || p == "." || p == "..") {
        entry = {p, true, 0};
        return true;
    }
    size_t slash = p.find_last_of('/');
    // A name without a folder is searched for in "." so that a folder is
    // found as an entry, not listed.
    std::string pattern = slash == std::string::npos ? "./" + p : p;
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::vector<Entry> found;
    Quiet q;
    if (!searchRemote(pattern, found)) return false;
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

// Runs a download into a staged file beside the target, which takes the
// target's place only when the download succeeded (staged.h); on failure it
// goes, and a file that was there stays as it was.  write(path, refused)
// writes path, or with refused set only lets the library refuse it.
template <class F>
bool writeStaged(const std::string &target, F &&write) {
    os::StagedFile staged;
    std::string why;
    switch (staged.begin(target, why)) {
        case os::Stage::Ready: break;
        case os::Stage::Refused: write(target, true); return refuseTarget(target, why);
        case os::Stage::NoRoom:
            return complain("cannot write a file in the folder of " + target + ": " + why);
    }
    if (!write(staged.path(), false)) return false;
    if (!staged.place()) return complain("could not move the file into place as " + target);
    return true;
}

// A stopped connection stays stopped: a fresh one to the same server as the
// same user, back in the same folder, lets the session go on.
bool reconnect() {
    Session &s = session();
    {
        Quiet q;
        iDisconnect(s.info);
        s.info = iConnect(TARVO_FTP_MODE, s.server.c_str(), s.user.c_str(), s.password.c_str(),
                          onStatus);
        if (s.info && !s.folder.empty()) iSetCurrentFolder(s.info, s.folder.c_str());
    }
    forgetListing();
    if (!s.info) {
        closeSession();
        return complain("stopped; could not connect again, the session is closed");
    }
    note("tarvo: stopped; connected again to " + s.server + " as " + s.user +
         (s.folder.empty() ? "" : ", in " + s.folder));
    return true;
}

// After a transfer: a Ctrl-C during it is dealt with.  A transfer that
// ended before the stop was seen is complete and counts as done; the
// connection is stopped all the same.
bool afterStop(bool ok) {
    if (!interrupted.load()) return ok;
    if (session().ftp) return reconnect() && ok;
    if (ok) note("tarvo: a local copy runs to its end; it was not stopped");
    return ok;
}

// One download of a remote file into a local one.
bool getOne(const std::string &remote, const std::string &localArg) {
    Session &s = session();
    std::string local = localArg;
    std::error_code ec;
    if (fs::is_directory(local, ec)) local = (fs::path(local) / baseName(remote)).string();
    uint64_t chunk = s.ftp ? s.chunk : kLocalCopyChunk;
    uint64_t total = Progress::kUnknown;
    if (!s.ftp) {
        auto size = fs::file_size(remote, ec);
        if (!ec) total = size;
    }
    bool ok = writeStaged(local, [&](const std::string &path, bool refused) {
        if (refused) return iGetFile(s.info, remote.c_str(), path.c_str(), s.chunk) != 0;
        Entry entry;
        bool listed = s.ftp && remoteEntry(remote, entry) && !entry.folder;
        progress().begin("get " + baseName(remote), chunk, total, listed,
                         static_cast<uint32_t>(entry.size));
        transferInfo.store(s.info);
        int r = iGetFile(s.info, remote.c_str(), path.c_str(), s.chunk);
        transferInfo.store(nullptr);
        progress().finish(r != 0);
        return r != 0;
    });
    if (!afterStop(ok)) return false;
    if (s.ftp) say("get: " + remote + " -> " + local + " done");
    return true;
}

bool putOne(const std::string &local, const std::string &remote) {
    Session &s = session();
    std::error_code ec;
    uint64_t total = fs::file_size(local, ec);
    if (ec) total = Progress::kUnknown;
    progress().begin("put " + baseName(local), s.ftp ? s.chunk : kLocalCopyChunk, total);
    transferInfo.store(s.info);
    int r = iPutFile(s.info, local.c_str(), remote.c_str(), s.chunk);
    transferInfo.store(nullptr);
    progress().finish(r != 0);
    forgetListing();
    if (!afterStop(r != 0)) return false;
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

// The password for a logon: TARVO_PASSWORD, the file of logons, an
// anonymous address, or a question on the terminal.  False (after saying
// why) when there is none.
bool findPassword(FtpUrl &u, std::string &password) {
    if (const char *env = std::getenv("TARVO_PASSWORD")) {
        password = env;
        return true;
    }
    std::string home = os::homeFolder();
    if (!home.empty()) {
        std::string path = (fs::path(home) / os::netrcName()).string();
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            std::string body = text.str();
            auto entry = netrcLookup(body, u.host, u.userGiven ? u.user : "");
            wipeString(body);
            if (entry && !entry->login.empty()) {
                std::string why;
                if (!entry->password.empty() && !os::filePrivate(path, why)) {
                    wipeString(entry->password);
                    return complain(path + " " + why + "; its password is not used");
                }
                if (!u.userGiven) u.user = entry->login;
                password = entry->password;
                wipeString(entry->password);
                if (!password.empty() || u.user == "anonymous") return true;
            }
        }
    }
    if (u.user == "anonymous") {
        password = "anonymous@";
        return true;
    }
    if (cli::readSecret("Password for " + u.user + "@" + u.host + ": ", password)) return true;
    return complain(
        "no password: set TARVO_PASSWORD, add the server to ~/.netrc, or run on a "
        "terminal");
}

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
    switch (os::probeServer(u.host, u.port)) {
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
    std::string password;
    password.reserve(Secret::kRoom);
    bool have = findPassword(u, password);
    if (have && !s.password.assign(password)) have = complain("the password is too long");
    wipeString(password);
    if (!have) return Status::Failed;
    s.info =
        iConnect(TARVO_FTP_MODE, u.server.c_str(), u.user.c_str(), s.password.c_str(), onStatus);
    if (!s.info) {
        s.password.wipe();
        complain("the server at " + u.server + " answered, but did not accept the logon as " +
                 u.user + " (wrong user or password?)");
        return Status::Failed;
    }
    s.ftp = true;
    s.server = u.server;
    s.user = u.user;
    bool ok = u.path.size() <= 1 || iSetCurrentFolder(s.info, u.path.c_str());
    trackFolder();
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

Status cmdMkdir(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    return result(iCreateFolder(session().info, args[1].c_str()));
}

Status cmdRm(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    return result(iRemoveFile(session().info, args[1].c_str()));
}

Status cmdCd(const Args &args) {
    if (args.size() != 2) return usage(args);
    if (!connected()) return Status::Failed;
    forgetListing();
    bool ok = iSetCurrentFolder(session().info, args[1].c_str());
    if (ok) trackFolder();
    return result(ok);
}

Status cmdPwd(const Args &args) {
    if (args.size() != 1) return usage(args);
    if (!connected()) return Status::Failed;
    std::vector<char> buf(4096);
    uint32_t len = static_cast<uint32_t>(buf.size());
    uint32_t n = iGetCurrentFolder(session().info, buf.data(), &len);
    if (n == 0 || n >= buf.size()) return Status::Failed;
    say(std::string(buf.data(), n));
    return Status::Ok;
}

void printEntry(const Entry &e, const TarvoFileTime &t) {
    char line[64];
    std::snprintf(line, sizeof line, "%c %12llu  ", e.folder ? 'd' : '-',
                  static_cast<unsigned long long>(e.size));
    say(line + formatTime(t) + "  " + e.name);
}

// Lists a search on the connection with the entries' times; the number of
// entries shown, -1 when the search failed or found nothing.
int showSearch(const std::string &pattern) {
    Session &s = session();
    if (!iFindFile(s.info, pattern.c_str())) return -1;
    int shown = 0;
    std::vector<char> name(2048), root(2048);
    int more;
    do {
        more = iFindNextFile(s.info);
        name[0] = 0;
        iGetFileName(s.info, name.data());
        Entry e{name.data(), iIsFolder(s.info) != 0, iGetLength(s.info)};
        if (e.name == "." || e.name == "..") continue;
        TarvoFileTime t{};
        iGetLastWriteTime(s.info, &t);
        printEntry(e, t);
        ++shown;
    } while (more);
    root[0] = 0;
    iGetRoot(s.info, root.data());
    say(std::string("(in ") + root.data() + ")");
    return shown;
}

Status cmdLs(const Args &args) {
    if (args.size() > 2) return usage(args);
    if (!connected()) return Status::Failed;
    if (args.size() == 1) {
        if (showSearch("*") <= 0) say("(empty folder)");
        return Status::Ok;
    }
    const std::string &what = args[1];
    if (hasWildcards(what)) {
        if (showSearch(what) <= 0) say("(nothing matches " + what + ")");
        return Status::Ok;
    }
    Entry e;
    if (!remoteEntry(what, e)) return complain("no such file or folder: " + what), Status::Failed;
    if (!e.folder)
        return result(showSearch(what.find('/') == std::string::npos ? "./" + what : what) > 0);
    if (showSearch(joinRemote(what, "*")) <= 0) say("(empty folder)");
    return Status::Ok;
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

bool getTree(const std::string &remote, const std::string &local) {
    std::error_code ec;
    fs::create_directories(local, ec);
    if (!fs::is_directory(local, ec)) return complain("cannot create the folder " + local);
    std::vector<Entry> entries;
    {
        Quiet q;
        searchRemote(joinRemote(remote, "*"), entries);  // none: an empty folder
    }
    bool ok = true;
    for (const Entry &e : entries) {
        if (interrupted.load()) return false;
        std::string r = joinRemote(remote, e.name), l = (fs::path(local) / e.name).string();
        ok = (e.folder ? getTree(r, l) : getOne(r, l)) && ok;
    }
    return ok;
}

bool putTree(const std::string &local, const std::string &remote) {
    Entry there;
    if (!remoteEntry(remote, there)) {
        forgetListing();
        if (!iCreateFolder(session().info, remote.c_str())) return false;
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
    if (!remoteEntry(rest[0], e) || !e.folder)
        return complain("no such folder: " + rest[0]), Status::Failed;
    return result(getTree(rest[0], local));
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
        std::vector<Entry> found;
        std::string dir = args[i].find('/') == std::string::npos
                              ? ""
                              : args[i].substr(0, args[i].find_last_of('/'));
        {
            Quiet q;
            searchRemote(args[i], found);
        }
        int files = 0;
        for (const Entry &e : found) {
            if (e.folder) continue;
            ++files;
            ok = getOne(joinRemote(dir, e.name), e.name) && ok;
            if (interrupted.load()) break;
        }
        if (files == 0) ok = complain("no remote file matches " + args[i]);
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
    progress().bytes(static_cast<uint32_t>(job->bytesDone), static_cast<uint32_t>(job->bytesTotal));
}

Status cmdFetch(const Args &args) {
    if (args.size() != 3) return usage(args);
    auto job = std::make_unique<DownloadJob>();
    std::memset(job.get(), 0, sizeof *job);
    if (args[1].size() >= sizeof job->url) return complain("the URL is too long"), Status::Failed;
    std::memcpy(job->url, args[1].c_str(), args[1].size() + 1);
    int r = 0;
    bool refused = false;
    bool ok = writeStaged(args[2], [&](const std::string &path, bool refusing) {
        if (path.size() >= sizeof job->localPath) return complain("the file name is too long");
        std::memcpy(job->localPath, path.c_str(), path.size() + 1);
        if (refusing) {
            refused = true;
            if (!iDownloadFile(job.get(), nullptr) && job->failed)
                complain(std::string("download failed: ") + job->errorText);
            return false;
        }
        progress().begin("fetch " + baseName(args[2]), 1, Progress::kUnknown);
        downloadJob.store(job.get());
        r = iDownloadFile(job.get(), onDownload);
        downloadJob.store(nullptr);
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
    if (job->failed)
        return complain(std::string("download failed: ") + job->errorText), Status::Failed;
    if (interrupted.load())
        return complain("download stopped; " + args[2] + " is as it was"), Status::Failed;
    complain("nothing to download (the resource is empty or its length is unknown)");
    return Status::Failed;
}

Status cmdPack(const Args &args) {
    if (args.size() != 3) return usage(args);
    // The library stages the container and refuses a target that is not a
    // file with its own line; the host says what is there.
    const std::string why = os::refusal(args[2]);
    if (!iCompress(args[1].c_str(), args[2].c_str(), onStatus)) {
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
    if (!iDecompress(args[1].c_str(), args[2].c_str(), onStatus)) {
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
        if (!c) return complain("no command '" + args[1] + "'"), Status::Failed;
        say(std::string("usage: ") + c->usage);
        say(std::string("  ") + c->summary);
        if (*c->aliases) say(std::string("  also: ") + c->aliases);
        return Status::Ok;
    }
    for (const Command &c : kCommands) {
        std::string u = c.usage;
        if (u.size() < 30)
            u += std::string(30 - u.size(), ' ');
        else
            u += "\n" + std::string(30, ' ');
        say(u + " " + c.summary);
    }
    return Status::Ok;
}

}  // namespace

const std::vector<Command> &commands() { return kCommands; }

// The remote entries of a folder for completion; the current folder's are
// kept until something changes it.
std::vector<Entry> remoteEntriesForCompletion(const std::string &dir) {
    Session &s = session();
    std::vector<Entry> out;
    if (!s.info) return out;
    if (dir.empty() && s.cacheValid) return s.cache;
    Quiet q;
    searchRemote(dir.empty() ? "*" : joinRemote(dir, "*"), out);
    if (dir.empty()) {
        s.cache = out;
        s.cacheValid = true;
    }
    return out;
}

}  // namespace cli
