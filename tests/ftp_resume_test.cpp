// Continuing a transfer (iResumeGetFile, iResumePutFile), as a host sees it:
// the bytes on disk and on the server, and the lines.  In the local mode,
// against the suite's servers, and against the scripted server for what real
// servers do not show: a refused REST, a server with APPE only, a file that
// changes while it is continued, and offsets past 4 GiB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ftp_fixture.h"
#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kChunk = 4096;

enum class Way { Get, Put };

const char *exportName(Way w) { return w == Way::Get ? "iResumeGetFile" : "iResumePutFile"; }

// The line of the export w that follows its name.
std::string line(Way w, const std::string &text) {
    return std::string(exportName(w)) + ": " + text;
}

const std::string kFailed = ": Neuspesno nastavljen prenos fajla.";
const std::string kWhole = "Odredisni fajl je vec ceo: Nista nije preneto.";
const std::string kDone = "Uspesno nastavljen prenos fajla.";
const std::string kNoSource = "Izvorni fajl nije moguce otvoriti" + kFailed;
const std::string kNoDestination = "Odredisni fajl nije moguce otvoriti" + kFailed;
const std::string kLonger = "Odredisni fajl je duzi od izvornog" + kFailed;
const std::string kDiffers = "Kraj odredisnog fajla se ne slaze sa izvornim" + kFailed;
const std::string kChanged = "Fajl na serveru se promenio u toku prenosa" + kFailed;
const std::string kRestRefused = "FTP->Restart: Server ne prima REST" + kFailed;
const std::string kReadError = "Greska pri citanju izvornog fajla" + kFailed;
const std::string kCancelled = "Korisnik je prekinuo transfer podataka.";
const std::string kWinInet = "WinInet: WinInet ne moze da nastavi prenos" + kFailed;

int32_t resume(Way w, TarvoInfo *c, const std::string &from, const std::string &to,
               uint32_t chunk = kChunk) {
    return w == Way::Get ? api().iResumeGetFile(c, from.c_str(), to.c_str(), chunk)
                         : api().iResumePutFile(c, from.c_str(), to.c_str(), chunk);
}

// The outcome lines among the reports.
std::vector<std::string> messages() {
    std::vector<std::string> m;
    for (const auto &r : reports())
        if (r.kind == StatusMessage) m.push_back(r.message);
    return m;
}
std::string flipped(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x5a);
    return s;
}

// The file's content, or nothing when there is none.
std::optional<std::string> contentOf(const std::string &path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    return readFile(path);
}

// The source and the destination before a call, and what the destination
// holds after it.  Missing: no file.
struct Case {
    const char *name;
    std::string source;
    std::optional<std::string> destination;
    int32_t result;
    std::optional<std::string> after;
    std::vector<std::string> lines;  // the texts after the export's name
};

// The cases every continuing transfer shares, in both directions and modes.
// The source is longer than the compared 64 KiB, so that the bytes before the
// compared ones are neither read nor checked again.
std::vector<Case> commonCases(bool localMode) {
    const std::string src = randomBytes(200000, 7);
    const std::string part = src.substr(0, 150000);
    const std::vector<std::string> moved =
        localMode ? std::vector<std::string>{kDone} : std::vector<std::string>{};
    return {
        {"shorter", src, part, 1, src, moved},
        {"shorterThanTheComparedEnd", src, src.substr(0, 5000), 1, src, moved},
        {"empty", src, std::string(), 1, src, moved},
        {"missing", src, std::nullopt, 1, src, moved},
        {"asLong", src, src, 1, src, {kWhole}},
        {"longer", src, src + "x", 0, src + "x", {kLonger}},
        {"endDiffers",
         src,
         flipped(part, part.size() - 100),
         0,
         flipped(part, part.size() - 100),
         {kDiffers}},
        {"firstByteDiffersInAShortFile",
         src,
         flipped(src.substr(0, 5000), 0),
         0,
         flipped(src.substr(0, 5000), 0),
         {kDiffers}},
        // Only the end is compared: a difference before it is the host's to
        // know (the earlier transfer wrote it).
        {"differsBeforeTheComparedEnd", src, flipped(part, 10), 1, flipped(src, 10), moved},
    };
}

}  // namespace

