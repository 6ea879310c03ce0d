// FTP over TLS (ftpes:// and ftps:// server names) against loopback servers
// that require it: vsftpd with session reuse required on every data
// connection and without, pure-ftpd (which issues no session tickets),
// proftpd with NoSessionReuseRequired, and pyftpdlib's TLS handler.
// The test process makes its own CAs and server certificates at start and
// trusts the CAs the way a user would: through SSL_CERT_FILE on Linux, in the
// user's root store on Windows.  A Windows build whose FTP goes through
// WinInet has no FTP over TLS: there the schemes must fail, and never log on
// in plain text.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ftp_fixture.h"
#include "tls_fixture.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

constexpr const char *kConnected = "iConnect: Uspesno konektovanje na server.";
constexpr const char *kConnectFailed = "iConnect: FPP=NULL: Neuspesno konektovanje na server.";

// A server that refuses AUTH, or says yes and then stays in plain text: the
// logon fails with its line, and neither the user name nor the password is
// ever sent.  On Windows, which has no FTP over TLS, both schemes fail even
// against a server that would take a plain logon.
TEST(FtpTlsRefused, NoPlainTextLogonAfterAFailedAuth) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *scheme;
    } cases[] = {
        {"AUTH refused", {}, "ftpes://"},
        {"AUTH accepted, then plain text", {"--auth-plain"}, "ftpes://"},
        {"implicit TLS, plain text server", {}, "ftps://"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Hostile server(c.options);
        reports().clear();
        std::string name = std::string(c.scheme) + "127.0.0.1:" + server.port();
        auto start = std::chrono::steady_clock::now();
        TarvoInfo *conn = api().iConnect(0, name.c_str(), "tester", "s3cret", recordReport);
        EXPECT_EQ(conn, nullptr);
        if (conn) api().iDisconnect(conn);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly);
        EXPECT_EQ(reports(), std::vector<Report>{msg(kConnectFailed)});
        std::string log = server.logText();
        EXPECT_EQ(log.find("USER"), std::string::npos) << log;
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
        if (kWinInetFtp) {
            EXPECT_EQ(log, "");
        } else if (std::string(c.scheme) == "ftpes://") {
            EXPECT_EQ(log.rfind("AUTH TLS\n", 0), 0u) << log;
        }
    }
}

#ifndef TARVO_TEST_WININET_FTP

// The connection's current folder; empty when the command fails.
std::string currentFolder(TarvoInfo *conn) {
    char here[1024] = {};
    uint32_t length = sizeof here;
    if (api().iGetCurrentFolder(conn, here, &length) == 0) return "";
    return std::string(here, length);
}

// A pyftpdlib server that requires TLS, with the certificate stem.
std::unique_ptr<FtpServer> startPyftpdlibTls(const std::string &stem) {
    auto &c = certificates();
    auto s = std::make_unique<FtpServer>();
    s->kind = "pyftpdlib-tls";
    s->process = std::make_unique<ServerProcess>(
        "pyftpdlib-tls",
        std::vector<std::string>{systemPython(), serversDir() + "/ftpd.py", "--tls-cert",
                                 c.cert(stem), "--tls-key", c.key(stem)});
    s->user = s->process->value("USER");
    s->password = s->process->value("PASS");
    s->root = s->process->value("ROOT");
    s->home = "/";
    return s;
}

// vsftpd over TLS: explicit or implicit, with or without active data
// connections (without, every transfer must take the passive path), and
// with every data connection required to resume the control connection's
// session or not.
std::unique_ptr<FtpServer> startVsftpdTls(bool implicit, bool active = true, bool reuse = true) {
    auto &c = certificates();
    std::vector<std::string> argv{systemPython(), serversDir() + "/vsftpd.py",
                                  "--tls-cert",   c.cert("good"),
                                  "--tls-key",    c.key("good")};
    if (implicit) argv.push_back("--implicit");
    if (!active) argv.push_back("--no-port");
    if (!reuse) argv.push_back("--no-reuse");
    auto s = std::make_unique<FtpServer>();
    s->kind = std::string(implicit ? "vsftpd-ftps" : "vsftpd-tls") + (active ? "" : "-passive") +
              (reuse ? "" : "-noreuse");
    s->process = std::make_unique<ServerProcess>(s->kind, argv);
    s->user = "anonymous";
    s->password = "tester@";
    s->root = s->process->value("ROOT");
    s->home = s->process->value("HOME");
    return s;
}

