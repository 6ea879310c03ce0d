// The URL download against loopback web servers: a static nginx for plain
// files and a scripted server for paced, cut, chunked, redirected, refused
// and stalled answers.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <thread>

#include "download_common.h"

using namespace tarvo::test;
using namespace tarvo::test::download;

namespace {

class DownloadHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = new TempDir;
        writeFile(*files_ / "10000.bin", randomBytes(10000, 7));
        writeFile(*files_ / "empty.bin", "");
        writeFile(*files_ / "1mib.bin", randomBytes(1 << 20, 8));
        nginx_ = startNginx(files_->path().string()).release();
        httpd_ = startPython("download-httpd", "httpd_url.py").release();
    }
    static void TearDownTestSuite() {
        delete httpd_;
        delete nginx_;
        delete files_;
    }

    static std::string nginxUrl(const std::string &name) { return httpUrl(*nginx_, "/" + name); }
    static std::string httpdUrl(const std::string &path) { return httpUrl(*httpd_, path); }
    static std::string nginxFile(const std::string &name) { return readFile(*files_ / name); }

    TempDir out_;
    Recorder rec_;

    static TempDir *files_;
    static ServerProcess *nginx_;
    static ServerProcess *httpd_;
};
TempDir *DownloadHttp::files_ = nullptr;
ServerProcess *DownloadHttp::nginx_ = nullptr;
ServerProcess *DownloadHttp::httpd_ = nullptr;

// 10000 bytes in 512-byte chunks: twenty updates, the last one of 272
// bytes, then the final callback.
TEST_F(DownloadHttp, TenThousandBytesGiveTwentyChunksAndAFinalCallback) {
    std::string local = out_ / "got.bin";
    Job job(nginxUrl("10000.bin"), local);
    job->stopRequested = 9;  // cleared at the start
    ASSERT_EQ(runDownload(job, rec_), 1);
    expectChunkUpdates(rec_.seen, 10000);
    EXPECT_EQ(rec_.seen[0].percent, 5);
    EXPECT_EQ(rec_.seen[0].kbDone, 0);
    EXPECT_EQ(rec_.seen[3].bytesDone, 2048);
    EXPECT_EQ(rec_.seen[3].percent, 20);
    EXPECT_EQ(rec_.seen[3].kbDone, 2);
    EXPECT_EQ(rec_.seen[19].kbDone, 9);
    EXPECT_EQ(job->bytesDone, 10000);
    EXPECT_EQ(job->kbDone, 9);
    EXPECT_EQ(job->finished, 1);
    EXPECT_EQ(job->failed, 0);
    EXPECT_EQ(job->stopRequested, 0);
    EXPECT_STREQ(job->errorText, kUntouchedText);
    EXPECT_TRUE(sameBytes(readFile(local), nginxFile("10000.bin")));
}

// A small download comes within the first second: the rate is never
// written and keeps the host's value.  The host's clock starts before the
// library's, so a report the host saw within the first second was made
// within the library's first second too.
TEST_F(DownloadHttp, RateIsLeftAloneWithinTheFirstSecond) {
    Job job(httpdUrl("/bytes/3000"), out_ / "got.bin");
    ASSERT_EQ(runDownload(job, rec_), 1);
    ASSERT_FALSE(rec_.seen.empty());
    if (rec_.seen.front().secondsSinceCall >= 1.0)
        GTEST_SKIP() << "the machine took a second before the first report";
    for (const auto &s : rec_.seen) {
        if (s.secondsSinceCall >= 1.0) break;
        EXPECT_EQ(s.kbPerSecond, kUntouchedRate) << "at " << s.secondsSinceCall << " s";
    }
    if (rec_.seen.back().secondsSinceCall < 1.0) {
        EXPECT_EQ(job->kbPerSecond, kUntouchedRate);
    }
}

