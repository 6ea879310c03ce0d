// iGetFileTime and iSetFileTime through the loaded library: in the local
// mode, against the FTP servers (MFMT on pyftpdlib, MDTM with a time on
// vsftpd, MLST for a folder), and against the scripted server for what real
// servers cannot show: no MFMT and no SITE UTIME, none of the three, and
// MDTM answers that are no time.  A time is checked on the disk, in the
// system's own terms; one the file system cannot keep is refused with a line
// and the file keeps its time, never another one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ftp_fixture.h"
#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kTicks = 10000000;
constexpr int64_t kEpochSeconds = 11644473600;  // 1601 to 1970

// The file time of a Unix time, and a TarvoFileTime of a file time.
constexpr uint64_t fileTime(int64_t unixSeconds) {
    return static_cast<uint64_t>(unixSeconds + kEpochSeconds) * kTicks;
}
TarvoFileTime split(uint64_t t) {
    return {static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
}
uint64_t joined(const TarvoFileTime &t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// 2021-03-04 05:06:07 UTC and 1999-12-31 23:59:58 UTC.
constexpr int64_t kMarch2021 = 1614834367;
constexpr int64_t kEnd1999 = 946684798;

// The disk's own word on a file's last-write time, and a way to set it,
// without the library.
#ifdef _WIN32
std::optional<uint64_t> diskTime(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
    return (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
           d.ftLastWriteTime.dwLowDateTime;
}
void setDiskTime(const std::string &path, uint64_t t) {
    HANDLE h =
        ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
    ::CloseHandle(h);
}
#else
std::optional<uint64_t> diskTime(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_mtim.tv_sec + kEpochSeconds) * kTicks +
           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
}
void setDiskTime(const std::string &path, uint64_t t) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t / kTicks) - kEpochSeconds;
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(t % kTicks) * 100;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
std::optional<int64_t> diskAccessSeconds(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_atim.tv_sec;
}
#endif

const char *const kLocalGetOk = "iGetFileTime: FgetTime: Uspesno uzeto vreme fajla.";
const char *const kLocalGetFail = "iGetFileTime: FgetTime: Neuspesno uzeto vreme fajla.";
const char *const kLocalSetOk = "iSetFileTime: FsetTime: Uspesno postavljeno vreme fajla.";
const char *const kLocalSetFail = "iSetFileTime: FsetTime: Neuspesno postavljeno vreme fajla.";
const char *const kLocalSetRange =
    "iSetFileTime: FsetTime: Vreme je van opsega: Neuspesno postavljeno vreme fajla.";
const char *const kFtpGetOk =
    "iGetFileTime: FTP->GetFileTime: Uspesno uzeto vreme fajla sa servera.";
const char *const kFtpGetFail =
    "iGetFileTime: FTP->GetFileTime: Neuspesno uzeto vreme fajla sa servera.";
const char *const kFtpSetOk =
    "iSetFileTime: FTP->SetFileTime: Uspesno postavljeno vreme fajla na serveru.";
const char *const kFtpSetFail =
    "iSetFileTime: FTP->SetFileTime: Neuspesno postavljeno vreme fajla na serveru.";
const char *const kFtpSetRange =
    "iSetFileTime: FTP->SetFileTime: Vreme je van opsega: Neuspesno postavljeno vreme fajla na "
    "serveru.";
const char *const kFtpSetNotTaken =
    "iSetFileTime: FTP->SetFileTime: Server ne prima MFMT, SITE UTIME ni MDTM: Neuspesno "
    "postavljeno vreme fajla na serveru.";
const char *const kWinInetSet =
    "iSetFileTime: WinInet: WinInet ne moze da postavi vreme fajla: Neuspesno postavljeno vreme "
    "fajla na serveru.";

// The library's answer for one file: the time, or nothing after a failure
// (with the record it was given left as it was).
std::optional<uint64_t> askTime(TarvoInfo *info, const std::string &name) {
    TarvoFileTime t{0xdeadbeefu, 0x0badf00du};
    if (api().iGetFileTime(info, name.c_str(), &t) == 1) return joined(t);
    EXPECT_EQ(joined(t), 0x0badf00ddeadbeefull) << "a failure wrote the time";
    return std::nullopt;
}

int32_t setTime(TarvoInfo *info, const std::string &name, uint64_t t) {
    TarvoFileTime ft = split(t);
    return api().iSetFileTime(info, name.c_str(), &ft);
}

// Times at the edges: before 1970, past 2038, 2262 and 9999, the last file
// time, and values past it.
const uint64_t kEdges[] = {0,
                           fileTime(-2208988800),   // 1900-01-01
                           fileTime(-1),            // 1969-12-31 23:59:59
                           fileTime(2147483648),    // 2038-01-19 03:14:08
                           fileTime(9224318016),    // 2262-04-12 00:33:36
                           fileTime(253402300799),  // 9999-12-31 23:59:59
                           fileTime(253402300800),  // 10000-01-01
                           0x7fffffffffffffffull,
                           0x8000000000000000ull,
                           0xffffffffffffffffull};

class LocalTimes : public ::testing::Test {
protected:
    void SetUp() override {
        info = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, recordReport);
        ASSERT_NE(info, nullptr);
        reports().clear();
    }
    void TearDown() override {
        if (info) api().iDisconnect(info);
    }
    TempDir dir;
    TarvoInfo *info = nullptr;
};

}  // namespace

