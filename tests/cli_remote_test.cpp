// The host's commands on remote names of version 1.1, run as a user runs
// the host against loopback servers: mv, rmdir, rm -r, ls of sizes past
// 4 GiB, and the session's own connection after a long -P batch.  What is
// checked is what is on the server's disk afterwards, what the server was
// asked for, the lines shown and the exit status.
#include <gtest/gtest.h>

#if defined(TARVO_CLI_PATH) && !defined(_WIN32)

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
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

// pyftpdlib, logging every command; extra options as ftpd.py takes them.
struct Ftpd {
    explicit Ftpd(std::vector<std::string> options = {}) : process("ftpd", argv(options)) {}
    TempDir dir;
    std::string log = dir / "commands.log";
    ServerProcess process;
    fs::path root = process.value("ROOT");
    std::vector<std::string> argv(const std::vector<std::string> &options) const {
        std::vector<std::string> a{systemPython(), serversDir() + "/ftpd.py", "--log", log};
        a.insert(a.end(), options.begin(), options.end());
        return a;
    }
    std::string open() const {
        return "open ftp://tester@127.0.0.1:" + std::to_string(process.port()) + "/";
    }
    std::string commands() const { return fs::exists(log) ? readFile(log) : ""; }
    size_t count(const std::string &verb) const {
        const std::string log = commands();
        size_t n = 0;
        for (size_t at = log.find(verb); at != std::string::npos; at = log.find(verb, at + 1))
            if (at == 0 || log[at - 1] == '\n') ++n;
        return n;
    }
};

void put(const fs::path &path, const std::string &data) {
    fs::create_directories(path.parent_path());
    writeFile(path.string(), data);
}

// A tree as "path" -> "/" for folders and the content for files.
std::map<std::string, std::string> tree(const fs::path &top) {
    std::map<std::string, std::string> t;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), top).generic_string();
        if (it->is_symlink())
            t[rel] = "-> " + fs::read_symlink(it->path()).string();
        else
            t[rel] = it->is_directory() ? "/" : readFile(it->path().string());
    }
    return t;
}

}  // namespace

// mv renames and moves, never over anything; rmdir takes an empty folder
// only.  Each failure leaves both sides as they were and fails the command.
TEST(CliRemote, MvAndRmdir) {
    Ftpd ftpd;
    writeFile(ftpd.root / "a.txt", "a");
    writeFile(ftpd.root / "b.txt", "b");
    fs::create_directories(ftpd.root / "sub");
    fs::create_directories(ftpd.root / "empty");
    TempDir work;
    struct Case {
        const char *command;
        int status;
    } cases[] = {
        {"mv a.txt c.txt", 0},       {"mv c.txt sub/d.txt", 0}, {"mv b.txt sub/d.txt", 1},
        {"mv missing.txt e.txt", 1}, {"rmdir sub", 1},          {"rmdir empty", 0},
        {"rmdir b.txt", 1},          {"mv sub folder", 0},
    };
    for (const Case &c : cases) {
        const HostRun r = runTarvo(work.path(), ftpd.open() + "; " + c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.all();
    }
    EXPECT_EQ(tree(ftpd.root), (std::map<std::string, std::string>{
                                   {"b.txt", "b"}, {"folder", "/"}, {"folder/d.txt", "a"}}));
    const HostRun r = runTarvo(work.path(), ftpd.open() + "; mv b.txt folder/d.txt");
    EXPECT_TRUE(has(r.err, "iRenameFile: FTP->Rename: Novo ime vec postoji na serveru")) << r.err;
}

// rm -r lists the tree whole first, then removes its files and then its
// folders, deepest first; a link the server shows as a folder that leads
// back up is not followed, and what it leaves makes the command fail.
TEST(CliRemote, RmRemovesATreeFilesFirstThenFoldersDeepestFirst) {
    Ftpd ftpd;
    const fs::path top = ftpd.root / "tree";
    put(top / "one.txt", "1");
    put(top / "a/two.txt", "2");
    put(top / "a/b/three.txt", "3");
    fs::create_directories(top / "a/b/c");
    TempDir work;
    HostRun r = runTarvo(work.path(), ftpd.open() + "; rm -r tree");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(has(r.out, "rm -r: 3 files and 4 folders removed, 0 failed\n")) << r.out;
    EXPECT_FALSE(fs::exists(top));
    const std::string log = ftpd.commands();
    const size_t lastFile = log.rfind("DELE "), firstFolder = log.find("RMD ");
    EXPECT_LT(lastFile, firstFolder) << log;
    EXPECT_LT(log.find("RMD tree/a/b/c"), log.find("RMD tree/a/b\n")) << log;
    EXPECT_NE(log.find("RMD tree/a/b/c\n"), std::string::npos);
    EXPECT_LT(log.find("RMD tree/a/b\n"), log.find("RMD tree/a\n")) << log;
    EXPECT_LT(log.find("RMD tree/a\n"), log.find("RMD tree\n")) << log;

    // A link inside that leads back to its own folder: the walk sees the
    // listing repeat and goes no further; nothing through it is removed.
    put(top / "kept/file.txt", "kept");
    ASSERT_EQ(::symlink(".", (top / "kept/loop").c_str()), 0);
    r = runTarvo(work.path(), ftpd.open() + "; rm -r tree");
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_TRUE(has(r.err, "a loop on the server; not followed")) << r.err;
    EXPECT_TRUE(has(r.out, ", the tree not listed whole")) << r.out;
    EXPECT_TRUE(fs::is_symlink(top / "kept/loop"));
    EXPECT_FALSE(fs::exists(top / "kept/file.txt")) << "the files of the tree went";

    r = runTarvo(work.path(), ftpd.open() + "; rm -r nothing");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "no such folder: nothing")) << r.err;
}

