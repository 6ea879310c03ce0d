// The host's mirror command, run as a user runs it against loopback servers:
// the trees on disk, the times the files carry, what the server was asked
// for, the summary's counts and the exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include "support/files.h"
#include "support/host_run.h"
#include "support/server.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

#ifdef TARVO_CLI_PARTS
#include "batch/batch.h"
#include "commands/mirror.h"
#include "system/system.h"

namespace {

// A time in 100 ns steps since 1601, from a UTC date.
uint64_t at(int y, unsigned m, unsigned d, int hh, int mm, int ss, uint64_t steps = 0) {
    using namespace std::chrono;
    // sys_days counts days from 1970-01-01 in UTC without regard to the machine's time zone, so
    // these values are the same wherever the tests run.
    const sys_days date{year{y} / month{m} / day{d}};
    const auto unix =
        duration_cast<seconds>(date.time_since_epoch()).count() + hh * 3600 + mm * 60 + ss;
    // 11644473600 is the number of seconds from 1601-01-01 to 1970-01-01, and one second holds
    // 10000000 steps. The start of 1970 therefore gives 116444736000000000. The steps argument is
    // added as it is, so 9999999 is the last step that still lies in the given second.
    return (static_cast<uint64_t>(unix) + 11644473600ull) * 10000000ull + steps;
}

}  // namespace

#ifndef _WIN32
// What --delete removes goes itself, and never through a link that took
// the place of a folder on the way after the tree was walked.
TEST(MirrorRules, RemovalNeverGoesThroughALinkOnTheWay) {
    // The names matter here: outside holds a "file" just as a does, so that a removal of a/file
    // that followed a link at a would find something to delete there.
    TempDir top, outside;
    fs::create_directories(top / "a/empty");
    writeFile(top / "a/file", "mine");
    writeFile(outside / "file", "not mine");
    writeFile(outside / "kept", "kept");
    fs::create_symlink(outside / "kept", top / "a/link");
    std::string why;
    EXPECT_TRUE(cli::os::removeBelow(top.path().string(), "a/file", why)) << why;
    EXPECT_TRUE(cli::os::removeBelow(top.path().string(), "a/link", why)) << why;
    EXPECT_TRUE(cli::os::removeBelow(top.path().string(), "a/empty", why)) << why;
    EXPECT_EQ(readFile(outside / "kept"), "kept");
    // A directory iterator on an empty folder equals the end iterator, so this line holds only
    // when the file, the link and the empty folder are all gone.
    EXPECT_EQ(fs::directory_iterator(top / "a"), fs::directory_iterator());
    fs::create_directories(top / "a/full");
    writeFile(top / "a/full/x", "x");
    // A folder that still holds something is refused and its content stays, so a caller has to
    // remove what is inside a folder before the folder itself.
    EXPECT_FALSE(cli::os::removeBelow(top.path().string(), "a/full", why));
    EXPECT_TRUE(fs::exists(top / "a/full/x"));
    // The folder a is now a link to another place: nothing there goes.
    fs::remove_all(top / "a");
    // From here the path a/file resolves to outside/file, which exists. A failure below thus comes
    // from the check of the way there, not from a missing file.
    fs::create_directory_symlink(outside.path(), top / "a");
    EXPECT_FALSE(cli::os::removeBelow(top.path().string(), "a/file", why));
    EXPECT_NE(why.find("no longer a folder"), std::string::npos) << why;
    EXPECT_EQ(readFile(outside / "file"), "not mine");
}
#endif