// ---------------------------------------------------------------------------
// The local mode: both files are local.

class LocalResume : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        conn = api().iConnect(1, nullptr, nullptr, nullptr, recordReport);
        ASSERT_NE(conn, nullptr);
        reports().clear();
    }
    void TearDown() override { api().iDisconnect(conn); }
    TarvoInfo *conn = nullptr;
    TempDir dir;
};

TEST_P(LocalResume, CommonCases) {
    const Way w = GetParam();
    for (const Case &c : commonCases(true)) {
        SCOPED_TRACE(c.name);
        const std::string from = dir / (std::string(c.name) + ".src");
        const std::string to = dir / (std::string(c.name) + ".dst");
        writeFile(from, c.source);
        if (c.destination) writeFile(to, *c.destination);
        reports().clear();
        EXPECT_EQ(resume(w, conn, from, to), c.result);
        EXPECT_EQ(contentOf(to), c.after);
        std::vector<std::string> want;
        for (const auto &t : c.lines) want.push_back(line(w, t));
        EXPECT_EQ(messages(), want);
    }
}

// The progress reports count the whole file's chunks, from the one in which
// the destination ends: 10000 bytes in chunks of 4096 are chunks 0, 1, 2 of
// the total 2, and a destination of 5000 bytes ends in chunk 1.
TEST_P(LocalResume, ProgressBeginsAtTheChunkWhereTheDestinationEnds) {
    const Way w = GetParam();
    const std::string src = randomBytes(10000, 3);
    const std::string from = dir / "src", to = dir / "dst";
    writeFile(from, src);
    writeFile(to, src.substr(0, 5000));
    EXPECT_EQ(resume(w, conn, from, to), 1);
    const std::string p = exportName(w) + std::string(":");
    EXPECT_EQ(reports(),
              (std::vector<Report>{progress(p, 1, 2), progress(p, 2, 2), msg(line(w, kDone))}));
    EXPECT_EQ(readFile(to), src);
}

