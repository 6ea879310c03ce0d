// Files past 4 GiB through the transfers: every byte moves, the progress
// reports count chunks in their 32-bit fields, and a chunk count that those
// fields cannot hold is refused before anything moves.  The sources are
// sparse (a length set without writing), with real bytes only where they are
// compared: just past 4 GiB and in the last MiB.  What a transfer writes is
// written in full, so each copy is removed as soon as it has been compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "ftp_fixture.h"
#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kFiveGiB = 5 * kGiB;
// Where the marks sit: just past the 32-bit boundary, and the last MiB.
constexpr uint64_t kPastFourGiB = 4 * kGiB + 4093;
constexpr uint64_t kMarkLength = 4096;

// The bytes at [offset, offset + n) of a file, or fewer where it ends.
std::string readAt(const std::string &path, uint64_t offset, uint64_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

void writeAt(const std::string &path, uint64_t offset, const std::string &data) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A sparse file of length bytes, marked past 4 GiB and in its last MiB when
// it reaches there; false when the file system cannot hold it.
bool makeSparse(const std::string &path, uint64_t length) {
    writeFile(path, "");
    std::error_code ec;
    fs::resize_file(path, length, ec);
    if (ec) return false;
    if (length >= kPastFourGiB + kMarkLength)
        writeAt(path, kPastFourGiB, randomBytes(kMarkLength, 41));
    if (length >= kMiB) writeAt(path, length - kMiB, randomBytes(kMiB, 42));
    return true;
}

// The copy has the source's length and the same bytes at both marks.
::testing::AssertionResult sameLargeFile(const std::string &copy, const std::string &source) {
    std::error_code ec;
    const uint64_t want = fs::file_size(source), got = fs::file_size(copy, ec);
    if (ec) return ::testing::AssertionFailure() << copy << " is missing";
    if (got != want) return ::testing::AssertionFailure() << "length " << got << ", want " << want;
    if (readAt(copy, kPastFourGiB, kMarkLength) != readAt(source, kPastFourGiB, kMarkLength))
        return ::testing::AssertionFailure() << "the bytes past 4 GiB differ";
    if (readAt(copy, want - kMiB, kMiB) != readAt(source, want - kMiB, kMiB))
        return ::testing::AssertionFailure() << "the last MiB differs";
    return ::testing::AssertionSuccess();
}

// Millions of progress reports: counted, not kept.  Messages are kept.
struct Tally {
    uint64_t reports = 0;
    uint32_t firstTotal = 0, lastCurrent = 0;
    bool steadyTotal = true, consecutive = true;
    std::vector<Report> messages;
};
Tally gTally;

void TARVO_CALL tally(const char *message, int32_t kind, uint32_t current, uint32_t total) {
    Tally &t = gTally;
    if (kind != StatusProgress) {
        t.messages.push_back({message ? message : "", kind, current, total});
        return;
    }
    if (t.reports == 0) t.firstTotal = total;
    if (total != t.firstTotal) t.steadyTotal = false;
    if (current != static_cast<uint32_t>(t.reports)) t.consecutive = false;
    t.lastCurrent = current;
    ++t.reports;
}

// Reports of a whole transfer of length bytes in chunks of chunk: indices
// 0, 1, ... one per chunk begun, against the rounded-down total.
void expectChunkReports(uint64_t length, uint32_t chunk) {
    const uint64_t chunks = (length + chunk - 1) / chunk;
    EXPECT_EQ(gTally.reports, chunks);
    EXPECT_EQ(gTally.firstTotal, static_cast<uint32_t>(length / chunk));
    EXPECT_TRUE(gTally.steadyTotal);
    EXPECT_TRUE(gTally.consecutive);
    EXPECT_EQ(gTally.lastCurrent, static_cast<uint32_t>(chunks - 1));
}

class LargeLocal : public ::testing::Test {
protected:
    void SetUp() override {
        gTally = {};
        info_ = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, tally);
        ASSERT_NE(info_, nullptr);
        gTally = {};
    }
    void TearDown() override { api().iDisconnect(info_); }
    TarvoInfo *info_ = nullptr;
    TempDir dir_;
};

