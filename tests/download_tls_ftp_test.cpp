// The URL download over HTTPS against a server whose certificate no one
// trusts, and over FTP against a loopback FTP server, where the length
// comes from the server's SIZE answer.
#include "download_common.h"
#include "ftp_fixture.h"

using namespace tarvo::test;
using namespace tarvo::test::download;

namespace {

TEST(DownloadHttps, UntrustedCertificateIsRefused) {
    auto server = startPython("download-https", "httpsd_url.py");
    TempDir out;
    for (const char *host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Recorder rec;
        std::string local = out / "never.bin";
        Job job(
            "https://" + std::string(host) + ":" + std::to_string(server->port()) + "/bytes/10000",
            local);
        EXPECT_EQ(runDownload(job, rec), 0);
        ASSERT_EQ(rec.seen.size(), 1u);
        EXPECT_EQ(job->failed, 1);
        EXPECT_EQ(job->finished, 0);
        EXPECT_NE(std::string(job->errorText).find("ertificate"), std::string::npos)
            << job->errorText;
        EXPECT_FALSE(exists(local));
    }
}

#ifndef _WIN32  // Windows trusts the system's certificate store, which the tests leave alone
// With the test certificate trusted, the same server gives the resource, and
// a certificate for another name is still refused.
TEST(DownloadHttps, TrustedCertificateIsCheckedForTheHostName) {
    auto good = startPython("download-https", "httpsd_url.py");
    auto otherName = startPython("download-https-other", "httpsd_url.py", {"DNS:other.invalid"});
    TempDir out;
    struct Case {
        const char *name;
        ServerProcess *server;
        const char *host;
        int32_t result;
    } cases[] = {
        {"address in the certificate", good.get(), "127.0.0.1", 1},
        {"name in the certificate", good.get(), "localhost", 1},
        {"certificate for another name", otherName.get(), "127.0.0.1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.server->value("CERT").empty());
        UrlTrust trust(c.server->value("CERT"));
        Recorder rec;
        std::string local = out / "tls.bin";
        std::filesystem::remove(local);
        Job job("https://" + std::string(c.host) + ":" + std::to_string(c.server->port()) +
                    "/bytes/10000",
                local);
        EXPECT_EQ(runDownload(job, rec), c.result) << job->errorText;
        if (c.result == 1) {
            expectChunkUpdates(rec.seen, 10000);
            EXPECT_TRUE(sameBytes(readFile(local), pattern(10000)));
        } else {
            EXPECT_EQ(job->failed, 1);
            EXPECT_NE(std::string(job->errorText).find("name"), std::string::npos)
                << job->errorText;
            EXPECT_FALSE(exists(local));
        }
    }
}

#endif

class DownloadFtp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new TempDir;
        writeFile(*root_ / "10000.bin", randomBytes(10000, 11));
        writeFile(*root_ / "300k.bin", randomBytes(300 * 1024, 12));
        writeFile(*root_ / "empty.bin", "");
        server_ =
            startPython("download-ftpd-url", "ftpd_url.py", {root_->path().string()}).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete root_;
    }
    static std::string url(const std::string &name) {
        return "ftp://127.0.0.1:" + std::to_string(server_->port()) + "/" + name;
    }

    TempDir out_;
    Recorder rec_;
    static TempDir *root_;
    static ServerProcess *server_;
};
TempDir *DownloadFtp::root_ = nullptr;
ServerProcess *DownloadFtp::server_ = nullptr;

TEST_F(DownloadFtp, LengthComesFromSize) {
    for (const char *name : {"10000.bin", "300k.bin"}) {
        SCOPED_TRACE(name);
        Recorder rec;
        std::string local = out_ / name;
        Job job(url(name), local);
        ASSERT_EQ(runDownload(job, rec), 1);
        std::string want = readFile(*root_ / name);
        expectChunkUpdates(rec.seen, static_cast<int32_t>(want.size()));
        EXPECT_TRUE(sameBytes(readFile(local), want));
    }
}

TEST_F(DownloadFtp, EmptyFileEndsWithoutFlagCallbackOrFile) {
    std::string local = out_ / "empty.bin";
    Job job(url("empty.bin"), local);
    EXPECT_EQ(runDownload(job, rec_), 0);
    EXPECT_TRUE(rec_.seen.empty());
    EXPECT_EQ(job->failed, 0);
    EXPECT_EQ(job->finished, 0);
    EXPECT_FALSE(exists(local));
}

TEST_F(DownloadFtp, MissingFileIsANetworkFailure) {
    std::string local = out_ / "missing.bin";
    Job job(url("missing.bin"), local);
    EXPECT_EQ(runDownload(job, rec_), 0);
    ASSERT_EQ(rec_.seen.size(), 1u);
    EXPECT_EQ(job->failed, 1);
    EXPECT_NE(job->errorText[0], '\0');
    EXPECT_FALSE(exists(local));
}

// A refused login is a network failure whose text never shows the password.
TEST_F(DownloadFtp, RefusedLoginKeepsThePasswordOutOfTheText) {
    std::string local = out_ / "login.bin";
    Job job("ftp://bob:Secret-Word-42@127.0.0.1:" + std::to_string(server_->port()) + "/10000.bin",
            local);
    EXPECT_EQ(runDownload(job, rec_), 0);
    ASSERT_EQ(rec_.seen.size(), 1u);
    EXPECT_EQ(job->failed, 1);
    std::string text = job->errorText;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("Secret-Word-42"), std::string::npos) << text;
    EXPECT_FALSE(exists(local));
}

// The URL download speaks FTP in plain text only: an ftps:// or ftpes:// URL
// fails as a network failure before anything reaches the server, so no
// data stream over TLS (and none cut short) is ever taken for a file.
TEST(DownloadFtpTls, TlsSchemesAreRefusedBeforeAnythingIsSent) {
    Hostile server({});
    writeFile(server.root() + "/file.bin", "data");
    TempDir out;
    for (const char *scheme : {"ftps://", "ftpes://"}) {
        SCOPED_TRACE(scheme);
        Recorder rec;
        std::string local = out / "never.bin";
        Job job(std::string(scheme) + "u:p@" + server.address() + "/file.bin", local);
        EXPECT_EQ(runDownload(job, rec), 0);
        ASSERT_EQ(rec.seen.size(), 1u);
        EXPECT_EQ(job->failed, 1);
        EXPECT_EQ(job->finished, 0);
        EXPECT_NE(job->errorText[0], '\0');
        EXPECT_FALSE(exists(local));
    }
    EXPECT_EQ(server.logText(), "");
}

}  // namespace