TEST_P(LocalResume, WhatIsNotAFileToContinueStaysAsItWas) {
    const Way w = GetParam();
    const std::string src = randomBytes(20000, 5);
    const std::string from = dir / "src";
    writeFile(from, src);
    // A missing source: nothing is made.
    EXPECT_EQ(resume(w, conn, dir / "missing", dir / "made"), 0);
    EXPECT_FALSE(fs::exists(dir / "made"));
    // A folder in the destination's place.
    fs::create_directory(dir / "folder");
    EXPECT_EQ(resume(w, conn, from, dir / "folder"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    // The source named twice: it is held while it is read.
    EXPECT_EQ(resume(w, conn, from, from), 0);
    EXPECT_EQ(readFile(from), src);
    EXPECT_EQ(messages(), (std::vector<std::string>{line(w, kNoSource), line(w, kNoDestination),
                                                    line(w, kNoDestination)}));
}

#ifndef _WIN32
// A link in the destination's place is not followed: a part file that
// someone replaced by a link to another file leads nowhere.  And a file
// continued in place keeps its mode and owner: it is the same file.
TEST_P(LocalResume, ALinkIsNotFollowedAndTheFileKeepsItsMode) {
    const Way w = GetParam();
    const std::string src = randomBytes(20000, 9);
    const std::string from = dir / "src", target = dir / "target", link = dir / "link";
    writeFile(from, src);
    writeFile(target, src.substr(0, 1000));
    fs::create_symlink(target, link);
    EXPECT_EQ(resume(w, conn, from, link), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), src.substr(0, 1000));
    EXPECT_EQ(messages(), std::vector<std::string>{line(w, kNoDestination)});

    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    EXPECT_EQ(resume(w, conn, from, target), 1);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(readFile(target), src);
}
#endif

INSTANTIATE_TEST_SUITE_P(Ways, LocalResume, ::testing::Values(Way::Get, Way::Put),
                         [](const auto &info) {
                             return std::string(info.param == Way::Get ? "Get" : "Put");
                         });

// ---------------------------------------------------------------------------
// Over FTP, against the suite's servers.

class FtpResume : public FtpTest {
protected:
    void SetUp() override {
        if (kWinInetFtp) GTEST_SKIP() << "WinInet cannot continue a transfer (FtpResumeWinInet)";
        FtpTest::SetUp();
    }
    // The remote file on disk, and the local one, for a case.
    std::string onServer(const std::string &name) { return dir + "/" + name; }
    std::string onDisk(const std::string &name) { return local / name; }
    // Sets up the case for way w: the source and the destination where that
    // way has them.  Returns (source name, destination name) for the call.
    std::pair<std::string, std::string> setUp(Way w, const Case &c) {
        const std::string name = c.name;
        if (w == Way::Get) {
            put(name, c.source);
            if (c.destination) writeFile(onDisk(name), *c.destination);
            return {name, onDisk(name)};
        }
        writeFile(onDisk(name), c.source);
        if (c.destination) put(name, *c.destination);
        return {onDisk(name), name};
    }
    std::optional<std::string> destination(Way w, const Case &c) {
        return contentOf(w == Way::Get ? onDisk(c.name) : onServer(c.name));
    }
};

TEST_P(FtpResume, CommonCasesBothWays) {
    for (Way w : {Way::Get, Way::Put}) {
        for (const Case &c : commonCases(false)) {
            SCOPED_TRACE(std::string(exportName(w)) + " " + c.name);
            auto [from, to] = setUp(w, c);
            reports().clear();
            EXPECT_EQ(resume(w, conn, from, to), c.result);
            EXPECT_EQ(destination(w, c), c.after);
            std::vector<std::string> want;
            for (const auto &t : c.lines) want.push_back(line(w, t));
            EXPECT_EQ(messages(), want);
            std::filesystem::remove(onDisk(c.name));
            std::filesystem::remove(onServer(c.name));
        }
    }
    // The connection is in step after every failure: a plain transfer works.
    put("last", "last");
    EXPECT_EQ(api().iGetFile(conn, "last", onDisk("last").c_str(), kChunk), 1);
    EXPECT_EQ(readFile(onDisk("last")), "last");
}

TEST_P(FtpResume, AMissingSourceMakesNothing) {
    EXPECT_EQ(api().iResumeGetFile(conn, "missing", onDisk("made").c_str(), kChunk), 0);
    EXPECT_FALSE(fs::exists(onDisk("made")));
    EXPECT_EQ(api().iResumePutFile(conn, onDisk("missing").c_str(), "made", kChunk), 0);
    EXPECT_FALSE(fs::exists(onServer("made")));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{line(Way::Get, kNoSource), line(Way::Put, kNoSource)}));
}

namespace {
TarvoInfo *gStopConn = nullptr;
uint32_t gStopAt = 0;
void TARVO_CALL stopAtChunk(const char *m, int32_t kind, uint32_t cur, uint32_t total) {
    recordReport(m, kind, cur, total);
    if (kind == StatusProgress && cur == gStopAt) api().iStopTransfer(gStopConn);
}
}  // namespace

// A transfer stopped at its third chunk keeps the two chunks that moved, in
// the destination itself; the next call on a new connection continues from
// there, its reports beginning at the third chunk, and the file is whole.
TEST_P(FtpResume, AStoppedTransferContinuesWhereItStopped) {
    constexpr uint32_t chunk = 65536;
    const std::string src = randomBytes(16 * chunk + 5, 11);
    for (Way w : {Way::Get, Way::Put}) {
        SCOPED_TRACE(exportName(w));
        const std::string name = std::string("stopped-") + exportName(w);
        Case c{name.c_str(), src, std::nullopt, 0, std::nullopt, {}};
        auto [from, to] = setUp(w, c);
        TarvoInfo *first = connect(stopAtChunk);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(api().iSetCurrentFolder(first, remote.c_str()), 1);
        gStopConn = first;
        gStopAt = 2;
        reports().clear();
        EXPECT_EQ(resume(w, first, from, to, chunk), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{line(w, kCancelled)});
        api().iDisconnect(first);
        EXPECT_EQ(destination(w, c), src.substr(0, 2 * chunk));

        reports().clear();
        EXPECT_EQ(resume(w, conn, from, to, chunk), 1);
        const std::string p = exportName(w) + std::string(":");
        std::vector<Report> want;
        for (uint32_t i = 2; i <= 16; ++i) want.push_back(progress(p, i, 16));
        EXPECT_EQ(reports(), want);
        EXPECT_EQ(destination(w, c), src);
    }
}

