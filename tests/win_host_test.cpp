// A 32-bit Windows host: loads tarvo.dll with LoadLibraryA, finds the 22
// exports of version 1.0 and those of 1.1 by their plain names with
// GetProcAddress, and calls them through
// __stdcall function pointers of its own (not the library's header), with a
// short session of each family: local mode, FTP mode, download, compression.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ftp_fixture.h"
#include "support/files.h"
#include "support/server.h"

#if defined(_WIN32) && !defined(_WIN64)

using namespace tarvo::test;

namespace {

// The host's own view of the exports: plain 32-bit arguments, callee pops.
using Status = void(__stdcall *)(const char *, int32_t, uint32_t, uint32_t);
using Progress = void(__stdcall *)(void *);
// SetUpTestSuite fills this struct as if it were an array of pointers, so the order of the members
// must match kNames exactly. Two members swapped here would still compile and load, but each call
// would then reach the wrong export.
struct HostApi {
    // The first argument picks the mode: the tests pass 1 for a local session, with null server,
    // user and password, and 0 for FTP.
    void *(__stdcall *iConnect)(int32_t, const char *, const char *, const char *, Status);
    int32_t(__stdcall *iDisconnect)(void *);
    int32_t(__stdcall *iStopTransfer)(void *);
    int32_t(__stdcall *iCreateFolder)(void *, const char *);
    int32_t(__stdcall *iRemoveFile)(void *, const char *);
    int32_t(__stdcall *iSetCurrentFolder)(void *, const char *);
    uint32_t(__stdcall *iGetCurrentFolder)(void *, char *, uint32_t *);
    int32_t(__stdcall *iPutFile)(void *, const char *, const char *, uint32_t);
    int32_t(__stdcall *iGetFile)(void *, const char *, const char *, uint32_t);
    int32_t(__stdcall *iFindFile)(void *, const char *);
    int32_t(__stdcall *iFindNextFile)(void *);
    int32_t(__stdcall *iGetFileName)(void *, char *);
    int32_t(__stdcall *iGetFilePath)(void *, char *);
    int32_t(__stdcall *iGetRoot)(void *, char *);
    int32_t(__stdcall *iGetCreationTime)(void *, uint32_t *);
    int32_t(__stdcall *iGetLastAccessTime)(void *, uint32_t *);
    int32_t(__stdcall *iGetLastWriteTime)(void *, uint32_t *);
    uint32_t(__stdcall *iGetLength)(void *);
    int32_t(__stdcall *iIsFolder)(void *);
    int32_t(__stdcall *iDownloadFile)(void *, Progress);
    int32_t(__stdcall *iCompress)(const char *, const char *, Status);
    int32_t(__stdcall *iDecompress)(const char *, const char *, Status);
};

// Entry i is the export that goes into the i-th pointer of HostApi, so a name added or moved here
// needs the same change there.
const char *const kNames[22] = {
    "iConnect",           "iDisconnect",       "iStopTransfer", "iCreateFolder", "iRemoveFile",
    "iSetCurrentFolder",  "iGetCurrentFolder", "iPutFile",      "iGetFile",      "iFindFile",
    "iFindNextFile",      "iGetFileName",      "iGetFilePath",  "iGetRoot",      "iGetCreationTime",
    "iGetLastAccessTime", "iGetLastWriteTime", "iGetLength",    "iIsFolder",     "iDownloadFile",
    "iCompress",          "iDecompress"};

// The exports of version 1.1, found the same way.
struct HostApi11 {
    int32_t(__stdcall *iRenameFile)(void *, const char *, const char *);
    int32_t(__stdcall *iRemoveFolder)(void *, const char *);
    int32_t(__stdcall *iGetFileTime)(void *, const char *, uint32_t *);
    int32_t(__stdcall *iSetFileTime)(void *, const char *, const uint32_t *);
    uint32_t(__stdcall *iGetLengthHigh)(void *);
};
const char *const kNames11[] = {"iRenameFile", "iRemoveFolder", "iGetFileTime", "iSetFileTime",
                                "iGetLengthHigh"};

// One call of the status callback, kept by value so that it outlives the call. The defaulted
// comparison covers all four fields, so comparing two vectors of these checks the order, texts and
// counters of a whole session at once.
struct Line {
    std::string text;
    int32_t kind;
    uint32_t current, total;
    bool operator==(const Line &) const = default;
};
// Global because the status callback gets no context argument through which a test could pass its
// own list.
std::vector<Line> lines;
// A null message is stored as an empty string, since building a std::string from a null pointer is
// undefined.
void __stdcall onStatus(const char *m, int32_t kind, uint32_t current, uint32_t total) {
    lines.push_back({m ? m : "", kind, current, total});
}
// The expected form of a text message: kind 3 with both counters zero. Progress reports have kind
// 2 and are written out in full in the tests.
Line msgLine(const char *t) { return {t, 3, 0, 0}; }

// SetUp does not reset this counter, so a test that reads it must zero it first.
int downloadCalls = 0;
void __stdcall onDownload(void *) { ++downloadCalls; }

// Loads the library once for the whole suite and shares the module and both tables of pointers
// through static members, while the temporary folder and the emptied list of status lines are new
// for each test. The pointers are valid only between SetUpTestSuite and TearDownTestSuite.
class WinHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module_ = ::LoadLibraryA("tarvo.dll");
        ASSERT_NE(module_, nullptr) << "tarvo.dll next to the program";
        void **slots = reinterpret_cast<void **>(&api_);
        // Guards the array view of the struct: a member added without a name, or padding between
        // members, changes the size and stops the build.
        static_assert(sizeof(HostApi) == 22 * sizeof(void *));
        for (int i = 0; i < 22; ++i) {
            slots[i] = reinterpret_cast<void *>(::GetProcAddress(module_, kNames[i]));
            ASSERT_NE(slots[i], nullptr) << kNames[i];
        }
        void **slots11 = reinterpret_cast<void **>(&api11_);
        // The count comes from the name table, so a new export needs one member and one name, and
        // forgetting either fails here.
        static_assert(sizeof(HostApi11) == std::size(kNames11) * sizeof(void *));
        for (size_t i = 0; i < std::size(kNames11); ++i) {
            slots11[i] = reinterpret_cast<void *>(::GetProcAddress(module_, kNames11[i]));
            ASSERT_NE(slots11[i], nullptr) << kNames11[i];
        }
        // The decorated names are not exported.
        EXPECT_EQ(::GetProcAddress(module_, "iConnect@20"), nullptr);
        // The suffix is the size of the arguments in bytes under __stdcall: iConnect takes five of
        // 4 bytes each, which makes 20.
        EXPECT_EQ(::GetProcAddress(module_, "_iConnect@20"), nullptr);
    }
    static void TearDownTestSuite() {
        // The handle is still null if loading failed in SetUpTestSuite.
        if (module_) ::FreeLibrary(module_);
    }
    void SetUp() override { lines.clear(); }

    static HMODULE module_;
    static HostApi api_;
    static HostApi11 api11_;
    TempDir dir_;
};
HMODULE WinHost::module_ = nullptr;
HostApi WinHost::api_{};
HostApi11 WinHost::api11_{};

}  // namespace