// Pieces paced by the server over more than a second: before the first
// second the rate keeps the host's value, then it is whole kilobytes over
// whole elapsed seconds.
TEST_F(DownloadHttp, RateIsWholeKilobytesOverWholeSeconds) {
    Job job(httpdUrl("/paced/3072?piece=512&gap=0.3"), out_ / "got.bin");
    ASSERT_EQ(runDownload(job, rec_), 1);
    expectChunkUpdates(rec_.seen, 3072);
    for (const auto &s : rec_.seen) {
        SCOPED_TRACE("at " + std::to_string(s.secondsSinceCall) + " s");
        // The library's elapsed time lies within the host's, which started earlier.
        if (s.secondsSinceCall < 1.0) {
            EXPECT_EQ(s.kbPerSecond, kUntouchedRate);
            continue;
        }
        if (s.kbPerSecond == kUntouchedRate) continue;  // the library's second had not ended
        bool fits = false;
        for (int e = 1; e <= static_cast<int>(s.secondsSinceCall); ++e)
            fits = fits || s.kbPerSecond == s.kbDone / e;
        EXPECT_TRUE(fits) << "kbPerSecond " << s.kbPerSecond << " kbDone " << s.kbDone;
    }
    // The last piece comes 1.5 s after the first: the rate has been written.
    EXPECT_NE(job->kbPerSecond, kUntouchedRate);
}

// The server sends pieces that are not 512 bytes long, with pauses between
// them: every chunk but the last is still a whole 512 bytes.
TEST_F(DownloadHttp, ChunksAreWholeHoweverTheNetworkCutsTheData) {
    for (const char *piece : {"100", "700", "1500"}) {
        SCOPED_TRACE(piece);
        Recorder rec;
        std::string local = out_ / "pieces.bin";
        Job job(httpdUrl("/paced/4000?gap=0.01&piece=" + std::string(piece)), local);
        ASSERT_EQ(runDownload(job, rec), 1);
        expectChunkUpdates(rec.seen, 4000);
        EXPECT_TRUE(sameBytes(readFile(local), pattern(4000)));
    }
}

// A file larger than the URL file's buffer: the transfer is paused and
// resumed many times and every byte arrives in order.
TEST_F(DownloadHttp, LargeFileArrivesWhole) {
    std::string local = out_ / "big.bin";
    Job job(nginxUrl("1mib.bin"), local);
    ASSERT_EQ(runDownload(job, rec_), 1);
    expectChunkUpdates(rec_.seen, 1 << 20);
    EXPECT_TRUE(sameBytes(readFile(local), nginxFile("1mib.bin")));
}

TEST_F(DownloadHttp, EmptyResourceEndsWithoutFlagCallbackOrFile) {
    std::string local = out_ / "empty.bin";
    Job job(nginxUrl("empty.bin"), local);
    job->stopRequested = 3;
    EXPECT_EQ(runDownload(job, rec_), 0);
    EXPECT_TRUE(rec_.seen.empty());
    EXPECT_FALSE(exists(local));
    EXPECT_EQ(job->failed, 0);
    EXPECT_EQ(job->finished, 0);
    EXPECT_EQ(job->stopRequested, 0);
    EXPECT_EQ(job->bytesDone, kUntouchedDone);
    EXPECT_EQ(job->bytesTotal, kUntouchedTotal);
    EXPECT_STREQ(job->errorText, kUntouchedText);
}

// Lengths that the record's signed 32-bit fields cannot hold end like an
// empty resource, also those whose low 32 bits alone would look small.
TEST_F(DownloadHttp, LengthBeyondThirtyOneBitsEndsWithoutFlagCallbackOrFile) {
    for (const char *length : {"2147483648", "4294967296", "4294968296"}) {
        SCOPED_TRACE(length);
        Recorder rec;
        std::string local = out_ / "huge.bin";
        Job job(httpdUrl("/announce/" + std::string(length)), local);
        EXPECT_EQ(runDownload(job, rec), 0);
        EXPECT_TRUE(rec.seen.empty());
        EXPECT_EQ(job->failed, 0);
        EXPECT_EQ(job->finished, 0);
        EXPECT_EQ(job->bytesTotal, kUntouchedTotal);
        EXPECT_FALSE(exists(local));
    }
}

TEST_F(DownloadHttp, RedirectsAreFollowedUpToTen) {
    for (int hops : {1, 10}) {
        SCOPED_TRACE(hops);
        Recorder rec;
        std::string local = out_ / ("r" + std::to_string(hops));
        Job job(httpdUrl("/redirect/" + std::to_string(hops) + "?to=/bytes/3000"), local);
        ASSERT_EQ(runDownload(job, rec), 1);
        expectChunkUpdates(rec.seen, 3000);
        EXPECT_TRUE(sameBytes(readFile(local), pattern(3000)));
    }
}