#ifndef _WIN32
// The local file of a download is continued in place: its mode and inode
// stay, and a link in its place is refused, the file behind it untouched.
TEST_P(FtpResume, DownloadKeepsTheFileAndFollowsNoLink) {
    const std::string src = randomBytes(30000, 13);
    put("file", src);
    const std::string part = onDisk("part"), link = onDisk("link");
    writeFile(part, src.substr(0, 12345));
    ASSERT_EQ(::chmod(part.c_str(), 0604), 0);
    fs::create_symlink(part, link);
    EXPECT_EQ(api().iResumeGetFile(conn, "file", link.c_str(), kChunk), 0);
    EXPECT_EQ(readFile(part), src.substr(0, 12345));
    struct stat before {};
    ASSERT_EQ(::stat(part.c_str(), &before), 0);
    EXPECT_EQ(api().iResumeGetFile(conn, "file", part.c_str(), kChunk), 1);
    struct stat after {};
    ASSERT_EQ(::stat(part.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(readFile(part), src);
    EXPECT_EQ(messages(), std::vector<std::string>{line(Way::Get, kNoDestination)});
}
#endif

INSTANTIATE_TEST_SUITE_P(Servers, FtpResume, ::testing::Values("pyftpdlib", "vsftpd"), serverName);

// WinInet starts no transfer at an offset: what needs none works (a whole
// transfer, a destination as long as the source, and a download whose local
// file is no longer than the compared 64 KiB, all of which the one transfer
// from offset 0 brings again), the rest fails with its line and moves
// nothing.
class FtpResumeWinInet : public FtpTest {
protected:
    void SetUp() override {
        if (!kWinInetFtp) GTEST_SKIP() << "a build with TARVO_WININET_FTP";
        FtpTest::SetUp();
    }
};

TEST_P(FtpResumeWinInet, OnlyWhatNeedsNoOffsetWorks) {
    const std::string src = randomBytes(100000, 17);
    put("file", src);
    const std::string whole = local / "whole", shortPart = local / "short",
                      longPart = local / "long";
    EXPECT_EQ(api().iResumeGetFile(conn, "file", whole.c_str(), kChunk), 1);
    EXPECT_EQ(readFile(whole), src);
    EXPECT_EQ(api().iResumeGetFile(conn, "file", whole.c_str(), kChunk), 1);
    writeFile(shortPart, src.substr(0, 100));
    EXPECT_EQ(api().iResumeGetFile(conn, "file", shortPart.c_str(), kChunk), 1);
    EXPECT_EQ(readFile(shortPart), src);
    writeFile(longPart, src.substr(0, 70000));
    EXPECT_EQ(api().iResumeGetFile(conn, "file", longPart.c_str(), kChunk), 0);
    EXPECT_EQ(readFile(longPart), src.substr(0, 70000));
    put("upload", src.substr(0, 100));
    EXPECT_EQ(api().iResumePutFile(conn, whole.c_str(), "upload", kChunk), 0);
    EXPECT_EQ(readFile(dir + "/upload"), src.substr(0, 100));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{line(Way::Get, kWhole), line(Way::Get, kWinInet),
                                        line(Way::Put, kWinInet)}));
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpResumeWinInet, ::testing::Values("pyftpdlib"), serverName);

// ---------------------------------------------------------------------------
// The scripted server.

namespace {

TarvoInfo *connectTo(const Hostile &h) {
    return api().iConnect(0, h.address().c_str(), "u", "p", recordReport);
}

// The log's lines that start with one of the verbs, in order.
std::vector<std::string> transferCommands(const Hostile &h) {
    std::vector<std::string> out;
    for (const auto &l : h.log())
        for (const char *verb : {"REST ", "RETR ", "STOR ", "APPE ", "GREW "})
            if (l.rfind(verb, 0) == 0) out.push_back(l);
    return out;
}

}  // namespace

