// The FTP client against servers that fail or misbehave: killed mid-transfer,
// silent, sending garbage, refusing data connection modes, an intruder on the
// data port.  Where a case needs the client's timeouts shortened it sets them
// through the test build's entry points.  Our own client on both systems
// (under Wine the servers run on the Linux side); a Windows build whose FTP
// goes through WinInet does not build these.
#include <gtest/gtest.h>
#ifdef _WIN32
// windows.h first: the others build on it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "ftp_fixture.h"
#include "tls_fixture.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

constexpr const char *kConnectFailed = "iConnect: FPP=NULL: Neuspesno konektovanje na server.";
constexpr const char *kListingFailed =
    "iFindFile: iFtpFindFile: Neuspesno preuzimanje liste fajlova sa servera.";

size_t countEntries(TarvoInfo *c, const char *pattern) {
    if (!api().iFindFile(c, pattern)) return 0;
    size_t n = 1;
    while (api().iFindNextFile(c)) ++n;
    return n;
}

ServerProcess *gKill = nullptr;
// Kills the server as chunk 128 (8 MiB in) is about to move: by then the
// server has taken more than the socket buffers hold.
void TARVO_CALL killAtChunk(const char *m, int32_t kind, uint32_t cur, uint32_t total) {
    recordReport(m, kind, cur, total);
    if (kind == StatusProgress && cur == 128 && gKill) gKill->kill();
}

TarvoInfo *connectTo(const std::string &address, StatusCallback cb = recordReport) {
    return api().iConnect(0, address.c_str(), "u", "p", cb);
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TarvoInfo *gStopConn = nullptr;
// Stops the transfer at its first progress report.
void TARVO_CALL stopAtFirstChunk(const char *m, int32_t kind, uint32_t cur, uint32_t total) {
    recordReport(m, kind, cur, total);
    if (kind == StatusProgress && cur == 0 && gStopConn) api().iStopTransfer(gStopConn);
}

// Raises the stop flag from a thread of its own after a delay, as a host's
// stop button does while the library waits on the network.
struct StopLater {
    std::chrono::steady_clock::time_point at;
    std::thread thread;
    StopLater(TarvoInfo *c, milliseconds delay)
        : thread([this, c, delay] {
              std::this_thread::sleep_for(delay);
              at = Clock::now();
              api().iStopTransfer(c);
          }) {}
    ~StopLater() {
        if (thread.joinable()) thread.join();
    }
    // How long after the stop the call returned.
    milliseconds sinceStop() {
        auto now = Clock::now();
        thread.join();
        return std::chrono::duration_cast<milliseconds>(now - at);
    }
};

constexpr const char *kGetCancelled = "iGetFile: Korisnik je prekinuo transfer podataka.";
constexpr const char *kGetReadError = "iGetFile: Tarvo->Read(..) error.";
constexpr const char *kPutCancelled = "iPutFile: Korisnik je prekinuo transfer podataka.";
constexpr const char *kPutWriteError = "iPutFile: Tarvo->Write(...) error.";
constexpr const char *kPutNoRemote =
    "iPutFile: Tarvo=NULL: Greska prilikom prebacivanja podataka na server.";
constexpr const char *kCwdLineFailed =
    "iGetCurrentFolder: FTP->GetCurrentDirectory: Neuspesno uzet naziv foldera.";

// The most memory the process has held so far, in KiB.
size_t peakMemoryKiB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize / 1024;
#else
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss);  // in KiB on Linux
#endif
}

// The current folder through the host's call; empty when it fails.
std::string currentFolder(TarvoInfo *c) {
    char buf[512];
    uint32_t len = sizeof buf;
    return api().iGetCurrentFolder(c, buf, &len) ? std::string(buf) : std::string();
}

}  // namespace

TEST(FtpFaults, BrokenGreetingsFailTheLogon) {
    for (const char *mode : {"garbage", "overlong", "endless"}) {
        SCOPED_TRACE(mode);
        Hostile h({"--mode", mode});
        reports().clear();
        EXPECT_EQ(connectTo(h.address()), nullptr);
        EXPECT_EQ(reports(), std::vector<Report>{msg(kConnectFailed)});
    }
}

TEST(FtpFaults, SilentServerFailsAfterTheTimeout) {
    ShortFtpTimeouts shortened(700);
    Hostile h({"--mode", "silent"});
    reports().clear();
    EXPECT_EQ(api().iConnect(0, h.address().c_str(), "u", "p", recordReport), nullptr);
    EXPECT_EQ(reports(), std::vector<Report>{msg(kConnectFailed)});
}

// A server that answers the password a minute late (as a stalled or hostile
// one may) is given up at the reply timeout, shortened here to a second:
// the logon fails with its line, long before the server's answer, and
// leaves nothing behind.
TEST(FtpFaults, LateLogonReplyFailsAtTheReplyTimeout) {
    ShortFtpTimeouts shortened(1000);
    Hostile h({"--late-logon", "61"});
    reports().clear();
    auto start = Clock::now();
    TarvoInfo *c = api().iConnect(0, h.address().c_str(), "u", "p", recordReport);
    EXPECT_EQ(c, nullptr);
    if (c) api().iDisconnect(c);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(reports(), std::vector<Report>{msg(kConnectFailed)});
    EXPECT_EQ(h.log(), (std::vector<std::string>{"USER u", "PASS p"}));
}