// pure-ftpd or proftpd ("pureftpd.py", "proftpd.py") over TLS, explicit.
std::unique_ptr<FtpServer> startDaemonTls(const std::string &kind, const std::string &script) {
    auto &c = certificates();
    auto s = std::make_unique<FtpServer>();
    s->kind = kind;
    s->process = std::make_unique<ServerProcess>(
        kind, std::vector<std::string>{systemPython(), serversDir() + "/" + script, "--tls-cert",
                                       c.cert("good"), "--tls-key", c.key("good")});
    s->user = s->process->value("USER");
    s->password = s->process->value("PASS");
    s->root = s->process->value("ROOT");
    s->home = "/";  // the user's root folder, where the server puts it
    return s;
}

// The servers of the transfer tests, each with its scheme.
struct TlsServer {
    std::unique_ptr<FtpServer> server;
    std::string scheme;
    std::string name(const std::string &host = "127.0.0.1") const {
        return scheme + host + ":" + std::to_string(server->process->port());
    }
};

TlsServer &tlsServer(const std::string &kind) {
    static std::map<std::string, TlsServer> servers;
    auto &slot = servers[kind];
    if (!slot.server) {
        if (kind == "pyftpdlib") slot = {startPyftpdlibTls("good"), "ftpes://"};
        if (kind == "vsftpd") slot = {startVsftpdTls(false), "ftpes://"};
        if (kind == "vsftpd-implicit") slot = {startVsftpdTls(true), "ftps://"};
        if (kind == "vsftpd-passive") slot = {startVsftpdTls(false, false), "ftpes://"};
        if (kind == "vsftpd-implicit-passive") slot = {startVsftpdTls(true, false), "ftps://"};
        if (kind == "vsftpd-noreuse") slot = {startVsftpdTls(false, true, false), "ftpes://"};
        if (kind == "vsftpd-implicit-noreuse")
            slot = {startVsftpdTls(true, true, false), "ftps://"};
        if (kind == "pure-ftpd") slot = {startDaemonTls(kind, "pureftpd.py"), "ftpes://"};
        if (kind == "proftpd") slot = {startDaemonTls(kind, "proftpd.py"), "ftpes://"};
    }
    return slot;
}

// One server of each kind, a folder of the test's own on it, and a
// connection over TLS whose current folder is that one.
class FtpTlsTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() != "pyftpdlib" && !runningAsRoot())
            GTEST_SKIP() << GetParam() << " needs root";
        // Wine's Schannel never resumes a session (it offers none in its
        // ClientHello), so a server that insists on reuse refuses every
        // data connection; Windows itself resumes.  The servers that take a
        // full handshake on data connections run everywhere.
        if (underWine() && GetParam().rfind("vsftpd", 0) == 0 &&
            GetParam().find("noreuse") == std::string::npos)
            GTEST_SKIP() << "Wine's Schannel does not resume TLS sessions";
        server_ = &tlsServer(GetParam());
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : test)
            if (c == '/') c = '_';
        dir = server_->server->root + "/" + test;
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0777);
        remote = (server_->server->home == "/" ? "" : server_->server->home) + "/" + test;
        reports().clear();
        conn = connect();
        ASSERT_NE(conn, nullptr);
        ASSERT_EQ(reports(), std::vector<Report>{msg(kConnected)});
        ASSERT_EQ(api().iSetCurrentFolder(conn, remote.c_str()), 1);
        reports().clear();
    }
    void TearDown() override {
        if (conn) api().iDisconnect(conn);
        if (!dir.empty()) fs::remove_all(dir);
    }
    TarvoInfo *connect(StatusCallback cb = recordReport) {
        return api().iConnect(0, server_->name().c_str(), server_->server->user.c_str(),
                              server_->server->password.c_str(), cb);
    }

    std::string dir, remote;
    TarvoInfo *conn = nullptr;
    TempDir local;

