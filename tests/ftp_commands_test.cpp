// The FTP mode of the connection, folder, transfer and enumeration commands,
// through the loaded library, against real FTP servers on loopback:
// pyftpdlib (with MLSD, and with MLSD refused) and vsftpd (LIST only).
// Under Wine the servers run on the Linux side (tests/servers/launcher.py)
// and their disk is seen through Wine's Z: drive.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <sys/utime.h>
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utime.h>
#endif

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ftp_fixture.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

// A loopback port that nothing listens on.
#ifdef _WIN32
int closedPort() {
    // Winsock must be started before the first socket call. The statics are initialised once, so
    // later calls of this function reuse the same startup.
    static WSADATA wsa;
    static int started = ::WSAStartup(MAKEWORD(2, 2), &wsa);
    (void)started;
    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port at 0, which asks bind for a free port. getsockname then
    // reads back the port that was picked.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), len);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);
    ::closesocket(fd);
    return port;
}
#else
// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket again. listen is not called, so a connection attempt to that port on loopback is refused.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname takes the size of the buffer in len and writes the used size back, so len has to
    // be a variable.
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), len);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}
#endif

// Builds the progress reports a complete transfer gives: one for each chunk, counted from 0, with
// the rounded-down quotient as total. 2500 bytes in chunks of 1024 leave 2500, 1476 and 452, so
// the reports are 0, 1 and 2, all with total 2. Exactly 2048 bytes give only 0 and 1 with total 2,
// and an empty file gives none. The chunk must not be 0 unless the size is.
std::vector<Report> expectedProgress(const std::string &m, uint32_t size, uint32_t chunk) {
    std::vector<Report> r;
    // The subtraction is capped with std::min because left is unsigned: with 452 bytes left,
    // taking off 1024 would wrap to a huge number and the loop would run on.
    for (uint32_t i = 0, left = size; left > 0; ++i, left -= std::min(left, chunk))
        r.push_back(progress(m, i, size / chunk));
    return r;
}

// 100-ns intervals since 1601 for a Unix time.
uint64_t fileTime(std::time_t t) {
    // The seconds are moved to the 1601 epoch first and scaled to 100-ns units afterwards, so Unix
    // time 0 becomes 116444736000000000.
    return (static_cast<uint64_t>(t) + 11644473600ull) * 10000000ull;
}

// Sets access and modification time alike. The ASSERT needs a void function and leaves only this
// helper when it fails; the calling test goes on with the failure recorded.
void setMtime(const std::string &path, std::time_t t) {
    utimbuf times{t, t};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// One entry as the record's getters give it. The times are joined into 64-bit values so that they
// compare directly with fileTime().
struct Listed {
    std::string name, path;
    uint32_t length;
    int folder;
    uint64_t creation, access, write;
};

// Runs a whole search the way a host loops: read after every find-next.
std::vector<Listed> listAll(TarvoInfo *c, const char *pattern, std::string *root = nullptr) {
    // iFindFile only opens the search; the first entry becomes current with the first
    // iFindNextFile. That call returns 0 when it reaches the last entry, which is still readable,
    // so the getters run before the result is tested. A loop that tested first would lose the last
    // entry.
    std::vector<Listed> out;
    if (!api().iFindFile(c, pattern)) return out;
    int more;
    do {
        more = api().iFindNextFile(c);
        Listed l{};
        // Zeroed in every round, so a getter that writes nothing shows up as an empty string and
        // not as the name of the entry before.
        char name[260] = {}, path[2308] = {};
        api().iGetFileName(c, name);
        api().iGetFilePath(c, path);
        l.name = name;
        l.path = path;
        l.length = api().iGetLength(c);
        l.folder = api().iIsFolder(c);
        TarvoFileTime t{};
        api().iGetCreationTime(c, &t);
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        l.creation = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        api().iGetLastAccessTime(c, &t);
        l.access = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        api().iGetLastWriteTime(c, &t);
        l.write = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        out.push_back(l);
    } while (more);
    // Reached only when the search found something. After a failed iFindFile the caller's string
    // keeps what it held.
    if (root) {
        char r[2048] = {};
        api().iGetRoot(c, r);
        *root = r;
    }
    return out;
}

// A set makes the comparison independent of the order in which a server lists its files. It also
// hides a name listed twice, so a test that cares about that has to compare the size of the list.
std::set<std::string> names(const std::vector<Listed> &l) {
    std::set<std::string> s;
    for (auto &e : l) s.insert(e.name);
    return s;
}

}  // namespace

// ---- Connect and disconnect -------------------------------------------------

