// The WinInet side of the FTP facility where it has to make up for what
// WinInet leaves out: a download's size when the server has no SIZE, the
// one transfer that a connection allows at a time, and no copy of what is
// downloaded left in WinInet's cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "download_common.h"
#include "ftp_fixture.h"
#include "support/files.h"
#include "support/host.h"
#include "support/server.h"

#ifdef _WIN32

#include <windows.h>

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

// The scripted server of the fault tests, with its options.
struct Scripted {
    TempDir dir;
    std::unique_ptr<ServerProcess> process;
    explicit Scripted(std::vector<std::string> options) {
        fs::create_directories(dir.path() / "root");
        std::vector<std::string> argv{systemPython(), serversDir() + "/hostile_ftpd.py", "--root",
                                      root()};
        argv.insert(argv.end(), options.begin(), options.end());
        process = std::make_unique<ServerProcess>("hostile-ftpd", argv);
    }
    std::string root() const { return dir / "root"; }
    std::string address() const { return "127.0.0.1:" + std::to_string(process->port()); }
};

// WinInet's cache folder for this user (CSIDL_INTERNET_CACHE), found through
// shell32 by name so that the test program links nothing more.
fs::path internetCache() {
    using GetFolderPath = HRESULT(WINAPI *)(HWND, int, HANDLE, DWORD, LPSTR);
    HMODULE shell = ::LoadLibraryA("shell32.dll");
    if (shell == nullptr) return {};
    auto get = reinterpret_cast<GetFolderPath>(
        reinterpret_cast<void *>(::GetProcAddress(shell, "SHGetFolderPathA")));
    char path[MAX_PATH] = {};
    constexpr int kInternetCache = 0x20;  // CSIDL_INTERNET_CACHE
    fs::path found = get && get(nullptr, kInternetCache, nullptr, 0, path) == S_OK ? path : "";
    ::FreeLibrary(shell);
    return found;
}

// The bytes of the cache's files named after stem (WinInet names a cache
// file after the last part of its URL).  Other test programs download at the
// same time, so only the files of this test's own downloads are counted.
uint64_t cachedBytes(const fs::path &dir, const std::string &stem) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().filename().string().rfind(stem, 0) == 0)
            total += it->file_size(ec);
    return total;
}

}  // namespace

// Downloads through WinInet keep nothing in its cache: an FTP file, an ftp
// URL and an http URL, 4 MiB each, leave the cache folder as it was.
// Wine's WinInet writes every FTP download into the cache whatever the open
// asks (its FTP open has no test of the no-cache flag), so under Wine only
// the http download is held to it; the FTP growth is reported.
TEST(WinFtp, DownloadsLeaveNothingInTheCache) {
    fs::path cache = internetCache();
    ASSERT_FALSE(cache.empty());
    TempDir t;

    const uint64_t beforeFtp = cachedBytes(cache, "nocache-check");
    FtpServer &server = ftpServer("pyftpdlib");
    const std::string data = randomBytes(4u << 20, 31);
    writeFile(server.root + "/nocache-check.bin", data);
    TarvoInfo *c = api().iConnect(0, server.address().c_str(), server.user.c_str(),
                                  server.password.c_str(), nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(api().iSetCurrentFolder(c, server.home.c_str()), 1);
    EXPECT_EQ(api().iGetFile(c, "nocache-check.bin", (t / "ftp.bin").c_str(), 1u << 20), 1);
    api().iDisconnect(c);
    EXPECT_EQ(readFile(t / "ftp.bin"), data);
    std::string home = server.home == "/" ? "" : server.home;
    download::Job ftpJob("ftp://" + server.user + ":" + server.password + "@" + server.address() +
                             home + "/nocache-check.bin",
                         t / "url-ftp.bin");
    EXPECT_EQ(api().iDownloadFile(ftpJob.get(), nullptr), 1);
    EXPECT_EQ(readFile(t / "url-ftp.bin"), data);
    const uint64_t ftpGrowth = cachedBytes(cache, "nocache-check") - beforeFtp;
    ::testing::Test::RecordProperty("ftp_cache_growth_bytes", std::to_string(ftpGrowth));
    if (!underWine()) {
        EXPECT_LT(ftpGrowth, 1u << 20) << cache;
    }

    const uint64_t beforeWeb = cachedBytes(cache, "4194304");
    auto web = download::startPython("download-httpd", "httpd_url.py");
    download::Job webJob(download::httpUrl(*web, "/bytes/4194304"), t / "url-http.bin");
    EXPECT_EQ(api().iDownloadFile(webJob.get(), nullptr), 1);
    EXPECT_EQ(readFile(t / "url-http.bin"), download::pattern(4u << 20));
    const uint64_t webGrowth = cachedBytes(cache, "4194304") - beforeWeb;
    EXPECT_LT(webGrowth, 1u << 20) << cache << " grew by " << webGrowth;
}

// SIZE refused or unreadable: the size comes from the opening reply's
// "(N bytes)", or, where that has none either, from reading the file to its end.
TEST(WinFtp, DownloadSizeWithoutSize) {
    const std::vector<std::vector<std::string>> cases = {
        {"--size", "213 abc"},
        {"--size", "550 no SIZE here", "--opening", "150 here"},
        {"--size", "213 99999999999999999999999"},
    };
    for (const auto &options : cases) {
        SCOPED_TRACE(options[1]);
        Scripted server(options);
        std::string data = randomBytes(70000, 5);
        writeFile(server.root() + "\\file.bin", data);
        TarvoInfo *c = api().iConnect(0, server.address().c_str(), "u", "p", recordReport);
        ASSERT_NE(c, nullptr);
        TempDir t;
        reports().clear();
        EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "got").c_str(), 65536), 1);
        EXPECT_EQ(readFile(t / "got"), data);
        EXPECT_EQ(reports(),
                  (std::vector<Report>{progress("iGetFile:", 0, 1), progress("iGetFile:", 1, 1)}));
        api().iDisconnect(c);
    }
}

// WinInet fails every call on a connection while a search or a file is
// open: a host that moves files between the steps of a search still works.
TEST(WinFtp, TransfersBetweenTheStepsOfASearch) {
    FtpServer &server = ftpServer("pyftpdlib");
    std::string folder =
        "between-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    fs::create_directories(server.root + "/" + folder);
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        writeFile(server.root + "/" + folder + "/" + name, std::string("content of ") + name);
    TarvoInfo *c = api().iConnect(0, server.address().c_str(), server.user.c_str(),
                                  server.password.c_str(), nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(api().iSetCurrentFolder(c, folder.c_str()), 1);
    TempDir t;
    ASSERT_NE(api().iFindFile(c, "*.txt"), 0);
    std::vector<std::string> got;
    int more;
    do {
        more = api().iFindNextFile(c);
        char name[260];
        ASSERT_EQ(api().iGetFileName(c, name), 1);
        EXPECT_EQ(api().iGetFile(c, name, (t / name).c_str(), 4), 1) << name;
        EXPECT_EQ(readFile(t / name), std::string("content of ") + name);
        char cwd[64];
        uint32_t len = sizeof cwd;
        EXPECT_EQ(api().iGetCurrentFolder(c, cwd, &len), folder.size() + 1);
        got.push_back(name);
    } while (more);
    EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    api().iDisconnect(c);
}

#endif  // _WIN32