private:
    TlsServer *server_ = nullptr;
};

// Byte-exact both ways, with chunks smaller, equal to and larger than the
// server's blocks, and the empty file; every transfer is a data connection
// that vsftpd accepts only when it resumes the control connection's session.
TEST_P(FtpTlsTest, UploadAndDownloadAreByteExact) {
    struct Case {
        size_t size;
        uint32_t chunk;
    } cases[] = {{0, 4096},     {1, 4096},         {10000, 4096},
                 {300000, 100}, {3u << 20, 65536}, {(1u << 20) + 3, 1u << 20}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", chunk " + std::to_string(c.chunk));
        std::string data = randomBytes(c.size, 77 + n);
        std::string name = "f" + std::to_string(n++) + ".bin";
        writeFile(local / name, data);
        ASSERT_EQ(api().iPutFile(conn, (local / name).c_str(), name.c_str(), c.chunk), 1);
        EXPECT_EQ(readFile(dir + "/" + name), data);
        std::string back = local / (name + ".back");
        ASSERT_EQ(api().iGetFile(conn, name.c_str(), back.c_str(), c.chunk), 1);
        EXPECT_EQ(readFile(back), data);
    }
    for (const auto &r : reports()) EXPECT_EQ(r.kind, StatusProgress) << r.message;
}

// Continuing both ways over TLS data connections: a download and an upload
// of which the first 150000 bytes are there already end byte-exact, and a
// download whose compared end differs ends its transfer early (an abort
// over TLS) with its line, the local file untouched and the connection in
// step.  proftpd, unless configured to (AllowStoreRestart), refuses both a
// STOR after a REST and APPE: the upload fails there, with the remote file
// as it was.
TEST_P(FtpTlsTest, ResumeBothWays) {
    const std::string data = randomBytes(400000, 31), part = data.substr(0, 150000);
    writeFile(dir + "/down.bin", data);
    ::chmod((dir + "/down.bin").c_str(), 0666);
    writeFile(local / "down.bin", part);
    EXPECT_EQ(api().iResumeGetFile(conn, "down.bin", (local / "down.bin").c_str(), 65536), 1);
    EXPECT_EQ(readFile(local / "down.bin"), data);

    std::string other = part;
    other[149000] ^= 1;
    writeFile(local / "other.bin", other);
    EXPECT_EQ(api().iResumeGetFile(conn, "down.bin", (local / "other.bin").c_str(), 65536), 0);
    EXPECT_EQ(readFile(local / "other.bin"), other);

    writeFile(dir + "/up.bin", part);
    ::chmod((dir + "/up.bin").c_str(), 0666);
    writeFile(local / "up.bin", data);
    const bool stores = GetParam() != "proftpd";
    EXPECT_EQ(api().iResumePutFile(conn, (local / "up.bin").c_str(), "up.bin", 65536),
              stores ? 1 : 0);
    EXPECT_EQ(readFile(dir + "/up.bin"), stores ? data : part);

    std::vector<Report> lines;
    for (const auto &r : reports())
        if (r.kind == StatusMessage) lines.push_back(r);
    std::vector<Report> want{
        msg("iResumeGetFile: Kraj odredisnog fajla se ne slaze sa izvornim: Neuspesno nastavljen "
            "prenos fajla.")};
    if (!stores)
        want.push_back(
            msg("iResumePutFile: Odredisni fajl nije moguce otvoriti: Neuspesno nastavljen prenos "
                "fajla."));
    EXPECT_EQ(lines, want);
    EXPECT_EQ(currentFolder(conn), remote);
}