TEST(FtpConnect, UnreachablePortFailsWithItsLine) {
    reports().clear();
    std::string server = "127.0.0.1:" + std::to_string(closedPort());
    EXPECT_EQ(api().iConnect(0, server.c_str(), "u", "p", recordReport), nullptr);
    EXPECT_EQ(reports(),
              std::vector<Report>{msg("iConnect: FPP=NULL: Neuspesno konektovanje na server.")});
}

// A label of more than 63 characters: the resolver refuses the name without
// sending a query, so the case never leaves this machine.
const std::string kUnresolvable = std::string(70, 'n') + ".invalid";

TEST(FtpConnect, UnresolvableOrMalformedServerFails) {
    // Each name fails for its own reason: a label that is too long, a port above 65535, a bracket
    // that is not closed, a port that is not a number. All of them have to end in a null record
    // and a single report.
    for (const char *server :
         {kUnresolvable.c_str(), "127.0.0.1:99999", "[::1", "127.0.0.1:x", ""}) {
        reports().clear();
        EXPECT_EQ(api().iConnect(0, server, "u", "p", recordReport), nullptr) << server;
        EXPECT_EQ(reports().size(), 1u);
    }
    reports().clear();
    // A null server name is answered like an unreachable one, with the same line.
    EXPECT_EQ(api().iConnect(0, nullptr, "u", "p", recordReport), nullptr);
    EXPECT_EQ(reports(),
              std::vector<Report>{msg("iConnect: FPP=NULL: Neuspesno konektovanje na server.")});
}

TEST(FtpConnect, WrongPasswordFailsAndRightOneLogsOn) {
    FtpServer &s = ftpServer("pyftpdlib");
    reports().clear();
    // A refused logon returns no record, so there is nothing to disconnect here.
    EXPECT_EQ(api().iConnect(0, s.address().c_str(), s.user.c_str(), "wrong", recordReport),
              nullptr);
    EXPECT_EQ(reports(),
              std::vector<Report>{msg("iConnect: FPP=NULL: Neuspesno konektovanje na server.")});
    // Every FTP mode value logs on; the record then works and disconnects.
    for (int mode : {0, 2, -1}) {
        // Mode 1 makes a local connection, so the loop takes values on both sides of it. Clearing
        // the list in each round lets the comparison below cover exactly one connect, one query
        // and one disconnect.
        reports().clear();
        TarvoInfo *c = api().iConnect(mode, s.address().c_str(), s.user.c_str(), s.password.c_str(),
                                      recordReport);
        ASSERT_NE(c, nullptr) << mode;
        char buf[64];
        // The length goes in as the capacity of the buffer and comes back as the length of the
        // name, so it has to be set again before each call.
        uint32_t len = sizeof buf;
        EXPECT_EQ(api().iGetCurrentFolder(c, buf, &len), 1u);
        EXPECT_STREQ(buf, "/");
        EXPECT_EQ(api().iDisconnect(c), 1);
        EXPECT_EQ(
            reports(),
            (std::vector<Report>{
                msg("iConnect: Uspesno konektovanje na server."),
                msg("iGetCurrentFolder: FTP->GetCurrentDirectory: Uspesno uzet naziv foldera."),
                msg("iDisconnect: Uspesno diskonektovanje sa servera.")}));
    }
}

TEST(FtpConnect, NameIsTriedAtEveryAddressItResolvesTo) {
    // "localhost" may resolve to ::1 first, where nothing listens.
    FtpServer &s = ftpServer("pyftpdlib");
    std::string server = "localhost:" + std::to_string(s.process->port());
    // The callback may be null; the connection then works without reporting.
    TarvoInfo *c = api().iConnect(0, server.c_str(), s.user.c_str(), s.password.c_str(), nullptr);
    ASSERT_NE(c, nullptr);
    api().iDisconnect(c);
}

