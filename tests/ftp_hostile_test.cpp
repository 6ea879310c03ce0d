// The FTP side against the scripted hostile server, on both builds: our own
// client on Linux, WinInet on Windows (under Wine).  What the two must give
// a host alike: the names a listing hands on, a failed listing told apart
// from an empty one, a folder that holds itself, and the folder a download
// of unknown size is held in.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ftp_fixture.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

constexpr const char *kListingFailed =
    "iFindFile: iFtpFindFile: Neuspesno preuzimanje liste fajlova sa servera.";
constexpr const char *kGetReadError = "iGetFile: Tarvo->Read(..) error.";

TarvoInfo *connectTo(const Hostile &h) {
    return api().iConnect(0, h.address().c_str(), "u", "p", recordReport);
}

// Every entry a search gives: name and folder flag; nothing when iFindFile
// returns 0.
std::optional<std::map<std::string, int32_t>> search(TarvoInfo *c, const char *pattern) {
    if (!api().iFindFile(c, pattern)) return std::nullopt;
    std::map<std::string, int32_t> found;
    int more;
    do {
        more = api().iFindNextFile(c);
        char name[260] = {};
        api().iGetFileName(c, name);
        found[name] = api().iIsFolder(c);
    } while (more);
    return found;
}

std::string currentFolder(TarvoInfo *c) {
    char buf[512] = {};
    uint32_t len = sizeof buf;
    return api().iGetCurrentFolder(c, buf, &len) ? std::string(buf) : std::string();
}

}  // namespace

// The server lists the table of hostile names (tests/servers/hostile_ftpd.py)
// in the root and again in its folder "sub", in each listing form.  A name
// that holds "/" or NUL, or is the folder itself or its parent, cannot be
// one entry of the folder: it never reaches the host.  Backslashes, drive
// letters and escape bytes are names a server may give (whether one may
// become a local path is the host's to decide): they are handed on as they
// came.  The name with a line break arrives as two lines, of which the first
// is a good entry of its own ("new").  WinInet reads a LIST line as text
// before the library sees it: the name with the NUL reaches it cut at the
// NUL ("a"), the one with the CR without it ("crname").
TEST(FtpHostile, ListingsDropWhatCannotBeOneName) {
#ifdef _WIN32
    const bool wininet = true;
#else
    const bool wininet = false;
#endif
    struct Name {
        std::string name;
        bool kept;
        int32_t folder;
    };
    const std::vector<Name> names = {
        {"good.txt", true, 0},
        {"../x", false, 0},
        {"..\\x", true, 0},
        {"C:\\x", true, 0},
        {"\\x", true, 0},
        {"/etc/x", false, 0},
        {std::string("a\0b", 3), false, 0},
        {"new", true, 0},
        {"new\nline", false, 0},
        {"line", false, 0},
        {"cr\rname", false, 0},
        {"a", wininet, 0},
        {"crname", wininet, 0},
        {".", false, 1},
        {"..", false, 1},
        {"\x1b]0;owned\x07", true, 0},
        {"\x1b[2Jclear", true, 0},
        {"\x9b"
         "31mred",
         true, 0},
        {"\xc2\x9b"
         "31mred",
         true, 0},
        {"..\\up", true, 1},
        {"C:\\up", true, 1},
        {"\\up", true, 1},
        {"sub", true, 1},
    };
    for (const char *form : {"unix", "dos", "mlsd"}) {
        Hostile h({"--names", form});
        TarvoInfo *c = connectTo(h);
        ASSERT_NE(c, nullptr);
        for (const char *pattern : {static_cast<const char *>(nullptr), "sub/*"}) {
            SCOPED_TRACE(std::string(form) + " listing of " + (pattern ? pattern : "the root"));
            reports().clear();
            auto found = search(c, pattern);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(reports(), std::vector<Report>{});
            std::map<std::string, int32_t> want;
            for (const Name &n : names)
                if (n.kept && !(pattern && n.name == "sub")) want[n.name] = n.folder;
            EXPECT_EQ(*found, want);
            for (const auto &[name, folder] : *found)
                EXPECT_EQ(name.find_first_of(std::string("/\r\n\0", 4)), std::string::npos) << name;
        }
        api().iDisconnect(c);
    }
}

