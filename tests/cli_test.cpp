// The tarvo host, run as a user runs it: scripted sessions and their output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "support/files.h"
#include "support/server.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

#if defined(TARVO_CLI_PATH) && !defined(_WIN32)
namespace {

struct RunResult {
    std::string output;
    int status;
};

// Runs the host in dir with args (already quoted for the shell) and stdin text.
RunResult runTarvo(const TempDir &dir, const std::string &args, const std::string &input = "",
                   const std::string &env = "") {
    writeFile(dir / ".stdin", input);
    std::string cmd = "cd '" + dir.path().string() + "' && " + env + " '" TARVO_CLI_PATH "' " +
                      args + " < .stdin 2>&1";
    FILE *p = ::popen(cmd.c_str(), "r");
    RunResult r{"", -1};
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

TEST(Cli, ScriptedLocalSession) {
    TempDir dir;
    writeFile(dir / "notes.txt", std::string(2500, 'n'));
    RunResult r = runTarvo(
        dir, "-c \"open local; mkdir inbox; put notes.txt inbox/n.txt; cd inbox; pwd; ls; close\"");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir / "inbox/n.txt"), std::string(2500, 'n'));
    for (const char *line : {"iConnect: Uspesno konektovanje na server.\n",
                             "iCreateFolder: FcreatDir: Uspesno napravlen folder na serveru.\n",
                             "LocalCpFile: Uspesno zavrsila rad.\n",
                             "iSetCurrentFolder: Fchdir: Uspesno promenjen direktorijum.\n",
                             "iDisconnect: Uspesno diskonektovanje sa servera.\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
    EXPECT_NE(r.output.find((dir.path() / "inbox").string() + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("-         2500  "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("n.txt\n"), std::string::npos) << r.output;
}

TEST(Cli, CommandsFromStandardInputAndFailures) {
    TempDir dir;
    RunResult r =
        runTarvo(dir, "-", "open local\nmkdir a\nmkdir a\nrm missing\nbogus\nquit\nmkdir never\n");
    EXPECT_EQ(r.status, 1) << r.output;  // some command failed
    EXPECT_TRUE(fs::is_directory(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "never"));  // nothing runs after quit
    EXPECT_NE(r.output.find("iCreateFolder: FcreatDir: Neuspesno krteiranje foldera na serveru."),
              std::string::npos);
    EXPECT_NE(r.output.find("iRemoveFile: Fdelete: Neuspesno izbrisan fajl na serveru."),
              std::string::npos);
    EXPECT_NE(r.output.find("unknown command 'bogus'"), std::string::npos);
}

TEST(Cli, CommandsNeedAConnection) {
    TempDir dir;
    RunResult r = runTarvo(dir, "-c \"mkdir x; ls\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_NE(r.output.find("not connected"), std::string::npos) << r.output;
}

TEST(Cli, PasswordInTheUrlIsRefusedAndNeverEchoed) {
    TempDir dir;
    RunResult r = runTarvo(dir, "-c \"open ftp://user:hunter2@127.0.0.1:1/\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.find("hunter2"), std::string::npos) << r.output;
}

TEST(Cli, OneShotPackAndUnpack) {
    TempDir dir;
    writeFile(dir / "abc", "abc");
    RunResult r = runTarvo(dir, "pack abc abc.tvz");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "iCompress: Datoteka je uspesno kompresovana.\n");
    EXPECT_EQ(readFile(dir / "abc.tvz").size(), 21u);
    r = runTarvo(dir, "unpack abc.tvz back");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "iDecompress: Datoteka je uspesno dekompresovana.\n");
    EXPECT_EQ(readFile(dir / "back"), "abc");
    r = runTarvo(dir, "unpack abc nothing");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("iDecompress: fromFile=NULL: Neuspesna dekompresija"),
              std::string::npos);
}

TEST(Cli, FtpSessionWithThePasswordFromTheEnvironment) {
    ServerProcess ftpd("ftpd", {systemPython(), serversDir() + "/ftpd.py"});
    TempDir dir;
    const std::string data = randomBytes(200000, 5);
    writeFile(dir / "up.bin", data);
    const std::string url = "ftp://tester@127.0.0.1:" + std::to_string(ftpd.port()) + "/";
    RunResult r =
        runTarvo(dir,
                 "-c \"open " + url +
                     "; mkdir pub; cd pub; pwd; put up.bin; ls; get up.bin down.bin; close\"",
                 "", "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir / "down.bin"), data);
    EXPECT_EQ(readFile(ftpd.value("ROOT") + "/pub/up.bin"), data);
    EXPECT_NE(r.output.find("/pub\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("-       200000  "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("s3cret"), std::string::npos);

    r = runTarvo(dir, "-c \"open " + url + "\"", "", "TARVO_PASSWORD=wrong");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("iConnect: FPP=NULL: Neuspesno konektovanje na server."),
              std::string::npos);
    EXPECT_EQ(r.output.find("wrong"), std::string::npos);
}

// The same over TLS: open ftpes://, the test's own CA trusted through
// SSL_CERT_FILE; without it the server's certificate is refused.
TEST(Cli, FtpOverTlsSession) {
    TempDir certs;
    ASSERT_EQ(
        std::system((systemPython() + " " + serversDir() + "/tls_certs.py " + certs.path().string())
                        .c_str()),
        0);
    ServerProcess ftpd("ftpd-tls", {systemPython(), serversDir() + "/ftpd.py", "--tls-cert",
                                    certs / "good.pem", "--tls-key", certs / "good.key"});
    TempDir dir;
    const std::string data = randomBytes(100000, 6);
    writeFile(dir / "up.bin", data);
    const std::string url = "ftpes://tester@127.0.0.1:" + std::to_string(ftpd.port()) + "/";
    const std::string trust = "SSL_CERT_FILE='" + (certs / "ca.pem") + "' ";
    RunResult r = runTarvo(dir, "-c \"open " + url + "; put up.bin; get up.bin down.bin; close\"",
                           "", trust + "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("iConnect: Uspesno konektovanje na server."), std::string::npos)
        << r.output;
    EXPECT_EQ(readFile(dir / "down.bin"), data);
    EXPECT_EQ(readFile(ftpd.value("ROOT") + "/up.bin"), data);

    r = runTarvo(dir, "-c \"open " + url + "\"", "",
                 "SSL_CERT_FILE=/nonexistent SSL_CERT_DIR=/nonexistent TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("iConnect: FPP=NULL: Neuspesno konektovanje na server."),
              std::string::npos)
        << r.output;
}

TEST(Cli, Fetch) {
    ServerProcess httpd("httpd", {systemPython(), serversDir() + "/httpd_url.py"});
    TempDir dir;
    const std::string base = "http://127.0.0.1:" + std::to_string(httpd.port());
    RunResult r = runTarvo(dir, "fetch " + base + "/bytes/10000 got.bin");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir / "got.bin").size(), 10000u);
    EXPECT_NE(r.output.find("fetch 100% 9 KB"), std::string::npos) << r.output;
    r = runTarvo(dir, "fetch " + base + "/status/404 missing.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("download failed: "), std::string::npos) << r.output;
}
#endif
