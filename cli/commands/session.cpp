// The connection: open and close, and the password of a logon.
#include "connection/session.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/command.h"
#include "commands/handlers.h"
#include "connection/call.h"
#include "connection/logon.h"
#include "system/interrupt.h"
#include "system/netrc.h"
#include "system/secret.h"
#include "system/system.h"
#include "system/worker.h"
#include "terminal/messages.h"
#include "terminal/terminal.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The line iConnect sends when the logon fails for any reason it cannot tell,
// and how its lines for a server certificate it did not trust begin.
const char *const kLogonFailed = "iConnect: FPP=NULL: Neuspesno konektovanje na server.";
const char *const kCertificateRefused = "iConnect: Sertifikat: ";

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

}  // namespace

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
        const std::vector<std::string> lines = s.callLines;
        if (!lines.empty() && lines.back().rfind(kCertificateRefused, 0) == 0) {
            complain("not connected: the certificate of " + u.host +
                     " was not trusted; the logon was not tried");
            return Status::Failed;
        }
        if (!lines.empty() && lines.back() != kLogonFailed) {
            complain("could not connect to " + u.server);  // the library's line says why
            return Status::Failed;
        }
        const bool late = std::chrono::steady_clock::now() - started >= kLogonAnswerLate;
        // The library's line does not tell an unreachable server from a
        // refused logon: a connection of the host's own, tried only now that
        // the logon failed, does.
        auto reach = std::make_shared<os::Reach>(os::Reach::NoAnswer);
        const std::string host = u.host, port = u.port;
        if (runStoppable([reach, host, port] { *reach = os::probeServer(host, port); }) ==
                Ended::LeftBehind ||
            interrupted.load())
            return complain("stopped; not connected"), Status::Interrupted;
        switch (*reach) {
            case os::Reach::Open: break;
            case os::Reach::NoSuchName:
                return complain("cannot find the server " + u.host + " (no such name)"),
                       Status::Failed;
            case os::Reach::Refused:
                return complain(u.host + " refused a connection on port " + u.port +
                                " (no FTP server there?)"),
                       Status::Failed;
            case os::Reach::NoAnswer:
                return complain("no answer from " + u.host + " on port " + u.port), Status::Failed;
        }
        if (late)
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

}  // namespace cli