TEST_F(LargeLocal, FiveGiBCopyMovesEveryByte) {
    const std::string source = dir_ / "five.bin", copy = dir_ / "copy.bin";
    if (!makeSparse(source, kFiveGiB)) GTEST_SKIP() << "no room for a sparse 5 GiB file";
    EXPECT_EQ(api().iPutFile(info_, source.c_str(), copy.c_str(), 1 << 20), 1);
    EXPECT_TRUE(sameLargeFile(copy, source));
    fs::remove(copy);
    // The local mode copies in chunks of 1024 bytes whatever the host asks.
    expectChunkReports(kFiveGiB, 1024);
    EXPECT_EQ(gTally.messages, std::vector<Report>{msg("LocalCpFile: Uspesno zavrsila rad.")});
}

// In chunks of 1024 bytes, 4 TiB is 2^32 chunks: one more than the fields hold.
TEST_F(LargeLocal, ChunkCountBeyondThirtyTwoBitsIsRefusedWithNothingTouched) {
    const std::string source = dir_ / "huge.bin", kept = dir_ / "kept.bin",
                      absent = dir_ / "absent.bin";
    if (!makeSparse(source, 4096 * kGiB)) GTEST_SKIP() << "no room for a sparse 4 TiB file";
    writeFile(kept, "what was here before");
    for (const std::string &destination : {kept, absent}) {
        SCOPED_TRACE(destination);
        gTally = {};
        EXPECT_EQ(api().iGetFile(info_, source.c_str(), destination.c_str(), 1024), 0);
        EXPECT_EQ(gTally.reports, 0u);
        EXPECT_EQ(gTally.messages, std::vector<Report>{msg("LocalCpFile: Read error.")});
    }
    EXPECT_EQ(readFile(kept), "what was here before");
    EXPECT_FALSE(fs::exists(absent));
}

// Sizes past 4 GiB as a listing gives them: iGetLength's lower 32 bits and
// iGetLengthHigh's upper 32, each call with its line; 0 and a line of its
// own where no entry is current.
struct SizedEntry {
    const char *name;
    uint64_t size;
};
const SizedEntry kSizedEntries[] = {
    {"big.bin", kFiveGiB + 7}, {"four.bin", 4 * kGiB}, {"small.txt", 3}, {"empty.bin", 0}};

const char *const kLengthHighOk = "iGetLengthHigh: Uspesno uzeta velicina fajla.";
const char *const kLengthHighNoEntry =
    "iGetLengthHigh: Nema tekuceg fajla: Neuspesno uzeta velicina fajla.";

// Sparse files of those sizes in folder; false when its file system cannot
// hold them.
bool makeSizedEntries(const std::string &folder) {
    for (const SizedEntry &e : kSizedEntries) {
        writeFile(folder + "/" + e.name, "");
        std::error_code ec;
        fs::resize_file(folder + "/" + e.name, e.size, ec);
        if (ec) return false;
    }
    return true;
}

// Lists pattern and checks every entry's size against the table, and the
// lines: one per iGetLengthHigh call.
void expectSizes(TarvoInfo *info, const char *pattern, std::vector<Report> &messages) {
    messages.clear();
    EXPECT_EQ(api().iGetLengthHigh(info), 0u);  // no search yet
    ASSERT_EQ(api().iFindFile(info, pattern), 1);
    EXPECT_EQ(api().iGetLengthHigh(info), 0u);  // no entry current yet
    std::map<std::string, uint64_t> seen;
    size_t calls = 0;
    int more;
    do {
        more = api().iFindNextFile(info);
        char name[260] = {};
        ASSERT_EQ(api().iGetFileName(info, name), 1);
        const uint64_t high = api().iGetLengthHigh(info);
        ++calls;
        // (The local finder lists the folder itself and its parent too.)
        if (std::string(name) != "." && std::string(name) != "..")
            seen[name] = high << 32 | api().iGetLength(info);
    } while (more);
    std::map<std::string, uint64_t> want;
    for (const SizedEntry &e : kSizedEntries) want[e.name] = e.size;
    EXPECT_EQ(seen, want);
    std::vector<Report> lines{msg(kLengthHighNoEntry), msg(kLengthHighNoEntry)};
    lines.insert(lines.end(), calls, msg(kLengthHighOk));
    EXPECT_EQ(messages, lines);
}

TEST_F(LargeLocal, LengthHighGivesTheUpperHalfOfEverySize) {
    if (!makeSizedEntries(dir_.path().string())) GTEST_SKIP() << "no room for sparse files";
    expectSizes(info_, (dir_ / "*").c_str(), gTally.messages);
}