// The request asks for the resource from its origin and names the library.
TEST_F(DownloadHttp, RequestCarriesNoCacheHeadersAndTheLibraryName) {
    std::string local = out_ / "headers.txt";
    Job job(httpdUrl("/headers"), local);
    ASSERT_EQ(runDownload(job, rec_), 1);
    std::string sent = readFile(local);
    // The library's module file name without its extension.
#ifdef _WIN32
    EXPECT_NE(sent.find("User-Agent: tarvo\n"), std::string::npos) << sent;
#else
    EXPECT_NE(sent.find("User-Agent: libtarvo\n"), std::string::npos) << sent;
#endif
    EXPECT_NE(sent.find("Cache-Control: no-cache\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Pragma: no-cache\n"), std::string::npos) << sent;
}

// Proxies from the environment are not used: the download goes straight to
// the host of the URL even when they name a port where no one listens.
TEST_F(DownloadHttp, EnvironmentProxiesAreIgnored) {
    const char *names[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
#ifdef _WIN32
    for (const char *n : names) ::_putenv_s(n, "http://127.0.0.1:1");
#else
    for (const char *n : names) ::setenv(n, "http://127.0.0.1:1", 1);
#endif
    std::string local = out_ / "direct.bin";
    Job job(nginxUrl("10000.bin"), local);
    int32_t result = runDownload(job, rec_);
#ifdef _WIN32
    for (const char *n : names) ::_putenv_s(n, "");
#else
    for (const char *n : names) ::unsetenv(n);
#endif
    EXPECT_EQ(result, 1) << job->errorText;
    EXPECT_TRUE(sameBytes(readFile(local), nginxFile("10000.bin")));
}

// Every way the URL can fail before the local file: one callback with the
// failure, no local file, the counters untouched.
TEST_F(DownloadHttp, UrlThatCannotBeOpenedFailsWithItsDescription) {
    // A loopback port that is bound but does not listen refuses connections.
#ifdef _WIN32
    static WSADATA wsa;
    static int started = ::WSAStartup(MAKEWORD(2, 2), &wsa);
    (void)started;
    SOCKET sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(sock, INVALID_SOCKET);
    int len;
#else
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    socklen_t len;
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof addr;
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), len), 0);
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";

    struct Case {
        const char *name;
        std::string url;
        const char *text;  // part of the description
    } cases[] = {
        {"unresolvable host",  // A label of more than 63 characters: the resolver refuses it
                               // without
         // sending a query, so the case never leaves this machine.
         "http://" + std::string(70, 'a') + ".invalid/x", "resolve"},
        {"refused port", refused, "onnect"},
        {"scheme not offered", "file:///etc/hostname", "not supported"},
        {"not found", httpdUrl("/status/404"), "HTTP 404 Not Found"},
        {"server error", httpdUrl("/status/503"), "HTTP 503"},
        {"chunked, no length", httpdUrl("/chunked/3000"), "did not give the length"},
        {"closed, no length", httpdUrl("/nolength/3000"), "did not give the length"},
        {"eleven redirects", httpdUrl("/redirect/11?to=/bytes/10"), "redirects"},
        {"redirect to ftp", httpdUrl("/location?to=ftp://127.0.0.1:1/x"), "ftp"},
        {"redirect to file", httpdUrl("/location?to=file:///etc/hostname"), "file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        std::string local = out_ / "never.bin";
        Job job(c.url, local);
        EXPECT_EQ(runDownload(job, rec), 0);
        ASSERT_EQ(rec.seen.size(), 1u);
        EXPECT_EQ(rec.seen[0].failed, 1);
        EXPECT_EQ(rec.seen[0].finished, 0);
        EXPECT_NE(rec.seen[0].errorText.find(c.text), std::string::npos) << rec.seen[0].errorText;
        EXPECT_LT(std::strlen(job->errorText), 255u);
        EXPECT_EQ(job->bytesDone, kUntouchedDone);
        EXPECT_EQ(job->bytesTotal, kUntouchedTotal);
        EXPECT_FALSE(exists(local));
    }
#ifdef _WIN32
    ::closesocket(sock);
#else
    ::close(sock);
#endif
}