TEST_F(WinHost, LocalSession) {
    const HostApi &a = api_;
    // Set before the session starts, because the test uses relative names both for its own files
    // and for the library's calls.
    ScopedCwd here(dir_.path());
    void *info = a.iConnect(1, nullptr, nullptr, nullptr, onStatus);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(a.iCreateFolder(info, "inbox"), 1);
    EXPECT_EQ(a.iSetCurrentFolder(info, "inbox"), 1);
    char cwd[600];
    // Goes in as the capacity of the buffer; the result of the call is the length of the path
    // without its terminator.
    uint32_t len = sizeof cwd;
    std::string expected = (dir_.path() / "inbox").string();
    EXPECT_EQ(a.iGetCurrentFolder(info, cwd, &len), expected.size());
    EXPECT_EQ(std::string(cwd), expected);
    // Lands in inbox, not in the temporary folder itself: iSetCurrentFolder in local mode moves
    // the current directory of the process. That is why the search below finds this file next to
    // its copy.
    writeFile("notes.txt", std::string(2500, 'n'));
    EXPECT_EQ(a.iPutFile(info, "notes.txt", "copy.txt", 4096), 1);
    EXPECT_EQ(readFile(dir_ / "inbox\\copy.txt"), std::string(2500, 'n'));

    ASSERT_NE(a.iFindFile(info, "*.txt"), 0);
    std::vector<std::string> names;
    int more;
    do {
        // iFindNextFile makes an entry current and returns whether another one follows, so it has
        // to run before the getters, and the last entry comes with 0. Here copy.txt is read with a
        // nonzero result and notes.txt with 0; a loop that tested the result first would lose
        // notes.txt.
        more = a.iFindNextFile(info);
        char name[260], path[520];
        ASSERT_EQ(a.iGetFileName(info, name), 1);
        ASSERT_EQ(a.iGetFilePath(info, path), 1);
        EXPECT_EQ(std::string(path), expected + "\\" + name);
        uint32_t t[2] = {};
        EXPECT_EQ(a.iGetLastWriteTime(info, t), 1);
        // The high word counts steps of 2^32 times 100 ns, about 429 seconds, since 1601, so it
        // cannot be zero for a file written now.
        EXPECT_NE(t[1], 0u);
        EXPECT_EQ(a.iGetLength(info), 2500u);
        EXPECT_EQ(a.iIsFolder(info), 0);
        names.push_back(name);
    } while (more);
    EXPECT_EQ(names, (std::vector<std::string>{"copy.txt", "notes.txt"}));
    char root[260];
    EXPECT_EQ(a.iGetRoot(info, root), 1);
    EXPECT_EQ(std::string(root), expected);
    EXPECT_EQ(a.iRemoveFile(info, "copy.txt"), 1);
    EXPECT_EQ(a.iStopTransfer(info), 1);
    EXPECT_EQ(a.iDisconnect(info), 1);

    // The search calls, iGetRoot and iStopTransfer add no line when they succeed. The counters of
    // the local copy do not follow the buffer size passed in: 2500 / 4096 would give 0, yet the
    // total is 2.
    std::vector<Line> want = {
        msgLine("iConnect: Uspesno konektovanje na server."),
        msgLine("iCreateFolder: FcreatDir: Uspesno napravlen folder na serveru."),
        msgLine("iSetCurrentFolder: Fchdir: Uspesno promenjen direktorijum."),
        msgLine("iGetCurrentFolder: FgetDir: Uspesno uzet naziv foldera."),
        {"LocalCpFile:", 2, 0, 2},
        {"LocalCpFile:", 2, 1, 2},
        {"LocalCpFile:", 2, 2, 2},
        msgLine("LocalCpFile: Uspesno zavrsila rad."),
        msgLine("iRemoveFile: Fdelete: Uspesno izbrisan fajl na serveru."),
        msgLine("iDisconnect: Uspesno diskonektovanje sa servera.")};
    EXPECT_EQ(lines, want);
}