// A folder whose listing the server refuses, a missing one, a listing cut
// by a reset and one whose final reply is a failure send the listing's line
// of their own; an empty folder and a
// pattern that matches nothing in a folder that was listed send none.  No
// later command is answered by a reply meant for the listing: the
// connection serves the next command, or, where WinInet left the cut
// listing's final reply unread, it is closed and every command fails.
TEST(FtpHostile, FailedListingIsToldApartFromAnEmptyOne) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *pattern;
        bool found;
        bool failed;
        bool closedAfter = false;
    };
    const std::vector<std::string> tree = {"--cwd", "--fail-folder", "locked"};
    const Case cases[] = {
        {"a folder with a file", tree, "full/*", true, false},
        {"an empty folder", tree, "empty/*", false, false},
        {"an empty folder by name", tree, "empty", false, false},
        {"no match in a listed folder", tree, "full/*.none", false, false},
        {"a refused folder", tree, "locked/*", false, true},
        {"a refused folder by name", tree, "locked", false, true},
        {"a refused folder deeper down", tree, "full/locked/*", false, true},
        {"a missing folder", tree, "missing/*", false, true},
        {"a listing the server ends with a failure",
         {"--cwd", "--listing-fault", "fail-after"},
         "full/*",
         false,
         true},
#ifdef _WIN32
        {"a listing cut by a reset",
         {"--cwd", "--listing-fault", "reset"},
         "full/*",
         false,
         true,
         true},
#else
        {"a listing cut by a reset", {"--cwd", "--listing-fault", "reset"}, "full/*", false, true},
#endif
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Hostile h(k.options);
        fs::create_directories(h.root() + "/empty");
        fs::create_directories(h.root() + "/full/locked");
        writeFile(h.root() + "/full/file.txt", "x");
        TarvoInfo *c = connectTo(h);
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(api().iFindFile(c, k.pattern), k.found ? 1 : 0);
        EXPECT_EQ(reports(),
                  k.failed ? std::vector<Report>{msg(kListingFailed)} : std::vector<Report>{});
        // A stale reply would say yes to the first and no to the second.
        EXPECT_EQ(currentFolder(c), k.closedAfter ? "" : "/");
        EXPECT_EQ(api().iSetCurrentFolder(c, "missing"), 0);
        EXPECT_EQ(api().iSetCurrentFolder(c, "full"), k.closedAfter ? 0 : 1);
        api().iDisconnect(c);
    }
}

// A folder that holds itself, forever (a symlink loop on the server): each
// level lists the folder again and a file, as deep as a pattern can reach.
// A pattern past the limit of 259 characters is refused before anything is
// asked of the server, without the listing's line: the search did not fail,
// it was never made.
TEST(FtpHostile, FolderThatHoldsItselfListsAsDeepAsAPatternReaches) {
    Hostile h({"--loop-folder", "loop"});
    TarvoInfo *c = connectTo(h);
    ASSERT_NE(c, nullptr);
    auto top = search(c, nullptr);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->count("loop"), 1u);
    EXPECT_EQ((*top)["loop"], 1);
    const std::map<std::string, int32_t> level = {{"loop", 1}, {"file.txt", 0}};
    std::string pattern = "loop/*";
    while (pattern.size() + 5 <= 259) pattern = "loop/" + pattern;
    for (const std::string &p : {std::string("loop/*"), std::string("loop/loop/loop/*"), pattern}) {
        SCOPED_TRACE(p.size());
        reports().clear();
        auto found = search(c, p.c_str());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, level);
        EXPECT_EQ(reports(), std::vector<Report>{});
    }
    std::string tooLong = "loop/" + pattern;
    ASSERT_GT(tooLong.size(), 259u);
    reports().clear();
    EXPECT_EQ(api().iFindFile(c, tooLong.c_str()), 0);
    EXPECT_EQ(reports(), std::vector<Report>{});
    api().iDisconnect(c);
}