TEST(FtpConnect, NullUserLogsOnAnonymously) {
    FtpServer &s = ftpServer("pyftpdlib");
    TarvoInfo *c = api().iConnect(0, s.address().c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(api().iCreateFolder(c, "anon-may-not"), 0);  // read-only for anonymous
    api().iDisconnect(c);
}

TEST(FtpConnect, BracketedIpv6AddressWithPort) {
    // Declared outside the try block so that the server process lives until the end of the test.
    // An exception while starting it is taken to mean that ::1 is not available, and the test is
    // skipped.
    std::unique_ptr<ServerProcess> p;
    try {
        p = std::make_unique<ServerProcess>(
            "pyftpdlib-v6",
            std::vector<std::string>{systemPython(), serversDir() + "/ftpd.py", "--v6"});
    } catch (const std::exception &) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    if (underWine()) GTEST_SKIP() << "Wine's WinInet has no IPv6 for FTP";
    std::string server = "[::1]:" + std::to_string(p->port());
    reports().clear();
    TarvoInfo *c = api().iConnect(0, server.c_str(), "tester", "s3cret", recordReport);
    ASSERT_NE(c, nullptr);
    // Active data connections over IPv6 announce themselves with EPRT.
    writeFile(p->value("ROOT") + "/six.txt", "over v6");
    TempDir t;
    // The text has 7 bytes, so chunks of 4 move 4 and 3 bytes, and the upload below with chunks of
    // 3 moves 3, 3 and 1. Both directions therefore end on a short chunk.
    EXPECT_EQ(api().iGetFile(c, "six.txt", (t / "six.txt").c_str(), 4), 1);
    EXPECT_EQ(readFile(t / "six.txt"), "over v6");
    EXPECT_EQ(api().iPutFile(c, (t / "six.txt").c_str(), "back.txt", 3), 1);
    EXPECT_EQ(readFile(p->value("ROOT") + "/back.txt"), "over v6");
    // The two entries are six.txt, written straight to the disk, and back.txt, uploaded above. The
    // listing needs a data connection over IPv6 as well.
    EXPECT_EQ(listAll(c, "*.txt").size(), 2u);
    api().iDisconnect(c);
}

// ---- Every server -----------------------------------------------------------

class FtpCommands : public FtpTest {};

TEST_P(FtpCommands, CreateFolderThenAgainFails) {
    EXPECT_EQ(api().iCreateFolder(conn, "made"), 1);
    EXPECT_TRUE(fs::is_directory(dir + "/made"));
    EXPECT_EQ(api().iCreateFolder(conn, "made"), 0);
    // Only the last part of a path is created. A missing parent fails with the same line as a
    // folder that already exists.
    EXPECT_EQ(api().iCreateFolder(conn, "missing/deeper"), 0);
    // The list is compared whole without being cleared in this test, so the fixture must not leave
    // reports of its own setup in it.
    EXPECT_EQ(reports(),
              (std::vector<Report>{
                  msg("iCreateFolder: FTP->CreateDirectory: Uspesno napravlen folder na serveru."),
                  msg("iCreateFolder: FTP->CreateDirectory=false: Neuspesno krteiranje foldera na "
                      "serveru."),
                  msg("iCreateFolder: FTP->CreateDirectory=false: Neuspesno krteiranje foldera na "
                      "serveru.")}));
}

TEST_P(FtpCommands, RemoveFile) {
    put("gone.txt", "x");
    EXPECT_EQ(api().iRemoveFile(conn, "gone.txt"), 1);
    EXPECT_FALSE(fs::exists(dir + "/gone.txt"));
    EXPECT_EQ(api().iRemoveFile(conn, "gone.txt"), 0);
    EXPECT_EQ(reports(),
              (std::vector<Report>{
                  msg("iRemoveFile: FTP->Remove: Uspesno izbrisan fajl na serveru."),
                  msg("iRemoveFile: FTP->Remove: Neuspesno izbrisan fajl na serveru.")}));
}

TEST_P(FtpCommands, CurrentFolderChangesAndReadsBack) {
    mkdirOnDisk("sub folder");
    EXPECT_EQ(api().iSetCurrentFolder(conn, "sub folder"), 1);
    // The refused change must leave the folder set one line earlier in place; the value expected
    // below depends on it.
    EXPECT_EQ(api().iSetCurrentFolder(conn, "no-such"), 0);
    std::string want = remote + "/sub folder";
    // Capacity with the zero: exactly enough, one short, plenty.
    struct Case {
        uint32_t capacity;
        uint32_t result;
    };
    // The result is the length without the closing zero. A folder of n characters therefore gives
    // n when the capacity is n + 1, and 0 when it is n, because the zero no longer fits.
    const uint32_t n = static_cast<uint32_t>(want.size());
    for (Case k : {Case{n + 1, n}, Case{n, 0}, Case{1, 0}, Case{2048, n}}) {
        // The buffer has its full 2048 bytes whatever capacity is announced, and the '#' filling
        // makes a write on a refused call visible.
        std::string buf(2048, '#');
        uint32_t len = k.capacity;
        EXPECT_EQ(api().iGetCurrentFolder(conn, buf.data(), &len), k.result) << k.capacity;
        if (k.result) {
            EXPECT_EQ(len, n);
            EXPECT_EQ(std::string(buf.c_str()), want);
        } else {
            EXPECT_EQ(len, k.capacity);
            EXPECT_EQ(buf[0], '#');  // untouched
        }
    }
    // Two folder changes and four queries make six reports. Index 3 is the query that is one byte
    // short, and index 5 the one with plenty of room.
    ASSERT_EQ(reports().size(), 6u);
    EXPECT_EQ(reports()[0], msg("iSetCurrentFolder: FTP->SetCurrentDirectory: Uspesno promenjen "
                                "direktorijum na serveru."));
    EXPECT_EQ(reports()[1], msg("iSetCurrentFolder: FTP->SetCurrentDirectory: Neuspesno promenjen "
                                "direktorijum na serveru."));
    EXPECT_EQ(reports()[3],
              msg("iGetCurrentFolder: FTP->GetCurrentDirectory: Neuspesno uzet naziv foldera."));
    EXPECT_EQ(reports()[5],
              msg("iGetCurrentFolder: FTP->GetCurrentDirectory: Uspesno uzet naziv foldera."));
    // A relative transfer lands in the new current folder.
    writeFile(local / "in", "rel");
    EXPECT_EQ(api().iPutFile(conn, (local / "in").c_str(), "rel.txt", 16), 1);
    EXPECT_EQ(readFile(dir + "/sub folder/rel.txt"), "rel");
}

TEST_P(FtpCommands, LineBreaksInNamesNeverReachTheServer) {
    put("victim.txt", "keep");
    mkdirOnDisk("d");
    // The pair and each of the two characters alone are tried separately, since a check for "\r\n"
    // only would let the other two through. If a break were sent, the server would read the rest
    // as a command of its own and delete victim.txt.
    const std::string injected[] = {"x\r\nDELE victim.txt", "x\nDELE victim.txt",
                                    "x\rDELE victim.txt"};
    for (const auto &name : injected) {
        EXPECT_EQ(api().iRemoveFile(conn, name.c_str()), 0);
        EXPECT_EQ(api().iCreateFolder(conn, name.c_str()), 0);
        EXPECT_EQ(api().iSetCurrentFolder(conn, name.c_str()), 0);
        EXPECT_EQ(api().iGetFile(conn, name.c_str(), (local / "o").c_str(), 10), 0);
        // The local file exists, so the upload can only be refused because of its remote name.
        writeFile(local / "i", "data");
        EXPECT_EQ(api().iPutFile(conn, (local / "i").c_str(), name.c_str(), 10), 0);
        EXPECT_EQ(api().iFindFile(conn, name.c_str()), 0);
        // Here the folder part is valid and the break sits in the part behind the slash, so both
        // halves of a pattern have to be checked.
        EXPECT_EQ(api().iFindFile(conn, ("d/" + name).c_str()), 0);
    }
    EXPECT_EQ(readFile(dir + "/victim.txt"), "keep");
    EXPECT_EQ(fs::directory_entry(dir + "/d").exists(), true);
    // The connection is still in step.
    char buf[512];
    uint32_t len = sizeof buf;
    // If a stray command had been sent, its extra reply would still be waiting and this query
    // would read the wrong one.
    EXPECT_EQ(api().iGetCurrentFolder(conn, buf, &len), remote.size());
}

TEST_P(FtpCommands, UploadAndDownloadMatchTheServersDisk) {
    struct Case {
        uint32_t size, chunk;
    };
    // The cases cover the ends of the chunk arithmetic. Size 0 gives no report but still a file,
    // size 1 gives one report with total 0, and 2048 by 1024 ends exactly on a chunk. (1 << 20) +
    // 3 by 65536 gives 17 reports with total 16, the last for 3 bytes.
    for (Case k : {Case{0, 4096}, Case{1, 4096}, Case{2500, 1024}, Case{2048, 1024},
                   Case{10000, 4096}, Case{(1u << 20) + 3, 65536}, Case{5, 1},
                   // chunks that straddle the blocks an upload reads ahead
                   Case{(1u << 19) + 77, 3000}}) {
        SCOPED_TRACE(std::to_string(k.size) + "/" + std::to_string(k.chunk));
        std::string data = randomBytes(k.size, k.size + 7);
        // Size and chunk are both in the name, so no case can pass on a file that another one left
        // on the server.
        std::string name = "f" + std::to_string(k.size) + "_" + std::to_string(k.chunk);
        writeFile(local / name, data);
        reports().clear();
        EXPECT_EQ(api().iPutFile(conn, (local / name).c_str(), name.c_str(), k.chunk), 1);
        EXPECT_EQ(reports(), expectedProgress("iPutFile:", k.size, k.chunk));
        EXPECT_EQ(readFile(dir + "/" + name), data);

        // Download a file the server holds, into a local file that was longer.
        writeFile(local / "back", std::string(k.size + 100, 'z'));
        reports().clear();
        EXPECT_EQ(api().iGetFile(conn, name.c_str(), (local / "back").c_str(), k.chunk), 1);
        EXPECT_EQ(reports(), expectedProgress("iGetFile:", k.size, k.chunk));
        // The local file was 100 bytes longer before the download. Without truncation its old 'z'
        // bytes would still follow the data.
        EXPECT_EQ(readFile(local / "back"), data);
    }
}

TEST_P(FtpCommands, TransferFailuresReportTheirLines) {
    reports().clear();
    EXPECT_EQ(api().iGetFile(conn, "no-such-file", (local / "out").c_str(), 100), 0);
    // The local file is created before the remote one is opened, so a download that cannot start
    // still leaves an empty file behind.
    EXPECT_TRUE(fs::exists(local / "out"));
    EXPECT_EQ(fs::file_size(local / "out"), 0u);
    // An upload opens its local source first, so a missing one leaves nothing on the server.
    EXPECT_EQ(api().iPutFile(conn, (local / "no-such-local").c_str(), "x", 100), 0);
    EXPECT_FALSE(fs::exists(dir + "/x"));
    writeFile(local / "in", "abc");
    EXPECT_EQ(api().iPutFile(conn, (local / "in").c_str(), "no-such-folder/x", 100), 0);
    EXPECT_EQ(reports(),
              (std::vector<Report>{
                  msg("iGetFile: Tarvo=NULL: Greska prilikom preuzimanja podataka sa servera."),
                  msg("iPutFile: Could not open the local input file."),
                  msg("iPutFile: Tarvo=NULL: Greska prilikom prebacivanja podataka na server.")}));
    // Still in step afterwards.
    EXPECT_EQ(api().iPutFile(conn, (local / "in").c_str(), "ok", 100), 1);
    EXPECT_EQ(readFile(dir + "/ok"), "abc");
}

TEST_P(FtpCommands, StopBeforeTransferCancelsEveryLaterOne) {
    std::string data = randomBytes(10000, 1);
    writeFile(local / "in", data);
    put("remote.bin", data);
    // The stop stays set on the record: no transfer clears it, which is why three transfers in a
    // row are cancelled below. A test that needs a working transfer afterwards has to connect
    // again.
    EXPECT_EQ(api().iStopTransfer(conn), 1);
    reports().clear();
    EXPECT_EQ(api().iPutFile(conn, (local / "in").c_str(), "up.bin", 4096), 0);
    EXPECT_EQ(api().iGetFile(conn, "remote.bin", (local / "down").c_str(), 4096), 0);
    EXPECT_EQ(api().iPutFile(conn, (local / "in").c_str(), "up2.bin", 4096), 0);
    // The flag is looked at after the progress report and before the chunk is moved. Each transfer
    // therefore reports chunk 0 once, with total 10000 / 4096 = 2, and then the message that it
    // was stopped.
    EXPECT_EQ(
        reports(),
        (std::vector<Report>{
            progress("iPutFile:", 0, 2), msg("iPutFile: Korisnik je prekinuo transfer podataka."),
            progress("iGetFile:", 0, 2), msg("iGetFile: Korisnik je prekinuo transfer podataka."),
            progress("iPutFile:", 0, 2),
            msg("iPutFile: Korisnik je prekinuo transfer podataka.")}));
    // The remote file was already opened when the stop took effect, so it exists with no content.
    // The listing below finds its name.
    EXPECT_EQ(readFile(dir + "/up.bin"), "");
    EXPECT_EQ(readFile(local / "down"), "");
    // An empty file has nothing to move and never looks at the flag.
    writeFile(local / "empty", "");
    EXPECT_EQ(api().iPutFile(conn, (local / "empty").c_str(), "empty", 4096), 1);
    // The folder commands and the search still work on the same connection.
    EXPECT_EQ(names(listAll(conn, "*.bin")),
              (std::set<std::string>{"remote.bin", "up.bin", "up2.bin"}));
}

namespace {
// The callback receives no pointer of its own, so the connection and the chunk to stop at are
// passed through these globals. Both must be set before the transfer starts.
TarvoInfo *gStopConn = nullptr;
uint32_t gStopAt = 0;
// Stops the transfer from inside its own progress report. The report for a chunk comes before that
// chunk is moved, so stopping at number 3 leaves chunks 0, 1 and 2 in the file.
void TARVO_CALL stopAtChunk(const char *m, int32_t kind, uint32_t cur, uint32_t total) {
    recordReport(m, kind, cur, total);
    if (kind == StatusProgress && cur == gStopAt) api().iStopTransfer(gStopConn);
}
// Written by the transferring thread in the callback and read by the stopping thread, hence
// atomic.
std::atomic<uint32_t> gSeen{0};
void TARVO_CALL countChunks(const char *m, int32_t kind, uint32_t cur, uint32_t total) {
    recordReport(m, kind, cur, total);
    if (kind == StatusProgress) {
        // cur counts from 0, so the stored value is the number of progress reports seen so far.
        gSeen.store(cur + 1);
        // Slow enough that the other thread's store lands mid-transfer.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
}  // namespace

TEST_P(FtpCommands, StopFromTheCallbackLeavesPartialFilesAndTheConnectionInStep) {
    const uint32_t chunk = 65536;
    // 4 MiB in chunks of 64 KiB is 64 chunks, the total that the expected reports carry.
    std::string data = randomBytes(4u << 20, 3);  // large enough to still be sending
    put("big.bin", data);
    writeFile(local / "big", data);
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        // Each direction gets its own connection, because the stop flag of the first would cancel
        // the second at once.
        TarvoInfo *c = connect(stopAtChunk);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(api().iSetCurrentFolder(c, remote.c_str()), 1);
        gStopConn = c;
        gStopAt = 3;
        reports().clear();
        const char *m = upload ? "iPutFile:" : "iGetFile:";
        int r = upload ? api().iPutFile(c, (local / "big").c_str(), "part.bin", chunk)
                       : api().iGetFile(c, "big.bin", (local / "part").c_str(), chunk);
        EXPECT_EQ(r, 0);
        std::vector<Report> want = {
            progress(m, 0, 64), progress(m, 1, 64), progress(m, 2, 64), progress(m, 3, 64),
            msg(std::string(m) + " Korisnik je prekinuo transfer podataka.")};
        EXPECT_EQ(reports(), want);
        // Three chunks moved before the stop; the partial file stays.
        std::string part = upload ? readFile(dir + "/part.bin") : readFile(local / "part");
        // Three chunks are 196608 bytes. Comparing with the start of the data also shows that
        // nothing was skipped or written twice.
        EXPECT_EQ(part, data.substr(0, 3 * chunk));
        // The next command reads its own reply.
        char buf[512];
        uint32_t len = sizeof buf;
        EXPECT_EQ(api().iGetCurrentFolder(c, buf, &len), remote.size());
        EXPECT_EQ(std::string(buf), remote);
        // The listing opens a new data connection, which shows that the one cut short before does
        // not get in its way.
        EXPECT_EQ(names(listAll(c, "big.bin")), std::set<std::string>{"big.bin"});
        api().iDisconnect(c);
    }
}

// A download of a large file stopped while the server is still sending
// returns at once (well under 2 s, on every server of the suite), and the
// next commands on the connection get their own replies.
TEST_P(FtpCommands, StoppedLargeDownloadReturnsQuicklyAndTheNextCommandWorks) {
    const uint32_t chunk = 65536;
    {
        std::ofstream out(dir + "/huge.bin", std::ios::binary);
        // Written in pieces of 1 MiB, so the 48 MiB are not held in memory at once.
        for (uint32_t i = 0; i < 48; ++i) out << randomBytes(1u << 20, 20 + i);
    }
    ::chmod((dir + "/huge.bin").c_str(), 0666);
    // Stopping at 0 ends the download before a chunk is written, stopping at 1 after the first
    // one.
    for (uint32_t stopAt : {0u, 1u}) {
        SCOPED_TRACE(stopAt);
        TarvoInfo *c = connect(stopAtChunk);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(api().iSetCurrentFolder(c, remote.c_str()), 1);
        gStopConn = c;
        gStopAt = stopAt;
        reports().clear();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(api().iGetFile(c, "huge.bin", (local / "part").c_str(), chunk), 0);
        // The stop never waits for a reply timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly);
        // back() on an empty vector is undefined, so this has to end the test and not merely
        // record a failure.
        ASSERT_FALSE(reports().empty());
        EXPECT_EQ(reports().back(), msg("iGetFile: Korisnik je prekinuo transfer podataka."));
        char buf[512];
        uint32_t len = sizeof buf;
        EXPECT_EQ(api().iGetCurrentFolder(c, buf, &len), remote.size());
        EXPECT_EQ(std::string(buf), remote);
        // Creating a folder that already exists fails, so each round needs a name of its own.
        std::string folder = "after" + std::to_string(stopAt);
        EXPECT_EQ(api().iCreateFolder(c, folder.c_str()), 1);
        EXPECT_TRUE(std::filesystem::is_directory(dir + "/" + folder));
        api().iDisconnect(c);
    }
}

TEST_P(FtpCommands, StopFromAnotherThreadEndsTheTransfer) {
    std::string data = randomBytes(4u << 20, 4);
    put("big.bin", data);
    writeFile(local / "big", data);
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TarvoInfo *c = connect(countChunks);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(api().iSetCurrentFolder(c, remote.c_str()), 1);
        // Reset before the stopping thread starts; the count left by the upload would make it stop
        // the download straight away.
        gSeen = 0;
        reports().clear();
        // The thread waits for five progress reports, so the transfer must have at least that many
        // chunks: 4 MiB by 16384 gives 256. It uses the record, so it has to be joined before the
        // disconnect.
        std::thread stopper([c] {
            while (gSeen.load() < 5) std::this_thread::yield();
            api().iStopTransfer(c);
        });
        int r = upload ? api().iPutFile(c, (local / "big").c_str(), "part.bin", 16384)
                       : api().iGetFile(c, "big.bin", (local / "part").c_str(), 16384);
        stopper.join();
        EXPECT_EQ(r, 0);
        ASSERT_FALSE(reports().empty());
        EXPECT_EQ(reports().back().kind, StatusMessage);
        EXPECT_NE(reports().back().message.find("Korisnik je prekinuo"), std::string::npos);
        // The exact chunk at which the stop lands is not known, so it is worked out from the
        // reports. With progress 0 to 7 and the final message there are 9 reports; 9 - 2 = 7
        // chunks were moved, which is 114688 bytes.
        size_t chunks = reports().size() - 2;  // the last progress report moved nothing
        std::string part = upload ? readFile(dir + "/part.bin") : readFile(local / "part");
        EXPECT_EQ(part, data.substr(0, chunks * 16384));
        char buf[512];
        uint32_t len = sizeof buf;
        EXPECT_EQ(api().iGetCurrentFolder(c, buf, &len), remote.size());
        api().iDisconnect(c);
    }
}

TEST_P(FtpCommands, EnumerationListsNamesSizesTimesAndFolders) {
    // An old date (listed with its year) and a recent one (listed with a time).
    const std::time_t old = 1589710830;  // 2020-05-17 10:20:30 UTC
    const std::time_t recent = std::time(nullptr) - 3600;
    put("report.zip", std::string(1234, 'r'));
    put("notes.txt", "notes");
    // Wine's WinInet reads a LIST name only up to its first blank.
    const bool blanks = !underWine();
    if (blanks) {
        put("with space.txt", "s");
        put("  leading.txt", "l");
    }
    // Kept apart from the full set because the "*.txt" search further down must find exactly
    // these.
    std::set<std::string> texts{"notes.txt"};
    if (blanks) texts.insert({"with space.txt", "  leading.txt"});
    mkdirOnDisk("folder");
    // Has to come after put(), since writing a file sets its modification time to now.
    setMtime(dir + "/report.zip", old);
    setMtime(dir + "/notes.txt", recent);

    std::string root;
    // A null pattern lists everything in the current folder.
    auto all = listAll(conn, nullptr, &root);
    EXPECT_EQ(root, remote);
    std::set<std::string> everything = texts;
    everything.insert({"report.zip", "folder"});
    EXPECT_EQ(names(all), everything);
    bool machine = GetParam() == "pyftpdlib";  // MLSD gives seconds in UTC
    for (auto &e : all) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.path, remote + "/" + e.name);
        EXPECT_EQ(e.folder, e.name == "folder" ? 1 : 0);
        // All three getters give the one time that the listing holds.
        EXPECT_EQ(e.creation, e.write);
        EXPECT_EQ(e.access, e.write);
        if (e.name == "report.zip") {
            EXPECT_EQ(e.length, 1234u);
            // A listing with a year has no time of day.
            EXPECT_EQ(e.write, machine ? fileTime(old) : fileTime(old - old % 86400));
        }
        if (e.name == "notes.txt") {
            EXPECT_EQ(e.length, 5u);
            // A listing with a time stops at the minute, so 12:34:56 is expected back as 12:34:00.
            EXPECT_EQ(e.write, machine ? fileTime(recent) : fileTime(recent - recent % 60));
        }
    }
    // Patterns are matched here, case-sensitively.
    EXPECT_EQ(names(listAll(conn, "*.txt")), texts);
    EXPECT_EQ(names(listAll(conn, "n?tes.*")), std::set<std::string>{"notes.txt"});
    EXPECT_TRUE(listAll(conn, "*.TXT").empty());
    EXPECT_TRUE(listAll(conn, "nothing*").empty());
}

