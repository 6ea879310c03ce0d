// Every command that writes a local file follows one rule for its
// destination, looked at before any work: nothing there or a regular file is
// written, a link is written through to its file and stays a link, and a
// folder, FIFO, device, socket, a link that leads nowhere or a file another
// open holds is refused at once with the command's open-failure line and
// stays what it was.  A replaced file keeps its mode (and owner, where the
// process may set it); a new one gets 0666 less the umask.  And a file that
// another open holds is reported as an open failure, never as damage.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download_common.h"
#include "support/files.h"
#include "support/host.h"
#include "support/server.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "ftp_fixture.h"
#endif

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

constexpr const char *kCopyNoOutput = "LocalCpFile: Could not open the output file.";
constexpr const char *kCompressNoDestination =
    "iCompress: toFile->Open(..)=false: Neuspesna kompresija.";
constexpr const char *kCompressNoSource =
    "iCompress: fromFile.Open(..)=false: Neuspesna kompresija.";
constexpr const char *kCompressOk = "iCompress: Datoteka je uspesno kompresovana.";
constexpr const char *kDecompressNoDestination =
    "iDecompress: toFile.Open(...)=false: Neuspesna dekompresija";
constexpr const char *kDecompressNoSource =
    "iDecompress: fromFile->Open(..)=false: Neuspesna dekompresija";
constexpr const char *kDecompressOk = "iDecompress: Datoteka je uspesno dekompresovana.";
constexpr const char *kGetNoOutput = "iGetFile: Could not open the output file.";
constexpr const char *kDownloadNoLocalFile = "download: The local file could not be created.";

// The outcome lines of the calls made on this thread: the callbacks run on
// the caller's thread, so threads that run commands at once keep theirs
// apart.  (A pointer: a thread-local object with a destructor is not safe
// with every threads library of the Windows build.)
thread_local std::vector<std::string> *tLines = nullptr;
void TARVO_CALL threadReport(const char *message, int32_t kind, uint32_t, uint32_t) {
    if (kind == StatusMessage && tLines != nullptr) tLines->push_back(message);
}