namespace {

// The temporary folder of the system, set to dir while the object lives:
// TMPDIR on POSIX, TMP on Windows.
struct TempFolderVariable {
#ifdef _WIN32
    static constexpr const char *kName = "TMP";
#else
    static constexpr const char *kName = "TMPDIR";
#endif
    std::optional<std::string> saved;
    explicit TempFolderVariable(const std::string &dir) {
        if (const char *v = std::getenv(kName)) saved = v;
        set(dir.c_str());
    }
    ~TempFolderVariable() { set(saved ? saved->c_str() : nullptr); }
    static void set(const char *value) {
#ifdef _WIN32
        // The library reads the process's environment block.
        ::SetEnvironmentVariableA(kName, value);
#else
        if (value)
            ::setenv(kName, value, 1);
        else
            ::unsetenv(kName);
#endif
    }
};

// The files of dir by name.
std::set<std::string> filesIn(const std::string &dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

// Where the download's spool is while the chunks move: seen from the first
// progress report, when the spool is whole and still open.
std::string gSpoolDir;
bool gSpoolSeen = false;

#ifndef _WIN32
// An open file of this process in dir (the spool has no name there, so the
// folder itself shows nothing; the process's open files show where it is).
bool openFileIn(const std::string &dir) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        fs::path target = fs::read_symlink(e.path(), lec);
        if (!lec && target.string().rfind(dir + "/", 0) == 0) return true;
    }
    return false;
}
#endif

void TARVO_CALL lookForTheSpool(const char *m, int32_t kind, uint32_t cur, uint32_t total) {
    recordReport(m, kind, cur, total);
    if (kind != StatusProgress || cur != 0) return;
#ifdef _WIN32
    gSpoolSeen = !filesIn(gSpoolDir).empty();  // deleted on close, there until then
#else
    gSpoolSeen = openFileIn(gSpoolDir);
#endif
}

}  // namespace

// A download whose size the server tells neither in SIZE nor in its opening
// reply is held in a temporary file until its end: in the folder the user's
// environment names for temporary files (TMPDIR on POSIX, TMP on Windows),
// and nowhere else.  Nothing is left there afterwards.  A folder that cannot
// take the file fails the download with the read line, before any chunk.
TEST(FtpHostile, DownloadOfUnknownSizeIsHeldInTheUsersTemporaryFolder) {
    Hostile h({"--size", "550 no", "--opening", "150 here"});
    const std::string data = randomBytes(300000, 21);
    writeFile(h.root() + "/file.bin", data);
    TempDir spool, out;
    {
        TempFolderVariable tmp(spool.path().string());
        gSpoolDir = spool.path().string();
        gSpoolSeen = false;
        TarvoInfo *c = api().iConnect(0, h.address().c_str(), "u", "p", lookForTheSpool);
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(api().iGetFile(c, "file.bin", (out / "got").c_str(), 65536), 1);
        EXPECT_EQ(readFile(out / "got"), data);
        EXPECT_TRUE(gSpoolSeen) << "the spool was not in " << gSpoolDir;
        EXPECT_EQ(filesIn(spool.path().string()), std::set<std::string>{});
        api().iDisconnect(c);
    }
    {
        TempFolderVariable tmp((spool.path() / "missing").string());
        TarvoInfo *c = connectTo(h);
        ASSERT_NE(c, nullptr);
        reports().clear();
        EXPECT_EQ(api().iGetFile(c, "file.bin", (out / "none").c_str(), 65536), 0);
        EXPECT_EQ(reports(), std::vector<Report>{msg(kGetReadError)});
        EXPECT_EQ(readFile(out / "none"), "");
        EXPECT_EQ(currentFolder(c), "/");
        api().iDisconnect(c);
    }
}