// Folder commands and a listing, which is a data connection too.
TEST_P(FtpTlsTest, FolderCommandsAndListing) {
    writeFile(dir + "/listed.txt", "12345");
    ::chmod((dir + "/listed.txt").c_str(), 0666);
    EXPECT_EQ(api().iCreateFolder(conn, "sub"), 1);
    EXPECT_TRUE(fs::is_directory(dir + "/sub"));
    EXPECT_EQ(currentFolder(conn), remote);
    std::map<std::string, std::pair<uint32_t, int32_t>> seen;
    ASSERT_EQ(api().iFindFile(conn, "*"), 1);
    int more;
    do {
        more = api().iFindNextFile(conn);
        char name[260] = {};
        api().iGetFileName(conn, name);
        seen[name] = {api().iGetLength(conn), api().iIsFolder(conn)};
    } while (more == 1);
    EXPECT_EQ(seen["listed.txt"], std::make_pair(5u, 0));
    EXPECT_EQ(seen["sub"].second, 1);
    EXPECT_EQ(api().iRemoveFile(conn, "listed.txt"), 1);
    EXPECT_FALSE(fs::exists(dir + "/listed.txt"));
}

// Version 1.1 over TLS, on servers with MFMT and MLST (pyftpdlib, proftpd,
// pure-ftpd) and without (vsftpd: MDTM with a time, LIST): a rename never
// replaces a taken name, a folder goes only when empty, and a time set is
// the one on the disk and the one read back.
TEST_P(FtpTlsTest, RenameRemoveFolderAndFileTimes) {
    writeFile(local / "up.txt", "up");
    // Uploaded, so that the server's own user may set its time.
    ASSERT_EQ(api().iPutFile(conn, (local / "up.txt").c_str(), "f.txt", 1024), 1);
    ASSERT_EQ(api().iCreateFolder(conn, "empty"), 1);
    ASSERT_EQ(api().iCreateFolder(conn, "dir"), 1);
    reports().clear();
    EXPECT_EQ(api().iRenameFile(conn, "dir", "empty"), 0);
    EXPECT_EQ(api().iRenameFile(conn, "f.txt", "empty"), 0);
    EXPECT_TRUE(fs::is_directory(dir + "/dir"));
    EXPECT_TRUE(fs::is_directory(dir + "/empty"));
    EXPECT_EQ(api().iRenameFile(conn, "f.txt", "dir/g.txt"), 1);
    EXPECT_EQ(readFile(dir + "/dir/g.txt"), "up");
    EXPECT_FALSE(fs::exists(dir + "/f.txt"));
    EXPECT_EQ(api().iRemoveFolder(conn, "dir"), 0);
    EXPECT_EQ(api().iRemoveFolder(conn, "empty"), 1);
    EXPECT_FALSE(fs::exists(dir + "/empty"));
    constexpr int64_t kWhen = 1614834367;  // 2021-03-04 05:06:07 UTC
    constexpr uint64_t kTime = (kWhen + 11644473600ull) * 10000000ull;
    const TarvoFileTime want{static_cast<uint32_t>(kTime), static_cast<uint32_t>(kTime >> 32)};
    TarvoFileTime got{};
    EXPECT_EQ(api().iSetFileTime(conn, "dir/g.txt", &want), 1);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/dir/g.txt").c_str(), &st), 0);
    EXPECT_EQ(static_cast<int64_t>(st.st_mtime), kWhen);
    EXPECT_EQ(api().iGetFileTime(conn, "dir/g.txt", &got), 1);
    EXPECT_EQ(got.dwLowDateTime, want.dwLowDateTime);
    EXPECT_EQ(got.dwHighDateTime, want.dwHighDateTime);
    const char *taken =
        "iRenameFile: FTP->Rename: Novo ime vec postoji na serveru: Neuspesno preimenovan fajl na "
        "serveru.";
    EXPECT_EQ(
        reports(),
        (std::vector<Report>{
            msg(taken), msg(taken),
            msg("iRenameFile: FTP->Rename: Uspesno preimenovan fajl na serveru."),
            msg("iRemoveFolder: FTP->RemoveDirectory: Neuspesno izbrisan folder na serveru."),
            msg("iRemoveFolder: FTP->RemoveDirectory: Uspesno izbrisan folder na serveru."),
            msg("iSetFileTime: FTP->SetFileTime: Uspesno postavljeno vreme fajla na serveru."),
            msg("iGetFileTime: FTP->GetFileTime: Uspesno uzeto vreme fajla sa servera.")}));
    EXPECT_EQ(currentFolder(conn), remote);
}