// A listing that trickles in one byte every 50 ms is slow, not stalled: each
// byte comes well within the data timeout (shortened to 700 ms), so the
// listing is read whole, every entry in it.
TEST(FtpFaults, TrickledListingIsReadWhole) {
    ShortFtpTimeouts shortened(700);
    Hostile h({"--listing-fault", "trickle"});
    for (const char *name : {"a.txt", "b.txt"}) writeFile(h.root() + "/" + name, "x");
    TarvoInfo *c = connectTo(h.address());
    ASSERT_NE(c, nullptr);
    reports().clear();
    auto start = Clock::now();
    EXPECT_EQ(countEntries(c, "*"), 2u);
    // About 80 bytes, 50 ms apart: far longer than the data timeout.
    EXPECT_GT(Clock::now() - start, milliseconds(2000));
    EXPECT_EQ(reports(), std::vector<Report>{});
    EXPECT_EQ(currentFolder(c), "/");
    api().iDisconnect(c);
}

TEST(FtpFaults, ServerFallingSilentAfterLogonFailsEachCommand) {
    ShortFtpTimeouts shortened(700);
    Hostile h({"--mode", "mute-after-logon"});
    TarvoInfo *c = api().iConnect(0, h.address().c_str(), "u", "p", recordReport);
    ASSERT_NE(c, nullptr);
    reports().clear();
    char buf[256];
    uint32_t len = sizeof buf;
    EXPECT_EQ(api().iGetCurrentFolder(c, buf, &len), 0u);
    EXPECT_EQ(api().iCreateFolder(c, "x"), 0);
    TempDir t;
    writeFile(t / "in", "data");
    EXPECT_EQ(api().iPutFile(c, (t / "in").c_str(), "x", 4), 0);
    EXPECT_EQ(api().iFindFile(c, "*"), 0);
    EXPECT_EQ(reports(),
              (std::vector<Report>{
                  msg("iGetCurrentFolder: FTP->GetCurrentDirectory: Neuspesno uzet naziv foldera."),
                  msg("iCreateFolder: FTP->CreateDirectory=false: Neuspesno krteiranje foldera na "
                      "serveru."),
                  msg("iPutFile: Tarvo=NULL: Greska prilikom prebacivanja podataka na server."),
                  msg(kListingFailed)}));
    api().iDisconnect(c);
}

TEST(FtpFaults, DataConnectionThatNeverComesFailsAfterTheTimeout) {
    ShortFtpTimeouts shortened(700);
    Hostile h({"--no-data"});
    writeFile(h.root() + "/file.bin", "data");
    TarvoInfo *c = api().iConnect(0, h.address().c_str(), "u", "p", recordReport);
    ASSERT_NE(c, nullptr);
    TempDir t;
    reports().clear();
    EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "got").c_str(), 10), 0);
    EXPECT_EQ(reports(),
              std::vector<Report>{
                  msg("iGetFile: Tarvo=NULL: Greska prilikom preuzimanja podataka sa servera.")});
    api().iDisconnect(c);
}

TEST(FtpFaults, PrintDirectoryRepliesAreCheckedBeforeUse) {
    struct Case {
        std::string reply;
        const char *name;  // null: refused
    };
    const Case cases[] = {
        {"257 \"/with \"\"quotes\"\" inside\" is current", "/with \"quotes\" inside"},
        {"257 \"/plain\"", "/plain"},
        {"257 no quotes at all", nullptr},
        {"257 \"/unterminated", nullptr},
        {"257 \"/bell\x07here\"", nullptr},
        {"550 no folder", nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.reply);
        Hostile h({"--pwd", k.reply});
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        char buf[256] = "#";
        uint32_t len = sizeof buf;
        uint32_t r = api().iGetCurrentFolder(c, buf, &len);
        if (k.name) {
            EXPECT_EQ(r, std::strlen(k.name));
            EXPECT_STREQ(buf, k.name);
        } else {
            EXPECT_EQ(r, 0u);
            EXPECT_STREQ(buf, "#");
        }
        api().iDisconnect(c);
    }
}

TEST(FtpFaults, OverlongFolderNameIsNotASearchRoot) {
    // A name that fits a reply line but not the host's root buffer.
    for (size_t n : {size_t(2047), size_t(2048), size_t(5000)}) {
        SCOPED_TRACE(n);
        Hostile h({"--pwd", "257 \"/" + std::string(n - 1, 'd') + "\""});
        writeFile(h.root() + "/a.txt", "a");
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(api().iFindFile(c, "*"), n <= 2047 ? 1 : 0);
        api().iDisconnect(c);
    }
}