TEST(MirrorRules, LocalTimesAreComparedAtTheListingsPrecision) {
    struct Case {
        uint64_t local, listed;
        bool newer;
    } cases[] = {
        // Exact listings: any later moment is newer.
        {at(2024, 5, 6, 7, 8, 9, 6), at(2024, 5, 6, 7, 8, 9, 5), true},
        {at(2024, 5, 6, 7, 8, 9, 5), at(2024, 5, 6, 7, 8, 9, 5), false},
        // Whole seconds: a later part of the same second is not newer.
        {at(2024, 5, 6, 7, 8, 9, 9999999), at(2024, 5, 6, 7, 8, 9), false},
        {at(2024, 5, 6, 7, 8, 10), at(2024, 5, 6, 7, 8, 9), true},
        // Whole minutes (LIST): the same minute is not newer, the next is.
        {at(2024, 5, 6, 7, 8, 59), at(2024, 5, 6, 7, 8, 0), false},
        {at(2024, 5, 6, 7, 9, 0), at(2024, 5, 6, 7, 8, 0), true},
        // Whole days (LIST of an older file): the same day is not newer.
        {at(2024, 5, 6, 23, 59, 59), at(2024, 5, 6, 0, 0, 0), false},
        {at(2024, 5, 7, 0, 0, 1), at(2024, 5, 6, 0, 0, 0), true},
        // Older is never newer.
        {at(2024, 5, 5, 7, 8, 9), at(2024, 5, 6, 7, 8, 9, 1), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cli::mirror::newerThanListed(c.local, c.listed), c.newer)
            << c.local << " vs " << c.listed;
}

// A time given to a remote file through the server is listed to the second
// (or minute) of the local one: the same, at the listing's precision.
TEST(MirrorRules, TimesEqualAtTheListingsPrecision) {
    struct Case {
        uint64_t local, listed;
        bool same;
    } cases[] = {
        {at(2024, 5, 6, 7, 8, 9, 1234567), at(2024, 5, 6, 7, 8, 9), true},
        {at(2024, 5, 6, 7, 8, 10), at(2024, 5, 6, 7, 8, 9), false},
        {at(2024, 5, 6, 7, 8, 59), at(2024, 5, 6, 7, 8, 0), true},
        {at(2024, 5, 6, 7, 9, 0), at(2024, 5, 6, 7, 8, 0), false},
        {at(2024, 5, 6, 7, 8, 9, 6), at(2024, 5, 6, 7, 8, 9, 5), false},
        {at(2024, 5, 6, 7, 8, 9, 5), at(2024, 5, 6, 7, 8, 9, 5), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cli::mirror::sameAtListedPrecision(c.local, c.listed), c.same)
            << c.local << " vs " << c.listed;
}

// mirror -c continues a shorter file of the target side only when it was
// written after the source's file: an older one is another version.
TEST(MirrorRules, AShorterFileWrittenAfterTheSourceIsContinued) {
    const uint64_t source = at(2024, 5, 6, 7, 8, 0);  // listed to the minute
    struct Case {
        uint64_t size, time, sourceSize;
        bool listed, continued;
    } cases[] = {
        // A local file (exact time) beside a listed remote one.
        {7, at(2024, 5, 6, 7, 9, 1), 100, false, true},
        {7, at(2024, 5, 6, 7, 8, 30), 100, false, false},   // within the listed minute
        {7, at(2024, 5, 6, 7, 7, 0), 100, false, false},    // older
        {100, at(2024, 5, 6, 7, 9, 1), 100, false, false},  // as long
        {200, at(2024, 5, 6, 7, 9, 1), 100, false, false},  // longer
        {0, at(2024, 5, 6, 7, 9, 1), 100, false, false},    // empty: nothing to continue
        // A listed remote file beside a local one (exact time).
        {7, at(2024, 5, 6, 7, 9, 0), 100, true, true},
        {7, at(2024, 5, 6, 7, 7, 0), 100, true, false},
    };
    for (const Case &c : cases) {
        const uint64_t sourceTime = c.listed ? at(2024, 5, 6, 7, 8, 5, 3) : source;
        EXPECT_EQ(cli::mirror::continuable(c.size, c.time, c.sourceSize, sourceTime, c.listed),
                  c.continued)
            << c.size << " " << c.time;
    }
}

// Every time a listing can give, 1601 to 30827, both ways: given to a local
// file as a download gives it its listed time, and read back and compared
// with the listed time as the next mirror compares it.  The file system
// holds each time, or the nearest one it can (its range may be narrower):
// never one on the far side of an earlier time, as a wrap would make it.
// Whichever it kept, the file compares as unchanged, and a day later (where
// the file system holds that) as changed.
TEST(MirrorRules, TimesFrom1601To30827BothWays) {
    TempDir dir;
    const std::string file = dir / "file", later = dir / "later";
    writeFile(file, "x");
    writeFile(later, "y");
    constexpr uint64_t kDay = 24ull * 3600 * 10000000;
    const uint64_t cases[] = {
        1,  // 1601-01-01 00:00:00.0000001 (0 is no time at all)
        at(1601, 1, 2, 0, 0, 0),
        at(1700, 1, 1, 0, 0, 0),
        at(1901, 12, 13, 20, 45, 51),
        at(1901, 12, 13, 20, 45, 52),
        at(1969, 12, 31, 23, 59, 59, 9999999),
        at(1970, 1, 1, 0, 0, 0),
        at(2024, 5, 6, 7, 8, 9, 1234567),
        at(2038, 1, 19, 3, 14, 8),
        at(2106, 2, 7, 6, 28, 16),
        at(2262, 4, 11, 23, 47, 17),
        at(2262, 4, 12, 0, 0, 0),
        at(2300, 1, 1, 0, 0, 0),
        at(2446, 5, 10, 22, 38, 55),
        at(2446, 5, 10, 22, 38, 56),
        at(3000, 1, 1, 0, 0, 0),
        at(9999, 12, 31, 23, 59, 59),
        at(10000, 1, 1, 0, 0, 0),
        at(30827, 12, 31, 23, 59, 59, 9999999),
    };
    uint64_t previous = 0;
    size_t exact = 0;
    for (const uint64_t listed : cases) {
        SCOPED_TRACE(listed);
        const TarvoFileTime given{static_cast<uint32_t>(listed & 0xffffffffu),
                                  static_cast<uint32_t>(listed >> 32)};
        const bool taken = cli::setLocalTime(file, given);
        const std::optional<uint64_t> held = cli::os::fileTime(file);
        ASSERT_TRUE(held.has_value());
        if (taken) {
            EXPECT_GE(*held, previous);
            previous = *held;
            if (*held == listed) ++exact;
        }
        // The years every file system holds, to the second, are held.
        if (listed >= at(1980, 1, 1, 0, 0, 0) && listed <= at(2038, 1, 19, 3, 14, 7) &&
            listed % 10000000 == 0) {
            EXPECT_TRUE(taken);
            EXPECT_EQ(*held, listed);
        }
        EXPECT_TRUE(cli::mirror::sameAsListed(file, *held, listed));
        const TarvoFileTime dayLater{static_cast<uint32_t>((listed + kDay) & 0xffffffffu),
                                     static_cast<uint32_t>((listed + kDay) >> 32)};
        if (*held == listed && listed + kDay <= cli::os::kLastFileTime &&
            cli::setLocalTime(later, dayLater) && cli::os::fileTime(later) == listed + kDay) {
            EXPECT_FALSE(cli::mirror::sameAsListed(file, *held, listed + kDay));
        }
    }
    EXPECT_GE(exact, 4u);  // 1970, 2024, 2038 and 2106 at least
    // Past the measure's end: refused, the file keeps its time.
    const std::optional<uint64_t> before = cli::os::fileTime(file);
    EXPECT_FALSE(cli::setLocalTime(file, TarvoFileTime{0xffffffffu, 0xffffffffu}));
    EXPECT_EQ(cli::os::fileTime(file), before);
}

// Names folded as a file system or server that ignores case takes them.
TEST(MirrorRules, NamesFoldedAsCaseIgnoringSidesTakeThem) {
    struct Case {
        const char *name, *folded;
    } cases[] = {
        {"Report.TXT", "report.txt"},
        {"\xc3\x84pfel", "\xc3\xa4pfel"},  // Latin-1
        {"\xc4\x8c"
         "EVAP\xc4\x8c"
         "I\xc4\x86",
         "\xc4\x8d"
         "evap\xc4\x8d"
         "i\xc4\x87"},
        {"\xc5\xbd\xc5\xbd"
         "a",
         "\xc5\xbe\xc5\xbe"
         "a"},  // Latin Extended-A
        {"\xd0\x89\xd0\xa3\xd0\x91\xd0\x90\xd0\x92",
         "\xd1\x99\xd1\x83\xd0\xb1\xd0\xb0\xd0\xb2"},              // Cyrillic
        {"\xce\xa3\xce\x9f\xce\xa6", "\xcf\x83\xce\xbf\xcf\x86"},  // Greek
        {"\xc3\x97", "\xc3\x97"},  // the multiplication sign has no case
        {"\xc3", "\xc3"},          // a cut sequence stays as it is
        {"a/B/c", "a/b/c"},
    };
    for (const Case &c : cases) EXPECT_EQ(cli::mirror::foldCase(c.name), c.folded) << c.name;
}
#endif

#if defined(TARVO_CLI_PATH) && !defined(_WIN32)
namespace {

using RunResult = HostRun;

// The host in dir running commands, with the test servers' password; a
// host that hangs is ended after two minutes and fails the run.
RunResult runTarvo(const fs::path &dir, const std::string &commands) {
    // The commands go between double quotes as one argument of -c. A command may hold single
    // quotes, as the patterns in IncludesAndExcludes do, but a double quote in it would end the
    // argument early.
    return runHost(TARVO_CLI_PATH, dir, "-c \"" + commands + "\"", "", "TARVO_PASSWORD=s3cret",
                   120);
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The summary's counts: the line up to its time and rate.
std::string counts(const std::string &out) {
    // The search runs from the end because earlier output may hold the word too. A run that
    // printed no summary gives an empty string, which no expected line equals.
    const size_t start = out.rfind("mirror");
    if (start == std::string::npos) return "";
    const size_t end = out.find(" in ", start);
    // npos is the largest size_t, so min takes whichever end was found. A newline before the next
    // " in " wins, which keeps text of later lines out. With neither found, the rest of the output
    // is taken.
    const size_t stop = std::min(end, out.find('\n', start));
    return out.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

// A tree as "path" -> "/" for folders and the content for files; links as
// "-> target".
std::map<std::string, std::string> tree(const fs::path &root) {
    std::map<std::string, std::string> t;
    // The iterator does not enter folders that are reached by a link. The removal test needs this,
    // since its link a/b/up leads back to a folder above it and following it would go round in
    // circles.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // generic_string writes forward slashes, the form of the keys in kTree and expected(), so
        // that the maps can be compared directly.
        const std::string rel = fs::relative(it->path(), root).generic_string();
        // rfind with position 0 tests for a prefix: .home directly under root and all below it are
        // left out, so that a tree of a run's working folder holds only what the test and the
        // mirror put there.
        if (rel.rfind(".home", 0) == 0) continue;
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as "/" and its target lost.
        if (it->is_symlink())
            t[rel] = "-> " + fs::read_symlink(it->path()).string();
        else
            t[rel] = it->is_directory() ? "/" : readFile(it->path().string());
    }
    return t;
}

// Writing gives the file the current time, so a test that cares about times calls setTime after
// put, never before it.
void put(const fs::path &path, const std::string &data) {
    fs::create_directories(path.parent_path());
    writeFile(path.string(), data);
}

using Clock = std::chrono::system_clock;

// last_write_time works in the file system's own clock, whose epoch may differ from the system
// clock's, so the time is converted here and back again in timeOf.
void setTime(const fs::path &path, Clock::time_point when) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// The file clock may count in finer steps than the system clock. The cast drops what does not fit,
// so that the result can be compared with times from utc().
Clock::time_point timeOf(const fs::path &path) {
    return std::chrono::time_point_cast<Clock::duration>(
        std::chrono::file_clock::to_sys(fs::last_write_time(path)));
}

Clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours(hh) + minutes(mm) + seconds(ss);
}

// Only a hit at the start of the log or just after a newline counts, so a command's name inside a
// path or an argument does not. It is a prefix test: a longer word that begins with command would
// count as well.
size_t lines(const std::string &log, const std::string &command) {
    size_t n = 0;
    for (size_t at = log.find(command); at != std::string::npos; at = log.find(command, at + 1))
        if (at == 0 || log[at - 1] == '\n') ++n;
    return n;
}

// Seconds since start, on a clock the machine's load cannot set back.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// pyftpdlib (MLSD with times to the second), logging every command; with
// passive, taking no PORT (its own connections for several sessions at
// once stall now and then).
struct Ftpd {
    // Members are initialized in the order of their declaration, whatever is written here: dir,
    // then log, then process, whose arguments use log, then root, which is asked of the running
    // process. Moving process above log would pass a string that does not exist yet.
    explicit Ftpd(bool passive = false)
        : process("ftpd", passive
                              ? std::vector<std::string>{systemPython(), serversDir() + "/ftpd.py",
                                                         "--log", log, "--no-port"}
                              : std::vector<std::string>{systemPython(), serversDir() + "/ftpd.py",
                                                         "--log", log}) {}
    // Declared first and so destroyed last: the process object goes before the folder that holds
    // its log.
    TempDir dir;
    std::string log = dir / "commands.log";
    ServerProcess process;
    fs::path root = process.value("ROOT");
    std::string open() const {
        return "open ftp://tester@127.0.0.1:" + std::to_string(process.port()) + "/";
    }
    // A missing log reads as no commands, which is the state after forget() until something is
    // logged again.
    std::string commands() const { return fs::exists(log) ? readFile(log) : ""; }
    // Called just before a run, so that the counts taken after it cover that run alone and not the
    // set-up or earlier runs.
    void forget() const { fs::remove(log); }
};

// The scripted server: LIST only, logging every command.
struct Hostile {
    TempDir dir;
    fs::path root = dir.path() / "root";
    std::string log = dir / "commands.log";
    ServerProcess process;
    // argv() runs while the object is still being built. It may use root and log only because both
    // are declared, and so initialized, before process.
    explicit Hostile(std::vector<std::string> knobs) : process("hostile", argv(knobs)) {}
    std::vector<std::string> argv(std::vector<std::string> knobs) {
        // The root has to exist before the server starts, as its path is one of the server's
        // arguments. The tests fill it afterwards.
        fs::create_directories(root);
        std::vector<std::string> a{systemPython(), serversDir() + "/hostile_ftpd.py",
                                   "--root",       root.string(),
                                   "--log",        log};
        // The test's own options follow the fixed ones, so each test names just the behaviour it
        // wants from the server.
        a.insert(a.end(), knobs.begin(), knobs.end());
        return a;
    }
    std::string open() const {
        return "open ftp://127.0.0.1:" + std::to_string(process.port()) + "/";
    }
    std::string commands() const { return fs::exists(log) ? readFile(log) : ""; }
    void forget() const { fs::remove(log); }
};

// The small tree of the tests, on the server.
const std::map<std::string, std::string> kTree = {
    {"top.txt", "top file\n"},
    {"a/mid.bin", randomBytes(70000, 7)},
    {"a/b/deep.txt", "deep inside\n"},
    {"a/b/c/deepest.txt", "deepest\n"},
};

// The map is walked in key order, so each file has its own time: a/b/c/deepest.txt gets when
// itself, a/b/deep.txt 7 min 1 s later, a/mid.bin 14 min 2 s and top.txt 21 min 3 s later. The odd
// seconds let a test tell times kept to the second from times kept to the minute.
void serve(const fs::path &top, Clock::time_point when) {
    int i = 0;
    for (const auto &[path, data] : kTree) {
        put(top / path, data);
        setTime(top / path, when + std::chrono::minutes(7 * i) + std::chrono::seconds(i));
        ++i;
    }
}

// Turns a list of files into the form that tree() returns by adding each folder on the way.
// "a/b/c/deepest.txt" adds "a", "a/b" and "a/b/c", so kTree becomes seven entries. An empty folder
// cannot come from this and has to be added by the test.
std::map<std::string, std::string> expected(const std::map<std::string, std::string> &files) {
    std::map<std::string, std::string> t;
    for (const auto &[path, data] : files) {
        t[path] = data;
        for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
            t[path.substr(0, at)] = "/";
    }
    return t;
}

}  // namespace

// No case opens a connection, which separates the two statuses: 2 for a command line that is wrong
// in itself, 1 for a correct one that cannot be carried out. The values 0 and 65 lie just outside
// what -P takes. Standard output stays empty in all cases.
TEST(Mirror, UsageErrors) {
    TempDir work;
    struct Case {
        const char *args;
        int status;
    } cases[] = {
        {"mirror", 2},           {"mirror a b c", 2},     {"mirror --bogus tree", 2},
        {"mirror -i", 2},        {"mirror -P 0 tree", 2}, {"mirror -P 65 tree", 2},
        {"mirror -P 4 tree", 1},  // right, but not connected
    };
    for (const Case &c : cases) {
        RunResult r = runTarvo(work.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args << r.all();
        EXPECT_EQ(r.out, "") << c.args;
    }
}

// With -P, both ways: the same trees and times as one at a time, and a
// second run moves nothing.
TEST(Mirror, OnSeveralConnections) {
    Ftpd ftpd(true);
    serve(ftpd.root / "tree", utc(2024, 3, 4, 5, 6, 7));
    TempDir work;
    RunResult r = runTarvo(work.path(), ftpd.open() + "; mirror -P 3 tree");
    // An ASSERT, because what follows compares and reads the mirrored tree, and would only add
    // noise after a failed first run.
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(tree(work.path() / "tree"), expected(kTree));
    for (const auto &[path, data] : kTree)
        EXPECT_EQ(timeOf(work.path() / "tree" / path), timeOf(ftpd.root / "tree" / path)) << path;
    // The four files hold 8, 12, 70000 and 9 bytes, 70029 together, and 70029 / 1024 is 68.4. A
    // change to kTree changes this text in several tests.
    EXPECT_EQ(counts(r.out), "mirror: 4 files (68.4 KiB) moved, 0 skipped, 0 removed, 0 failed");
    r = runTarvo(work.path(), ftpd.open() + "; mirror -P 3 tree");
    EXPECT_EQ(counts(r.out), "mirror: 0 files (0 B) moved, 4 skipped, 0 removed, 0 failed");

    put(work.path() / "tree/a/new.txt", "new\n");
    // The remote folder is named first in both directions: with -R, copy is the target on the
    // server and tree the local source.
    r = runTarvo(work.path(), ftpd.open() + "; mirror -R -P 3 copy tree");
    ASSERT_EQ(r.status, 0) << r.all();
    std::map<std::string, std::string> sent = kTree;
    sent["a/new.txt"] = "new\n";
    EXPECT_EQ(tree(ftpd.root / "copy"), expected(sent));
    ftpd.forget();
    r = runTarvo(work.path(), ftpd.open() + "; mirror -R -P 3 copy tree");
    // Five and not four: the four files of kTree and a/new.txt, all sent by the run before.
    EXPECT_EQ(counts(r.out), "mirror: 0 files (0 B) moved, 5 skipped, 0 removed, 0 failed");
    EXPECT_EQ(lines(ftpd.commands(), "STOR"), 0u) << ftpd.commands();
}

TEST(Mirror, DownloadsATreeAndThenMovesOnlyWhatChanged) {
    Ftpd ftpd;
    serve(ftpd.root / "tree", utc(2024, 3, 4, 5, 6, 7));
    TempDir work;
    RunResult r = runTarvo(work.path(), ftpd.open() + "; mirror tree");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(tree(work.path() / "tree"), expected(kTree));
    for (const auto &[path, data] : kTree)
        EXPECT_EQ(timeOf(work.path() / "tree" / path), timeOf(ftpd.root / "tree" / path)) << path;
    EXPECT_EQ(counts(r.out), "mirror: 4 files (68.4 KiB) moved, 0 skipped, 0 removed, 0 failed");

    // Unchanged: nothing is fetched, no file is asked for.
    ftpd.forget();
    // The run before gave the local files the server's times, and this is what lets size and time
    // alone show that nothing changed.
    r = runTarvo(work.path(), ftpd.open() + "; mirror tree");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(counts(r.out), "mirror: 0 files (0 B) moved, 4 skipped, 0 removed, 0 failed");
    EXPECT_EQ(lines(ftpd.commands(), "RETR"), 0u) << ftpd.commands();
    // No data connection but the listings' (the top and its three folders).
    EXPECT_EQ(lines(ftpd.commands(), "DATA"), lines(ftpd.commands(), "MLSD")) << ftpd.commands();

    // Another size, then the same size at another time: fetched again.
    const fs::path remoteTop = ftpd.root / "tree/top.txt";
    put(remoteTop, "top file, longer\n");
    // The new time is 05:06:07, while serve() had given this file 05:27:10. The remote file is now
    // older than the local copy and is still fetched, since without -n a difference is enough.
    setTime(remoteTop, utc(2024, 3, 4, 5, 6, 7));
    const fs::path remoteDeep = ftpd.root / "tree/a/b/deep.txt";
    put(remoteDeep, "DEEP INSIDE\n");
    // The new content has the 12 bytes of the old one, so the time is all that shows the change.
    setTime(remoteDeep, utc(2025, 1, 2, 3, 4, 5));
    ftpd.forget();
    r = runTarvo(work.path(), ftpd.open() + "; mirror tree");
    EXPECT_EQ(r.status, 0) << r.all();
    // 17 bytes of top.txt and 12 of deep.txt make the 29.
    EXPECT_EQ(counts(r.out), "mirror: 2 files (29 B) moved, 2 skipped, 0 removed, 0 failed");
    EXPECT_EQ(lines(ftpd.commands(), "RETR"), 2u) << ftpd.commands();
    EXPECT_EQ(readFile((work.path() / "tree/top.txt").string()), "top file, longer\n");
    EXPECT_EQ(readFile((work.path() / "tree/a/b/deep.txt").string()), "DEEP INSIDE\n");
    EXPECT_EQ(timeOf(work.path() / "tree/a/b/deep.txt"), utc(2025, 1, 2, 3, 4, 5));

    // -n: a local file newer than the remote one stays; without -n the
    // remote one replaces it.
    const fs::path mine = work.path() / "tree/a/b/deep.txt";
    put(mine, "my own edit\n");
    // The edit is 12 bytes long like the remote file, and dated June against the remote's January.
    // Size says nothing here, so the runs below differ only by -n.
    setTime(mine, utc(2025, 6, 1, 0, 0, 0));
    r = runTarvo(work.path(), ftpd.open() + "; mirror -n tree");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(readFile(mine.string()), "my own edit\n");
    // A file kept because it is newer is counted as skipped, like one that is unchanged.
    EXPECT_EQ(counts(r.out), "mirror: 0 files (0 B) moved, 4 skipped, 0 removed, 0 failed");
    r = runTarvo(work.path(), ftpd.open() + "; mirror tree");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(readFile(mine.string()), "DEEP INSIDE\n");
    // -n still fetches what is missing.
    fs::remove(mine);
    r = runTarvo(work.path(), ftpd.open() + "; mirror --only-newer tree");
    EXPECT_EQ(readFile(mine.string()), "DEEP INSIDE\n");
}

TEST(Mirror, RemovesWhatTheRemoteLacksOnlyInsideTheTarget) {
    Ftpd ftpd;
    serve(ftpd.root / "tree", utc(2024, 3, 4, 5, 6, 7));
    TempDir work;
    // The target's name differs from the remote folder's, so a removal that mixed up the two would
    // show.
    ASSERT_EQ(runTarvo(work.path(), ftpd.open() + "; mirror tree mine").status, 0);
    const fs::path mine = work.path() / "mine";
    put(work.path() / "outside.txt", "not in the tree\n");
    put(mine / "extra.txt", "gone soon\n");
    put(mine / "old/older/file.txt", "gone soon\n");
    fs::create_symlink(work.path() / "outside.txt", mine / "a/link");
    // This link leads to the folder above the target. Following it while removing would reach
    // outside.txt and the tree itself, so the link has to be treated as a single entry.
    fs::create_directory_symlink(work.path(), mine / "a/b/up");

    // A dry run lists the removals and changes nothing.
    const auto before = tree(work.path());
    // The snapshot covers the whole working folder, not just the target, so a change made outside
    // the target by the dry run is caught as well.
    ftpd.forget();
    RunResult r = runTarvo(work.path(), ftpd.open() + "; mirror --dry-run --delete tree mine");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(tree(work.path()), before);
    for (const char *gone :
         {"extra.txt", "old/older/file.txt", "old/older", "old", "a/link", "a/b/up"})
        EXPECT_TRUE(has(r.out, "would remove " + (fs::path("mine") / gone).string() + "\n"))
            << gone << r.out;
    // Six entries: two files, the folders old/older and old, and two links. Folders and links
    // count like files.
    EXPECT_EQ(counts(r.out),
              "mirror (dry run): 0 files (0 B) to move, 4 skipped, 6 to remove, 0 failed");
    EXPECT_EQ(lines(ftpd.commands(), "RETR"), 0u);

    // -e is the short form of --delete. The counts match those of the dry run, so what was
    // announced is what is done.
    r = runTarvo(work.path(), ftpd.open() + "; mirror -e tree mine");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(counts(r.out), "mirror: 0 files (0 B) moved, 4 skipped, 6 removed, 0 failed");
    EXPECT_EQ(tree(mine), expected(kTree));
    // The links went, not what they led to.
    EXPECT_EQ(readFile((work.path() / "outside.txt").string()), "not in the tree\n");
    auto now = tree(work.path());
    EXPECT_EQ(now.count("outside.txt"), 1u);
    // Seven entries of kTree under mine, plus mine and outside.txt, make nine: nothing else was
    // left behind or lost.
    EXPECT_EQ(now.size(), expected(kTree).size() + 2);  // mine and outside.txt
}

TEST(Mirror, DryRunMovesNothingAndListsTheTransfers) {
    Ftpd ftpd;
    serve(ftpd.root / "tree", utc(2024, 3, 4, 5, 6, 7));
    TempDir work;
    ftpd.forget();
    RunResult r = runTarvo(work.path(), ftpd.open() + "; mirror --dry-run tree");
    EXPECT_EQ(r.status, 0) << r.all();
    // Not even the target folder is made, though a real run would need it.
    EXPECT_FALSE(fs::exists(work.path() / "tree"));
    for (const auto &[path, data] : kTree)
        EXPECT_TRUE(has(
            r.out, "would get tree/" + path + " -> " + (fs::path("tree") / path).string() + "\n"))
            << path << r.out;
    EXPECT_EQ(counts(r.out),
              "mirror (dry run): 4 files (68.4 KiB) to move, 0 skipped, 0 to remove, 0 failed");
    EXPECT_EQ(lines(ftpd.commands(), "RETR"), 0u);
    // Each data connection belongs to a listing, so the files' names, sizes and times were learned
    // without opening any of them.
    EXPECT_EQ(lines(ftpd.commands(), "DATA"), lines(ftpd.commands(), "MLSD")) << ftpd.commands();
}

TEST(Mirror, IncludesAndExcludes) {
    Ftpd ftpd;
    serve(ftpd.root / "tree", utc(2024, 3, 4, 5, 6, 7));
    struct Case {
        std::string options;
        std::set<std::string> fetched;
    } cases[] = {
        {"-i '*.txt'", {"top.txt", "a/b/deep.txt", "a/b/c/deepest.txt"}},
        {"-x '*.txt'", {"a/mid.bin"}},
        // A folder excluded takes its subtree; a path is matched too.
        {"-x b", {"top.txt", "a/mid.bin"}},
        {"-x a/b/c", {"top.txt", "a/mid.bin", "a/b/deep.txt"}},
        {"-i 'a/*' -x '*.bin'", {"a/b/deep.txt", "a/b/c/deepest.txt"}},
        {"-i deep.txt -i top.txt", {"top.txt", "a/b/deep.txt"}},
    };
    for (const Case &c : cases) {
        // Each case gets a new folder, since files left by the case before would show up in got.
        TempDir work;
        RunResult r = runTarvo(work.path(), ftpd.open() + "; mirror " + c.options + " tree");
        EXPECT_EQ(r.status, 0) << c.options << r.all();
        std::set<std::string> got;
        for (const auto &[path, what] : tree(work.path() / "tree"))
            if (what != "/") got.insert(path);
        EXPECT_EQ(got, c.fetched) << c.options;
        // What is excluded or not included is never removed.
        put(work.path() / "tree/a/b/c/deepest.txt", "mine\n");
        // The server has no local.bin, so -e would remove it if it were not excluded. The edited
        // deepest.txt does exist there: for it, the run must neither replace nor remove the local
        // file.
        put(work.path() / "tree/a/local.bin", "mine\n");
        r = runTarvo(work.path(), ftpd.open() + "; mirror -e -x deepest.txt -x local.bin " +
                                      c.options + " tree");
        EXPECT_EQ(r.status, 0) << c.options << r.all();
        EXPECT_EQ(readFile((work.path() / "tree/a/b/c/deepest.txt").string()), "mine\n");
        EXPECT_EQ(readFile((work.path() / "tree/a/local.bin").string()), "mine\n");
    }
}

TEST(Mirror, UploadsWhatChangedAndRemovesWhatTheLocalTreeLacks) {
    Ftpd ftpd;
    TempDir work;
    const fs::path up = work.path() / "up";
    for (const auto &[path, data] : kTree) put(up / path, data);
    ::mkfifo((up / "a/fifo").c_str(), 0600);
    RunResult r = runTarvo(work.path(), ftpd.open() + "; mirror -R backup up");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(tree(ftpd.root / "backup"), expected(kTree));
    EXPECT_TRUE(has(r.err, "skipped " + (fs::path("up") / "a/fifo").string() + ": is a FIFO"))
        << r.err;
    EXPECT_EQ(counts(r.out), "mirror: 4 files (68.4 KiB) moved, 0 skipped, 0 removed, 0 failed");

    // Nothing changed: nothing is sent.
    ftpd.forget();
    r = runTarvo(work.path(), ftpd.open() + "; mirror -R backup up");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(lines(ftpd.commands(), "STOR"), 0u) << ftpd.commands();
    EXPECT_EQ(counts(r.out), "mirror: 0 files (0 B) moved, 4 skipped, 0 removed, 0 failed");

    // A new file, a file of another size, a file and its folder gone;
    // --delete removes both on the server, the file first.
    put(up / "a/new.txt", "new\n");
    put(up / "top.txt", "top file, longer\n");
    fs::remove_all(up / "a/b/c");
    ftpd.forget();
    r = runTarvo(work.path(), ftpd.open() + "; mirror -R -e backup up");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(lines(ftpd.commands(), "STOR"), 2u) << ftpd.commands();
    EXPECT_EQ(counts(r.out), "mirror: 2 files (21 B) moved, 2 skipped, 2 removed, 0 failed");
    auto want = expected(kTree);
    want.erase("a/b/c/deepest.txt");
    want.erase("a/b/c");
    want["a/new.txt"] = "new\n";
    want["top.txt"] = "top file, longer\n";
    EXPECT_EQ(tree(ftpd.root / "backup"), want);
    const std::string log = ftpd.commands();
    EXPECT_LT(log.find("DELE backup/a/b/c/deepest.txt"), log.find("RMD backup/a/b/c")) << log;
    ftpd.forget();
    r = runTarvo(work.path(), ftpd.open() + "; mirror -R -e backup up");
    EXPECT_EQ(lines(ftpd.commands(), "STOR"), 0u) << ftpd.commands();
    EXPECT_EQ(lines(ftpd.commands(), "DELE"), 0u) << ftpd.commands();
}

TEST(Mirror, ListOnlyTimesHoldToTheMinute) {
    Hostile h({"--cwd", "--real-times"});
    // Recent files list to the minute; a few days back keeps the year clear.
    const auto base =
        std::chrono::floor<std::chrono::minutes>(Clock::now()) - std::chrono::hours(72);
    // base is a whole minute and serve() adds 0 to 3 seconds to the files, so three of the four
    // times carry seconds that a listing to the minute loses.
    serve(h.root / "tree", base + std::chrono::seconds(0));
    TempDir work;
    RunResult r = runTarvo(work.path(), h.open() + "; mirror tree");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(tree(work.path() / "tree"), expected(kTree));
    // The local files carry the listed time: the minute of the remote one.
    for (const auto &[path, data] : kTree)
        EXPECT_EQ(timeOf(work.path() / "tree" / path),
                  std::chrono::floor<std::chrono::minutes>(timeOf(h.root / "tree" / path)))
            << path;
    // The remote files still have their seconds and the local ones do not. The next run must
    // compare at the listing's precision, or it would fetch files again that have not changed.
    h.forget();
    r = runTarvo(work.path(), h.open() + "; mirror tree");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(counts(r.out), "mirror: 0 files (0 B) moved, 4 skipped, 0 removed, 0 failed");
    EXPECT_EQ(lines(h.commands(), "RETR"), 0u) << h.commands();
    // The same size at another minute: fetched again.
    put(h.root / "tree/top.txt", "TOP FILE\n");
    // The new text is 9 bytes like the old. The minute moves from base + 21 to base + 3, which is
    // enough to be seen in the listing.
    setTime(h.root / "tree/top.txt", base + std::chrono::minutes(3));
    h.forget();
    r = runTarvo(work.path(), h.open() + "; mirror tree");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(lines(h.commands(), "RETR"), 1u) << h.commands();
    EXPECT_EQ(readFile((work.path() / "tree/top.txt").string()), "TOP FILE\n");
}

TEST(Mirror, NothingIsRemovedAfterAFailedListing) {
    Hostile h({"--cwd", "--real-times", "--fail-folder", "bad"});
    serve(h.root / "tree", Clock::now() - std::chrono::hours(72));
    // The same path exists on both sides with different text, so the checks below can tell a local
    // file that was kept from one that was fetched or removed.
    put(h.root / "tree/bad/hidden.txt", "cannot be listed\n");
    TempDir work;
    put(work.path() / "tree/extra.txt", "mine\n");
    put(work.path() / "tree/bad/hidden.txt", "mine too\n");
    // One folder that cannot be listed stops every removal, even that of extra.txt in a folder
    // that was listed. Moving files goes on: all four of kTree arrive, and the folder counts as
    // the one failure.
    RunResult r = runTarvo(work.path(), h.open() + "; mirror -e tree");
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_TRUE(has(r.err, "could not list the remote folder tree/bad")) << r.err;
    EXPECT_TRUE(has(r.err, "nothing removed")) << r.err;
    auto want = expected(kTree);
    want["extra.txt"] = "mine\n";
    want["bad"] = "/";
    want["bad/hidden.txt"] = "mine too\n";
    EXPECT_EQ(tree(work.path() / "tree"), want);
    EXPECT_EQ(counts(r.out), "mirror: 4 files (68.4 KiB) moved, 0 skipped, 0 removed, 1 failed");
}

TEST(Mirror, HostileNamesAreSkippedAndNothingIsWrittenOutside) {
    Hostile h({"--cwd", "--names", "unix"});
    TempDir work;
    // The host runs one level below the temporary folder, so a name that climbs out of the working
    // folder lands where the test can see it.
    fs::create_directory(work.path() / "inside");
    RunResult r = runTarvo(work.path() / "inside", h.open() + "; mirror -e / copy");
    EXPECT_EQ(r.status, 1) << r.all();
    // The doubled backslashes stand for the visible text \x1b and \x07: the message must show
    // control characters in escaped form and not send them to the terminal.
    EXPECT_TRUE(has(r.err, "skipped \"\\x1b]0;owned\\x07\": it holds a control character"))
        << r.err;
    EXPECT_TRUE(has(r.err, "skipped \"\\x1b[2Jclear\": it holds a control character")) << r.err;
    // Skipped names leave the picture of the remote tree incomplete, so -e removes nothing here,
    // just as after a failed listing.
    EXPECT_TRUE(has(r.err, "nothing removed")) << r.err;
    // Only the target changed, and the good names are in it.
    std::set<std::string> top;
    for (const auto &e : fs::directory_iterator(work.path()))
        if (e.path().filename() != ".home") top.insert(e.path().filename());
    EXPECT_EQ(top, (std::set<std::string>{"inside"}));
    std::set<std::string> inside;
    for (const auto &e : fs::directory_iterator(work.path() / "inside"))
        inside.insert(e.path().filename());
    EXPECT_EQ(inside, (std::set<std::string>{"copy"}));
    EXPECT_EQ(readFile((work.path() / "inside/copy/good.txt").string()), "hostile good.txt");
    EXPECT_EQ(readFile((work.path() / "inside/copy/sub/good.txt").string()), "hostile good.txt");
    EXPECT_TRUE(fs::is_directory(work.path() / "inside/copy/sub"));
    // Catches a name taken as an absolute path. It relies on the machine having no such file of
    // its own.
    EXPECT_FALSE(fs::exists("/etc/x"));
}

// What this file system makes of a time: the time itself, or the nearest
// one it holds; nothing when it refuses the time.
std::optional<uint64_t> heldHere(const fs::path &dir, uint64_t ticks) {
    const std::string probe = (dir / "probe").string();
    writeFile(probe, "");
    std::optional<uint64_t> held;
    if (cli::os::setFileTime(probe, ticks)) held = cli::os::fileTime(probe);
    fs::remove(probe);
    return held;
}

// 100 ns steps since 1601 of a listing's YYYYMMDDHHMMSS, to the day for LIST.
uint64_t stampTicks(const std::string &stamp, bool day) {
    const auto n = [&](size_t at, size_t len) { return std::stoi(stamp.substr(at, len)); };
    return at(n(0, 4), static_cast<unsigned>(n(4, 2)), static_cast<unsigned>(n(6, 2)),
              day ? 0 : n(8, 2), day ? 0 : n(10, 2), day ? 0 : n(12, 2));
}

// Listed times before 1970 and past 2262, from MLSD to the second and from
// LIST to the day: each becomes the local file's time as far as the file
// system holds it (never one in another century, as a wrap made it), and
// the next mirror fetches nothing again.
TEST(Mirror, ListedTimesOutsideTheUsualYears) {
    const std::pair<std::string, std::string> stamps[] = {
        {"y1700.txt", "17000101000000"}, {"y1901.txt", "19011213204552"},
        {"y2024.txt", "20240506070809"}, {"y2300.txt", "23000101000000"},
        {"y3000.txt", "30000101000000"}, {"y9999.txt", "99991231235959"},
    };
    for (const bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        std::vector<std::string> knobs{"--cwd"};
        if (mlsd) knobs.push_back("--mlsd");
        for (const auto &[name, stamp] : stamps) {
            knobs.push_back("--modify");
            knobs.push_back(name + "=" + stamp);
        }
        Hostile h(knobs);
        for (const auto &[name, stamp] : stamps) put(h.root / "tree" / name, name + "\n");
        TempDir work;
        auto start = std::chrono::steady_clock::now();
        RunResult r = runTarvo(work.path(), h.open() + "; mirror tree");
        EXPECT_LT(secondsSince(start), 30.0);
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(counts(r.out), "mirror: 6 files (60 B) moved, 0 skipped, 0 removed, 0 failed");
        for (const auto &[name, stamp] : stamps) {
            const std::string file = (work.path() / "tree" / name).string();
            EXPECT_EQ(readFile(file), name + "\n");
            const std::optional<uint64_t> held = heldHere(work.path(), stampTicks(stamp, !mlsd));
            if (held) {
                EXPECT_EQ(cli::os::fileTime(file), held) << name;
            }
        }
        h.forget();
        start = std::chrono::steady_clock::now();
        r = runTarvo(work.path(), h.open() + "; mirror tree");
        EXPECT_LT(secondsSince(start), 30.0);
        EXPECT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(counts(r.out), "mirror: 0 files (0 B) moved, 6 skipped, 0 removed, 0 failed");
        EXPECT_EQ(lines(h.commands(), "RETR"), 0u) << h.commands();
    }
}

// --delete never takes away what the run has just written or is about to
// write.  A remote name that differs from a local one only in case is the
// same file on a server that does not tell case apart (so it stays, with
// what was sent into it), and another file on one that does (so it goes).
// The server shows which with a listing of the top under its name in the
// other case, or, where the top's name has no letter, with a listing after
// the run's own upload; when neither tells, the remote file is kept, named,
// and the run fails.
TEST(Mirror, RemovalsOfNamesThatDifferOnlyInCase) {
    const std::string oldReport = "the old report\n", newReport = "the new report, longer\n";
    struct Case {
        const char *what;
        std::vector<std::string> knobs;
        bool upload;
        std::string top;  // the remote folder
        std::map<std::string, std::string> remote, local, remoteAfter, localAfter;
        std::string counts;
        int status;
        std::string says;  // a line on standard error, or ""
    } cases[] = {
        {"a server that does not tell case apart, shown by a listing of SITE",
         {"--case-insensitive"},
         true,
         "site",
         {{"Report.TXT", oldReport}, {"gone.txt", "gone\n"}},
         {{"report.txt", newReport}},
         {{"Report.TXT", newReport}},
         {{"report.txt", newReport}},
         "mirror: 1 file (23 B) moved, 0 skipped, 1 removed, 0 failed",
         0,
         "mirror: up/report.txt is site/Report.TXT on the server (it does not tell case apart)"},
        {"a server that tells case apart, shown by a listing of SITE",
         {},
         true,
         "site",
         {{"Report.TXT", oldReport}, {"gone.txt", "gone\n"}},
         {{"report.txt", newReport}},
         {{"report.txt", newReport}},
         {{"report.txt", newReport}},
         "mirror: 1 file (23 B) moved, 0 skipped, 2 removed, 0 failed",
         0,
         "removed site/Report.TXT"},
        {"a server that does not tell case apart, shown by the upload",
         {"--case-insensitive"},
         true,
         "2024",
         {{"Report.TXT", oldReport}, {"gone.txt", "gone\n"}},
         {{"report.txt", newReport}},
         {{"Report.TXT", newReport}},
         {{"report.txt", newReport}},
         "mirror: 1 file (23 B) moved, 0 skipped, 1 removed, 0 failed",
         0,
         "mirror: kept 2024/Report.TXT: the server takes it for 2024/report.txt (it does not "
         "tell case apart)"},
        {"a server that tells case apart, shown by the upload",
         {},
         true,
         "2024",
         {{"Report.TXT", oldReport}, {"gone.txt", "gone\n"}},
         {{"report.txt", newReport}},
         {{"report.txt", newReport}},
         {{"report.txt", newReport}},
         "mirror: 1 file (23 B) moved, 0 skipped, 2 removed, 0 failed",
         0,
         "removed 2024/Report.TXT"},
        {"nothing shows it: the upload is refused",
         {"--case-insensitive", "--refuse-stor", "report.txt"},
         true,
         "2024",
         {{"Report.TXT", oldReport}, {"gone.txt", "gone\n"}},
         {{"report.txt", newReport}},
         {{"Report.TXT", oldReport}},
         {{"report.txt", newReport}},
         "mirror: 0 files (0 B) moved, 0 skipped, 1 removed, 2 failed",
         1,
         "tarvo: kept 2024/Report.TXT: its name differs from 2024/report.txt only in case, and "
         "the server did not show whether it tells them apart"},
        {"two local files for one name on a server that does not tell case apart",
         {"--case-insensitive"},
         true,
         "site",
         {{"Report.TXT", oldReport}},
         {{"REPORT.txt", "the new REPORT\n"}, {"report.txt", newReport}},
         {{"Report.TXT", newReport}},
         {{"REPORT.txt", "the new REPORT\n"}, {"report.txt", newReport}},
         "mirror: 2 files (38 B) moved, 0 skipped, 0 removed, 1 failed",
         1,
         "tarvo: " + (fs::path("up") / "REPORT.txt").string() + " and " +
             (fs::path("up") / "report.txt").string() +
             " are one file on the server (names that differ only in case); it holds only one of "
             "them"},
        {"a download into a file system that tells case apart",
         {},
         false,
         "site",
         {{"Report.TXT", newReport}},
         {{"report.txt", oldReport}, {"gone.txt", "gone\n"}},
         {{"Report.TXT", newReport}},
         {{"Report.TXT", newReport}},
         "mirror: 1 file (23 B) moved, 0 skipped, 2 removed, 0 failed",
         0,
         "removed " + (fs::path("up") / "report.txt").string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> knobs{"--cwd", "--writable"};
        knobs.insert(knobs.end(), c.knobs.begin(), c.knobs.end());
        Hostile h(knobs);
        TempDir work;
        for (const auto &[name, data] : c.remote) put(h.root / c.top / name, data);
        for (const auto &[name, data] : c.local) put(work.path() / "up" / name, data);
        const auto start = std::chrono::steady_clock::now();
        RunResult r = runTarvo(work.path(),
                               h.open() + "; mirror -e " + (c.upload ? "-R " : "") + c.top + " up");
        EXPECT_LT(secondsSince(start), 30.0);
        EXPECT_EQ(r.status, c.status) << r.all();
        EXPECT_EQ(tree(h.root / c.top), c.remoteAfter) << r.all();
        EXPECT_EQ(tree(work.path() / "up"), c.localAfter) << r.all();
        EXPECT_EQ(counts(r.out), c.counts) << r.all();
        if (!c.says.empty()) {
            EXPECT_TRUE(has(r.all(), c.says + "\n")) << r.all();
        }
    }
}

// -P connections that hang or break, as a user meets them.  One that has
// not logged on or had its first command answered when the others have
// moved the whole list is dropped: the command ends then, not at the
// library's 60 s timeout.  One that breaks (its session closed, with or
// without a last reply) takes no more files, and the file it held goes to
// another connection: every file arrives, and is counted once.
TEST(Mirror, WorkersThatHangOrBreak) {
    struct Case {
        const char *what;
        std::vector<std::string> knobs;
        const char *parallel;
        size_t arrive;
        std::string counts;
        int status;
        std::string says;  // a line on standard error, or ""
    } cases[] = {
        {"a logon never answered",
         {"--mute-session", "2:pass"},
         "4",
         12,
         "mirror: 12 files (35.2 KiB) moved, 0 skipped, 0 removed, 0 failed",
         0,
         ""},
        {"a greeting that never comes",
         {"--mute-session", "3:greeting"},
         "4",
         12,
         "mirror: 12 files (35.2 KiB) moved, 0 skipped, 0 removed, 0 failed",
         0,
         ""},
        {"a first CWD never answered",
         {"--mute-session", "2:cwd"},
         "4",
         12,
         "mirror: 12 files (35.2 KiB) moved, 0 skipped, 0 removed, 0 failed",
         0,
         ""},
        {"a RETR that closes its session unanswered",
         {"--drop-retr", "5"},
         "3",
         12,
         "mirror: 12 files (35.2 KiB) moved, 0 skipped, 0 removed, 0 failed",
         0,
         "tarvo: a connection broke while moving "},
        {"a RETR answered 421, its session closed",
         {"--drop-retr", "5", "--drop-reply",
          "421 Service not available, closing control connection"},
         "3",
         12,
         "mirror: 12 files (35.2 KiB) moved, 0 skipped, 0 removed, 0 failed",
         0,
         "tarvo: a connection broke while moving "},
        {"a RETR answered 530, its session closed",
         {"--drop-retr", "5", "--drop-reply", "530 Not logged in"},
         "3",
         12,
         "mirror: 12 files (35.2 KiB) moved, 0 skipped, 0 removed, 0 failed",
         0,
         "tarvo: a connection broke while moving "},
        {"every RETR from the 4th on breaks its connection",
         {"--drop-retr", "4+", "--drop-reply", "421 Timeout"},
         "3",
         3,
         "mirror: 3 files (8.8 KiB) moved, 0 skipped, 0 removed, 9 failed",
         1,
         "tarvo: no connection is left for the other 9 files; they were not transferred"},
    };
    std::map<std::string, std::string> files;
    for (int i = 10; i < 22; ++i) files["f" + std::to_string(i) + ".bin"] = randomBytes(3000, i);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> knobs{"--cwd"};
        knobs.insert(knobs.end(), c.knobs.begin(), c.knobs.end());
        Hostile h(knobs);
        for (const auto &[name, data] : files) put(h.root / "tree" / name, data);
        TempDir work;
        const auto start = std::chrono::steady_clock::now();
        RunResult r = runTarvo(work.path(), h.open() + "; mirror -P " + c.parallel + " tree copy");
        EXPECT_LT(secondsSince(start), 30.0) << r.all();
        EXPECT_EQ(r.status, c.status) << r.all();
        EXPECT_EQ(counts(r.out), c.counts) << r.all();
        size_t arrived = 0;
        for (const auto &[name, data] : tree(work.path() / "copy")) {
            EXPECT_EQ(data, files.at(name)) << name;
            ++arrived;
        }
        EXPECT_EQ(arrived, c.arrive) << r.all();
        // Each file that arrived was said once.
        size_t done = 0;
        for (const auto &[name, data] : files) done += lines(r.out, "get: tree/" + name + " -> ");
        EXPECT_EQ(done, c.arrive) << r.out;
        if (!c.says.empty()) {
            EXPECT_TRUE(has(r.err, c.says)) << r.err;
        }
        // The fault came, and the server's tree is as it was.
        EXPECT_TRUE(has(h.commands(), "MUTED") || has(h.commands(), "DROPPED SESSION"));
        EXPECT_EQ(tree(h.root / "tree").size(), files.size());
    }
}

TEST(Mirror, SomethingInTheWayFailsItsPartOnly) {
    Ftpd ftpd;
    serve(ftpd.root / "tree", utc(2024, 3, 4, 5, 6, 7));
    TempDir work;
    // The two clashes are opposite: a local file where the server has a folder, and a local folder
    // where the server has a file. Neither may be replaced, even with -e.
    put(work.path() / "tree/a/b", "a file where a folder is\n");
    put(work.path() / "tree/top.txt/inner", "a folder where a file is\n");
    RunResult r = runTarvo(work.path(), ftpd.open() + "; mirror -e tree");
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_TRUE(has(r.err, "tree/a/b is in the way of the remote folder tree/a/b")) << r.err;
    EXPECT_TRUE(has(r.err, "tree/top.txt is a folder")) << r.err;
    EXPECT_EQ(readFile((work.path() / "tree/a/b").string()), "a file where a folder is\n");
    EXPECT_EQ(readFile((work.path() / "tree/top.txt/inner").string()),
              "a folder where a file is\n");
    EXPECT_EQ(readFile((work.path() / "tree/a/mid.bin").string()), kTree.at("a/mid.bin"));
    // Only a/mid.bin has a free way, and its 70000 bytes print as 68.4 KiB too. Nothing is
    // removed, although the server has no top.txt/inner.
    EXPECT_EQ(counts(r.out), "mirror: 1 file (68.4 KiB) moved, 0 skipped, 0 removed, 3 failed");
}

#endif