// The connection ends before the announced length: the chunks received are
// in the file, closed before the failure's callback.
TEST_F(DownloadHttp, DroppedConnectionKeepsWhatArrived) {
    std::string local = out_ / "cut.bin";
    Job job(httpdUrl("/drop/10000?sent=3000"), local);
    rec_.action = [&](DownloadJob &j, size_t) {
        if (j.failed) {
            EXPECT_TRUE(sameBytes(readFile(local), pattern(3000)));
        }
    };
    EXPECT_EQ(runDownload(job, rec_), 0);
    ASSERT_EQ(rec_.seen.size(), 7u);  // 5 x 512 + 440, then the failure
    EXPECT_EQ(rec_.seen[5].bytesDone, 3000);
    EXPECT_EQ(rec_.seen[6].failed, 1);
    EXPECT_EQ(rec_.seen[6].finished, 0);
    EXPECT_EQ(rec_.seen[6].bytesDone, 3000);
    EXPECT_EQ(rec_.seen[6].percent, 30);
    EXPECT_NE(rec_.seen[6].errorText.find("7000 bytes remaining"), std::string::npos)
        << rec_.seen[6].errorText;
    EXPECT_TRUE(sameBytes(readFile(local), pattern(3000)));
}

TEST_F(DownloadHttp, StopInFirstCallbackKeepsExactlyTheFirstChunk) {
    std::string local = out_ / "stopped.bin";
    Job job(httpdUrl("/bytes/10000"), local);
    rec_.action = [](DownloadJob &j, size_t) { j.stopRequested = 1; };
    EXPECT_EQ(runDownload(job, rec_), 0);
    EXPECT_EQ(rec_.seen.size(), 1u);
    EXPECT_EQ(job->failed, 0);
    EXPECT_EQ(job->finished, 0);
    EXPECT_EQ(job->bytesDone, 512);
    EXPECT_EQ(job->stopRequested, 1);
    EXPECT_STREQ(job->errorText, kUntouchedText);
    EXPECT_TRUE(sameBytes(readFile(local), pattern(512)));
}

// The stop comes with the last chunk: the next read finds the end, so the
// download completes.
TEST_F(DownloadHttp, StopInLastChunkCallbackStillCompletes) {
    std::string local = out_ / "late.bin";
    Job job(httpdUrl("/bytes/10000"), local);
    rec_.action = [](DownloadJob &j, size_t) {
        if (j.bytesDone == j.bytesTotal) j.stopRequested = 1;
    };
    EXPECT_EQ(runDownload(job, rec_), 1);
    expectChunkUpdates(rec_.seen, 10000);
    EXPECT_TRUE(sameBytes(readFile(local), pattern(10000)));
}