std::atomic<TarvoInfo *> gStopTarget{nullptr};
// Stops the transfer of gStopTarget at its fifth progress report (a
// callback has the library's calling convention, which a lambda lacks).
void TARVO_CALL stopAtFour(const char *, int32_t kind, uint32_t current, uint32_t) {
    if (kind == StatusProgress && current == 4) api().iStopTransfer(gStopTarget.load());
}

// A download stopped from the progress report returns at once, and the
// connection then still lists the folder (a data connection over TLS) and
// answers.  The cancel flag stays set, so no further transfer is tried.
TEST_P(FtpTlsTest, StoppedDownloadReturnsPromptlyAndTheConnectionGoesOn) {
    std::string data = randomBytes(64u << 20, 5);
    writeFile(dir + "/big.bin", data);
    ::chmod((dir + "/big.bin").c_str(), 0666);
    gStopTarget = conn;
    // The callback is the connection's own, fixed at connect: reconnect with it.
    api().iDisconnect(conn);
    conn = connect(stopAtFour);
    ASSERT_NE(conn, nullptr);
    gStopTarget = conn;
    ASSERT_EQ(api().iSetCurrentFolder(conn, remote.c_str()), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api().iGetFile(conn, "big.bin", (local / "big.bin").c_str(), 65536), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly);
    EXPECT_EQ(fs::file_size(local / "big.bin"), 4u * 65536);
    ASSERT_EQ(api().iFindFile(conn, "big.bin"), 1);
    EXPECT_EQ(api().iFindNextFile(conn), 0);  // the one entry
    EXPECT_EQ(api().iGetLength(conn), data.size());
    EXPECT_EQ(currentFolder(conn), remote);
}

#ifndef _WIN32
// A local file that cannot take the whole download (the process may write
// no file beyond 300000 bytes): the command ends with the write's line, the
// local file holds a true prefix of the data, and the connection goes on.
TEST_P(FtpTlsTest, LocalWriteFailureEndsTheDownloadWithItsLine) {
    std::string data = randomBytes(1u << 20, 9);
    writeFile(dir + "/big.bin", data);
    ::chmod((dir + "/big.bin").c_str(), 0666);
    std::string target = local / "big.bin";
    int32_t result;
    {
        struct Limit {
            rlimit saved{};
            void (*handler)(int);
            Limit() {
                ::getrlimit(RLIMIT_FSIZE, &saved);
                handler = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a signal
                rlimit small = saved;
                small.rlim_cur = 300000;
                ::setrlimit(RLIMIT_FSIZE, &small);
            }
            ~Limit() {
                ::setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, handler);
            }
        } limit;
        result = api().iGetFile(conn, "big.bin", target.c_str(), 4096);
    }
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports().back(), msg("iGetFile: In.Write(..) error."));
    std::string got = readFile(target);
    EXPECT_LE(got.size(), 300000u);
    EXPECT_GE(got.size(), 256u * 1024);
    EXPECT_EQ(got, data.substr(0, got.size()));
    EXPECT_EQ(currentFolder(conn), remote);
    ASSERT_EQ(api().iGetFile(conn, "big.bin", target.c_str(), 4096), 1);
    EXPECT_EQ(readFile(target), data);
}

#endif

INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsTest,
                         ::testing::Values("pyftpdlib", "vsftpd", "vsftpd-implicit",
                                           "vsftpd-passive", "vsftpd-implicit-passive",
                                           "vsftpd-noreuse", "vsftpd-implicit-noreuse", "pure-ftpd",
                                           "proftpd"),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// The certificate cases, one table for both builds: the certificate the