// The FTP mode against a loopback server.  The 5 GiB transfers go through
// vsftpd, which keeps up with the socket; the refusals move nothing and need
// no particular server.
class LargeFtp : public FtpTest {
protected:
    void SetUp() override {
        FtpTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        api().iDisconnect(conn);
        conn = connect(tally);
        ASSERT_NE(conn, nullptr);
        ASSERT_EQ(api().iSetCurrentFolder(conn, remote.c_str()), 1);
        gTally = {};
    }
};

TEST_P(LargeFtp, ChunkCountBeyondThirtyTwoBitsIsRefusedWithNothingMoved) {
    // 5 GiB in chunks of one byte: 5 * 2^30 chunks.
    const std::string source = local / "five.bin";
    if (!makeSparse(source, kFiveGiB)) GTEST_SKIP() << "no room for a sparse 5 GiB file";
    EXPECT_EQ(api().iPutFile(conn, source.c_str(), "up.bin", 1), 0);
    EXPECT_EQ(gTally.reports, 0u);
    EXPECT_EQ(gTally.messages, std::vector<Report>{msg("iPutFile: In.Read(..) error.")});
    EXPECT_FALSE(fs::exists(dir + "/up.bin"));

    // The same length on the server: the local side stays as it was.
    const std::string there = dir + "/down.bin";
    ASSERT_TRUE(makeSparse(there, kFiveGiB));
    ::chmod(there.c_str(), 0666);
    const std::string kept = local / "kept.bin", absent = local / "absent.bin";
    writeFile(kept, "what was here before");
    for (const std::string &destination : {kept, absent}) {
        SCOPED_TRACE(destination);
        gTally = {};
        EXPECT_EQ(api().iGetFile(conn, "down.bin", destination.c_str(), 1), 0);
        EXPECT_EQ(gTally.reports, 0u);
        EXPECT_EQ(gTally.messages, std::vector<Report>{msg("iGetFile: Tarvo->Read(..) error.")});
    }
    EXPECT_EQ(readFile(kept), "what was here before");
    EXPECT_FALSE(fs::exists(absent));
}

INSTANTIATE_TEST_SUITE_P(Servers, LargeFtp, ::testing::Values("pyftpdlib"), serverName);

// Every listing form a real server sends: MLSD (pyftpdlib), LIST in the Unix
// form (pyftpdlib without MLSD, vsftpd).
class LargeFtpListing : public LargeFtp {};

TEST_P(LargeFtpListing, LengthHighGivesTheUpperHalfOfEverySize) {
    if (kWinInetFtp && underWine())
        GTEST_SKIP() << "Wine's WinInet gives no listed size above 2 GiB - 1";
    if (!makeSizedEntries(dir)) GTEST_SKIP() << "no room for sparse files";
    expectSizes(conn, "*", gTally.messages);
}

INSTANTIATE_TEST_SUITE_P(Servers, LargeFtpListing,
                         ::testing::Values("pyftpdlib", "pyftpdlib-nomlsd", "vsftpd"), serverName);

#ifndef TARVO_TEST_WININET_FTP
// (WinInet keeps a copy of every download in its cache: 5 GiB more on the
// disk.  A build whose FTP goes through WinInet moves its 5 GiB in the local
// mode above.)
class LargeFtpTransfer : public LargeFtp {};

