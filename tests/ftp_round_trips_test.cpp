// What the FTP client asks a server for, read from the server's own log:
// a logon of only the commands it needs, one SIZE per download, no TYPE,
// PWD, CWD or FEAT whose answer is already known, and data connections over
// TLS that resume the session (where the system's TLS resumes: Wine's
// Schannel never does).  Real servers (pyftpdlib and vsftpd, plain and over
// TLS) and the scripted one for behaviours the client relies on.  Our own
// client on both systems; a Windows build whose FTP goes through WinInet
// does not build these.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ftp_fixture.h"
#include "tls_fixture.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

// Wine's Schannel offers no session to resume: every data connection over
// TLS takes a full handshake there.
bool resumes() { return !underWine(); }

// A server that logs what it receives, with the name to connect to.
struct LoggedServer {
    TempDir logDir;
    std::unique_ptr<ServerProcess> process;
    std::string scheme, user, password, root, home;
    bool vsftpd = false;
    std::string name() const { return scheme + "127.0.0.1:" + std::to_string(process->port()); }
    // The command lines received, in order ("DATA ..." lines for the data
    // connections of pyftpdlib).
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::ifstream in(logDir / "log");
        // vsftpd: ... FTP command: Client "127.0.0.1", "RETR f1.bin"
        static const std::regex command(R"re(FTP command: Client "[^"]*", "(.*)"\r?$)re");
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (!vsftpd)
                lines.push_back(l);
            else if (std::regex_search(l, m, command))
                lines.push_back(m[1]);
        }
        return lines;
    }
};

std::unique_ptr<LoggedServer> startLogged(const std::string &kind) {
    auto s = std::make_unique<LoggedServer>();
    bool tls = kind.find("tls") != std::string::npos;
    std::string tlsDir = tls ? certificates().dir.path().string() : "";
    std::vector<std::string> argv{systemPython()};
    if (kind.rfind("vsftpd", 0) == 0) {
        s->vsftpd = true;
        argv.push_back(serversDir() + "/vsftpd.py");
        s->user = "anonymous";
        s->password = "tester@";
    } else {
        argv.push_back(serversDir() + "/ftpd.py");
    }
    argv.insert(argv.end(), {"--log", s->logDir / "log"});
    if (kind.find("passive") != std::string::npos) argv.push_back("--no-port");
    if (tls)
        argv.insert(argv.end(),
                    {"--tls-cert", tlsDir + "/good.pem", "--tls-key", tlsDir + "/good.key"});
    s->process = std::make_unique<ServerProcess>(kind, argv);
    if (!s->vsftpd) {
        s->user = s->process->value("USER");
        s->password = s->process->value("PASS");
    }
    s->root = s->process->value("ROOT");
    s->home = s->process->value("HOME");
    if (s->home.empty()) s->home = "/";
    s->scheme = tls ? "ftpes://" : "";
    return s;
}

size_t count(const std::vector<std::string> &log, const std::string &verb) {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string &l) { return l.rfind(verb, 0) == 0; });
}

std::string currentFolder(TarvoInfo *c) {
    char buf[1024] = {};
    uint32_t len = sizeof buf;
    return api().iGetCurrentFolder(c, buf, &len) ? std::string(buf) : std::string();
}

class RoundTrips : public ::testing::TestWithParam<std::string> {};