// server shows (tests/servers/tls_certs.py), the name the client connects
// by, and the one line the user sees.  Only a certificate from a trusted
// CA, valid now, for that name or address by the library's rules, with
// keys of 2048 bits (224 for EC) and no SHA-1 or MD5 signature but the
// trusted root's own, lets the logon go on; a refused one says why, in a
// line of its own that a host can tell from a refused logon.  The Windows
// build holds Schannel's chain to what OpenSSL's security level 2 and its
// host-name rules hold the Linux build to, and both print the same line.
struct CertificateCase {
    const char *name;
    const char *stem;
    const char *host;
    const char *line;
};
void PrintTo(const CertificateCase &k, std::ostream *out) { *out << k.name; }

constexpr const char *kByName =
    "iConnect: Sertifikat: Ime servera se ne slaze sa sertifikatom: "
    "Neuspesno konektovanje na server.";
constexpr const char *kByDate =
    "iConnect: Sertifikat: Sertifikat servera je istekao ili jos ne vazi: "
    "Neuspesno konektovanje na server.";
constexpr const char *kByIssuer =
    "iConnect: Sertifikat: Izdavac sertifikata servera nije poverljiv: "
    "Neuspesno konektovanje na server.";

const CertificateCase kCertificateCases[] = {
    {"address_in_the_certificate", "good", "127.0.0.1", kConnected},
    {"name_in_the_certificate", "good", "localhost", kConnected},
    {"rsa_2048_sha_256", "rsa2048", "127.0.0.1", kConnected},
    {"from_a_p256_intermediate", "via-good", "127.0.0.1", kConnected},
    {"root_signed_itself_with_sha1", "sha1-root", "127.0.0.1", kConnected},
    {"wildcard_over_two_labels", "wild", "x.a.test", kConnected},
    {"wildcard_over_two_labels_other_case", "wild", "X.A.Test", kConnected},
    {"name_only_in_the_subject", "subject-only", "localhost", kConnected},
    {"rsa_1024_from_a_trusted_ca", "rsa1024", "127.0.0.1", kByIssuer},
    {"rsa_1024_and_expired", "rsa1024-expired", "127.0.0.1", kByIssuer},
    {"signed_with_sha1_by_an_rsa_ca", "sha1", "127.0.0.1", kByIssuer},
    {"signed_with_md5_by_an_rsa_ca", "md5", "127.0.0.1", kByIssuer},
    {"rsa_1024_intermediate", "via-rsa1024", "127.0.0.1", kByIssuer},
    {"intermediate_signed_with_sha1", "via-sha1", "127.0.0.1", kByIssuer},
    {"trusted_root_with_rsa_1024", "weak-root", "127.0.0.1", kByIssuer},
    {"wildcard_over_a_top_level_domain", "wild-tld", "x.test", kByName},
    {"wildcard_for_no_label", "wild", "a.test", kByName},
    {"wildcard_over_two_labels_of_three", "wild", "y.x.a.test", kByName},
    {"partial_wildcard", "wild-partial", "xy.a.test", kByName},
    {"wildcard_for_an_address", "wild-address", "127.0.0.1", kByName},
    {"subject_name_for_an_address", "subject-only", "127.0.0.1", kByName},
    {"another_name", "other", "127.0.0.1", kByName},
    {"another_name_by_name", "other", "localhost", kByName},
    {"expired_and_for_another_name", "expired", "x.test", kByName},
    {"untrusted_ca", "untrusted", "127.0.0.1", kByIssuer},
    {"expired", "expired", "127.0.0.1", kByDate},
    {"not_valid_yet", "future", "127.0.0.1", kByDate},
};

class FtpTlsCertificates : public ::testing::TestWithParam<CertificateCase> {
protected:
    // The names of the table resolve to the loopback address in the test
    // build of the library, as a hosts file would have them.
    static void SetUpTestSuite() {
        const char *names = "TARVO_TEST_LOOPBACK_NAMES=x.test a.test x.a.test y.x.a.test xy.a.test";
#ifdef _WIN32
        ::_putenv(names);
#else
        ::putenv(const_cast<char *>(names));
#endif
    }
};