class FtpResumeHostile : public ::testing::Test {
protected:
    void SetUp() override {
        if (kWinInetFtp) GTEST_SKIP() << "WinInet cannot continue a transfer (FtpResumeWinInet)";
    }
    TempDir local;
    const std::string src = randomBytes(100000, 19);
};

// A server that refuses REST: nothing is asked for after it, in either
// direction, and both files stay as they were.
TEST_F(FtpResumeHostile, RefusedRestMovesNothing) {
    Hostile h({"--refuse-rest", "--rest-stream"});
    writeFile(h.root() + "/file", src);
    writeFile(h.root() + "/part", src.substr(0, 80000));
    const std::string part = local / "part", whole = local / "whole";
    writeFile(part, src.substr(0, 80000));
    writeFile(whole, src);
    TarvoInfo *c = connectTo(h);
    ASSERT_NE(c, nullptr);
    reports().clear();
    EXPECT_EQ(api().iResumeGetFile(c, "file", part.c_str(), kChunk), 0);
    EXPECT_EQ(api().iResumePutFile(c, whole.c_str(), "part", kChunk), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{line(Way::Get, kRestRefused),
                                                    line(Way::Put, kRestRefused)}));
    EXPECT_EQ(readFile(part), src.substr(0, 80000));
    EXPECT_EQ(readFile(h.root() + "/part"), src.substr(0, 80000));
    EXPECT_EQ(transferCommands(h),
              (std::vector<std::string>{"REST 14464", "REST 14464"}));  // 80000 - 65536
    api().iDisconnect(c);
}

// An upload continues with REST + STOR where FEAT lists REST STREAM, with
// APPE where it does not, and with APPE where the server refuses the STOR
// after a REST all the same; each after the compared end was fetched (REST +
// RETR from 64 KiB before the remote file's end), and each write after the
// size was asked once more.
TEST_F(FtpResumeHostile, UploadAppendsOrRestartsAsTheServerSays) {
    struct Way {
        std::vector<std::string> options;
        std::vector<std::string> commands;  // after the fetch of the compared end
        size_t sizes;                       // SIZE asked: first, then before each write
    };
    const std::vector<Way> ways = {
        {{"--rest-stream"}, {"REST 80000", "STOR part"}, 2},
        {{}, {"APPE part"}, 2},
        {{"--rest-stream", "--refuse-stor-restart"}, {"REST 80000", "STOR part", "APPE part"}, 3},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.commands.back());
        Hostile h(way.options);
        writeFile(h.root() + "/part", src.substr(0, 80000));
        const std::string whole = local / "whole";
        writeFile(whole, src);
        TarvoInfo *c = connectTo(h);
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(api().iResumePutFile(c, whole.c_str(), "part", kChunk), 1);
        EXPECT_EQ(messages(), std::vector<std::string>{});
        EXPECT_EQ(readFile(h.root() + "/part"), src);
        std::vector<std::string> want{"REST 14464", "RETR part"};
        want.insert(want.end(), way.commands.begin(), way.commands.end());
        EXPECT_EQ(transferCommands(h), want);
        EXPECT_EQ(h.count("SIZE part"), way.sizes);
        api().iDisconnect(c);
    }
}