std::set<std::string> names(const fs::path &dir) {
    std::set<std::string> s;
    for (const auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

// One command that writes a local file, run on a destination.  The
// download's record stands in for its lines: a failure adds "download: "
// and the record's text.
struct Writer {
    std::string name;
    std::function<int32_t(const std::string &destination)> write;
    std::string content;      // what a destination that was written holds
    std::string failureLine;  // the open-failure line
};

// The sources and servers behind the writers; the local ones on every
// build, the FTP download on Linux.
class LocalWrites : public ::testing::Test {
protected:
    void SetUp() override {
        tLines = &lines_;
        source_ = dir_ / "source.bin";
        writeFile(source_, randomBytes(6000, 20));
        container_ = dir_ / "source.tvz";
        ASSERT_EQ(api().iCompress(source_.c_str(), container_.c_str(), nullptr), 1);
        local_ = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, threadReport);
        ASSERT_NE(local_, nullptr);
        httpd_ = download::startPython("httpd", "httpd_url.py");
    }
    void TearDown() override {
        tLines = nullptr;
        if (local_) api().iDisconnect(local_);
#ifndef _WIN32
        if (ftp_) api().iDisconnect(ftp_);
#endif
    }

    std::vector<Writer> writers() {
        std::vector<Writer> w = {
            {"local get",
             [this](const std::string &d) {
                 return api().iGetFile(local_, source_.c_str(), d.c_str(), 4096);
             },
             readFile(source_), kCopyNoOutput},
            {"local put",
             [this](const std::string &d) {
                 return api().iPutFile(local_, source_.c_str(), d.c_str(), 4096);
             },
             readFile(source_), kCopyNoOutput},
            {"compress",
             [this](const std::string &d) {
                 return api().iCompress(source_.c_str(), d.c_str(), threadReport);
             },
             readFile(container_), kCompressNoDestination},
            {"decompress",
             [this](const std::string &d) {
                 return api().iDecompress(container_.c_str(), d.c_str(), threadReport);
             },
             readFile(source_), kDecompressNoDestination},
            {"download",
             [this](const std::string &d) {
                 download::Job job(download::httpUrl(*httpd_, "/bytes/5000"), d);
                 int32_t r = api().iDownloadFile(job.get(), nullptr);
                 if (job->failed && tLines)
                     tLines->push_back(std::string("download: ") + job->errorText);
                 return r;
             },
             download::pattern(5000), kDownloadNoLocalFile},
        };
#ifndef _WIN32
        FtpServer &server = ftpServer("pyftpdlib");
        if (!ftp_) {
            ftp_ = api().iConnect(0, server.address().c_str(), server.user.c_str(),
                                  server.password.c_str(), threadReport);
            const std::string there = server.root + "/local-writes-source.bin";
            writeFile(there, readFile(source_));
            ::chmod(there.c_str(), 0666);
        }
        const std::string remote =
            (server.home == "/" ? "" : server.home) + "/local-writes-source.bin";
        w.push_back({"ftp get",
                     [this, remote](const std::string &d) {
                         return api().iGetFile(ftp_, remote.c_str(), d.c_str(), 4096);
                     },
                     readFile(source_), kGetNoOutput});
#endif
        return w;
    }

    std::vector<std::string> lines_;  // this thread's
    TempDir dir_;
    std::string source_, container_;
    TarvoInfo *local_ = nullptr;
#ifndef _WIN32
    TarvoInfo *ftp_ = nullptr;
#endif
    std::unique_ptr<ServerProcess> httpd_;
};

#ifndef _WIN32

struct Umask {
    mode_t saved;
    explicit Umask(mode_t m) : saved(::umask(m)) {}
    ~Umask() { ::umask(saved); }
};

struct stat statOf(const std::string &path, bool follow = false) {
    struct stat st {};
    EXPECT_EQ(follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// One kind of destination: made in a folder of its own as "dest" (and, for
// links, "file"), then checked after a writer ran on it.
struct Kind {
    const char *name;
    bool written;
    std::function<void(const fs::path &folder)> make;
    std::function<void(const fs::path &folder)> check;
};

TEST_F(LocalWrites, EveryCommandFollowsTheSameRuleForEveryKindOfDestination) {
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    const group *nogroup = ::getgrnam("nogroup");
    const bool chownable = root && nobody && nogroup;
    Umask umask(022);
    // Held open by the test while the writer runs: a writer that opened the
    // FIFO or the held file would be seen, not stuck.
    int fifoReader = -1;
    std::unique_ptr<HeldFile> holder;
    const Kind kinds[] = {
        {"missing", true, [](const fs::path &) {},
         [](const fs::path &f) { EXPECT_EQ(statOf(f / "dest").st_mode & 07777, 0644u); }},
        {"a private file", true,
         [](const fs::path &f) {
             writeFile(f / "dest", "old");
             ::chmod((f / "dest").c_str(), 0600);
         },
         [](const fs::path &f) { EXPECT_EQ(statOf(f / "dest").st_mode & 07777, 0600u); }},
        {"a script of another owner", true,
         [&](const fs::path &f) {
             writeFile(f / "dest", "#!/bin/sh\n");
             ::chmod((f / "dest").c_str(), 0755);
             if (chownable) {
                 EXPECT_EQ(::chown((f / "dest").c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
             }
         },
         [&](const fs::path &f) {
             struct stat st = statOf(f / "dest");
             EXPECT_EQ(st.st_mode & 07777, 0755u);
             if (chownable) {
                 EXPECT_EQ(st.st_uid, nobody->pw_uid);
                 EXPECT_EQ(st.st_gid, nogroup->gr_gid);
             }
         }},
        {"a link to a file", true,
         [](const fs::path &f) {
             writeFile(f / "file", "old");
             ::chmod((f / "file").c_str(), 0640);
             EXPECT_EQ(::symlink("file", (f / "dest").c_str()), 0);
         },
         [](const fs::path &f) {
             EXPECT_TRUE(S_ISLNK(statOf(f / "dest").st_mode));
             EXPECT_EQ(statOf(f / "file").st_mode & 07777, 0640u);
         }},
        {"a link that leads nowhere", false,
         [](const fs::path &f) { EXPECT_EQ(::symlink("file", (f / "dest").c_str()), 0); },
         [](const fs::path &f) {
             EXPECT_TRUE(S_ISLNK(statOf(f / "dest").st_mode));
             EXPECT_FALSE(fs::exists(f / "file")) << "nothing is made where the link points";
         }},
        {"a FIFO", false,
         [&](const fs::path &f) {
             ASSERT_EQ(::mkfifo((f / "dest").c_str(), 0666), 0);
             fifoReader = ::open((f / "dest").c_str(), O_RDONLY | O_NONBLOCK);
         },
         [&](const fs::path &f) {
             EXPECT_TRUE(S_ISFIFO(statOf(f / "dest").st_mode));
             char c;
             EXPECT_LE(::read(fifoReader, &c, 1), 0) << "nothing was written into the FIFO";
             ::close(fifoReader);
         }},
        {"a folder", false, [](const fs::path &f) { fs::create_directory(f / "dest"); },
         [](const fs::path &f) {
             EXPECT_TRUE(fs::is_directory(f / "dest"));
             EXPECT_TRUE(fs::is_empty(f / "dest"));
         }},
        {"a socket", false,
         [](const fs::path &f) {
             int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const std::string p = (f / "dest").string();
             ASSERT_LT(p.size(), sizeof addr.sun_path);
             std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
             ::close(s);
         },
         [](const fs::path &f) { EXPECT_TRUE(S_ISSOCK(statOf(f / "dest").st_mode)); }},
        {"a null device made by the test", false,
         [&](const fs::path &f) {
             if (root) ::mknod((f / "dest").c_str(), S_IFCHR | 0666, makedev(1, 3));
         },
         [&](const fs::path &f) {
             if (!root) return;
             struct stat st = statOf(f / "dest");
             EXPECT_TRUE(S_ISCHR(st.st_mode));
             EXPECT_EQ(st.st_rdev, makedev(1, 3));
         }},
        {"a file another open holds", false,
         [&](const fs::path &f) {
             writeFile(f / "dest", "held");
             holder = std::make_unique<HeldFile>(f / "dest");
             ASSERT_TRUE(holder->held());
         },
         [&](const fs::path &f) {
             holder.reset();
             EXPECT_EQ(readFile(f / "dest"), "held");
         }},
    };
    int n = 0;
    for (const Writer &w : writers()) {
        for (const Kind &k : kinds) {
            if (!root && std::string(k.name) == "a null device made by the test") continue;
            SCOPED_TRACE(w.name + " onto " + k.name);
            const fs::path folder = dir_.path() / ("case" + std::to_string(n++));
            fs::create_directory(folder);
            k.make(folder);
            const auto before = names(folder);
            lines_.clear();
            const int32_t result = w.write((folder / "dest").string());
            if (k.written) {
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(download::sameBytes(readFile(folder / "dest"), w.content));
                EXPECT_EQ(names(folder), before.empty() ? std::set<std::string>{"dest"} : before);
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(lines_, std::vector<std::string>{w.failureLine});
                EXPECT_EQ(names(folder), before);
            }
            k.check(folder);
        }
    }
}

// Refused before any work: nothing is read from the source, nothing is
// asked of a server.
TEST_F(LocalWrites, ARefusedDestinationCostsNoWork) {
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // The decompression looks at its destination before it opens the
    // source at all: a held source does not get its line.
    {
        HeldFile held(container_);
        ASSERT_TRUE(held.held());
        lines_.clear();
        EXPECT_EQ(api().iDecompress(container_.c_str(), fifo.c_str(), threadReport), 0);
        EXPECT_EQ(lines_, std::vector<std::string>{kDecompressNoDestination});
    }
    // The compression opens its source first but reads none of it: the
    // process reads far less than the source holds.
    const std::string big = dir_ / "big.bin";
    writeFile(big, randomBytes(16 << 20, 21));
    auto bytesRead = [] {
        std::ifstream io("/proc/self/io");
        for (std::string key; io >> key;) {
            uint64_t value = 0;
            io >> value;
            if (key == "rchar:") return value;
        }
        return uint64_t{0};
    };
    const uint64_t before = bytesRead();
    lines_.clear();
    EXPECT_EQ(api().iCompress(big.c_str(), fifo.c_str(), threadReport), 0);
    EXPECT_EQ(lines_, std::vector<std::string>{kCompressNoDestination});
    EXPECT_LT(bytesRead() - before, uint64_t{1} << 20);
    // The download opens no URL: a refused port would have given the
    // network's text.
    download::Job job("http://127.0.0.1:9/never.bin", fifo);
    EXPECT_EQ(api().iDownloadFile(job.get(), nullptr), 0);
    EXPECT_EQ(job->failed, 1);
    EXPECT_EQ(std::string("download: ") + job->errorText, kDownloadNoLocalFile);
    // The FTP download sends the server nothing after the logon.
    Hostile server({});
    writeFile(server.root() + "/data.bin", "data");
    TarvoInfo *conn = api().iConnect(0, server.address().c_str(), "u", "p", threadReport);
    ASSERT_NE(conn, nullptr);
    const size_t commands = server.log().size();
    lines_.clear();
    EXPECT_EQ(api().iGetFile(conn, "data.bin", fifo.c_str(), 4096), 0);
    EXPECT_EQ(lines_, std::vector<std::string>{kGetNoOutput});
    EXPECT_EQ(server.log().size(), commands) << server.logText();
    api().iDisconnect(conn);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
}

// Nothing of a staged file is left when a command fails, and a file that
// was there stays as it was, with its mode.
TEST_F(LocalWrites, AFailedCompressionOrDecompressionLeavesTheDestinationAsItWas) {
    const std::string dest = dir_ / "dest";
    writeFile(dest, "precious");
    ::chmod(dest.c_str(), 0600);
    const std::string cut = dir_ / "cut.tvz";
    const std::string whole = readFile(container_);
    writeFile(cut, whole.substr(0, whole.size() / 2));
    lines_.clear();
    EXPECT_EQ(api().iDecompress(cut.c_str(), dest.c_str(), threadReport), 0);
    EXPECT_EQ(lines_, std::vector<std::string>{
                          "iDecompress: fromFile->Read(..)!=size: Neuspesna dekompresija"});
    EXPECT_EQ(readFile(dest), "precious");
    EXPECT_EQ(statOf(dest).st_mode & 07777, 0600u);
    EXPECT_EQ(names(dir_.path()),
              (std::set<std::string>{"cut.tvz", "dest", "source.bin", "source.tvz"}));
}

#else  // Windows: devices and folders in place of the POSIX kinds.

TEST_F(LocalWrites, EveryCommandFollowsTheSameRuleOnWindows) {
    int n = 0;
    for (const Writer &w : writers()) {
        SCOPED_TRACE(w.name);
        const fs::path folder = dir_.path() / ("case" + std::to_string(n++));
        fs::create_directory(folder);
        // Written: a missing file and a hidden one, which stays hidden.
        const std::string fresh = (folder / "fresh").string();
        lines_.clear();
        EXPECT_EQ(w.write(fresh), 1);
        EXPECT_TRUE(download::sameBytes(readFile(fresh), w.content));
        const std::string hidden = (folder / "hidden").string();
        writeFile(hidden, "old");
        ASSERT_TRUE(::SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
        EXPECT_EQ(w.write(hidden), 1);
        EXPECT_TRUE(download::sameBytes(readFile(hidden), w.content));
        EXPECT_TRUE(::GetFileAttributesA(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN);
        // Refused: a folder, a device, a held file.
        fs::create_directory(folder / "folder");
        const std::string held = (folder / "held").string();
        writeFile(held, "held");
        for (const std::string &refused :
             {(folder / "folder").string(), std::string("NUL"), held}) {
            SCOPED_TRACE(refused);
            HeldFile holder(held);
            lines_.clear();
            EXPECT_EQ(w.write(refused), 0);
            EXPECT_EQ(lines_, std::vector<std::string>{w.failureLine});
        }
        EXPECT_EQ(readFile(held), "held");
        EXPECT_TRUE(fs::is_empty(folder / "folder"));
        EXPECT_EQ(names(folder), (std::set<std::string>{"folder", "fresh", "held", "hidden"}));
    }
}

#endif

// A file that another open holds fails the command's open, with its line:
// the container is not taken for a stored member or a damaged one.
TEST_F(LocalWrites, AHeldFileIsAnOpenFailure) {
    const std::string out = dir_ / "out.bin";
    {
        HeldFile held(container_);
        ASSERT_TRUE(held.held());
        lines_.clear();
        EXPECT_EQ(api().iDecompress(container_.c_str(), out.c_str(), threadReport), 0);
        EXPECT_EQ(lines_, std::vector<std::string>{kDecompressNoSource});
    }
    {
        HeldFile held(source_);
        ASSERT_TRUE(held.held());
        lines_.clear();
        EXPECT_EQ(api().iCompress(source_.c_str(), out.c_str(), threadReport), 0);
        EXPECT_EQ(lines_, std::vector<std::string>{kCompressNoSource});
        lines_.clear();
        EXPECT_EQ(api().iGetFile(local_, source_.c_str(), out.c_str(), 4096), 0);
        EXPECT_EQ(lines_, std::vector<std::string>{"LocalCpFile: Could not open the input file."});
    }
    EXPECT_FALSE(fs::exists(out));
}

// Commands on one file at once, from threads of one process (each open is
// exclusive between threads too): each either does its work whole or fails
// its open with its line.
TEST_F(LocalWrites, CommandsOnOneFileAtOnceSucceedOrFailTheirOpen) {
    const std::string big = dir_ / "big.bin";
    const std::string data = randomBytes(3 << 20, 22);
    writeFile(big, data);
    const std::string packed = dir_ / "big.tvz";
    ASSERT_EQ(api().iCompress(big.c_str(), packed.c_str(), nullptr), 1);
    const std::string container = readFile(packed);
    constexpr int kThreads = 8;
    struct Outcome {
        int32_t result = -1;
        std::vector<std::string> lines;
    };
    for (int round = 0; round < 3; ++round) {
        std::vector<Outcome> unpacks(kThreads), packs(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < 2 * kThreads) std::this_thread::yield();
                tLines = &unpacks[i].lines;
                const std::string out = dir_ / ("unpacked" + std::to_string(i));
                unpacks[i].result = api().iDecompress(packed.c_str(), out.c_str(), threadReport);
                tLines = nullptr;
            });
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < 2 * kThreads) std::this_thread::yield();
                tLines = &packs[i].lines;
                const std::string out = dir_ / ("packed" + std::to_string(i));
                packs[i].result = api().iCompress(big.c_str(), out.c_str(), threadReport);
                tLines = nullptr;
            });
        }
        for (auto &t : threads) t.join();
        for (int i = 0; i < kThreads; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(i));
            const std::string unpacked = dir_ / ("unpacked" + std::to_string(i));
            if (unpacks[i].result == 1) {
                EXPECT_EQ(unpacks[i].lines, std::vector<std::string>{kDecompressOk});
                EXPECT_TRUE(download::sameBytes(readFile(unpacked), data));
            } else {
                EXPECT_EQ(unpacks[i].lines, std::vector<std::string>{kDecompressNoSource});
            }
            const std::string repacked = dir_ / ("packed" + std::to_string(i));
            if (packs[i].result == 1) {
                EXPECT_EQ(packs[i].lines, std::vector<std::string>{kCompressOk});
                EXPECT_TRUE(download::sameBytes(readFile(repacked), container));
            } else {
                EXPECT_EQ(packs[i].lines, std::vector<std::string>{kCompressNoSource});
            }
            fs::remove(unpacked);
            fs::remove(repacked);
        }
    }
    EXPECT_EQ(names(dir_.path()),
              (std::set<std::string>{"big.bin", "big.tvz", "source.bin", "source.tvz"}));
}

}  // namespace