// The exports of version 1.1 through the host's own pointers: a local
// session that renames, times and lists a file and removes a folder.
TEST_F(WinHost, LocalSessionOfVersion11) {
    const HostApi &a = api_;
    const HostApi11 &b = api11_;
    ScopedCwd here(dir_.path());
    void *info = a.iConnect(1, nullptr, nullptr, nullptr, onStatus);
    ASSERT_NE(info, nullptr);
    writeFile("a.txt", "abc");
    writeFile("b.txt", "b");
    EXPECT_EQ(a.iCreateFolder(info, "empty"), 1);
    // The target exists, so the rename must fail and leave both files alone; the reads at the end
    // confirm that b.txt still holds its own content.
    EXPECT_EQ(b.iRenameFile(info, "a.txt", "b.txt"), 0);
    EXPECT_EQ(b.iRenameFile(info, "a.txt", "c.txt"), 1);
    // 2021-03-04 05:06:07 UTC, low word first.
    const uint64_t when = (1614834367ull + 11644473600ull) * 10000000ull;
    // The sum is 132593079670000000 units of 100 ns since 1601, which splits into 359123328 as the
    // low word and 30871732 as the high word.
    const uint32_t set[2] = {static_cast<uint32_t>(when), static_cast<uint32_t>(when >> 32)};
    uint32_t got[2] = {};
    EXPECT_EQ(b.iSetFileTime(info, "c.txt", set), 1);
    EXPECT_EQ(b.iGetFileTime(info, "c.txt", got), 1);
    EXPECT_EQ(got[0], set[0]);
    EXPECT_EQ(got[1], set[1]);
    ASSERT_NE(a.iFindFile(info, "c.txt"), 0);
    // The result is not needed, but the call is: it makes c.txt the current entry that the two
    // length calls describe.
    a.iFindNextFile(info);
    EXPECT_EQ(a.iGetLength(info), 3u);
    // The upper half of a 64-bit size, zero for files below 4 GiB. Unlike iGetLength, this call
    // reports a status line, which the expected list includes.
    EXPECT_EQ(b.iGetLengthHigh(info), 0u);
    EXPECT_EQ(b.iRemoveFolder(info, "empty"), 1);
    EXPECT_EQ(a.iDisconnect(info), 1);
    EXPECT_EQ(readFile("c.txt"), "abc");
    EXPECT_EQ(readFile("b.txt"), "b");
    EXPECT_EQ(
        lines,
        (std::vector<Line>{
            msgLine("iConnect: Uspesno konektovanje na server."),
            msgLine("iCreateFolder: FcreatDir: Uspesno napravlen folder na serveru."),
            msgLine("iRenameFile: Frename: Novo ime vec postoji: Neuspesno preimenovan fajl."),
            msgLine("iRenameFile: Frename: Uspesno preimenovan fajl."),
            msgLine("iSetFileTime: FsetTime: Uspesno postavljeno vreme fajla."),
            msgLine("iGetFileTime: FgetTime: Uspesno uzeto vreme fajla."),
            msgLine("iGetLengthHigh: Uspesno uzeta velicina fajla."),
            msgLine("iRemoveFolder: FremoveDir: Uspesno izbrisan folder."),
            msgLine("iDisconnect: Uspesno diskonektovanje sa servera.")}));
}