TEST(FtpFaults, DataConnectionFallsBackToPassiveForTheRestOfTheConnection) {
    // PORT refused, then EPSV refused: PASV, whose foreign address is ignored.
    // And a server that accepts PORT but cannot connect (425): EPSV.
    struct Case {
        std::vector<std::string> options;
        const char *passiveVerb;
    };
    // A server that announces the transfer (150) and gives up at once (425)
    // ends the wait for its connection at once; the transfer is tried again
    // passively.
    const Case cases[] = {{{"--refuse-port", "--refuse-epsv"}, "PASV"},
                          {{"--port-425"}, "EPSV"},
                          {{"--port-150-425"}, "EPSV"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options[0]);
        Hostile h(k.options);
        std::string data = randomBytes(300000, 9);
        writeFile(h.root() + "/file.bin", data);
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        TempDir t;
        auto start = Clock::now();
        EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "got").c_str(), 65536), 1);
        // Never a wait for a data connection that cannot come.
        EXPECT_LT(Clock::now() - start, kPromptly);
        EXPECT_EQ(readFile(t / "got"), data);
        EXPECT_EQ(api().iPutFile(c, (t / "got").c_str(), "up.bin", 4096), 1);
        EXPECT_EQ(readFile(h.root() + "/up.bin"), data);
        EXPECT_EQ(countEntries(c, "*"), 2u);
        api().iDisconnect(c);
        // One active attempt, then passive for every later transfer.
        EXPECT_EQ(h.count("PORT"), 1u);
        EXPECT_EQ(h.count(k.passiveVerb), 3u);
    }
}

TEST(FtpFaults, MalformedPassiveRepliesFailTheTransferOnly) {
    for (const char *pasv :
         {"227 no numbers here", "227 (127,0,0,1,300,1)", "227 (1,2,3)", "502 no PASV either"}) {
        SCOPED_TRACE(pasv);
        Hostile h({"--refuse-port", "--refuse-epsv", "--pasv", pasv});
        writeFile(h.root() + "/file.bin", "data");
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        TempDir t;
        reports().clear();
        EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "got").c_str(), 10), 0);
        // The control connection is still in step.
        char buf[64];
        uint32_t len = sizeof buf;
        EXPECT_EQ(api().iGetCurrentFolder(c, buf, &len), 1u);
        EXPECT_EQ(reports(),
                  (std::vector<Report>{
                      msg("iGetFile: Tarvo=NULL: Greska prilikom preuzimanja podataka sa servera."),
                      msg("iGetCurrentFolder: FTP->GetCurrentDirectory: Uspesno uzet naziv "
                          "foldera.")}));
        api().iDisconnect(c);
    }
}

TEST(FtpFaults, DataConnectionFromAnotherHostIsTurnedAway) {
    Hostile h({"--intruder"});
    std::string data = randomBytes(5000, 2);
    writeFile(h.root() + "/file.bin", data);
    TarvoInfo *c = connectTo(h.address());
    ASSERT_NE(c, nullptr);
    TempDir t;
    EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "got").c_str(), 1000), 1);
    EXPECT_EQ(readFile(t / "got"), data);
    api().iDisconnect(c);
}