// A session as a host that fetches a folder runs it: log on, change to the
// folder, ask where it is (twice), list it, fetch every file.  The server
// sees the logon's commands and one CWD, one PWD, one TYPE, at most one
// FEAT, and for each file one SIZE, one data connection and one RETR.
TEST_P(RoundTrips, EachFileCostsOnlyItsOwnCommands) {
    const std::string kind = GetParam();
    if (kind.rfind("vsftpd", 0) == 0 && !runningAsRoot()) GTEST_SKIP() << "vsftpd needs root";
    // This vsftpd requires every data connection to resume the session.
    if (kind == "vsftpd-tls" && !resumes()) GTEST_SKIP() << "Wine's Schannel does not resume";
    auto server = startLogged(kind);
    const std::string folder = "many";
    fs::create_directories(server->root + "/" + folder);
    ::chmod((server->root + "/" + folder).c_str(), 0777);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 4; ++i) {
        std::string name = "f" + std::to_string(i) + ".bin";
        files[name] = randomBytes(3000 + 1000 * i, 40 + i);
        writeFile(server->root + "/" + folder + "/" + name, files[name]);
        ::chmod((server->root + "/" + folder + "/" + name).c_str(), 0644);
    }
    TarvoInfo *c = api().iConnect(0, server->name().c_str(), server->user.c_str(),
                                  server->password.c_str(), nullptr);
    ASSERT_NE(c, nullptr);
    std::string remote = (server->home == "/" ? "" : server->home) + "/" + folder;
    ASSERT_EQ(api().iSetCurrentFolder(c, remote.c_str()), 1);
    EXPECT_EQ(currentFolder(c), remote);
    EXPECT_EQ(currentFolder(c), remote);
    // Back to where it is: nothing to ask.
    ASSERT_EQ(api().iSetCurrentFolder(c, remote.c_str()), 1);
    std::vector<std::string> names;
    ASSERT_EQ(api().iFindFile(c, "*"), 1);
    int more;
    do {
        more = api().iFindNextFile(c);
        char name[260] = {};
        api().iGetFileName(c, name);
        if (!api().iIsFolder(c)) names.emplace_back(name);
    } while (more);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), files.size());
    TempDir local;
    for (const auto &n : names) {
        ASSERT_EQ(api().iGetFile(c, n.c_str(), (local / n).c_str(), 1024), 1) << n;
        EXPECT_EQ(readFile(local / n), files[n]) << n;
    }
    api().iDisconnect(c);

    auto log = server->log();
    std::string all;
    for (auto &l : log) all += l + "\n";
    SCOPED_TRACE(all);
    bool tls = kind.find("tls") != std::string::npos;
    // Up to the first data connection: the logon and the folder's commands
    // only.
    std::vector<std::string> start;
    for (auto &l : log) {
        if (l.rfind("PORT", 0) == 0 || l.rfind("EPRT", 0) == 0 || l.rfind("EPSV", 0) == 0 ||
            l.rfind("PASV", 0) == 0)
            break;
        start.push_back(l.substr(0, l.find(' ')));
    }
    std::vector<std::string> expected;
    if (tls) expected.push_back("AUTH");
    expected.push_back("USER");
    // vsftpd's anonymous logon asks for no password.
    if (!server->vsftpd) expected.push_back("PASS");
    if (tls) expected.insert(expected.end(), {"PBSZ", "PROT"});
    expected.insert(expected.end(), {"FEAT", "TYPE", "CWD", "PWD"});
    EXPECT_EQ(start, expected);
    EXPECT_EQ(count(log, "TYPE"), 1u);
    EXPECT_EQ(count(log, "FEAT"), 1u);
    EXPECT_EQ(count(log, "PWD"), 1u);
    EXPECT_EQ(count(log, "CWD"), 1u);
    // A server that dropped a data connection whose handshake came before
    // it had taken the command in (pyftpdlib may) has that transfer made
    // again, after the abort that settles the first one.
    EXPECT_LE(count(log, "ABOR"), 1u);
    EXPECT_EQ(count(log, "RETR"), files.size() + count(log, "ABOR"));
    EXPECT_EQ(count(log, "SIZE"), files.size());
    for (const auto &n : names) EXPECT_EQ(count(log, "SIZE " + n), 1u) << n;
    // Each SIZE is followed by its own file's data connection and RETR,
    // with nothing else asked in between.
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("SIZE ", 0) != 0) continue;
        std::string name = log[i].substr(5);
        size_t j = i + 1;
        while (j < log.size() && log[j].rfind("RETR", 0) != 0) {
            EXPECT_TRUE(log[j].rfind("PORT", 0) == 0 || log[j].rfind("EPRT", 0) == 0 ||
                        log[j].rfind("EPSV", 0) == 0 || log[j].rfind("DATA", 0) == 0)
                << log[j];
            ++j;
        }
        ASSERT_LT(j, log.size());
        EXPECT_EQ(log[j], "RETR " + name);
    }
    if (!server->vsftpd) {
        // One data connection per file and one for the listing; over TLS
        // none of them runs a full handshake where the system resumes.
        EXPECT_EQ(count(log, "DATA"), files.size() + 1);
        if (tls) {
            EXPECT_EQ(count(log, resumes() ? "DATA TLS resumed" : "DATA TLS full"),
                      files.size() + 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RoundTrips,
                         ::testing::Values("pyftpdlib", "pyftpdlib-tls", "pyftpdlib-tls-passive",
                                           "vsftpd", "vsftpd-tls"),
                         serverName);

// A listing tells a download its file's size only for the check before the
// local file is made: the transfer itself takes the size the server gives
// when it is opened.  A file that grew or shrank after the listing comes
// whole, one that went is not found.
TEST(RoundTripsListing, FilesChangedAfterTheListingComeAsTheyAreNow) {
    auto server = startLogged("pyftpdlib");
    const std::string dir = server->root;
    writeFile(dir + "/grows.bin", randomBytes(1000, 1));
    writeFile(dir + "/shrinks.bin", randomBytes(50000, 2));
    writeFile(dir + "/goes.bin", "x");
    TarvoInfo *c = api().iConnect(0, server->name().c_str(), server->user.c_str(),
                                  server->password.c_str(), recordReport);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(api().iFindFile(c, "*"), 1);
    while (api().iFindNextFile(c)) {
    }
    const std::string grown = randomBytes(300000, 3), shrunk = randomBytes(7, 4);
    writeFile(dir + "/grows.bin", grown);
    writeFile(dir + "/shrinks.bin", shrunk);
    fs::remove(dir + "/goes.bin");
    TempDir local;
    reports().clear();
    EXPECT_EQ(api().iGetFile(c, "grows.bin", (local / "grows.bin").c_str(), 4096), 1);
    EXPECT_EQ(readFile(local / "grows.bin"), grown);
    EXPECT_EQ(api().iGetFile(c, "shrinks.bin", (local / "shrinks.bin").c_str(), 4096), 1);
    EXPECT_EQ(readFile(local / "shrinks.bin"), shrunk);
    EXPECT_EQ(api().iGetFile(c, "goes.bin", (local / "goes.bin").c_str(), 4096), 0);
    std::vector<Report> lines;
    for (const auto &r : reports())
        if (r.kind == StatusMessage) lines.push_back(r);
    EXPECT_EQ(lines,
              std::vector<Report>{
                  msg("iGetFile: Tarvo=NULL: Greska prilikom preuzimanja podataka sa servera.")});
    api().iDisconnect(c);
    EXPECT_EQ(count(server->log(), "SIZE"), 3u);
}

// Behaviours of the scripted server that the client relies on or copes
// with, each with a download, an upload and a listing that must work.
TEST(RoundTripsHostile, LogonAndDataConnectionsAsServersDoThem) {
    auto &certs = certificates();
    std::vector<std::string> tls{"--tls-cert", certs.dir / "good.pem", "--tls-key",
                                 certs.dir / "good.key"};
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *scheme;
        size_t types;        // TYPE commands the server sees
        size_t dropped = 0;  // data connections it reset for data before the command
    };
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), tls.begin(), tls.end());
        return extra;
    };
    const Case cases[] = {
        // The commands sent with the password are refused: TYPE is sent
        // again before the first transfer, and MLSD is tried at the first
        // listing (this server has none: LIST).
        {"commands with the password refused", {"--refuse-after-pass"}, "", 2},
        {"commands with the password refused, TLS",
         with({"--refuse-after-pass", "--tls-data", "after-150"}), "ftpes://", 2},
        // A server that starts the data connection's handshake only after
        // its 150, and one that runs it before: the client's handshake,
        // begun as soon as the connection is up, meets both.
        {"data handshake after 150", with({"--tls-data", "after-150"}), "ftpes://", 1},
        {"data handshake before 150", with({"--tls-data", "before-150"}), "ftpes://", 1},
        {"data handshake after 150, passive", with({"--tls-data", "after-150", "--refuse-port"}),
         "ftpes://", 1},
        // A server that resets a data connection on which the handshake
        // came before it took the command in: that transfer is made again
        // with the handshake after the 150, and so is every later one.
        {"early handshake dropped",
         with({"--tls-data", "after-150", "--refuse-port", "--drop-early-data"}), "ftpes://", 1, 1},
        // Sessions the server keeps itself, in place of tickets.
        {"sessions kept by the server", with({"--tls-data", "after-150", "--stateful-tickets"}),
         "ftpes://", 1},
        {"data handshake before 150, passive", with({"--tls-data", "before-150", "--refuse-port"}),
         "ftpes://", 1},
        // Once a PORT was taken, later ones go in one write with their
        // transfer's command: a server that confirms such a PORT only after
        // that command's 150, and one that refuses a later PORT (the
        // transfer then goes passive, and every reply still meets its own
        // command).
        {"PORT confirmed after the 150", {"--port-reply-late"}, "", 1},
        {"PORT confirmed after the 150, TLS",
         with({"--tls-data", "after-150", "--port-reply-late"}), "ftpes://", 1},
        {"PORT refused after the first", {"--refuse-port-after", "1"}, "", 1},
        {"PORT refused after the first, TLS",
         with({"--tls-data", "after-150", "--refuse-port-after", "1"}), "ftpes://", 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Hostile h(k.options);
        std::string data = randomBytes(20000, 7);
        writeFile(h.root() + "/file.bin", data);
        std::string name = k.scheme + h.address();
        TarvoInfo *c = api().iConnect(0, name.c_str(), "u", "p", nullptr);
        ASSERT_NE(c, nullptr);
        TempDir t;
        EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "got").c_str(), 4096), 1);
        EXPECT_EQ(readFile(t / "got"), data);
        EXPECT_EQ(api().iPutFile(c, (t / "got").c_str(), "up.bin", 4096), 1);
        EXPECT_EQ(readFile(h.root() + "/up.bin"), data);
        ASSERT_EQ(api().iFindFile(c, "up.bin"), 1);
        EXPECT_EQ(api().iFindNextFile(c), 0);
        EXPECT_EQ(api().iGetLength(c), data.size());
        api().iDisconnect(c);
        SCOPED_TRACE(h.logText());
        EXPECT_EQ(h.count("TYPE"), k.types);
        EXPECT_EQ(h.count("SIZE"), 1u);
        EXPECT_EQ(h.count("DROPPED EARLY DATA"), k.dropped);
        if (std::string(k.scheme) == "ftpes://") {
            // Three data connections, each resuming the session where the
            // system resumes.
            EXPECT_EQ(h.count("DATA TLS resumed"), resumes() ? 3u : 0u);
            EXPECT_EQ(h.count("DATA TLS full"), resumes() ? 0u : 3u);
        }
    }
}

}  // namespace
