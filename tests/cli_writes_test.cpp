// The host's local writes, run as a user runs the host: get, fetch, pack and
// unpack on every kind of target, the attacks on the old predictable
// temporary names, failed and killed downloads.  Every target is looked at
// before any work; a download is staged beside its target with no name of
// its own until it is complete.
#include <gtest/gtest.h>

#if defined(TARVO_CLI_PATH) && !defined(_WIN32)

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ftp_fixture.h"
#include "support/files.h"
#include "support/host_run.h"
#include "support/server.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

// The host in dir with args (quoted for the shell), its standard input
// empty, no home folder of the user's, the password of the test servers.
// A host that hangs is stopped after a minute and fails the run.
HostRun runTarvo(const fs::path &dir, const std::string &args) {
    return runHost(TARVO_CLI_PATH, dir, args, "", "TARVO_PASSWORD=s3cret", 60);
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::set<std::string> names(const fs::path &dir) {
    std::set<std::string> s;
    for (const auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

struct stat statOf(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

struct Umask {
    mode_t saved;
    explicit Umask(mode_t m) : saved(::umask(m)) {}
    ~Umask() { ::umask(saved); }
};

// The host started in the background, its standard input a pipe the test
// writes commands into.
class Background {
public:
    Background(const fs::path &dir, const std::vector<std::string> &args) {
        int in[2];
        if (::pipe(in) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(in[1]);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::setenv("HOME", (dir / ".home").c_str(), 1);
            ::setenv("TARVO_PASSWORD", "s3cret", 1);
            std::vector<char *> argv{const_cast<char *>(TARVO_CLI_PATH)};
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TARVO_CLI_PATH, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
    }
    ~Background() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    void send(const std::string &line) {
        std::string l = line + "\n";
        EXPECT_EQ(::write(input_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // Waits (at most 20 s) until the host holds a file in folder other than
    // those named in others: the staged file of a command that runs.
    bool holdsAFileIn(const fs::path &folder, const std::set<std::string> &others) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const std::string prefix = folder.string() + "/";
        while (std::chrono::steady_clock::now() < end) {
            // The host, or a child it runs the work in.
            for (pid_t p : family()) {
                std::error_code ec;
                for (fs::directory_iterator it("/proc/" + std::to_string(p) + "/fd", ec), e;
                     !ec && it != e; it.increment(ec)) {
                    const std::string to = fs::read_symlink(it->path(), ec).string();
                    if (!ec && to.compare(0, prefix.size(), prefix) == 0 &&
                        !others.count(to.substr(prefix.size())))
                        return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Whether p runs: an ended process that nobody has reaped yet (its
    // parent may be a container's first process, which reaps nothing) does not.
    static bool running(pid_t p) {
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    }
    // The host and its descendants.
    std::vector<pid_t> family() const {
        std::vector<pid_t> all{pid_};
        for (size_t i = 0; i < all.size(); ++i) {
            const std::string p = std::to_string(all[i]);
            std::ifstream children("/proc/" + p + "/task/" + p + "/children");
            for (pid_t c; children >> c;) all.push_back(c);
        }
        return all;
    }
    // Whether a process of the host's family is still there, a while after
    // the host was killed.
    bool familyGone(const std::vector<pid_t> &was) const {
        const auto end = std::chrono::steady_clock::now() + kPromptly;
        while (std::chrono::steady_clock::now() < end) {
            bool any = false;
            for (pid_t p : was) any = any || running(p);
            if (!any) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Kills the host; false when it had already ended.
    bool kill() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return reaped_ = true, false;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFSIGNALED(status);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
};

// The bodies of the test's web server (httpd_url.py's pattern()).
std::string servedPattern(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 1;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) & 0xFF);
    }
    return s;
}

struct Ftpd {
    ServerProcess process{"ftpd", {systemPython(), serversDir() + "/ftpd.py"}};
    std::string root = process.value("ROOT");
    std::string url() const {
        return "ftp://tester@127.0.0.1:" + std::to_string(process.port()) + "/";
    }
};

// pyftpdlib sending downloads at rate bytes a second, logging every command.
struct SlowFtpd {
    explicit SlowFtpd(int rate)
        : process("ftpd", {systemPython(), serversDir() + "/ftpd.py", "--log", log, "--rate",
                           std::to_string(rate)}) {}
    TempDir dir;
    std::string log = dir / "commands.log";
    ServerProcess process;
    std::string root = process.value("ROOT");
    std::string url() const {
        return "ftp://tester@127.0.0.1:" + std::to_string(process.port()) + "/";
    }
    std::string commands() const { return fs::exists(log) ? readFile(log) : ""; }
};

// The offsets of the REST commands in a server's log.
std::vector<uint64_t> restarts(const std::string &log) {
    std::vector<uint64_t> at;
    for (size_t i = log.find("REST "); i != std::string::npos; i = log.find("REST ", i + 1))
        if (i == 0 || log[i - 1] == '\n') at.push_back(std::stoull(log.substr(i + 5)));
    return at;
}

uint64_t sizeOf(const fs::path &path) {
    std::error_code ec;
    const uint64_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

}  // namespace

// One table: each writing command of the host on each kind of target.
TEST(CliWrites, EveryCommandOnEveryKindOfTarget) {
    Ftpd ftpd;
    ServerProcess httpd("httpd", {systemPython(), serversDir() + "/httpd_url.py"});
    TempDir dir;
    const std::string data = randomBytes(7000, 30);
    writeFile(dir / "source.bin", data);
    writeFile(ftpd.root + "/source.bin", data);
    ::chmod((ftpd.root + "/source.bin").c_str(), 0666);
    ASSERT_EQ(runTarvo(dir.path(), "pack source.bin source.tvz").status, 0);
    const std::string container = readFile(dir / "source.tvz");
    const std::string http = "http://127.0.0.1:" + std::to_string(httpd.port());
    struct Command {
        const char *name;
        std::string args;  // the target is appended
        std::string content, failureLine;
        bool intoFolders;  // a folder as target takes the file under its own name
    } commands[] = {
        {"local get", "-c \"open local; get ../source.bin", data,
         "LocalCpFile: Could not open the output file.", true},
        {"ftp get", "-c \"open " + ftpd.url() + "; get source.bin", data,
         "iGetFile: Could not open the output file.", true},
        {"fetch", "fetch " + http + "/bytes/5000", servedPattern(5000),
         "The local file could not be created.", false},
        {"unpack", "unpack ../source.tvz", data,
         "iDecompress: toFile.Open(...)=false: Neuspesna dekompresija", false},
        {"pack", "pack ../source.bin", container,
         "iCompress: toFile->Open(..)=false: Neuspesna kompresija.", false},
    };
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    const group *nogroup = ::getgrnam("nogroup");
    const bool chownable = root && nobody && nogroup;
    Umask umask(022);
    std::unique_ptr<HeldFile> holder;
    struct Kind {
        const char *name;
        bool written;
        std::string why;  // what the host says of a refused target
        std::function<void(const fs::path &)> make, check;
    };
    const Kind kinds[] = {
        {"missing", true, "", [](const fs::path &) {},
         [](const fs::path &f) { EXPECT_EQ(statOf(f / "target").st_mode & 07777, 0644u); }},
        {"a private file", true, "",
         [](const fs::path &f) {
             writeFile(f / "target", "old");
             ::chmod((f / "target").c_str(), 0600);
         },
         [](const fs::path &f) { EXPECT_EQ(statOf(f / "target").st_mode & 07777, 0600u); }},
        {"a script of another owner", true, "",
         [&](const fs::path &f) {
             writeFile(f / "target", "#!/bin/sh\n");
             ::chmod((f / "target").c_str(), 0755);
             if (chownable) {
                 EXPECT_EQ(::chown((f / "target").c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
             }
         },
         [&](const fs::path &f) {
             const struct stat st = statOf(f / "target");
             EXPECT_EQ(st.st_mode & 07777, 0755u);
             if (chownable) {
                 EXPECT_EQ(st.st_uid, nobody->pw_uid);
                 EXPECT_EQ(st.st_gid, nogroup->gr_gid);
             }
         }},
        {"a link to a file", true, "",
         [](const fs::path &f) {
             writeFile(f / "file", "old");
             ::chmod((f / "file").c_str(), 0640);
             EXPECT_EQ(::symlink("file", (f / "target").c_str()), 0);
         },
         [](const fs::path &f) {
             EXPECT_TRUE(S_ISLNK(statOf(f / "target").st_mode));
             EXPECT_EQ(statOf(f / "file").st_mode & 07777, 0640u);
         }},
        {"a link that leads nowhere", false, "is a link that leads nowhere",
         [](const fs::path &f) { EXPECT_EQ(::symlink("file", (f / "target").c_str()), 0); },
         [](const fs::path &f) {
             EXPECT_TRUE(S_ISLNK(statOf(f / "target").st_mode));
             EXPECT_FALSE(fs::exists(f / "file"));
         }},
        {"a FIFO", false, "is a FIFO",
         [](const fs::path &f) { ASSERT_EQ(::mkfifo((f / "target").c_str(), 0666), 0); },
         [](const fs::path &f) { EXPECT_TRUE(S_ISFIFO(statOf(f / "target").st_mode)); }},
        {"a folder", false, "is a folder",
         [](const fs::path &f) { fs::create_directory(f / "target"); },
         [](const fs::path &f) { EXPECT_TRUE(fs::is_empty(f / "target")); }},
        {"a socket", false, "is a socket",
         [](const fs::path &f) {
             int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const std::string p = (f / "target").string();
             ASSERT_LT(p.size(), sizeof addr.sun_path);
             std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
             ::close(s);
         },
         [](const fs::path &f) { EXPECT_TRUE(S_ISSOCK(statOf(f / "target").st_mode)); }},
        {"a null device made by the test", false, "is a device",
         [](const fs::path &f) {
             ASSERT_EQ(::mknod((f / "target").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         },
         [](const fs::path &f) {
             const struct stat st = statOf(f / "target");
             EXPECT_TRUE(S_ISCHR(st.st_mode));
             EXPECT_EQ(st.st_rdev, makedev(1, 3));
         }},
        {"a file another program holds", false, "is in use by another program",
         [&](const fs::path &f) {
             writeFile(f / "target", "held");
             holder = std::make_unique<HeldFile>((f / "target").string());
             ASSERT_TRUE(holder->held());
         },
         [&](const fs::path &f) {
             holder.reset();
             EXPECT_EQ(readFile(f / "target"), "held");
         }},
    };
    int n = 0;
    for (const Command &c : commands) {
        for (const Kind &k : kinds) {
            if (!root && std::string(k.name) == "a null device made by the test") continue;
            if (c.intoFolders && std::string(k.name) == "a folder") continue;
            SCOPED_TRACE(std::string(c.name) + " onto " + k.name);
            const fs::path folder = dir.path() / ("case" + std::to_string(n++));
            fs::create_directory(folder);
            k.make(folder);
            const auto before = names(folder);
            std::string args = c.args + " target";
            if (args[0] == '-') args += "\"";
            const HostRun r = runTarvo(folder, args);
            if (k.written) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(readFile(folder / "target"), c.content);
                EXPECT_EQ(names(folder), before.empty() ? std::set<std::string>{"target"} : before);
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_TRUE(has(r.err, c.failureLine)) << r.err;
                EXPECT_TRUE(has(r.err, "tarvo: target " + k.why + "; nothing was written to it\n"))
                    << r.err;
                EXPECT_EQ(names(folder), before);
            }
            k.check(folder);
        }
    }
}

// The attacks on the old temporary names (".NAME.tarvo-PID-N", made with a
// plain create): another user who may write the folder planted a link there
// to a file of the victim's, or a file of their own open to all.  Neither is
// used now: the download goes nowhere but into the target.
TEST(CliWrites, PlantedLinksAndFilesAtTheOldTemporaryNamesAreNotUsed) {
    TempDir dir;
    const std::string data = randomBytes(5000, 31);
    writeFile(dir / "source.bin", data);
    writeFile(dir / "victim", "the victim's own file");
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    Umask umask(022);
    Background host(dir.path(), {"-"});
    ASSERT_GT(host.pid(), 0);
    const std::string pid = std::to_string(host.pid());
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(::symlink("victim",
                            (dir / (".linked.bin.tarvo-" + pid + "-" + std::to_string(n))).c_str()),
                  0);
        const std::string planted = dir / (".planted.bin.tarvo-" + pid + "-" + std::to_string(n));
        writeFile(planted, "");
        ::chmod(planted.c_str(), 0666);
        if (root && nobody) {
            EXPECT_EQ(::chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
    }
    const auto plantedNames = names(dir.path());
    host.send("open local");
    host.send("get source.bin linked.bin");
    host.send("get source.bin planted.bin");
    host.send("get missing.bin failed.bin");
    host.send("quit");
    int status = 0;
    ::waitpid(host.pid(), &status, 0);
    EXPECT_TRUE(readFile(dir / "victim") == "the victim's own file") << "the victim was written";
    for (const char *name : {"linked.bin", "planted.bin"}) {
        SCOPED_TRACE(name);
        const struct stat st = statOf(dir / name);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid()) << "the file is the user's, not the planter's";
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new file's mode, not the planted file's";
        EXPECT_TRUE(readFile(dir / name) == data);
    }
    auto after = names(dir.path());
    after.erase("linked.bin");
    after.erase("planted.bin");
    EXPECT_EQ(after, plantedNames) << "the planted names are as they were, nothing added";
}

// A download that fails part way leaves a file that was there as it was,
// with its mode, and nothing beside it.
TEST(CliWrites, AFailedDownloadLeavesTheTargetIntact) {
    Hostile liar({"--size", "213 100000"});  // announces more than it sends
    writeFile(liar.root() + "/short.bin", randomBytes(3000, 32));
    ServerProcess httpd("httpd", {systemPython(), serversDir() + "/httpd_url.py"});
    TempDir dir;
    const std::string http = "http://127.0.0.1:" + std::to_string(httpd.port());
    const std::string cases[] = {
        "-c \"open ftp://u@" + liar.address() + "/; get short.bin target\"",
        "fetch " + http + "/drop/100000?sent=20000 target",
    };
    for (const std::string &c : cases) {
        SCOPED_TRACE(c);
        writeFile(dir / "target", "precious");
        ::chmod((dir / "target").c_str(), 0600);
        const HostRun r = runTarvo(dir.path(), c);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(readFile(dir / "target"), "precious");
        EXPECT_EQ(statOf(dir / "target").st_mode & 07777, 0600u);
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"target"});
    }
}

// While a download runs its staged file has no name, so nothing can be
// planted in its way; a host killed meanwhile leaves nothing behind, and the
// target as it was.  The same for a local get and a pack.
TEST(CliWrites, AKilledHostLeavesNothingBehind) {
    TempDir dir;
    if (!unnamedFilesIn(dir.path())) GTEST_SKIP() << "no unnamed files on this file system";
    Hostile slow({"--trickle"});
    writeFile(slow.root() + "/slow.bin", "a byte a second");
    std::string big = randomBytes(1 << 20, 33);
    for (int i = 0; i < 7; ++i) big += big;  // 128 MiB that does not compress
    writeFile(dir / "big.bin", big);
    big.clear();
    writeFile(dir / "target", "precious");
    const auto before = names(dir.path());
    const std::vector<std::string> runs[] = {
        {"-c", "open ftp://u@" + slow.address() + "/; get slow.bin target"},
        {"-c", "open local; get big.bin target"},
        {"pack", "big.bin", "target"},
    };
    for (const auto &args : runs) {
        SCOPED_TRACE(args[1]);
        Background host(dir.path(), args);
        ASSERT_TRUE(host.holdsAFileIn(dir.path(), {"big.bin", "target"}))
            << "the command never began";
        EXPECT_EQ(names(dir.path()), before) << "no name appears while the command runs";
        const auto family = host.family();
        ASSERT_TRUE(host.kill()) << "the command ended before it could be stopped";
        // No work of the host's goes on after it: a child it ran ends too.
        EXPECT_TRUE(host.familyGone(family));
        EXPECT_EQ(names(dir.path()), before);
        EXPECT_EQ(readFile(dir / "target"), "precious");
    }
}

// The issue's case: a get killed about half-way with SIGKILL leaves what
// had arrived beside the target, and get -c continues it from there with
// one REST at about the half; the file is then byte for byte the remote one.
TEST(CliWrites, AGetKilledHalfWayIsContinuedWithGetC) {
    SlowFtpd ftpd(8 << 20);  // some three seconds for the whole file
    const std::string data = randomBytes(24 << 20, 40);
    writeFile(ftpd.root + "/big.iso", data);
    TempDir dir;
    const fs::path part = dir / "big.iso.tarvo-part";
    {
        Background host(dir.path(), {"-c", "open " + ftpd.url() + "; get big.iso"});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sizeOf(part) < data.size() / 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(host.kill()) << "the download ended before it was half-way";
    }
    const uint64_t kept = sizeOf(part);
    ASSERT_GE(kept, data.size() / 2);
    ASSERT_LT(kept, data.size());
    EXPECT_EQ(readFile(part), data.substr(0, kept)) << "the part holds what arrived";
    EXPECT_EQ(statOf(part).st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(dir / "big.iso")) << "nothing took the target's place";

    const HostRun r = runTarvo(dir.path(), "-c \"open " + ftpd.url() + "; get -c big.iso\"");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(readFile(dir / "big.iso") == data) << "the continued file is the remote one";
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"big.iso"});
    // The rest came from about the half: the part's end, less the tail that
    // was compared before anything was added.
    const auto at = restarts(ftpd.commands());
    ASSERT_EQ(at.size(), 1u) << ftpd.commands();
    EXPECT_LE(at[0], kept);
    EXPECT_GE(at[0] + (64 << 10), kept);
    EXPECT_GE(at[0], data.size() * 2 / 5);
    EXPECT_LE(at[0], data.size() * 3 / 4);
}

// What a download that does not finish leaves: past its first MiB, what
// arrived, under the part's name beside the target, and how to go on; under
// it, nothing.  The part is made exclusively, never through a link, and an
// earlier part of the user's own is replaced, anything else left alone.
TEST(CliWrites, WhatADownloadThatFailsKeepsAndWhere) {
    const std::string data = randomBytes(3 << 20, 41);
    Hostile liar({"--size", "213 " + std::to_string(data.size() + 5000000)});
    writeFile(liar.root() + "/big.bin", data);
    writeFile(liar.root() + "/small.bin", data.substr(0, 500000));
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    Umask umask(022);
    struct Case {
        const char *name, *file;
        std::function<void(const fs::path &)> make;
        bool kept;  // the part holds what arrived
        std::string said;
        std::function<void(const fs::path &)> check;
    } cases[] = {
        {"nothing there", "big.bin", [](const fs::path &) {}, true,
         "tarvo: failed; 3.0 MiB kept as target.tarvo-part, `get -c big.bin target` continues\n",
         [](const fs::path &) {}},
        {"under the first MiB", "small.bin", [](const fs::path &) {}, false, "",
         [](const fs::path &f) { EXPECT_FALSE(fs::exists(f / "target.tarvo-part")); }},
        {"an earlier part of the user's own", "big.bin",
         [](const fs::path &f) { writeFile(f / "target.tarvo-part", "an earlier download"); }, true,
         "kept as target.tarvo-part", [](const fs::path &) {}},
        {"a link planted at the part's name", "big.bin",
         [](const fs::path &f) {
             writeFile(f / "victim", "the victim's own file");
             ASSERT_EQ(::symlink("victim", (f / "target.tarvo-part").c_str()), 0);
         },
         false, "tarvo: nothing of the download was kept: target.tarvo-part is a link\n",
         [](const fs::path &f) {
             EXPECT_TRUE(S_ISLNK(statOf(f / "target.tarvo-part").st_mode));
             EXPECT_EQ(readFile(f / "victim"), "the victim's own file");
         }},
        {"a part of another user's", "big.bin",
         [&](const fs::path &f) {
             writeFile(f / "target.tarvo-part", "planted");
             if (root && nobody) {
                 EXPECT_EQ(
                     ::chown((f / "target.tarvo-part").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
             }
         },
         false, "target.tarvo-part belongs to another user",
         [](const fs::path &f) { EXPECT_EQ(readFile(f / "target.tarvo-part"), "planted"); }},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        if (std::string(c.name) == "a part of another user's" && !(root && nobody)) continue;
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directory(folder);
        writeFile(folder / "target", "precious");
        c.make(folder);
        const HostRun r = runTarvo(folder, std::string("-c \"open ftp://u@") + liar.address() +
                                               "/; get " + c.file + " target\"");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(readFile(folder / "target"), "precious") << "the target stays as it was";
        if (c.kept) {
            const std::string part = readFile(folder / "target.tarvo-part");
            EXPECT_TRUE(part == data) << part.size() << " bytes kept";
            EXPECT_EQ(statOf(folder / "target.tarvo-part").st_mode & 07777, 0600u);
            EXPECT_EQ(statOf(folder / "target.tarvo-part").st_uid, ::geteuid());
        }
        if (c.said.empty())
            EXPECT_FALSE(has(r.err, "kept")) << r.err;
        else
            EXPECT_TRUE(has(r.err, c.said)) << r.err;
        c.check(folder);
    }
}

// get -c continues a kept part, or else the target itself; what is at the
// part's name and is not the user's own part is not continued.  A part
// whose end is not the remote file's stays as it was.
TEST(CliWrites, GetCContinuesThePartOrTheTarget) {
    SlowFtpd ftpd(1 << 30);
    const std::string data = randomBytes(3 << 20, 42);
    writeFile(ftpd.root + "/file.bin", data);
    const size_t half = data.size() / 2;
    Umask umask(022);
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> make;
        int status;
        bool continued;  // a REST went to the server
        std::string said;
        std::function<void(const fs::path &)> check;
    } cases[] = {
        {"a kept part",
         [&](const fs::path &f) {
             writeFile(f / "file.bin.tarvo-part", data.substr(0, half));
             writeFile(f / "file.bin", "older");
             ::chmod((f / "file.bin").c_str(), 0640);
         },
         0, true, "get: file.bin -> file.bin done",
         [&](const fs::path &f) {
             EXPECT_TRUE(readFile(f / "file.bin") == data);
             EXPECT_EQ(statOf(f / "file.bin").st_mode & 07777, 0640u) << "the target's mode";
             EXPECT_FALSE(fs::exists(f / "file.bin.tarvo-part"));
         }},
        {"a shorter target",
         [&](const fs::path &f) { writeFile(f / "file.bin", data.substr(0, half)); }, 0, true,
         "get: file.bin -> file.bin done",
         [&](const fs::path &f) { EXPECT_TRUE(readFile(f / "file.bin") == data); }},
        {"a link to a shorter file as the target",
         [&](const fs::path &f) {
             writeFile(f / "linked", data.substr(0, half));
             ASSERT_EQ(::symlink("linked", (f / "file.bin").c_str()), 0);
         },
         0, false, "get: file.bin -> file.bin done",
         [&](const fs::path &f) {
             EXPECT_TRUE(S_ISLNK(statOf(f / "file.bin").st_mode)) << "the link stays";
             EXPECT_TRUE(readFile(f / "linked") == data) << "written through, whole";
         }},
        {"a link at the part's name",
         [&](const fs::path &f) {
             writeFile(f / "elsewhere", data.substr(0, half));
             ASSERT_EQ(::symlink("elsewhere", (f / "file.bin.tarvo-part").c_str()), 0);
         },
         0, false, "tarvo: file.bin.tarvo-part is a link; it is not continued",
         [&](const fs::path &f) {
             EXPECT_TRUE(readFile(f / "file.bin") == data) << "downloaded whole";
             EXPECT_TRUE(S_ISLNK(statOf(f / "file.bin.tarvo-part").st_mode));
             EXPECT_TRUE(readFile(f / "elsewhere") == data.substr(0, half));
         }},
        {"a part of another file",
         [&](const fs::path &f) {
             std::string other = data.substr(0, half);
             other[half - 10] ^= 1;
             writeFile(f / "file.bin.tarvo-part", other);
         },
         1, true,
         "tarvo: file.bin.tarvo-part is kept as it was (1.5 MiB); `get -c file.bin` tries "
         "again, `get file.bin` downloads the whole file anew",
         [&](const fs::path &f) {
             EXPECT_FALSE(fs::exists(f / "file.bin"));
             std::string other = data.substr(0, half);
             other[half - 10] ^= 1;
             EXPECT_TRUE(readFile(f / "file.bin.tarvo-part") == other);
         }},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directory(folder);
        c.make(folder);
        fs::remove(ftpd.log);
        const HostRun r = runTarvo(folder, "-c \"open " + ftpd.url() + "; get -c file.bin\"");
        EXPECT_EQ(r.status, c.status) << r.all();
        EXPECT_EQ(restarts(ftpd.commands()).size(), c.continued ? 1u : 0u) << ftpd.commands();
        EXPECT_TRUE(has(r.all(), c.said)) << r.all();
        c.check(folder);
    }
}

#endif