TEST(FtpFaults, DownloadSizeFromTheOpeningReplyOrTheEndOfTheData) {
    struct Case {
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {{"--size", "213 abc"}},                                    // "(N bytes)" in the 150
        {{"--size", "550 no SIZE here", "--opening", "150 here"}},  // read to the end
        {{"--size", "213 99999999999999999999999"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options[1]);
        Hostile h(k.options);
        std::string data = randomBytes(70000, 5);
        writeFile(h.root() + "/file.bin", data);
        TarvoInfo *c = api().iConnect(0, h.address().c_str(), "u", "p", recordReport);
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

TEST(FtpFaults, ListingLinesOfEveryShapeAreSkippedOrParsed) {
    TempDir t;
    std::string listing =
        "total 42\r\n"
        "garbage line\r\n"
        "\r\n" +
        std::string(20000, 'x') +
        "\r\n"
        "-rw-r--r--   1 u g 12 Jan 02 2024 good.txt\r\n"
        "drwxr-xr-x   2 u g 4096 Mar  4 12:01 folder\r\n"
        "lrwxrwxrwx   1 u g 7 Jan 02 2024 link -> target\r\n"
        "-rw-r--r--   1 u g notanumber Jan 02 2024 bad-size\r\n"
        "-rw-r--r--   1 u g 5 Feb 30 2024 bad-date\r\n"
        "12-22-26  05:35PM       <DIR>          dos folder\r\n"
        "01-19-2012  10:31             1234 dos file.txt\n"
        "-rw-r--r--   1 u g 1 Jan 02 2024 \r\n"
        "-rw-r--r--   1 u g 1 Jan 02 2024 .\r\n"
        "\x01\x02\xff\xfe binary junk\r\n"
        "last-line-without-break";
    writeFile(t / "listing", listing);
    Hostile h({"--listing", t / "listing"});
    TarvoInfo *c = connectTo(h.address());
    ASSERT_NE(c, nullptr);
    std::set<std::string> got;
    std::map<std::string, std::pair<uint32_t, int>> info;
    if (api().iFindFile(c, nullptr)) {
        int more;
        do {
            more = api().iFindNextFile(c);
            char name[260];
            api().iGetFileName(c, name);
            got.insert(name);
            info[name] = {api().iGetLength(c), api().iIsFolder(c)};
        } while (more);
    }
    EXPECT_EQ(got,
              (std::set<std::string>{"good.txt", "folder", "link", "dos folder", "dos file.txt"}));
    EXPECT_EQ(info["good.txt"], std::make_pair(12u, 0));
    EXPECT_EQ(info["folder"], std::make_pair(4096u, 1));
    EXPECT_EQ(info["dos folder"], std::make_pair(0u, 1));
    EXPECT_EQ(info["dos file.txt"], std::make_pair(1234u, 0));
    api().iDisconnect(c);
}

// A listing of more entries than the client keeps (200,000) fails whole,
// with the listing's line, rather than pass for the folder's every entry;
// one of exactly that many is read whole.
TEST(FtpFaults, ListingOfTooManyEntriesFailsRatherThanBeCut) {
    const size_t keep = 200000;
    for (size_t n : {keep, keep + 1}) {
        SCOPED_TRACE(n);
        TempDir t;
        {
            std::ofstream out(t / "listing", std::ios::binary);
            for (size_t i = 0; i < n; ++i)
                out << "-rw-r--r--   1 u g 1 Jan 02 2024 f" << i << "\r\n";
        }
        Hostile h({"--listing", t / "listing"});
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(countEntries(c, "*"), n == keep ? keep : 0u);
        EXPECT_EQ(reports(),
                  n == keep ? std::vector<Report>{} : std::vector<Report>{msg(kListingFailed)});
        EXPECT_EQ(currentFolder(c), "/");
        api().iDisconnect(c);
    }
}

TEST(FtpFaults, InjectedCommandsAreNeverSent) {
    Hostile h({});
    TarvoInfo *c = connectTo(h.address());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(api().iRemoveFile(c, "a\r\nDELE b"), 0);
    EXPECT_EQ(api().iCreateFolder(c, "a\nMKD b"), 0);
    EXPECT_EQ(api().iFindFile(c, "a\rDELE b"), 0);
    api().iDisconnect(c);
    for (auto &l : h.log()) {
        EXPECT_EQ(l.find("DELE"), std::string::npos) << l;
        EXPECT_EQ(l.find("MKD"), std::string::npos) << l;
    }
    // USER, PASS, FEAT, TYPE, QUIT: nothing of the refused commands came.
    EXPECT_EQ(h.log().size(), 5u);
}

TEST(FtpFaults, ServerKilledMidTransferGivesTheFailureLine) {
    const uint32_t chunk = 65536;
    std::string data = randomBytes(32u << 20, 11);  // far more than the socket buffers hold
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        auto s = startFtpServer("pyftpdlib");
        writeFile(s->root + "/big.bin", data);
        TarvoInfo *c = api().iConnect(0, s->address().c_str(), s->user.c_str(), s->password.c_str(),
                                      killAtChunk);
        ASSERT_NE(c, nullptr);
        gKill = s->process.get();
        TempDir t;
        writeFile(t / "big", data);
        reports().clear();
        int r = upload ? api().iPutFile(c, (t / "big").c_str(), "part.bin", chunk)
                       : api().iGetFile(c, "big.bin", (t / "part").c_str(), chunk);
        gKill = nullptr;
        EXPECT_EQ(r, 0);
        ASSERT_FALSE(reports().empty());
        EXPECT_EQ(reports().back(), msg(upload ? "iPutFile: Tarvo->Write(...) error."
                                               : "iGetFile: Tarvo->Read(..) error."));
        // The partial file stays where it is.
        std::string part = upload ? readFile(s->root + "/part.bin") : readFile(t / "part");
        EXPECT_GT(part.size(), 0u);
        EXPECT_LT(part.size(), data.size());
        EXPECT_EQ(part, data.substr(0, part.size()));
        // The dead connection fails every later command with its own line.
        reports().clear();
        EXPECT_EQ(api().iCreateFolder(c, "later"), 0);
        EXPECT_EQ(reports(), std::vector<Report>{msg("iCreateFolder: FTP->CreateDirectory=false: "
                                                     "Neuspesno krteiranje foldera na serveru.")});
        api().iDisconnect(c);
        fs::remove_all(s->root);
    }
}

// The stop path: ABOR goes alone (this server drops what arrives with it,
// as some real servers do), its replies are read under a bound of a few
// seconds, and a NOOP round trip confirms the connection is in step.  A
// server that answers nothing leaves the connection marked unusable: the
// next command fails at once with its own line.
TEST(FtpFaults, StoppedDownloadSettlesEveryWayTheServerAnswersAbort) {
    struct Case {
        const char *abor;
        size_t size;  // a small file is sent whole (and 226 given) before the stop
        bool inStep;
    };
    const Case cases[] = {{"426-226", 16u << 20, true},
                          {"225", 16u << 20, true},
                          {"226", 16u << 20, true},
                          {"500", 1000, true},
                          {"none", 16u << 20, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.abor);
        Hostile h({"--abor", k.abor});
        writeFile(h.root() + "/big.bin", randomBytes(k.size, 12));
        TarvoInfo *c = connectTo(h.address(), stopAtFirstChunk);
        ASSERT_NE(c, nullptr);
        gStopConn = c;
        TempDir t;
        reports().clear();
        auto start = Clock::now();
        EXPECT_EQ(api().iGetFile(c, "big.bin", (t / "part").c_str(), 65536), 0);
        auto took = Clock::now() - start;
        gStopConn = nullptr;
        uint32_t total = static_cast<uint32_t>(k.size / 65536);
        EXPECT_EQ(reports(),
                  (std::vector<Report>{progress("iGetFile:", 0, total), msg(kGetCancelled)}));
        // Answered or not, the stop never waits a reply timeout (60 s here).
        EXPECT_LT(took, kPromptly);
        reports().clear();
        start = Clock::now();
        if (k.inStep) {
            EXPECT_EQ(currentFolder(c), "/");
        } else {
            // A connection marked unusable fails at once, not after a reply timeout.
            EXPECT_EQ(currentFolder(c), "");
            EXPECT_EQ(reports(), std::vector<Report>{msg(kCwdLineFailed)});
            EXPECT_LT(Clock::now() - start, kPromptly);
        }
        api().iDisconnect(c);
        EXPECT_EQ(h.count("DROPPED"), 0u);  // nothing ever came with ABOR
        EXPECT_EQ(h.count("ABOR"), 1u);
        EXPECT_EQ(h.count("NOOP"), k.inStep ? 1u : 0u);
    }
}

// Every command after a failed listing gets its own reply: a listing reset
// by the server (which then sends 426) and one that stalls past the data
// timeout leave the control connection in step or marked broken.
TEST(FtpFaults, FailedListingLeavesEveryLaterCommandItsOwnReply) {
    std::vector<std::string> files;
    for (int i = 0; i < 400; ++i) files.push_back("file" + std::to_string(i) + ".txt");
    const std::vector<Report> refusedFolder = {
        msg("iCreateFolder: FTP->CreateDirectory=false: Neuspesno krteiranje foldera na "
            "serveru.")};
    {
        SCOPED_TRACE("reset");
        Hostile h({"--cwd", "--listing-fault", "reset"});
        fs::create_directories(h.root() + "/sub");
        for (auto &f : files) writeFile(h.root() + "/" + f, "x");
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(api().iFindFile(c, "*"), 0);
        EXPECT_EQ(reports(), std::vector<Report>{msg(kListingFailed)});
        reports().clear();
        EXPECT_EQ(api().iSetCurrentFolder(c, "sub"), 1);  // not the listing's 426
        EXPECT_EQ(api().iCreateFolder(c, "new"), 0);      // not the CWD's 250
        EXPECT_EQ(reports(),
                  (std::vector<Report>{msg("iSetCurrentFolder: FTP->SetCurrentDirectory: Uspesno "
                                           "promenjen direktorijum na serveru."),
                                       refusedFolder[0]}));
        EXPECT_EQ(currentFolder(c), "/sub");
        api().iDisconnect(c);
    }
    {
        SCOPED_TRACE("stall");
        ShortFtpTimeouts shortened(ShortFtpTimeouts::dataOnly, 700);
        Hostile h({"--cwd", "--listing-fault", "stall"});
        for (auto &f : files) writeFile(h.root() + "/" + f, "x");
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        reports().clear();
        auto start = Clock::now();
        EXPECT_EQ(api().iFindFile(c, "*"), 0);
        // The data timeout, then the bounded wait for ABOR's answer: never
        // the stalled server's pace, nor the 60 s reply timeout.
        EXPECT_GE(Clock::now() - start, milliseconds(700));
        EXPECT_LT(Clock::now() - start, kPromptly);
        EXPECT_EQ(reports(), std::vector<Report>{msg(kListingFailed)});
        reports().clear();
        start = Clock::now();
        EXPECT_EQ(api().iCreateFolder(c, "new"), 0);
        EXPECT_LT(Clock::now() - start, kPromptly);
        EXPECT_EQ(reports(), refusedFolder);
        api().iDisconnect(c);
    }
}

// A download that delivers more than its announced size fails with the read
// line (the file changed while it was read); fewer bytes fail as well.  The
// bytes up to the size stay in the local file, and the connection stays in
// step.
TEST(FtpFaults, DownloadOfAnotherLengthThanAnnouncedFailsWithTheReadLine) {
    struct Case {
        const char *size;
        size_t keep;
        std::vector<Report> want;
    };
    const Case cases[] = {
        {"213 100", 100, {progress("iGetFile:", 0, 0), msg(kGetReadError)}},
        {"213 1500000",
         1048576,
         {progress("iGetFile:", 0, 2), progress("iGetFile:", 1, 2), progress("iGetFile:", 2, 2),
          msg(kGetReadError)}},
        {"213 9000", 0, {progress("iGetFile:", 0, 0), msg(kGetReadError)}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.size);
        Hostile h({"--size", k.size});
        std::string data = randomBytes(5000, 13);
        if (k.keep > data.size()) data = randomBytes(1100000, 13);
        writeFile(h.root() + "/file.bin", data);
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        TempDir t;
        reports().clear();
        const uint32_t chunk = k.keep > 5000 ? 524288 : 16384;
        auto start = Clock::now();
        EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "got").c_str(), chunk), 0);
        // The missing bytes are not waited for until the data timeout.
        EXPECT_LT(Clock::now() - start, kPromptly);
        EXPECT_EQ(reports(), k.want);
        EXPECT_EQ(readFile(t / "got"), data.substr(0, k.keep));
        EXPECT_EQ(currentFolder(c), "/");
        api().iDisconnect(c);
    }
}