TEST_F(WinHost, FtpSession) {
    const HostApi &a = api_;
    FtpServer &server = ftpServer("pyftpdlib");
    void *info = a.iConnect(0, server.address().c_str(), server.user.c_str(),
                            server.password.c_str(), onStatus);
    ASSERT_NE(info, nullptr);
    // The process id keeps runs that share a server from meeting in the same folder.
    std::string folder = "win-host-" + std::to_string(::GetCurrentProcessId());
    EXPECT_EQ(a.iCreateFolder(info, folder.c_str()), 1);
    EXPECT_EQ(a.iSetCurrentFolder(info, folder.c_str()), 1);
    std::string data = randomBytes(10000, 3);
    writeFile(dir_ / "up.bin", data);
    EXPECT_EQ(a.iPutFile(info, (dir_ / "up.bin").c_str(), "up.bin", 4096), 1);
    EXPECT_EQ(readFile(server.root + "/" + folder + "/up.bin"), data) << "on the server's disk";
    EXPECT_EQ(a.iGetFile(info, "up.bin", (dir_ / "down.bin").c_str(), 3000), 1);
    EXPECT_EQ(readFile(dir_ / "down.bin"), data);
    ASSERT_NE(a.iFindFile(info, "*.bin"), 0);
    // Returns 0 because up.bin is the only match, yet that entry is now current and can be read.
    EXPECT_EQ(a.iFindNextFile(info), 0);
    char path[2308];
    EXPECT_EQ(a.iGetFilePath(info, path), 1);
    EXPECT_EQ(std::string(path), "/" + folder + "/up.bin");
    EXPECT_EQ(a.iGetLength(info), 10000u);
    EXPECT_EQ(a.iRemoveFile(info, "up.bin"), 1);
    EXPECT_EQ(a.iDisconnect(info), 1);

    // Progress counts from 0 up to the size divided by the buffer size, rounded down. The upload
    // gives 10000 / 4096 = 2, so three reports for blocks of 4096, 4096 and 1808 bytes; the
    // download gives 10000 / 3000 = 3, so four reports.
    std::vector<Line> want = {
        msgLine("iConnect: Uspesno konektovanje na server."),
        msgLine("iCreateFolder: FTP->CreateDirectory: Uspesno napravlen folder na serveru."),
        msgLine("iSetCurrentFolder: FTP->SetCurrentDirectory: Uspesno promenjen direktorijum na "
                "serveru."),
        {"iPutFile:", 2, 0, 2},
        {"iPutFile:", 2, 1, 2},
        {"iPutFile:", 2, 2, 2},
        {"iGetFile:", 2, 0, 3},
        {"iGetFile:", 2, 1, 3},
        {"iGetFile:", 2, 2, 3},
        {"iGetFile:", 2, 3, 3},
        msgLine("iRemoveFile: FTP->Remove: Uspesno izbrisan fajl na serveru."),
        msgLine("iDisconnect: Uspesno diskonektovanje sa servera.")};
    EXPECT_EQ(lines, want);
}