TEST_F(LocalTimes, GetGivesTheDisksTimeOfAFileAndAFolder) {
    const std::string file = dir / "f.txt", folder = dir / "sub";
    writeFile(file, "x");
    fs::create_directory(folder);
    const uint64_t withFraction = fileTime(kMarch2021) + 1234567;
    setDiskTime(file, withFraction);
    setDiskTime(folder, fileTime(kEnd1999));
    EXPECT_EQ(askTime(info, file), withFraction);
    EXPECT_EQ(askTime(info, folder), fileTime(kEnd1999));
    EXPECT_EQ(askTime(info, dir / "missing"), std::nullopt);
    EXPECT_EQ(api().iGetFileTime(info, file.c_str(), nullptr), 0);
    EXPECT_EQ(api().iGetFileTime(info, nullptr, nullptr), 0);
    EXPECT_EQ(reports(),
              (std::vector<Report>{msg(kLocalGetOk), msg(kLocalGetOk), msg(kLocalGetFail),
                                   msg(kLocalGetFail), msg(kLocalGetFail)}));
}

TEST_F(LocalTimes, SetChangesTheWriteTimeOnlyAndNeverMakesAFile) {
    const std::string file = dir / "f.txt";
    writeFile(file, "content");
#ifndef _WIN32
    struct timespec old[2] = {{kEnd1999, 0}, {kEnd1999, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
#endif
    const uint64_t want = fileTime(kMarch2021) + 7654321;
    EXPECT_EQ(setTime(info, file, want), 1);
    EXPECT_EQ(diskTime(file), want);
#ifndef _WIN32
    // (Before the file is read: a read may move its access time.)
    EXPECT_EQ(diskAccessSeconds(file), kEnd1999) << "the access time changed";
#endif
    EXPECT_EQ(readFile(file), "content");
    EXPECT_EQ(setTime(info, dir / "missing", want), 0);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(api().iSetFileTime(info, file.c_str(), nullptr), 0);
    EXPECT_EQ(diskTime(file), want);
    EXPECT_EQ(reports(),
              (std::vector<Report>{msg(kLocalSetOk), msg(kLocalSetFail), msg(kLocalSetFail)}));
}

// Each edge is either kept as asked (and read back so) or refused with its
// line, the file keeping its time.
TEST_F(LocalTimes, TimesAtTheEdgesAreKeptOrRefusedNeverChanged) {
    const std::string file = dir / "f.txt";
    writeFile(file, "x");
    for (uint64_t t : kEdges) {
        SCOPED_TRACE(t);
        setDiskTime(file, fileTime(kMarch2021));
        reports().clear();
        int32_t r = setTime(info, file, t);
        if (r == 1) {
            EXPECT_EQ(reports(), std::vector<Report>{msg(kLocalSetOk)});
            EXPECT_EQ(diskTime(file), t);
            EXPECT_EQ(askTime(info, file), t);
        } else {
            EXPECT_EQ(reports(), std::vector<Report>{msg(kLocalSetRange)});
            EXPECT_EQ(diskTime(file), fileTime(kMarch2021));
        }
        if (t > 0x7fffffffffffffffull) {
            EXPECT_EQ(r, 0) << "no file time lies there";
        }
    }
}

// ---- Against the FTP servers ---------------------------------------------------

namespace {

class FtpTimes : public FtpTest {
protected:
    // A file the server's own user wrote (servers set the time only of a
    // file their user may change), dated on the disk.
    std::string upload(const std::string &name) {
        writeFile(local / name, "uploaded");
        EXPECT_EQ(api().iPutFile(conn, (local / name).c_str(), name.c_str(), 1024), 1);
        return dir + "/" + name;
    }
};

bool mlstServer(const std::string &kind) { return kind.rfind("pyftpdlib", 0) == 0; }

}  // namespace

TEST_P(FtpTimes, GetGivesTheServersTime) {
    put("f.txt", "x");
    mkdirOnDisk("sub");
    setDiskTime(dir + "/f.txt", fileTime(kMarch2021));
    setDiskTime(dir + "/sub", fileTime(kEnd1999));
    EXPECT_EQ(askTime(conn, "f.txt"), fileTime(kMarch2021));
    EXPECT_EQ(askTime(conn, remote + "/f.txt"), fileTime(kMarch2021));
    // A folder has no MDTM; MLST tells its time (where WinInet hands the
    // answer on whole: Wine's keeps its last line).
    const bool folderTime = mlstServer(GetParam()) && !(kWinInetFtp && underWine());
    EXPECT_EQ(askTime(conn, "sub"),
              folderTime ? std::optional<uint64_t>(fileTime(kEnd1999)) : std::nullopt);
    EXPECT_EQ(askTime(conn, "missing.txt"), std::nullopt);
    EXPECT_EQ(api().iGetFileTime(conn, "f.txt", nullptr), 0);
    EXPECT_EQ(api().iGetFileTime(conn, "f.txt\r\nDELE f.txt", nullptr), 0);
    EXPECT_TRUE(fs::exists(dir + "/f.txt"));
    EXPECT_EQ(reports(),
              (std::vector<Report>{msg(kFtpGetOk), msg(kFtpGetOk),
                                   msg(folderTime ? kFtpGetOk : kFtpGetFail), msg(kFtpGetFail),
                                   msg(kFtpGetFail), msg(kFtpGetFail)}));
}

TEST_P(FtpTimes, SetChangesTheServersTime) {
    const std::string onDisk = upload("f.txt");
    reports().clear();
    // The server keeps whole seconds.
    const int32_t r = setTime(conn, "f.txt", fileTime(kMarch2021) + 5000000);
    const int32_t missing = setTime(conn, "missing.txt", fileTime(kMarch2021));
    EXPECT_FALSE(fs::exists(dir + "/missing.txt"));
    if (kWinInetFtp) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(reports(), (std::vector<Report>{msg(kWinInetSet), msg(kWinInetSet)}));
        return;
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(reports(), (std::vector<Report>{msg(kFtpSetOk), msg(kFtpSetFail)}));
    EXPECT_EQ(diskTime(onDisk), fileTime(kMarch2021));
    EXPECT_EQ(askTime(conn, "f.txt"), fileTime(kMarch2021));
    EXPECT_EQ(readFile(onDisk), "uploaded");
}

// Kept as asked, or refused with its line and the file's time as it was:
// a server whose disk cannot hold a time (pyftpdlib on a file system that
// ends at 1901 or 2446) is never left holding another one.
TEST_P(FtpTimes, TimesAtTheEdgesAreKeptOrRefusedNeverChanged) {
    if (kWinInetFtp) GTEST_SKIP() << "WinInet sets no times";
    const std::string onDisk = upload("f.txt");
    for (uint64_t t : kEdges) {
        SCOPED_TRACE(t);
        setDiskTime(onDisk, fileTime(kMarch2021));
        reports().clear();
        int32_t r = setTime(conn, "f.txt", t);
        if (r == 1) {
            EXPECT_EQ(reports(), std::vector<Report>{msg(kFtpSetOk)});
            EXPECT_EQ(diskTime(onDisk), t / kTicks * kTicks);
        } else {
            EXPECT_EQ(reports(), std::vector<Report>{msg(kFtpSetRange)});
            EXPECT_EQ(diskTime(onDisk), fileTime(kMarch2021));
        }
        // Four digits of a year end at 9999.
        if (t >= fileTime(253402300800)) {
            EXPECT_EQ(r, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTimes,
                         ::testing::Values("pyftpdlib", "pyftpdlib-nomlsd", "vsftpd"), serverName);

// ---- The scripted server ---------------------------------------------------------

#ifndef TARVO_TEST_WININET_FTP
namespace {

// A connection to the scripted server with its options, and a file f.txt
// in its root dated 1999.
struct ScriptedTimes {
    Hostile server;
    TarvoInfo *info = nullptr;
    std::string file;
    explicit ScriptedTimes(std::vector<std::string> options) : server(std::move(options)) {
        file = server.root() + "/f.txt";
        writeFile(file, "x");
        setDiskTime(file, fileTime(kEnd1999));
        info = api().iConnect(0, server.address().c_str(), "u", "p", recordReport);
        reports().clear();
    }
    ~ScriptedTimes() {
        if (info) api().iDisconnect(info);
    }
    // The commands of the log that start with one of the verbs.
    std::vector<std::string> timeCommands() const {
        std::vector<std::string> out;
        for (const auto &l : server.log())
            for (const char *verb : {"MFMT", "SITE", "MDTM"})
                if (l.rfind(verb, 0) == 0) out.push_back(l);
        return out;
    }
};

}  // namespace

// MFMT only where FEAT lists it, then SITE UTIME, then MDTM with a time,
// each until one is taken; with none of them taken a line of its own.
TEST(FtpTimesScripted, SettingTriesEachFormInTurn) {
    const std::string t = "20210304050607";
    struct Case {
        std::string forms;
        std::vector<std::string> sent;
        const char *line;
    } cases[] = {
        {"mfmt,utime,mdtm", {"MFMT " + t + " f.txt"}, kFtpSetOk},
        {"utime,mdtm", {"SITE UTIME " + t + " f.txt"}, kFtpSetOk},
        {"mdtm", {"SITE UTIME " + t + " f.txt", "MDTM " + t + " f.txt"}, kFtpSetOk},
        {"none",
         {"SITE UTIME " + t + " f.txt", "MDTM " + t + " f.txt", "MDTM f.txt"},
         kFtpSetNotTaken},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.forms);
        ScriptedTimes s({"--set-time", c.forms});
        ASSERT_NE(s.info, nullptr);
        const bool ok = c.line == kFtpSetOk;
        EXPECT_EQ(setTime(s.info, "f.txt", fileTime(kMarch2021)), ok ? 1 : 0);
        EXPECT_EQ(reports(), std::vector<Report>{msg(c.line)});
        EXPECT_EQ(s.timeCommands(), c.sent);
        EXPECT_EQ(diskTime(s.file), fileTime(ok ? kMarch2021 : kEnd1999));
    }
}

// A file that is not there, on a server that takes only MDTM with a time
// or none at all, fails as a missing file (not as a server that takes
// nothing), and nothing is made.
TEST(FtpTimesScripted, MissingFileFailsAndNothingIsMade) {
    for (const char *forms : {"mdtm", "none"}) {
        SCOPED_TRACE(forms);
        ScriptedTimes s({"--set-time", forms});
        ASSERT_NE(s.info, nullptr);
        EXPECT_EQ(setTime(s.info, "gone.txt", fileTime(kMarch2021)), 0);
        EXPECT_EQ(askTime(s.info, "gone.txt"), std::nullopt);
        EXPECT_EQ(reports(), (std::vector<Report>{msg(kFtpSetFail), msg(kFtpGetFail)}));
        EXPECT_FALSE(fs::exists(s.server.root() + "/gone.txt"));
    }
}

// A name that begins with a time and a blank would read as a time and
// another name to a server that sets times with MDTM: it is never sent.
TEST(FtpTimesScripted, NameThatReadsAsATimeIsNeverSent) {
    ScriptedTimes s({"--set-time", "mdtm"});
    ASSERT_NE(s.info, nullptr);
    writeFile(s.server.root() + "/20210304050607 f.txt", "y");
    EXPECT_EQ(setTime(s.info, "20210304050607 f.txt", fileTime(kMarch2021)), 0);
    EXPECT_EQ(askTime(s.info, "20210304050607 f.txt"), std::nullopt);
    EXPECT_EQ(reports(), (std::vector<Report>{msg(kFtpSetFail), msg(kFtpGetFail)}));
    EXPECT_EQ(s.timeCommands(), std::vector<std::string>{});
    EXPECT_EQ(diskTime(s.file), fileTime(kEnd1999));
}

// MDTM's answer is read strictly, digit by digit within the calendar: any
// other text fails the call and writes nothing.
TEST(FtpTimesScripted, MdtmAnswersAreReadStrictly) {
    struct Case {
        const char *reply;
        std::optional<uint64_t> time;
    } cases[] = {
        {"213 20210304050607", fileTime(kMarch2021)},
        {"213 20210304050607.5", fileTime(kMarch2021) + 5000000},
        {"213 20210304050607.123456789", fileTime(kMarch2021) + 1234567},
        {"213 16010101000000", 0},
        {"213 2021030405060", std::nullopt},    // 13 digits
        {"213 191210304050607", std::nullopt},  // a year of five digits
        {"213 20211304050607", std::nullopt},   // month 13
        {"213 20210229000000", std::nullopt},   // no such day
        {"213 20210304250607", std::nullopt},   // hour 25
        {"213 16001231235959", std::nullopt},   // before 1601
        {"213 99999999999999", std::nullopt},
        {"213 20210304050607.", std::nullopt},
        {"213 20210304050607.1234567890", std::nullopt},  // ten digits of fraction
        {"213 20210304050607 and more", std::nullopt},
        {"213 -2021030405060", std::nullopt},
        {"213 +20210304050607", std::nullopt},
        {"213 ", std::nullopt},
        {"550 no", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedTimes s({"--mdtm", c.reply});
        ASSERT_NE(s.info, nullptr);
        EXPECT_EQ(askTime(s.info, "f.txt"), c.time);
        EXPECT_EQ(reports(), std::vector<Report>{msg(c.time ? kFtpGetOk : kFtpGetFail)});
    }
}

// Where MDTM is refused, MLST's modify fact gives the time, of a file and
// of a folder.
TEST(FtpTimesScripted, MlstGivesTheTimeWhereMdtmIsRefused) {
    ScriptedTimes s({"--mdtm", "502 no MDTM here", "--mlst"});
    ASSERT_NE(s.info, nullptr);
    fs::create_directory(s.server.root() + "/sub");
    setDiskTime(s.server.root() + "/sub", fileTime(kMarch2021));
    EXPECT_EQ(askTime(s.info, "f.txt"), fileTime(kEnd1999));
    EXPECT_EQ(askTime(s.info, "sub"), fileTime(kMarch2021));
    EXPECT_EQ(askTime(s.info, "missing"), std::nullopt);
    EXPECT_EQ(reports(), (std::vector<Report>{msg(kFtpGetOk), msg(kFtpGetOk), msg(kFtpGetFail)}));
}
#endif