// A stop is honoured while a chunk trickles in one byte a second, and while
// a download of unknown size is read to its end: the call ends with the
// cancel line soon after the stop (not minutes later), and the connection
// stays usable.  So it is when the server's 226 came before the data
// connection: the data is waited for as it trickles, and a stop ends that
// wait as promptly.
TEST(FtpFaults, StopIsSeenWhileAChunkTrickles) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::vector<Report> want;
    };
    // With the size unknown, the size must be learnt before the first
    // progress report, so a stop then ends the call before any.
    const Case cases[] = {
        {"size known", {"--trickle"}, {progress("iGetFile:", 0, 0), msg(kGetCancelled)}},
        {"size unknown",
         {"--trickle", "--size", "550 no", "--opening", "150 here"},
         {msg(kGetCancelled)}},
        {"226 before the data",
         {"--trickle", "--final-first", "connection"},
         {progress("iGetFile:", 0, 0), msg(kGetCancelled)}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Hostile h(k.options);
        writeFile(h.root() + "/slow.bin", randomBytes(600, 14));
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        TempDir t;
        reports().clear();
        StopLater stop(c, milliseconds(1500));
        EXPECT_EQ(api().iGetFile(c, "slow.bin", (t / "got").c_str(), 65536), 0);
        // The wait ends soon after the stop; the trickle alone would take
        // ten minutes, and the data timeout one.
        EXPECT_LT(stop.sinceStop(), kPromptly);
        EXPECT_EQ(reports(), k.want);
        EXPECT_EQ(readFile(t / "got"), "");
        EXPECT_EQ(currentFolder(c), "/");
        api().iDisconnect(c);
    }
}