TEST_P(FtpCommands, EnumerationRootsAndPaths) {
    mkdirOnDisk("pub");
    put("pub/report.zip", "zip");
    put("pub/other.txt", "t");
    mkdirOnDisk("pub/inner");
    put("top.zip", "top");
    struct Case {
        std::string pattern, root;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {remote + "/pub/report.zip", remote + "/pub", {"report.zip"}},
        {remote + "/pub/*", remote + "/pub", {"report.zip", "other.txt", "inner"}},
        {"pub/*.zip", "pub", {"report.zip"}},
        {"pub\\*.zip", "pub", {"report.zip"}},
        // A pattern that names a folder lists its entries under its full name.
        {"pub", remote + "/pub", {"report.zip", "other.txt", "inner"}},
        {"*.zip", remote, {"top.zip"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.pattern);
        std::string root;
        auto got = listAll(conn, k.pattern.c_str(), &root);
        EXPECT_EQ(root, k.root);
        EXPECT_EQ(names(got), k.names);
        for (auto &e : got) EXPECT_EQ(e.path, k.root + "/" + e.name);
    }
    // The current folder was changed into "pub" and back.
    char buf[512];
    uint32_t len = sizeof buf;
    api().iGetCurrentFolder(conn, buf, &len);
    EXPECT_EQ(std::string(buf), remote);
}

TEST_P(FtpCommands, EnumerationEdgeCases) {
    put("only.txt", "1");
    // Before the first find-next there is no current entry.
    ASSERT_EQ(api().iFindFile(conn, "only.txt"), 1);
    // Starts as "x" so that the empty string below proves the getter wrote to it. Without a
    // current entry the name getter still returns 1, while the time getters return 0.
    char name[260] = "x";
    TarvoFileTime t{};
    EXPECT_EQ(api().iGetFileName(conn, name), 1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(api().iGetCreationTime(conn, &t), 0);
    EXPECT_EQ(api().iGetLastWriteTime(conn, &t), 0);
    EXPECT_EQ(api().iGetLength(conn), 0u);
    EXPECT_EQ(api().iIsFolder(conn), 0);
    // One entry: the first find-next returns 0 and the entry is readable.
    EXPECT_EQ(api().iFindNextFile(conn), 0);
    EXPECT_EQ(api().iGetFileName(conn, name), 1);
    EXPECT_STREQ(name, "only.txt");
    EXPECT_EQ(api().iGetLength(conn), 1u);
    // Calling on past the last entry keeps returning 0.
    EXPECT_EQ(api().iFindNextFile(conn), 0);
    // Failed searches keep the last root; the object is reused.
    std::string longPattern(260, 'a');
    EXPECT_EQ(api().iFindFile(conn, longPattern.c_str()), 0);
    EXPECT_TRUE(reports().empty());  // a pattern no search can take: nothing was listed
    // pyftpdlib refuses to list a folder that is not there: a failed
    // listing, which says so.  vsftpd lists it as an empty one (150, no
    // data, 226), which the client cannot tell from an empty folder.
    EXPECT_EQ(api().iFindFile(conn, "no-such-folder/*"), 0);
    if (GetParam() == "vsftpd") {
        EXPECT_EQ(reports(), std::vector<Report>{});
    } else {
        EXPECT_EQ(reports(), std::vector<Report>{msg("iFindFile: iFtpFindFile: Neuspesno "
                                                     "preuzimanje liste fajlova sa servera.")});
    }
    // Drops the line of the failed listing, so the check at the end sees only what the empty
    // folder causes.
    reports().clear();
    char root[2048];
    EXPECT_EQ(api().iGetRoot(conn, root), 1);
    // This is still the root of the "only.txt" search, not that of the folder that failed.
    EXPECT_EQ(std::string(root), remote);
    EXPECT_EQ(api().iFindNextFile(conn), 0);
    // An empty folder has no entries.
    mkdirOnDisk("empty");
    // An empty folder gives 0 like a failed listing; only the missing report tells the two apart.
    EXPECT_EQ(api().iFindFile(conn, "empty/*"), 0);
    EXPECT_TRUE(reports().empty());
}

TEST_P(FtpCommands, DisconnectWithAndWithoutASearch) {
    put("a.txt", "a");
    for (bool search : {false, true}) {
        TarvoInfo *c = connect();
        ASSERT_NE(c, nullptr);
        if (search) {
            // The search is left open with its entry unread, so the disconnect has to end it, with
            // the same single report as without a search.
            ASSERT_EQ(api().iSetCurrentFolder(c, remote.c_str()), 1);
            ASSERT_EQ(api().iFindFile(c, "*"), 1);
        }
        reports().clear();
        EXPECT_EQ(api().iDisconnect(c), 1);
        EXPECT_EQ(reports(),
                  std::vector<Report>{msg("iDisconnect: Uspesno diskonektovanje sa servera.")});
    }
}

// The tests compare these names to choose what to expect: "pyftpdlib" stands for exact UTC times
// and "vsftpd" for a missing folder listed as empty. Renaming one here changes those branches.
INSTANTIATE_TEST_SUITE_P(Servers, FtpCommands,
                         ::testing::Values("pyftpdlib", "pyftpdlib-nomlsd", "vsftpd"), serverName);