// ls shows a size past 4 GiB whole, from every listing form.
TEST(CliRemote, LsShowsSizesPastFourGib) {
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{}, std::vector<std::string>{"--no-mlsd"}}) {
        Ftpd ftpd(options);
        { std::ofstream f(ftpd.root / "big.bin", std::ios::binary); }
        fs::resize_file(ftpd.root / "big.bin", (5ull << 30) + 7);  // sparse
        TempDir work;
        const HostRun r = runTarvo(work.path(), ftpd.open() + "; ls; ls big.bin");
        EXPECT_EQ(r.status, 0) << r.all();
        size_t n = 0;
        for (size_t at = r.out.find(" 5368709127  "); at != std::string::npos;
             at = r.out.find(" 5368709127  ", at + 1))
            ++n;
        EXPECT_EQ(n, 2u) << r.out;
        EXPECT_FALSE(has(r.err, "iGetLengthHigh")) << "no line per entry: " << r.err;
    }
}

// A -P batch longer than the server lets the session's own connection wait
// unused: the server closes it meanwhile, and the commands after the batch
// run on a fresh one in the same folder, without a word about it.
TEST(CliRemote, TheSessionsConnectionOutlivesALongParallelBatch) {
    Ftpd ftpd({"--idle", "1", "--rate", std::to_string(2 << 20)});
    fs::create_directories(ftpd.root / "in");
    const std::string a = randomBytes(5 << 20, 50), b = randomBytes(5 << 20, 51);
    writeFile(ftpd.root / "in/a.bin", a);
    writeFile(ftpd.root / "in/b.bin", b);
    TempDir work;
    const HostRun r =
        runTarvo(work.path(), ftpd.open() + "; cd in; mget -P 2 '*.bin'; ls a.bin; pwd");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(readFile(work / "a.bin") == a && readFile(work / "b.bin") == b);
    EXPECT_TRUE(has(r.out, "  a.bin\n(in .)\n/in\n")) << r.out;
    EXPECT_FALSE(has(r.err, "tarvo:")) << r.err;
    // The session, two workers, and the session once more.
    EXPECT_EQ(ftpd.count("USER "), 4u) << ftpd.commands();
}

#endif
