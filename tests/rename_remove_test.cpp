// iRenameFile and iRemoveFolder through the loaded library, in the local
// mode and against the FTP servers: a rename never replaces anything (a
// file, an empty folder, a name a listing hides), and a folder is removed
// only when it is empty.  Every case starts from the same tree and checks the
// whole tree afterwards, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ftp_fixture.h"
#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

// The tree every case starts from: files with their content, folders (one
// holding a file, two empty ones, one of them hidden from a plain LIST).
void makeTree(const std::string &base) {
    for (const auto &e : fs::directory_iterator(base)) fs::remove_all(e.path());
    for (const char *folder : {"dir", "empty", ".hidden", "sub"}) {
        fs::create_directory(base + "/" + folder);
        ::chmod((base + "/" + folder).c_str(), 0777);  // the server's own user writes here
    }
    for (auto [name, data] : std::map<std::string, std::string>{
             {"a.txt", "A"}, {"c.txt", "C"}, {".dot.txt", "D"}, {"dir/inner.txt", "I"}}) {
        writeFile(base + "/" + name, data);
        ::chmod((base + "/" + name).c_str(), 0666);
    }
}

// Every entry under base by its relative path: a file's bytes, "<folder>".
std::map<std::string, std::string> tree(const std::string &base) {
    std::map<std::string, std::string> t;
    for (const auto &e : fs::recursive_directory_iterator(base)) {
        std::string rel = fs::relative(e.path(), base).generic_string();
        t[rel] = e.is_directory() ? "<folder>" : readFile(e.path().string());
    }
    return t;
}

// The tree after from has become to.
std::map<std::string, std::string> moved(const std::map<std::string, std::string> &before,
                                         const std::string &from, const std::string &to) {
    std::map<std::string, std::string> after;
    for (const auto &[path, what] : before) {
        bool inside = path == from || path.rfind(from + "/", 0) == 0;
        after[inside ? to + path.substr(from.size()) : path] = what;
    }
    return after;
}

// FailedOrUnchecked: a server that lists a missing folder as an empty one
// (vsftpd) lets RNTO refuse; the others' listings fail, and the name cannot
// be checked.
enum class Outcome { Renamed, Taken, Failed, Unchecked, FailedOrUnchecked };

struct RenameCase {
    const char *from, *to;
    Outcome local, ftp;
};

const RenameCase kRenames[] = {
    {"a.txt", "b.txt", Outcome::Renamed, Outcome::Renamed},
    {"a.txt", "sub/b.txt", Outcome::Renamed, Outcome::Renamed},
    {"dir", "moved", Outcome::Renamed, Outcome::Renamed},
    {"dir", "sub/dir", Outcome::Renamed, Outcome::Renamed},
    // The new name is taken: by a file, an empty folder (which RNFR and
    // RNTO alone would replace), names that start with a dot.
    {"a.txt", "c.txt", Outcome::Taken, Outcome::Taken},
    {"a.txt", "empty", Outcome::Taken, Outcome::Taken},
    {"dir", "empty", Outcome::Taken, Outcome::Taken},
    {"dir", ".hidden", Outcome::Taken, Outcome::Taken},
    {"a.txt", ".dot.txt", Outcome::Taken, Outcome::Taken},
    {"a.txt", "dir/inner.txt", Outcome::Taken, Outcome::Taken},
    // Nothing to rename.
    {"missing.txt", "new.txt", Outcome::Failed, Outcome::Failed},
    // Into a folder that is not there.
    {"a.txt", "nosuch/b.txt", Outcome::Failed, Outcome::FailedOrUnchecked},
};

struct Lines {
    const char *renamed, *taken, *failed, *unchecked;
    const char *of(Outcome o) const {
        return o == Outcome::Renamed  ? renamed
               : o == Outcome::Taken  ? taken
               : o == Outcome::Failed ? failed
                                      : unchecked;
    }
};
constexpr Lines kLocalLines{
    "iRenameFile: Frename: Uspesno preimenovan fajl.",
    "iRenameFile: Frename: Novo ime vec postoji: Neuspesno preimenovan fajl.",
    "iRenameFile: Frename: Neuspesno preimenovan fajl.", nullptr};
constexpr Lines kFtpLines{
    "iRenameFile: FTP->Rename: Uspesno preimenovan fajl na serveru.",
    "iRenameFile: FTP->Rename: Novo ime vec postoji na serveru: Neuspesno preimenovan fajl na "
    "serveru.",
    "iRenameFile: FTP->Rename: Neuspesno preimenovan fajl na serveru.",
    "iRenameFile: FTP->Rename: Novo ime nije moguce proveriti: Neuspesno preimenovan fajl na "
    "serveru."};

// Runs every rename case on a connection whose names lead into base.
void renameCases(TarvoInfo *info, const std::string &base, bool local) {
    for (const RenameCase &c : kRenames) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        makeTree(base);
        const auto before = tree(base);
        const Outcome want = local ? c.local : c.ftp;
        const Lines &lines = local ? kLocalLines : kFtpLines;
        reports().clear();
        EXPECT_EQ(api().iRenameFile(info, c.from, c.to), want == Outcome::Renamed ? 1 : 0);
        if (want == Outcome::FailedOrUnchecked) {
            ASSERT_EQ(reports().size(), 1u);
            EXPECT_TRUE(reports()[0] == msg(lines.failed) || reports()[0] == msg(lines.unchecked))
                << reports()[0].message;
        } else {
            EXPECT_EQ(reports(), std::vector<Report>{msg(lines.of(want))});
        }
        EXPECT_EQ(tree(base), want == Outcome::Renamed ? moved(before, c.from, c.to) : before);
    }
}