// A stop from another thread ends every wait of a transfer, not only the
// data's: the transfer's command never answered, a 150 whose data
// connection (or, over TLS, its handshake) never comes, and all the data
// moved with no final reply after it.  The test's timeouts are the long
// defaults, so only the stop can end the call this soon; it fails with the
// cancel line.  A server that answers the abort keeps the connection in
// step for the next command.
TEST(FtpFaults, StopEndsEveryWaitOfATransfer) {
    auto &certs = certificates();
    const std::vector<std::string> tls{"--tls-cert",      certs.cert("good"), "--tls-key",
                                       certs.key("good"), "--tls-data",       "after-150"};
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool inStep;  // the server reads the abort: the next command gets its own reply
    };
    const Case cases[] = {
        {"command never answered", {"--hang", "command"}, true},
        // Active: the server never connects.  Passive: the connection is
        // up (the system's backlog takes it), and nothing comes over it, not
        // even the server's side of the TLS handshake.
        {"150 without a data connection, active", {"--no-data"}, false},
        {"150 without a data connection, passive", {"--no-data", "--refuse-port"}, false},
        {"no final reply after the data", {"--hang", "final"}, true},
    };
    const std::string data = randomBytes(20000, 31);
    constexpr std::chrono::seconds kBound{15};  // the reply timeout is 60 s
    for (const auto &k : cases) {
        for (bool secure : {false, true}) {
            for (bool upload : {false, true}) {
                SCOPED_TRACE(std::string(k.name) + (secure ? ", TLS" : "") +
                             (upload ? ", upload" : ", download"));
                auto options = k.options;
                if (secure) options.insert(options.end(), tls.begin(), tls.end());
                Hostile h(options);
                writeFile(h.root() + "/file.bin", data);
                TempDir t;
                writeFile(t / "up", data);
                TarvoInfo *c = connectTo((secure ? "ftpes://" : "") + h.address());
                ASSERT_NE(c, nullptr);
                reports().clear();
                int32_t result;
                milliseconds late{};
                {
                    StopLater stop(c, milliseconds(1500));
                    result = upload ? api().iPutFile(c, (t / "up").c_str(), "up.bin", 4096)
                                    : api().iGetFile(c, "file.bin", (t / "got").c_str(), 4096);
                    late = stop.sinceStop();
                }
                EXPECT_EQ(result, 0);
                EXPECT_LT(late, kBound);
                ASSERT_FALSE(reports().empty());
                EXPECT_EQ(reports().back(), msg(upload ? kPutCancelled : kGetCancelled))
                    << reports().back().message;
                if (k.inStep) {
                    EXPECT_EQ(api().iSetCurrentFolder(c, "missing"), 0);
                    EXPECT_EQ(currentFolder(c), "/");
                }
                api().iDisconnect(c);
            }
        }
    }
}