// The logon goes on, with the password sent over TLS, for an accepted
// certificate; for a refused one it ends with the certificate's line right
// after the handshake, and the server never sees the user name or the
// password.
TEST_P(FtpTlsCertificates, LogonOnlyWithAnAcceptedCertificate) {
    const CertificateCase &k = GetParam();
    auto &c = certificates();
    Hostile server({"--tls-cert", c.cert(k.stem), "--tls-key", c.key(k.stem)});
    std::string name = std::string("ftpes://") + k.host + ":" + server.port();
    reports().clear();
    TarvoInfo *conn = api().iConnect(0, name.c_str(), "tester", "s3cret", recordReport);
    const bool accepted = k.line == kConnected;
    EXPECT_EQ(conn != nullptr, accepted);
    EXPECT_EQ(reports(), std::vector<Report>{msg(k.line)});
    if (conn) {
        EXPECT_EQ(currentFolder(conn), "/");
        api().iDisconnect(conn);
    }
    std::string log = server.logText();
    if (accepted)
        EXPECT_EQ(log.rfind("AUTH TLS\nUSER tester\nPASS s3cret\n", 0), 0u) << log;
    else
        EXPECT_EQ(log, "AUTH TLS\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpTlsCertificates, ::testing::ValuesIn(kCertificateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A scripted server whose control connection speaks TLS: one that then
// refuses protected data connections is left before anything beyond the
// logon's own commands is sent;
// one whose data connections stay plain in spite of PROT P fails each
// transfer at its handshake, and the connection goes on.
TEST(FtpTlsHostile, ProtectedDataOrNothing) {
    auto &c = certificates();
    std::vector<std::string> tls{"--tls-cert", c.cert("good"), "--tls-key", c.key("good")};
    {
        auto options = tls;
        options.push_back("--refuse-prot");
        Hostile server(options);
        reports().clear();
        std::string name = "ftpes://127.0.0.1:" + server.port();
        TarvoInfo *conn = api().iConnect(0, name.c_str(), "tester", "s3cret", recordReport);
        EXPECT_EQ(conn, nullptr);
        if (conn) api().iDisconnect(conn);
        EXPECT_EQ(reports(), std::vector<Report>{msg(kConnectFailed)});
        std::string log = server.logText();
        // What went out with the password is all there is: no data
        // connection, no file (the server may not have logged all of it
        // yet when the logon has failed).
        const std::string logon = "AUTH TLS\nUSER tester\nPASS s3cret\nPBSZ 0\nPROT P\n";
        ASSERT_EQ(log.rfind(logon, 0), 0u) << log;
        EXPECT_EQ(std::string("FEAT\nTYPE I\nQUIT\n").rfind(log.substr(logon.size()), 0), 0u)
            << log;
    }
    Hostile server(tls);
    writeFile(server.dir / "root/plain.bin", randomBytes(5000, 3));
    std::string name = "ftpes://127.0.0.1:" + server.port();
    TarvoInfo *conn = api().iConnect(0, name.c_str(), "tester", "s3cret", recordReport);
    ASSERT_NE(conn, nullptr);
    TempDir out;
    reports().clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api().iGetFile(conn, "plain.bin", (out / "got.bin").c_str(), 4096), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly);
    EXPECT_EQ(reports(),
              std::vector<Report>{
                  msg("iGetFile: Tarvo=NULL: Greska prilikom preuzimanja podataka sa servera.")});
    EXPECT_EQ(readFile(out / "got.bin"), "");
    EXPECT_EQ(currentFolder(conn), "/");
    api().iDisconnect(conn);
}

// Data connections over TLS that end either way: with the server's close
// notification, or with a bare close of the connection, as anyone on the
// path can make one end.  Where nothing else tells the length (a download
// whose size neither SIZE nor the opening reply gives, and every listing),
// the bare close is a cut, not the end: the download fails with its read
// line and writes nothing, the listing fails with its line.  Where the size
// is known and all of it came, the end is sound either way.  The connection
// serves the next command after each.
TEST(FtpTlsHostile, DataStreamEndedWithoutCloseNotifyIsACutWhereNothingElseTellsTheLength) {
    auto &c = certificates();
    struct Case {
        const char *name;
        const char *end;
        bool sizeKnown;
        bool whole;
    } cases[] = {
        {"size unknown, closed", "close", false, true},
        {"size unknown, cut", "cut", false, false},
        {"size known, closed", "close", true, true},
        {"size known, cut", "cut", true, true},
    };
    const std::string data = randomBytes(200000, 41);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> options{"--tls-cert",  c.cert("good"), "--tls-key",
                                         c.key("good"), "--tls-data",   k.end};
        if (!k.sizeKnown)
            options.insert(options.end(), {"--size", "550 no", "--opening", "150 here"});
        Hostile server(options);
        writeFile(server.root() + "/file.bin", data);
        std::string name = "ftpes://127.0.0.1:" + server.port();
        TarvoInfo *conn = api().iConnect(0, name.c_str(), "tester", "s3cret", recordReport);
        ASSERT_NE(conn, nullptr);
        TempDir out;
        reports().clear();
        EXPECT_EQ(api().iGetFile(conn, "file.bin", (out / "got.bin").c_str(), 65536),
                  k.whole ? 1 : 0);
        const std::string got = readFile(out / "got.bin");
        if (k.whole) {
            EXPECT_TRUE(got == data) << got.size() << " bytes";
            for (const auto &r : reports()) EXPECT_EQ(r.kind, StatusProgress) << r.message;
        } else {
            EXPECT_EQ(got.size(), 0u);
            EXPECT_EQ(reports(), std::vector<Report>{msg("iGetFile: Tarvo->Read(..) error.")});
        }
        EXPECT_EQ(currentFolder(conn), "/");
        reports().clear();
        bool listed = std::string(k.end) == "close";
        EXPECT_EQ(api().iFindFile(conn, "*"), listed ? 1 : 0);
        if (listed) {
            EXPECT_EQ(api().iFindNextFile(conn), 0);
            EXPECT_EQ(api().iGetLength(conn), data.size());
            EXPECT_EQ(reports(), std::vector<Report>{});
        } else {
            EXPECT_EQ(reports(), std::vector<Report>{msg("iFindFile: iFtpFindFile: Neuspesno "
                                                         "preuzimanje liste fajlova sa servera.")});
        }
        EXPECT_EQ(currentFolder(conn), "/");
        api().iDisconnect(conn);
    }
}

