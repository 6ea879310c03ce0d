// Loopback FTP servers for the FTP tests and a fixture that gives every test
// a folder of its own on the server, with the server's current folder in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"
#include "support/server.h"

namespace tarvo::test {

// One running server and how to log on to it.
struct FtpServer {
    std::unique_ptr<ServerProcess> process;
    std::string kind;
    std::string root;  // on disk: the folder the server shows as home
    std::string home;  // on the server: where the logon's writable folder is
    std::string user, password;
    std::string address() const { return "127.0.0.1:" + std::to_string(process->port()); }
};

// True where the FTP goes through WinInet (a Windows build configured with
// TARVO_WININET_FTP) rather than through the library's own client.
#ifdef TARVO_TEST_WININET_FTP
constexpr bool kWinInetFtp = true;
#else
constexpr bool kWinInetFtp = false;
#endif

#ifdef _WIN32
// Under Wine the servers run on the Linux side, started by the launcher,
// which runs as the harness does: as root in CI.
inline bool runningAsRoot() { return std::getenv("TARVO_TEST_LAUNCHER_ROOT") != nullptr; }
#else
inline bool runningAsRoot() { return ::geteuid() == 0; }
#endif

// Starts a server of the kind ("pyftpdlib", "pyftpdlib-nomlsd", "vsftpd").
inline std::unique_ptr<FtpServer> startFtpServer(const std::string &kind) {
    auto s = std::make_unique<FtpServer>();
    s->kind = kind;
    if (kind == "vsftpd") {
        s->process = std::make_unique<ServerProcess>(
            "vsftpd", std::vector<std::string>{systemPython(), serversDir() + "/vsftpd.py"});
        s->user = "anonymous";
        s->password = "tester@";
    } else {
        std::vector<std::string> argv{systemPython(), serversDir() + "/ftpd.py"};
        if (kind == "pyftpdlib-nomlsd") argv.push_back("--no-mlsd");
        s->process = std::make_unique<ServerProcess>(kind, argv);
        s->user = s->process->value("USER");
        s->password = s->process->value("PASS");
    }
    s->root = s->process->value("ROOT");
    s->home = s->process->value("HOME");
    if (s->home.empty()) s->home = "/";
    return s;
}

// The servers of one test process, started on first use.
inline FtpServer &ftpServer(const std::string &kind) {
    static std::map<std::string, std::unique_ptr<FtpServer>> servers;
    auto &slot = servers[kind];
    if (!slot) slot = startFtpServer(kind);
    return *slot;
}

// A test against one server kind: a folder of the test's own on the server
// (dir on disk, remote on the server) and an open connection whose current
// folder is that one.
class FtpTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "vsftpd" && !runningAsRoot()) GTEST_SKIP() << "vsftpd needs root";
        server_ = &ftpServer(GetParam());
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        for (char &c : name)
            if (c == '/') c = '_';
        dir = server_->root + "/" + name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0777);  // the server's own user writes here
        remote = (server_->home == "/" ? "" : server_->home) + "/" + name;
        conn = connect();
        ASSERT_NE(conn, nullptr);
        ASSERT_EQ(api().iSetCurrentFolder(conn, remote.c_str()), 1);
        reports().clear();
    }
    void TearDown() override {
        if (conn) api().iDisconnect(conn);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    TarvoInfo *connect(StatusCallback cb = recordReport) {
        return api().iConnect(0, server_->address().c_str(), server_->user.c_str(),
                              server_->password.c_str(), cb);
    }
    FtpServer &server() { return *server_; }
    // A file on disk in the test's folder, readable by the server.
    void put(const std::string &name, const std::string &data) {
        writeFile(dir + "/" + name, data);
        ::chmod((dir + "/" + name).c_str(), 0666);
    }
    void mkdirOnDisk(const std::string &name) {
        std::filesystem::create_directories(dir + "/" + name);
        ::chmod((dir + "/" + name).c_str(), 0777);
    }

    std::string dir, remote;
    TarvoInfo *conn = nullptr;
    TempDir local;

private:
    FtpServer *server_ = nullptr;
};

// The scripted server (tests/servers/hostile_ftpd.py) with its options, in a
// folder of its own: the files it serves under root(), and its log of every
// command line it received.
struct Hostile {
    TempDir dir;
    std::unique_ptr<ServerProcess> process;
    explicit Hostile(std::vector<std::string> options) {
        std::filesystem::create_directories(dir.path() / "root");
        std::vector<std::string> argv{systemPython(), serversDir() + "/hostile_ftpd.py",
                                      "--root",       root(),
                                      "--log",        dir / "log"};
        argv.insert(argv.end(), options.begin(), options.end());
        process = std::make_unique<ServerProcess>("hostile-ftpd", argv);
    }
    std::string root() const { return dir / "root"; }
    std::string port() const { return std::to_string(process->port()); }
    std::string address() const { return "127.0.0.1:" + port(); }
    // The log as one text, a line per command; empty before the first one.
    std::string logText() const {
        std::ifstream in(dir / "log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::ifstream in(dir / "log");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // How many received lines start with verb.
    size_t count(const std::string &verb) const {
        size_t n = 0;
        for (auto &l : log())
            if (l.rfind(verb, 0) == 0) ++n;
        return n;
    }
};

inline std::string serverName(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = info.param;
    for (char &c : n)
        if (c == '-') c = '_';
    return n;
}

}  // namespace tarvo::test