// The remote file changes between the two halves of an upload (after its
// end was fetched and compared, before the rest goes): nothing is sent, and
// the file is as the other writer left it.  One that grows as its end is
// fetched sends more than its size said: the fetch ends there (an abort),
// nothing is sent, and the connection goes on.  A download fetches the compared
// end and the rest in one transfer; a file that grew since its size was
// asked is longer than announced, and the download fails with what it
// wrote: the bytes up to the announced end, which are the file's.
TEST_F(FtpResumeHostile, AFileThatChangesWhileItIsContinued) {
    {
        Hostile h({"--rest-stream", "--grow-on-retr", "after"});
        writeFile(h.root() + "/part", src.substr(0, 80000));
        const std::string whole = local / "whole";
        writeFile(whole, src);
        TarvoInfo *c = connectTo(h);
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(api().iResumePutFile(c, whole.c_str(), "part", kChunk), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{line(Way::Put, kChanged)});
        EXPECT_EQ(readFile(h.root() + "/part"), src.substr(0, 80000) + std::string(1000, '+'));
        EXPECT_EQ(transferCommands(h),
                  (std::vector<std::string>{"REST 14464", "RETR part", "GREW part"}));
        api().iDisconnect(c);
    }
    {
        Hostile h({"--rest-stream", "--grow-on-retr", "before"});
        writeFile(h.root() + "/part", src.substr(0, 80000));
        const std::string whole = local / "whole";
        writeFile(whole, src);
        TarvoInfo *c = connectTo(h);
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(api().iResumePutFile(c, whole.c_str(), "part", kChunk), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{line(Way::Put, kChanged)});
        EXPECT_EQ(readFile(h.root() + "/part"), src.substr(0, 80000) + std::string(1000, '+'));
        EXPECT_EQ(transferCommands(h),
                  (std::vector<std::string>{"REST 14464", "RETR part", "GREW part"}));
        EXPECT_EQ(h.count("ABOR"), 1u);
        char here[256] = {};
        uint32_t length = sizeof here;
        EXPECT_EQ(api().iGetCurrentFolder(c, here, &length), 1);
        EXPECT_STREQ(here, "/");
        api().iDisconnect(c);
    }
    {
        Hostile h({"--grow-on-retr", "before"});
        writeFile(h.root() + "/file", src);
        const std::string part = local / "part";
        writeFile(part, src.substr(0, 80000));
        TarvoInfo *c = connectTo(h);
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(api().iResumeGetFile(c, "file", part.c_str(), kChunk), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{line(Way::Get, kReadError)});
        EXPECT_EQ(readFile(part), src);
        api().iDisconnect(c);
    }
}

// Offsets past 4 GiB: a sparse file of 4 GiB and 70000 bytes, whose
// destination holds all but its last 60000.  Only the compared end and the
// rest move; the reports count MiB chunks of the whole file from chunk 4096,
// and the REST names the 64-bit offset.
TEST_F(FtpResumeHostile, OffsetsPastFourGiB) {
    constexpr uint64_t kFourGiB = uint64_t{1} << 32;
    constexpr uint64_t whole = kFourGiB + 70000, have = kFourGiB + 10000;
    const std::string end = randomBytes(200000, 23);  // the last 200000 bytes
    auto make = [&](const std::string &path, uint64_t length) {
        writeFile(path, "");
        std::error_code ec;
        fs::resize_file(path, length, ec);
        if (ec) return false;
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(whole - end.size()));
        f.write(end.data(), static_cast<std::streamsize>(length - (whole - end.size())));
        return static_cast<bool>(f);
    };
    auto tailOf = [&](const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(whole - end.size()));
        std::string s(end.size() + 1, '\0');
        f.read(s.data(), static_cast<std::streamsize>(s.size()));
        s.resize(static_cast<size_t>(f.gcount()));
        return s;
    };
    Hostile h({"--rest-stream"});
    if (!make(h.root() + "/big", whole) || !make(local / "big", have) ||
        !make(local / "source", whole) || !make(h.root() + "/part", have))
        GTEST_SKIP() << "no room for sparse files past 4 GiB";
    TarvoInfo *c = connectTo(h);
    ASSERT_NE(c, nullptr);
    constexpr uint32_t mib = 1 << 20;
    for (Way w : {Way::Get, Way::Put}) {
        SCOPED_TRACE(exportName(w));
        reports().clear();
        const std::string to = w == Way::Get ? local / "big" : h.root() + "/part";
        EXPECT_EQ(w == Way::Get ? api().iResumeGetFile(c, "big", to.c_str(), mib)
                                : api().iResumePutFile(c, (local / "source").c_str(), "part", mib),
                  1);
        const std::string p = exportName(w) + std::string(":");
        EXPECT_EQ(reports(), std::vector<Report>{progress(p, 4096, 4096)});
        EXPECT_EQ(fs::file_size(to), whole);
        EXPECT_EQ(tailOf(to), end);
    }
    EXPECT_EQ(transferCommands(h),
              (std::vector<std::string>{"REST 4294911760", "RETR big", "REST 4294911760",
                                        "RETR part", "REST 4294977296", "STOR part"}));
    api().iDisconnect(c);
}