// What crosses the wire on the control connection, seen by a relay in front
// of the server: over TLS, "AUTH TLS" and then only TLS records, the user
// name and the password never; in plain FTP (the relay's own check) both.
TEST(FtpTlsWire, PasswordNeverInTheClear) {
    auto tls = startPyftpdlibTls("good");
    auto plain = startFtpServer("pyftpdlib");
    struct Case {
        const char *scheme;
        FtpServer *server;
        bool secret;
    } cases[] = {{"ftpes://", tls.get(), false}, {"", plain.get(), true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.secret ? "plain" : "TLS");
        TempDir capture;
        ServerProcess tap("tcp-tap",
                          {systemPython(), serversDir() + "/tcp_tap.py", "--target",
                           std::to_string(c.server->process->port()), "--log", capture / "wire"});
        std::string name = c.scheme + std::string("127.0.0.1:") + std::to_string(tap.port());
        TarvoInfo *conn = api().iConnect(0, name.c_str(), c.server->user.c_str(),
                                         c.server->password.c_str(), nullptr);
        ASSERT_NE(conn, nullptr);
        EXPECT_NE(currentFolder(conn), "");
        api().iDisconnect(conn);
        std::string wire = readFile(capture / "wire");
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire.find("PASS " + c.server->password) != std::string::npos, c.secret);
        EXPECT_EQ(wire.find(c.server->user) != std::string::npos, c.secret);
        if (!c.secret) {
            const std::string auth = "AUTH TLS\r\n";
            ASSERT_GT(wire.size(), auth.size());
            EXPECT_EQ(wire.substr(0, auth.size()), auth);
            EXPECT_EQ(static_cast<unsigned char>(wire[auth.size()]), 0x16);  // a handshake record
            EXPECT_EQ(wire.find(c.server->password), std::string::npos);
        }
    }
}

#endif  // TARVO_TEST_WININET_FTP

}  // namespace
