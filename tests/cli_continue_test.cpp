// -c on every transfer command of the host, on the session's connection and
// on -P connections, and what mirror does with 1.1: continued files, times
// given to uploads, sizes past 4 GiB.  Run as a user runs the host against
// pyftpdlib, which logs every command; what is checked is the files on both
// sides, the REST commands the server saw, the summary and the exit status.
#include <gtest/gtest.h>

#if defined(TARVO_CLI_PATH) && !defined(_WIN32)

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host_run.h"
#include "support/server.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

HostRun runTarvo(const fs::path &dir, const std::string &commands) {
    return runHost(TARVO_CLI_PATH, dir, "-c \"" + commands + "\"", "", "TARVO_PASSWORD=s3cret",
                   120);
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// pyftpdlib, logging every command, passive only (its own connections for
// several sessions at once stall now and then otherwise).
struct Ftpd {
    TempDir dir;
    std::string log = dir / "commands.log";
    ServerProcess process{"ftpd",
                          {systemPython(), serversDir() + "/ftpd.py", "--log", log, "--no-port"}};
    fs::path root = process.value("ROOT");
    std::string open() const {
        return "open ftp://tester@127.0.0.1:" + std::to_string(process.port()) + "/";
    }
    std::string commands() const { return fs::exists(log) ? readFile(log) : ""; }
    size_t count(const std::string &verb) const {
        const std::string text = commands();
        size_t n = 0;
        for (size_t at = text.find(verb); at != std::string::npos; at = text.find(verb, at + 1))
            if (at == 0 || text[at - 1] == '\n') ++n;
        return n;
    }
    void forget() const { fs::remove(log); }
};

void put(const fs::path &path, const std::string &data) {
    fs::create_directories(path.parent_path());
    writeFile(path.string(), data);
}

using Clock = std::chrono::system_clock;

void setTime(const fs::path &path, Clock::time_point when) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

Clock::time_point timeOf(const fs::path &path) {
    return std::chrono::time_point_cast<Clock::duration>(
        std::chrono::file_clock::to_sys(fs::last_write_time(path)));
}

// The summary's counts: the line up to its time and rate.
std::string counts(const std::string &out) {
    const size_t start = out.rfind("mirror");
    if (start == std::string::npos) return "";
    return out.substr(start, out.find(" in ", start) - start);
}

}  // namespace