TEST_F(WinHost, DownloadSession) {
    const HostApi &a = api_;
    ServerProcess httpd("download-httpd", {systemPython(), serversDir() + "/httpd_url.py"});
    // The record at its fixed offsets, as a host lays it out.
    std::vector<unsigned char> job(4080 + 260, 0);
    std::string url = "http://127.0.0.1:" + std::to_string(httpd.port()) + "/bytes/10000";
    std::string local = dir_ / "got.bin";
    // The extra byte copies the terminator. The URL has 2024 bytes before the local path begins at
    // 4080, and the path has the last 260.
    std::memcpy(job.data() + 2056, url.c_str(), url.size() + 1);
    std::memcpy(job.data() + 4080, local.c_str(), local.size() + 1);
    downloadCalls = 0;
    ASSERT_EQ(a.iDownloadFile(job.data(), onDownload), 1);
    // Copies the four bytes out instead of casting the pointer, which avoids alignment and
    // aliasing trouble in a raw byte buffer.
    auto field = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, job.data() + at, 4);
        return v;
    };
    EXPECT_EQ(field(0), 10000);
    EXPECT_EQ(field(4), 10000);
    EXPECT_EQ(field(8), 100);
    EXPECT_EQ(field(12), 9);
    EXPECT_EQ(field(20), 0);
    EXPECT_EQ(field(24), 1);
    // 10000 bytes make 19 full chunks of 512 and one of 272, so 20 calls, and the final one makes
    // 21.
    EXPECT_EQ(downloadCalls, 21) << "twenty chunks of 512 bytes at most, and the final call";
    EXPECT_EQ(readFile(local).size(), 10000u);
}

TEST_F(WinHost, CompressSession) {
    const HostApi &a = api_;
    std::string src = dir_ / "abc.txt", packed = dir_ / "abc.dbm", back = dir_ / "abc.out";
    writeFile(src, "abc");
    EXPECT_EQ(a.iCompress(src.c_str(), packed.c_str(), onStatus), 1);
    // The explicit length is required because the data contains zero bytes; without it the string
    // would end after the ninth byte.
    EXPECT_EQ(readFile(packed), std::string("\x2A\x2A\x2B\x2B\x44\x42\x4D\x31\x03\0\0\0\x05\0\0\0"
                                            "\x30\x98\x8C\x70\x00",
                                            21));
    EXPECT_EQ(a.iDecompress(packed.c_str(), back.c_str(), onStatus), 1);
    EXPECT_EQ(readFile(back), "abc");
    // The plain text file is not a packed one, so unpacking it must return 0 and report the
    // failure.
    EXPECT_EQ(a.iDecompress(src.c_str(), back.c_str(), onStatus), 0);
    EXPECT_EQ(lines,
              (std::vector<Line>{msgLine("iCompress: Datoteka je uspesno kompresovana."),
                                 msgLine("iDecompress: Datoteka je uspesno dekompresovana."),
                                 msgLine("iDecompress: fromFile=NULL: Neuspesna dekompresija")}));
}

#endif  // 32-bit Windows