// The host raises the stop flag from a thread of its own while the library
// waits for the next piece.
TEST_F(DownloadHttp, StopFromAnotherThread) {
    std::string local = out_ / "thread.bin";
    Job job(httpdUrl("/paced/5120?piece=512&gap=0.15"), local);
    std::atomic<bool> first{false};
    rec_.action = [&](DownloadJob &, size_t) { first.store(true); };
    std::thread host([&] {
        while (!first.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        __atomic_store_n(&job->stopRequested, 1, __ATOMIC_RELAXED);
    });
    int32_t result = runDownload(job, rec_);
    host.join();
    EXPECT_EQ(result, 0);
    ASSERT_GE(rec_.seen.size(), 1u);
    EXPECT_LT(rec_.seen.size(), 10u);
    EXPECT_EQ(job->finished, 0);
    EXPECT_EQ(job->failed, 0);
    EXPECT_TRUE(sameBytes(readFile(local), pattern(512 * rec_.seen.size())));
}

// An existing file is emptied when the download creates it, whatever follows.
TEST_F(DownloadHttp, ExistingLocalFileIsReplaced) {
    struct Case {
        const char *name;
        std::string url;
        int32_t result;
        std::string content;
    } cases[] = {
        {"complete", nginxUrl("10000.bin"), 1, nginxFile("10000.bin")},
        {"cut before the first byte", httpdUrl("/drop/10000?sent=0"), 0, ""},
        {"stopped", httpdUrl("/bytes/10000"), 0, pattern(512)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string local = out_ / "existing.bin";
        writeFile(local, randomBytes(20000, 3));
        Recorder rec;
        rec.action = [&](DownloadJob &j, size_t) {
            if (c.name == std::string("stopped")) j.stopRequested = 1;
        };
        Job job(c.url, local);
        EXPECT_EQ(runDownload(job, rec), c.result);
        EXPECT_TRUE(sameBytes(readFile(local), c.content));
    }
}

// Without a callback the record ends the same way.
TEST_F(DownloadHttp, NullCallbackFillsTheRecordTheSame) {
    for (const std::string &url :
         {nginxUrl("10000.bin"), httpdUrl("/drop/10000?sent=3000"), httpdUrl("/status/404")}) {
        SCOPED_TRACE(url);
        Recorder with, without;
        Job a(url, out_ / "a.bin"), b(url, out_ / "b.bin");
        int32_t ra = runDownload(a, with, true);
        int32_t rb = runDownload(b, without, false);
        EXPECT_EQ(ra, rb);
        EXPECT_TRUE(without.seen.empty());
        EXPECT_EQ(b->bytesDone, a->bytesDone);
        EXPECT_EQ(b->bytesTotal, a->bytesTotal);
        EXPECT_EQ(b->percent, a->percent);
        EXPECT_EQ(b->kbDone, a->kbDone);
        EXPECT_EQ(b->failed, a->failed);
        EXPECT_EQ(b->finished, a->finished);
        EXPECT_STREQ(b->errorText, a->errorText);
        EXPECT_TRUE(sameBytes(readFile(out_ / "a.bin"), readFile(out_ / "b.bin")));
    }
}

TEST_F(DownloadHttp, LocalFileThatCannotBeCreatedFails) {
    Job job(nginxUrl("10000.bin"), out_ / "no-such-folder/got.bin");
    EXPECT_EQ(runDownload(job, rec_), 0);
    ASSERT_EQ(rec_.seen.size(), 1u);
    EXPECT_EQ(job->failed, 1);
    EXPECT_EQ(job->finished, 0);
    EXPECT_NE(std::string(job->errorText).find("local file could not be created"),
              std::string::npos)
        << job->errorText;
    EXPECT_EQ(job->bytesDone, kUntouchedDone);
}

#ifndef _WIN32  // a file size limit and the URL file's own time-outs are POSIX matters
// A file size limit makes the local writes fail part way.
TEST_F(DownloadHttp, LocalFileThatCannotBeWrittenFails) {
    std::string local = out_ / "limited.bin";
    Job job(nginxUrl("10000.bin"), local);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    int32_t result = runDownload(job, rec_);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(rec_.seen.empty());
    EXPECT_EQ(rec_.seen.back().failed, 1);
    EXPECT_EQ(rec_.seen.back().finished, 0);
    for (size_t i = 0; i + 1 < rec_.seen.size(); ++i) EXPECT_EQ(rec_.seen[i].failed, 0);
    EXPECT_NE(std::string(job->errorText).find("local file could not be written"),
              std::string::npos)
        << job->errorText;
    EXPECT_TRUE(sameBytes(readFile(local), nginxFile("10000.bin").substr(0, 4096)));
}

// A server that stops sending ends as a network failure once it has been
// silent for the silence time, shortened here for the test.
// The stop is looked at while the network is waited on, not only between
// chunks: with a chunk that trickles in one byte a second, or headers that
// do, a stop from the host's thread ends the download soon after, as
// stopped (no flag, no callback).  (WinInet's reads block: on Windows the
// stop is seen between reads.)
TEST_F(DownloadHttp, StopIsSeenPromptlyWhileTheNetworkIsWaitedOn) {
    struct Case {
        const char *path;
        bool fileCreated;  // the headers had arrived: the local file is made
    };
    for (const Case &k :
         {Case{"/paced/100000?piece=1&gap=1", true}, Case{"/headerflood?gap=1", false}}) {
        SCOPED_TRACE(k.path);
        std::string local = out_ / "slow.bin";
        std::filesystem::remove(local);
        Job job(httpdUrl(k.path), local);
        Recorder rec;
        std::chrono::steady_clock::time_point stoppedAt;
        std::thread host([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            stoppedAt = std::chrono::steady_clock::now();
            __atomic_store_n(&job->stopRequested, 1, __ATOMIC_RELAXED);
        });
        int32_t result = runDownload(job, rec);
        auto returned = std::chrono::steady_clock::now();
        host.join();
        EXPECT_EQ(result, 0);
        // A stop seen only between chunks would wait for 512 trickled
        // bytes, or for headers that never end.
        EXPECT_LT(returned - stoppedAt, kPromptly);
        EXPECT_TRUE(rec.seen.empty());
        EXPECT_EQ(job->failed, 0);
        EXPECT_EQ(job->finished, 0);
        EXPECT_EQ(exists(local), k.fileCreated);
        if (k.fileCreated) {
            EXPECT_EQ(readFile(local), "");
        }
    }
}

// Header lines without end are cut off: a network failure with its text,
// and no local file.
TEST_F(DownloadHttp, EndlessHeaderLinesEndAsANetworkFailure) {
    std::string local = out_ / "flood.bin";
    Job job(httpdUrl("/headerflood?gap=0"), local);
    auto start = std::chrono::steady_clock::now();
    int32_t result = runDownload(job, rec_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(rec_.seen.size(), 1u);
    EXPECT_EQ(rec_.seen[0].failed, 1);
    EXPECT_EQ(rec_.seen[0].errorText, "The server sent too many header lines.");
    EXPECT_FALSE(exists(local));
}

TEST_F(DownloadHttp, StalledServerEndsAsANetworkFailure) {
    ShortUrlTimeouts shortTimeouts(5000, 1000);
    std::string local = out_ / "stalled.bin";
    Job job(httpdUrl("/stall/10000?sent=1024"), local);
    EXPECT_EQ(runDownload(job, rec_), 0);
    ASSERT_EQ(rec_.seen.size(), 3u);
    EXPECT_EQ(rec_.seen[2].failed, 1);
    EXPECT_EQ(rec_.seen[2].bytesDone, 1024);
    EXPECT_NE(rec_.seen[2].errorText.find("sent nothing for 1 seconds"), std::string::npos)
        << rec_.seen[2].errorText;
    EXPECT_TRUE(sameBytes(readFile(local), pattern(1024)));
}

#endif

// The host sees the record as raw bytes at fixed offsets.
TEST_F(DownloadHttp, RecordFieldsSitAtTheirByteOffsets) {
    alignas(4) unsigned char raw[sizeof(DownloadJob)] = {};
    std::string url = nginxUrl("10000.bin"), local = out_ / "raw.bin";
    std::memcpy(raw + 2056, url.c_str(), url.size() + 1);
    std::memcpy(raw + 4080, local.c_str(), local.size() + 1);
    int32_t marker = -42;
    std::memcpy(raw + 16, &marker, 4);
    auto field = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, raw + offset, 4);
        return v;
    };
    auto *job = reinterpret_cast<DownloadJob *>(raw);
    ASSERT_EQ(api().iDownloadFile(job, nullptr), 1);
    EXPECT_EQ(field(0), 10000);  // bytesDone
    EXPECT_EQ(field(4), 10000);  // bytesTotal
    EXPECT_EQ(field(8), 100);    // percent
    EXPECT_EQ(field(12), 9);     // kbDone
    EXPECT_EQ(field(16), -42);   // kbPerSecond, within the first second
    EXPECT_EQ(field(20), 0);     // failed
    EXPECT_EQ(field(24), 1);     // finished
    EXPECT_EQ(field(2052), 0);   // stopRequested
    EXPECT_TRUE(sameBytes(readFile(local), nginxFile("10000.bin")));

    std::string bad = httpdUrl("/status/404");
    std::memcpy(raw + 2056, bad.c_str(), bad.size() + 1);
    ASSERT_EQ(api().iDownloadFile(job, nullptr), 0);
    EXPECT_EQ(field(20), 1);
    EXPECT_EQ(field(24), 0);
    EXPECT_NE(std::string(reinterpret_cast<char *>(raw + 28)).find("404"), std::string::npos);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(raw + 2056)), bad);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(raw + 4080)), local);
}

TEST(Download, NullRecordReturnsZero) { EXPECT_EQ(api().iDownloadFile(nullptr, nullptr), 0); }

}  // namespace