// Every command that moves files continues the partial ones with -c: those
// it finds shorter on the other side, and the parts that downloads kept.
// Each partial file holds the first half of its source, so each is
// continued with one REST, and comes out whole.
TEST(CliContinue, EveryTransferCommandContinuesWithC) {
    Ftpd ftpd;
    const std::string a = randomBytes(3 << 20, 60), b = randomBytes(3 << 20, 61);
    const auto half = [](const std::string &s) { return s.substr(0, s.size() / 2); };
    struct Case {
        const char *command;
        std::function<void(const fs::path &local, const fs::path &remote)> make;
        size_t restarts;  // the continued files
        std::vector<std::pair<std::string, const std::string *>> localFiles, remoteFiles;
    } cases[] = {
        {"get -c r/a.bin",
         [&](const fs::path &l, const fs::path &) { put(l / "a.bin", half(a)); },
         1,
         {{"a.bin", &a}},
         {}},
        {"put -c a.bin r/a.bin",
         [&](const fs::path &l, const fs::path &r) {
             put(l / "a.bin", a);
             put(r / "a.bin", half(a));
         },
         1,
         {},
         {{"a.bin", &a}}},
        {"mget -c -P 2 'r/*.bin'",
         [&](const fs::path &l, const fs::path &) {
             put(l / "a.bin", half(a));
             put(l / "b.bin.tarvo-part", half(b));
         },
         2,
         {{"a.bin", &a}, {"b.bin", &b}},
         {}},
        {"cd r; mput -c -P 2 '*.bin'",
         [&](const fs::path &l, const fs::path &r) {
             put(l / "a.bin", a);
             put(l / "b.bin", b);
             put(r / "a.bin", half(a));
             put(r / "b.bin", half(b));
         },
         2,
         {},
         {{"a.bin", &a}, {"b.bin", &b}}},
        {"get -r -c -P 2 r tree",
         [&](const fs::path &l, const fs::path &) {
             put(l / "tree/a.bin", half(a));
             put(l / "tree/sub/b.bin.tarvo-part", half(b));
         },
         2,
         {{"tree/a.bin", &a}, {"tree/sub/b.bin", &b}},
         {}},
        {"put -r -c -P 2 tree r",
         [&](const fs::path &l, const fs::path &r) {
             put(l / "tree/a.bin", a);
             put(l / "tree/sub/b.bin", b);
             put(r / "a.bin", half(a));
             put(r / "sub/b.bin", half(b));
         },
         2,
         {},
         {{"a.bin", &a}, {"sub/b.bin", &b}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const std::string folder = "case" + std::to_string(n++);
        TempDir local;
        const fs::path remote = ftpd.root / folder / "r";
        fs::create_directories(remote);
        if (std::string(c.command).rfind("get", 0) == 0 ||
            std::string(c.command).rfind("mget", 0) == 0) {
            put(remote / "a.bin", a);
            put(remote / (std::string(c.command).find("-r") != std::string::npos ? "sub/b.bin"
                                                                                 : "b.bin"),
                b);
        }
        c.make(local.path(), remote);
        ftpd.forget();
        const HostRun r = runTarvo(local.path(), ftpd.open() + "; cd " + folder + "; " + c.command);
        EXPECT_EQ(r.status, 0) << r.all();
        for (const auto &[name, data] : c.localFiles) {
            EXPECT_TRUE(readFile(local / name) == *data) << name;
            EXPECT_FALSE(fs::exists(local / (name + ".tarvo-part"))) << name;
        }
        for (const auto &[name, data] : c.remoteFiles)
            EXPECT_TRUE(readFile(remote / name) == *data) << name;
        // A download continues with one REST; an upload first fetches the
        // remote file's end with one, then sends the rest with one.
        const bool up = !c.remoteFiles.empty();
        EXPECT_EQ(ftpd.count("REST "), c.restarts * (up ? 2 : 1)) << ftpd.commands();
        EXPECT_EQ(ftpd.count(up ? "STOR " : "RETR "), c.restarts) << r.all();
    }
}

// mirror -c continues a local file shorter than the remote one only when it
// was written after the remote file: an older one is another version, and
// comes whole.  The other way the same, by the remote file's listed time.
TEST(CliContinue, MirrorContinuesOnlyFilesWrittenAfterTheSource) {
    Ftpd ftpd;
    const std::string a = randomBytes(2 << 20, 62), b = randomBytes(2 << 20, 63);
    const auto when = Clock::now() - std::chrono::hours(24);
    put(ftpd.root / "src/a.bin", a);
    put(ftpd.root / "src/b.bin", b);
    setTime(ftpd.root / "src/a.bin", when);
    setTime(ftpd.root / "src/b.bin", when);
    TempDir work;
    put(work / "dst/a.bin", a.substr(0, a.size() / 2));  // written after: a part of it
    put(work / "dst/b.bin", b.substr(0, b.size() / 2));
    setTime(work / "dst/b.bin", when - std::chrono::hours(1));  // older: another version
    HostRun r = runTarvo(work.path(), ftpd.open() + "; mirror -c -P 2 src dst");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(readFile(work / "dst/a.bin") == a);
    EXPECT_TRUE(readFile(work / "dst/b.bin") == b);
    EXPECT_EQ(ftpd.count("REST "), 1u) << ftpd.commands();
    EXPECT_EQ(counts(r.out), "mirror: 2 files (4.0 MiB) moved, 0 skipped, 0 removed, 0 failed");

    // Upwards: the remote half was written after the local file.
    put(work / "up/a.bin", a);
    setTime(work / "up/a.bin", when);
    put(ftpd.root / "copy/a.bin", a.substr(0, a.size() / 2));
    ftpd.forget();
    r = runTarvo(work.path(), ftpd.open() + "; mirror -R -c copy up");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(readFile(ftpd.root / "copy/a.bin") == a);
    EXPECT_EQ(ftpd.count("STOR "), 1u);
    EXPECT_EQ(ftpd.count("REST "), 2u) << ftpd.commands();
}

// mirror -R gives each uploaded file its local time, so that a second run,
// and a mirror the other way into the same tree, find nothing to move.
TEST(CliContinue, MirrorRGivesUploadsTheirLocalTimes) {
    Ftpd ftpd;
    TempDir work;
    put(work / "up/a.txt", "a\n");
    put(work / "up/sub/b.txt", "b\n");
    setTime(work / "up/a.txt",
            Clock::now() - std::chrono::hours(50) + std::chrono::milliseconds(7));
    setTime(work / "up/sub/b.txt", Clock::now() - std::chrono::hours(3000));
    HostRun r = runTarvo(work.path(), ftpd.open() + "; mirror -R -P 2 copy up");
    ASSERT_EQ(r.status, 0) << r.all();
    for (const char *name : {"a.txt", "sub/b.txt"}) {
        using std::chrono::floor;
        using std::chrono::seconds;
        EXPECT_EQ(floor<seconds>(timeOf(ftpd.root / "copy" / name)),
                  floor<seconds>(timeOf(work.path() / "up" / name)))
            << name;
    }
    ftpd.forget();
    r = runTarvo(work.path(), ftpd.open() + "; mirror -R copy up; mirror copy up");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(ftpd.count("STOR ") + ftpd.count("RETR "), 0u) << ftpd.commands();
    EXPECT_TRUE(has(r.out, "mirror: 0 files (0 B) moved, 2 skipped, 0 removed, 0 failed in "))
        << r.out;
}

// mirror compares sizes whole: a local file of 7 bytes is not a remote one
// of 5 GiB and 7 bytes with the same time.
TEST(CliContinue, MirrorComparesSizesPastFourGib) {
    Ftpd ftpd;
    fs::create_directories(ftpd.root / "src");
    { std::ofstream f(ftpd.root / "src/big.bin", std::ios::binary); }
    fs::resize_file(ftpd.root / "src/big.bin", (5ull << 30) + 7);  // sparse
    const auto when =
        std::chrono::floor<std::chrono::seconds>(Clock::now()) - std::chrono::hours(5);
    setTime(ftpd.root / "src/big.bin", when);
    TempDir work;
    put(work / "dst/big.bin", "7 bytes");
    setTime(work / "dst/big.bin", when);
    const HostRun r = runTarvo(work.path(), ftpd.open() + "; mirror --dry-run src dst");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(has(r.out, "would get src/big.bin -> ")) << r.out;
    EXPECT_TRUE(has(r.out, "mirror (dry run): 1 file (5.0 GiB) to move")) << r.out;
}

#endif