TEST_P(LargeFtpTransfer, FiveGiBUpAndDownMovesEveryByte) {
    constexpr uint32_t kChunk = 4 << 20;
    const std::string source = local / "five.bin";
    if (!makeSparse(source, kFiveGiB)) GTEST_SKIP() << "no room for a sparse 5 GiB file";
    EXPECT_EQ(api().iPutFile(conn, source.c_str(), "five.bin", kChunk), 1);
    EXPECT_TRUE(sameLargeFile(dir + "/five.bin", source));
    fs::remove(dir + "/five.bin");
    expectChunkReports(kFiveGiB, kChunk);
    EXPECT_TRUE(gTally.messages.empty());

    // Down again, from a sparse file on the server.
    fs::rename(source, dir + "/there.bin");
    ::chmod((dir + "/there.bin").c_str(), 0666);
    gTally = {};
    const std::string copy = local / "copy.bin";
    EXPECT_EQ(api().iGetFile(conn, "there.bin", copy.c_str(), kChunk), 1);
    EXPECT_TRUE(sameLargeFile(copy, dir + "/there.bin"));
    fs::remove(copy);
    expectChunkReports(kFiveGiB, kChunk);
    EXPECT_TRUE(gTally.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, LargeFtpTransfer, ::testing::Values("vsftpd"), serverName);

// The server only announces a length past 4 GiB, in its SIZE answer or,
// without one, in the reply that opens the transfer.  Either is read as 64
// bits: a count of one-byte chunks beyond 32 bits is refused, before the
// local file is created when SIZE tells, with no chunk moved when only the
// opening reply does.
TEST(LargeFtpAnnounced, AnnouncedLengthBeyondTheChunkFieldsIsRefused) {
    struct Case {
        std::vector<std::string> options;
        bool retrieved;  // the transfer was opened, and the local file created
    } cases[] = {
        {{"--size", "213 5368709120"}, false},
        {{"--size", "550 no SIZE here", "--opening", "150 Opening (5368709120 bytes)"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[1]);
        Hostile server(c.options);
        writeFile(server.root() + "/file.bin", randomBytes(3000, 9));
        TarvoInfo *conn = api().iConnect(0, server.address().c_str(), "u", "p", tally);
        ASSERT_NE(conn, nullptr);
        gTally = {};
        TempDir here;
        EXPECT_EQ(api().iGetFile(conn, "file.bin", (here / "got.bin").c_str(), 1), 0);
        EXPECT_EQ(gTally.reports, 0u);
        EXPECT_EQ(gTally.messages, std::vector<Report>{msg("iGetFile: Tarvo->Read(..) error.")});
        EXPECT_EQ(fs::exists(here / "got.bin"), c.retrieved);
        if (c.retrieved) {
            EXPECT_EQ(fs::file_size(here / "got.bin"), 0u);
        }
        EXPECT_EQ(server.count("RETR"), c.retrieved ? 1u : 0u);
        api().iDisconnect(conn);
    }
}

// A download past 4 GiB whose length the server tells nowhere (no SIZE, no
// count in the opening reply): held on disk to its end, then moved in full,
// with the chunk count (not the length) bounded by the progress fields.
// The forms real servers here do not send: LIST in the DOS form of Windows
// servers, and the machine form from the scripted server.
TEST(LargeFtpListed, LengthHighOfEveryListingForm) {
    struct Form {
        std::vector<std::string> options;
        std::string lines;
    } forms[] = {
        {{},
         "01-02-24  10:00AM           5368709127 big.bin\r\n"
         "01-02-24  10:00AM           4294967296 four.bin\r\n"
         "01-02-24  10:00AM                    3 small.txt\r\n"
         "01-02-24  10:00AM                    0 empty.bin\r\n"},
        {{"--mlsd"},
         "type=file;size=5368709127;modify=20240102100000; big.bin\r\n"
         "type=file;size=4294967296;modify=20240102100000; four.bin\r\n"
         "type=file;size=3;modify=20240102100000; small.txt\r\n"
         "type=file;size=0;modify=20240102100000; empty.bin\r\n"},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.lines.substr(0, 20));
        TempDir d;
        writeFile(d / "listing", f.lines);
        std::vector<std::string> options{"--listing", d / "listing"};
        options.insert(options.end(), f.options.begin(), f.options.end());
        Hostile server(options);
        gTally = {};
        TarvoInfo *c = api().iConnect(0, server.address().c_str(), "u", "p", tally);
        ASSERT_NE(c, nullptr);
        expectSizes(c, "*", gTally.messages);
        api().iDisconnect(c);
    }
}

TEST(LargeFtpUnannounced, UnannouncedLengthPastFourGiBMovesEveryByte) {
    constexpr uint32_t kChunk = 4 << 20;
    constexpr uint64_t kLength = 4 * kGiB + 2 * kMiB;
    Hostile server({"--size", "550 no SIZE here", "--opening", "150 here it comes"});
    const std::string there = server.root() + "/big.bin";
    if (!makeSparse(there, kLength)) GTEST_SKIP() << "no room for a sparse file past 4 GiB";
    TarvoInfo *conn = api().iConnect(0, server.address().c_str(), "u", "p", tally);
    ASSERT_NE(conn, nullptr);
    gTally = {};
    TempDir here;
    const std::string copy = here / "big.bin";
    EXPECT_EQ(api().iGetFile(conn, "big.bin", copy.c_str(), kChunk), 1);
    EXPECT_TRUE(sameLargeFile(copy, there));
    fs::remove(copy);
    expectChunkReports(kLength, kChunk);
    EXPECT_TRUE(gTally.messages.empty());
    api().iDisconnect(conn);
}
#endif

}  // namespace