// A connection that the server has closed, with its goodbye (421) or
// without (the control connection ends), is dead from then on: every later
// call fails at once with its own line, and none is answered from what the
// server said before, the current folder from the last PWD included.
TEST(FtpFaults, AConnectionTheServerClosedStaysDead) {
    constexpr const char *kGetNoRemote =
        "iGetFile: Tarvo=NULL: Greska prilikom preuzimanja podataka sa servera.";
    constexpr const char *kCdFailed =
        "iSetCurrentFolder: FTP->SetCurrentDirectory: Neuspesno promenjen direktorijum na "
        "serveru.";
    const std::vector<std::vector<std::string>> cases{
        {"--drop-retr", "1", "--drop-reply", "421 Service closing"},
        {"--drop-retr", "1"},
    };
    const std::string data = randomBytes(5000, 33);
    for (const auto &options : cases) {
        SCOPED_TRACE(options.size() == 4 ? "421" : "closed");
        Hostile h(options);
        writeFile(h.root() + "/file.bin", data);
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        TempDir t;
        EXPECT_EQ(currentFolder(c), "/");  // kept from this PWD
        EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "got").c_str(), 4096), 0);
        reports().clear();
        auto start = Clock::now();
        char buf[512];
        uint32_t len = sizeof buf;
        EXPECT_EQ(api().iGetCurrentFolder(c, buf, &len), 0);
        EXPECT_EQ(api().iSetCurrentFolder(c, "/"), 0);
        EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "again").c_str(), 4096), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(reports(),
                  (std::vector<Report>{msg(kCwdLineFailed), msg(kCdFailed), msg(kGetNoRemote)}));
        api().iDisconnect(c);
    }
}

// A server that takes the first MiB of an upload and then reads its data
// connection no more, while it still answers on the control connection.  A
// stop from another thread ends the call soon after with the cancel
// line; without one, the call fails with the write line once the data
// timeout has passed without progress.  Either way the server holds a true
// prefix of the file, and the next command gets its own reply.
TEST(FtpFaults, StalledUploadEndsOnAStopOrAfterTheDataTimeout) {
    const size_t taken = 1u << 20;
    std::string data = randomBytes(64u << 20, 15);  // far more than the socket buffers hold
    TempDir t;
    writeFile(t / "big", data);
    for (bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "data timeout");
        ShortFtpTimeouts shortened(ShortFtpTimeouts::dataOnly, stopped ? 0 : 700);
        Hostile h({"--stall-upload", std::to_string(taken), "--abor", "426-226"});
        TarvoInfo *c = connectTo(h.address());
        ASSERT_NE(c, nullptr);
        reports().clear();
        auto start = Clock::now();
        int32_t result;
        milliseconds late{};
        if (stopped) {
            StopLater stop(c, milliseconds(1000));
            result = api().iPutFile(c, (t / "big").c_str(), "big.bin", 65536);
            late = stop.sinceStop();
            EXPECT_LT(late, kPromptly);  // not the 60 s data timeout
        } else {
            result = api().iPutFile(c, (t / "big").c_str(), "big.bin", 65536);
            auto took = Clock::now() - start;
            EXPECT_GE(took, milliseconds(700));
            EXPECT_LT(took, kPromptly);
        }
        EXPECT_EQ(result, 0);
        ASSERT_FALSE(reports().empty());
        EXPECT_EQ(reports().back(), msg(stopped ? kPutCancelled : kPutWriteError));
        for (size_t i = 0; i + 1 < reports().size(); ++i)
            EXPECT_EQ(reports()[i].kind, StatusProgress) << reports()[i].message;
        EXPECT_EQ(readFile(h.root() + "/big.bin"), data.substr(0, taken));
        reports().clear();
        start = Clock::now();
        EXPECT_EQ(currentFolder(c), "/");
        EXPECT_LT(Clock::now() - start, kPromptly);  // its own reply, not a stale one waited out
        EXPECT_EQ(h.count("ABOR"), 1u);
        api().iDisconnect(c);
    }
}

// A download whose size the server does not tell goes to a temporary file,
// not to memory, until its end: peak memory stays far below the file's size.
TEST(FtpFaults, DownloadOfUnknownSizeIsHeldOnDiskNotInMemory) {
    Hostile h({"--size", "550 no", "--opening", "150 here"});
    const size_t piece = 1u << 20, pieces = 96;
    {
        std::ofstream out(h.root() + "/big.bin", std::ios::binary);
        for (size_t i = 0; i < pieces; ++i)
            out << randomBytes(piece, static_cast<uint32_t>(100 + i));
    }
    TarvoInfo *c = connectTo(h.address());
    ASSERT_NE(c, nullptr);
    TempDir t;
    const size_t before = peakMemoryKiB();
    reports().clear();
    EXPECT_EQ(api().iGetFile(c, "big.bin", (t / "got").c_str(), 1u << 20), 1);
    const size_t after = peakMemoryKiB();
    ASSERT_GT(after, 0u);
    EXPECT_EQ(reports().size(), pieces);
    // The 96 MiB file never was in memory at once.
    EXPECT_LT(after - before, 24u * 1024);
    std::ifstream got(t / "got", std::ios::binary);
    std::string buf(piece, '\0');
    for (size_t i = 0; i < pieces; ++i) {
        got.read(buf.data(), static_cast<std::streamsize>(piece));
        ASSERT_EQ(buf, randomBytes(piece, static_cast<uint32_t>(100 + i))) << "piece " << i;
    }
    EXPECT_FALSE(got.read(buf.data(), 1));
    api().iDisconnect(c);
}