struct RemoveCase {
    const char *folder;
    bool removed;
};
const RemoveCase kRemoves[] = {
    {"empty", true}, {".hidden", true}, {"dir", false}, {"a.txt", false}, {"missing", false}};

void removeCases(TarvoInfo *info, const std::string &base, const char *okLine,
                 const char *failLine) {
    for (const RemoveCase &c : kRemoves) {
        SCOPED_TRACE(c.folder);
        makeTree(base);
        auto want = tree(base);
        if (c.removed) want.erase(c.folder);
        reports().clear();
        EXPECT_EQ(api().iRemoveFolder(info, c.folder), c.removed ? 1 : 0);
        EXPECT_EQ(reports(), std::vector<Report>{msg(c.removed ? okLine : failLine)});
        EXPECT_EQ(tree(base), want);
    }
}

class LocalNames : public ::testing::Test {
protected:
    void SetUp() override {
        info = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, recordReport);
        ASSERT_NE(info, nullptr);
    }
    void TearDown() override {
        if (info) api().iDisconnect(info);
    }
    TempDir dir;
    TarvoInfo *info = nullptr;
};

}  // namespace

TEST_F(LocalNames, RenameNeverReplacesAnything) {
    ScopedCwd here(dir.path());
    renameCases(info, dir.path().string(), true);
}

TEST_F(LocalNames, RenameByFullPathsAndOfAHeldFile) {
    makeTree(dir.path().string());
    const std::string from = dir / "a.txt", to = dir / "sub/b.txt";
    reports().clear();
    {
        // Another opener holds the file: it keeps its name.
        HeldFile held(from);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(api().iRenameFile(info, from.c_str(), to.c_str()), 0);
    }
    EXPECT_EQ(readFile(from), "A");
    EXPECT_FALSE(fs::exists(to));
    EXPECT_EQ(api().iRenameFile(info, from.c_str(), to.c_str()), 1);
    EXPECT_EQ(readFile(to), "A");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(api().iRenameFile(info, nullptr, to.c_str()), 0);
    EXPECT_EQ(api().iRenameFile(info, to.c_str(), nullptr), 0);
    EXPECT_EQ(reports(), (std::vector<Report>{msg(kLocalLines.failed), msg(kLocalLines.renamed),
                                              msg(kLocalLines.failed), msg(kLocalLines.failed)}));
    EXPECT_EQ(readFile(to), "A");
}

TEST_F(LocalNames, RemoveFolderRemovesOnlyAnEmptyFolder) {
    ScopedCwd here(dir.path());
    removeCases(info, dir.path().string(), "iRemoveFolder: FremoveDir: Uspesno izbrisan folder.",
                "iRemoveFolder: FremoveDir: Neuspesno izbrisan folder.");
    reports().clear();
    EXPECT_EQ(api().iRemoveFolder(info, nullptr), 0);
    EXPECT_EQ(reports(),
              std::vector<Report>{msg("iRemoveFolder: FremoveDir: Neuspesno izbrisan folder.")});
}

class FtpNames : public FtpTest {};

TEST_P(FtpNames, RenameNeverReplacesAnything) {
    renameCases(conn, dir, false);
    // The look-ups went into folders and back: the connection is where it was.
    char here[2048] = {};
    uint32_t length = sizeof here;
    EXPECT_NE(api().iGetCurrentFolder(conn, here, &length), 0u);
    EXPECT_EQ(std::string(here), remote);
}

TEST_P(FtpNames, RemoveFolderRemovesOnlyAnEmptyFolder) {
    removeCases(conn, dir,
                "iRemoveFolder: FTP->RemoveDirectory: Uspesno izbrisan folder na serveru.",
                "iRemoveFolder: FTP->RemoveDirectory: Neuspesno izbrisan folder na serveru.");
}

// Names with a line break never reach the server; null names fail with the
// command's line.
TEST_P(FtpNames, LineBreaksAndNullNamesFail) {
    makeTree(dir);
    const auto before = tree(dir);
    reports().clear();
    EXPECT_EQ(api().iRenameFile(conn, "a.txt", "b.txt\r\nDELE c.txt"), 0);
    EXPECT_EQ(api().iRenameFile(conn, "a.txt\nDELE c.txt", "b.txt"), 0);
    EXPECT_EQ(api().iRenameFile(conn, nullptr, "b.txt"), 0);
    EXPECT_EQ(api().iRemoveFolder(conn, "empty\r\nDELE c.txt"), 0);
    EXPECT_EQ(api().iRemoveFolder(conn, nullptr), 0);
    const char *removeFailed =
        "iRemoveFolder: FTP->RemoveDirectory: Neuspesno izbrisan folder na serveru.";
    EXPECT_EQ(reports(),
              (std::vector<Report>{msg(kFtpLines.failed), msg(kFtpLines.failed),
                                   msg(kFtpLines.failed), msg(removeFailed), msg(removeFailed)}));
    EXPECT_EQ(tree(dir), before);
    EXPECT_EQ(api().iRenameFile(conn, "a.txt", "b.txt"), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpNames,
                         ::testing::Values("pyftpdlib", "pyftpdlib-nomlsd", "vsftpd"), serverName);