// A server whose 150 and final 226 arrive before the data has moved, as a
// relay's far side or a small file's replies in one packet make them arrive
// (tests/servers/hostile_ftpd.py --final-first): the data connection a
// round trip after the replies (active: the server's connect; passive: our
// connection, completed only then), or over TLS the connection first and
// its handshake a round trip after the replies.  A download and a listing
// wait for the data and read it to its end: the file arrives whole and the
// listing lists it.  They still succeed only with all of the data: fewer
// bytes than the size, or an end of unknown length without TLS's close
// notification, fail as without the early reply.  An upload fails, and
// sends nothing where the reply came before the connection was up: a 226
// from before our end of the data confirms none of it.  Every case leaves
// the connection in step for the next command.
TEST(FtpFaults, FinalReplyBeforeTheDataIsNoEndOfTheTransfer) {
    auto &certs = certificates();
    // TLS on the data connections, which end with the close notification
    // or (cut) without it.
    auto tlsData = [&](const char *end) {
        return std::vector<std::string>{"--tls-cert",      certs.cert("good"), "--tls-key",
                                        certs.key("good"), "--tls-data",       end};
    };
    const std::vector<std::string> tls = tlsData("after-150");
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> late{"--final-first", "connection"};
    const std::vector<std::string> lateShake{"--final-first", "handshake"};
    const std::vector<std::string> passive{"--refuse-port"};
    const std::string data = randomBytes(20000, 28);
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool tls;
        bool got;  // the download succeeds
        bool listed;
        const char *putLine;
    };
    const Case cases[] = {
        {"active", late, false, true, true, kPutNoRemote},
        {"passive", with(late, passive), false, true, true, kPutNoRemote},
        {"active, TLS", with(late, tls), true, true, true, kPutNoRemote},
        {"passive, TLS", with(with(late, passive), tls), true, true, true, kPutNoRemote},
        {"TLS handshake after the replies, active", with(lateShake, tls), true, true, true,
         kPutNoRemote},
        {"TLS handshake after the replies, passive", with(with(lateShake, passive), tls), true,
         true, true, kPutNoRemote},
        // The connection is up before the replies: the upload's data goes
        // out, and its end finds the 226 there already.
        {"plain connection before the replies", lateShake, false, true, true, kPutWriteError},
        {"fewer bytes than the size", with(late, {"--size", "213 30000"}), false, false, true,
         kPutNoRemote},
        {"size unknown, TLS end cut",
         with(with(late, tlsData("cut")), {"--size", "550 no", "--opening", "150 here"}), true,
         false, false, kPutNoRemote},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Hostile h(k.options);
        writeFile(h.root() + "/file.bin", data);
        TempDir t;
        writeFile(t / "up", data);
        std::string name = (k.tls ? "ftpes://" : "") + h.address();
        TarvoInfo *c = api().iConnect(0, name.c_str(), "u", "p", recordReport);
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(api().iGetFile(c, "file.bin", (t / "got").c_str(), 4096), k.got ? 1 : 0);
        if (k.got) {
            EXPECT_TRUE(readFile(t / "got") == data) << readFile(t / "got").size() << " bytes";
            for (const auto &r : reports()) EXPECT_EQ(r.kind, StatusProgress) << r.message;
        } else {
            ASSERT_FALSE(reports().empty());
            EXPECT_EQ(reports().back(), msg(kGetReadError));
        }
        EXPECT_EQ(currentFolder(c), "/");
        reports().clear();
        EXPECT_EQ(api().iFindFile(c, "*"), k.listed ? 1 : 0);
        if (k.listed) {
            EXPECT_EQ(api().iFindNextFile(c), 0);
            char found[260] = {};
            api().iGetFileName(c, found);
            EXPECT_STREQ(found, "file.bin");
            EXPECT_EQ(api().iGetLength(c), data.size());
            EXPECT_EQ(reports(), std::vector<Report>{});
        } else {
            EXPECT_EQ(reports(), std::vector<Report>{msg(kListingFailed)});
        }
        EXPECT_EQ(currentFolder(c), "/");
        reports().clear();
        EXPECT_EQ(api().iPutFile(c, (t / "up").c_str(), "up.bin", 4096), 0);
        ASSERT_FALSE(reports().empty());
        EXPECT_EQ(reports().back(), msg(k.putLine));
        // A stale reply would say yes to the first and no to the second.
        EXPECT_EQ(api().iSetCurrentFolder(c, "missing"), 0);
        EXPECT_EQ(currentFolder(c), "/");
        api().iDisconnect(c);
    }
}
