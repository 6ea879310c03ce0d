// The local mode through the loaded library: connect and disconnect, the
// null-record rules, the folder and file commands and the local copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

// Holds a connection in the local mode and a temporary folder for each test. The calls under test
// send their lines through recordReport into the list behind reports(), and the tests compare that
// whole list, so a missing, extra or misplaced line fails them.
class LocalMode : public ::testing::Test {
protected:
    void SetUp() override {
        reports().clear();
        info_ = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, recordReport);
        ASSERT_NE(info_, nullptr);
        // Drops the success line of iConnect, which would otherwise head each expected list.
        reports().clear();
    }
    void TearDown() override {
        // info_ is null when the ASSERT in SetUp failed, and TearDown runs all the same.
        if (info_) api().iDisconnect(info_);
    }
    TarvoInfo *info_ = nullptr;
    TempDir dir_;
};

}  // namespace

TEST(Connect, LocalModeWithNullArgumentsSendsNothing) {
    reports().clear();
    TarvoInfo *info = api().iConnect(1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(api().iDisconnect(info), 1);
    EXPECT_TRUE(reports().empty());
}

// The list is not cleared between the two calls, so one comparison checks both lines, their order
// and that nothing else was sent. A server name that leads nowhere does no harm in this mode.
TEST(Connect, LocalModeReportsSuccessAndDisconnectReportsOnce) {
    reports().clear();
    TarvoInfo *info = api().iConnect(1, "ignored", "user", "secret", recordReport);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(api().iDisconnect(info), 1);
    EXPECT_EQ(reports(),
              (std::vector<Report>{msg("iConnect: Uspesno konektovanje na server."),
                                   msg("iDisconnect: Uspesno diskonektovanje sa servera.")}));
}

TEST(Connect, EveryModeButOneIsFtpAndAnUnreachableServerFails) {
    // Values on both sides of 1 and a negative one. The failed connect returns null, so there is
    // no record to disconnect.
    for (int mode : {0, 2, -1}) {
        reports().clear();
        // Port 1 on loopback: nothing listens there.
        EXPECT_EQ(api().iConnect(mode, "127.0.0.1:1", "user", "pw", recordReport), nullptr) << mode;
        EXPECT_EQ(
            reports(),
            (std::vector<Report>{msg("iConnect: FPP=NULL: Neuspesno konektovanje na server.")}))
            << mode;
    }
}

TEST(Connect, NullRecordRules) {
    reports().clear();
    const Api &a = api();
    // The exception among these calls: disconnecting nothing counts as success, while the others
    // answer 0.
    EXPECT_EQ(a.iDisconnect(nullptr), 1);
    EXPECT_EQ(a.iStopTransfer(nullptr), 0);
    EXPECT_EQ(a.iCreateFolder(nullptr, "x"), 0);
    EXPECT_EQ(a.iRemoveFile(nullptr, "x"), 0);
    EXPECT_EQ(a.iSetCurrentFolder(nullptr, "x"), 0);
    char buf[64] = "untouched";
    uint32_t len = sizeof buf;
    // The result is 0 and neither the length nor the buffer changes. With a valid record a buffer
    // that is too small gives the needed size instead, so 0 tells the two cases apart.
    EXPECT_EQ(a.iGetCurrentFolder(nullptr, buf, &len), 0u);
    EXPECT_EQ(len, sizeof buf);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(a.iPutFile(nullptr, "a", "b", 10), 0);
    EXPECT_EQ(a.iGetFile(nullptr, "a", "b", 10), 0);
    EXPECT_EQ(a.iFindFile(nullptr, "*"), 0);
    EXPECT_EQ(a.iFindNextFile(nullptr), 0);
    EXPECT_EQ(a.iGetFileName(nullptr, buf), 0);
    EXPECT_EQ(a.iGetFilePath(nullptr, buf), 0);
    EXPECT_EQ(a.iGetRoot(nullptr, buf), 0);
    TarvoFileTime t{};
    EXPECT_EQ(a.iGetCreationTime(nullptr, &t), 0);
    EXPECT_EQ(a.iGetLastAccessTime(nullptr, &t), 0);
    EXPECT_EQ(a.iGetLastWriteTime(nullptr, &t), 0);
    EXPECT_EQ(a.iGetLength(nullptr), 0u);
    EXPECT_EQ(a.iIsFolder(nullptr), 0);
    EXPECT_EQ(a.iDownloadFile(nullptr, nullptr), 0);
    EXPECT_TRUE(reports().empty());
}

// The second stop returns 1 like the first. The data then goes from src to dst by iPutFile and
// from dst to back by iGetFile; in this mode both take the source first, and a stop requested
// beforehand must not shorten either copy.
TEST_F(LocalMode, StopTransferSetsTheFlagButLocalCopiesRunToTheEnd) {
    EXPECT_EQ(api().iStopTransfer(info_), 1);
    EXPECT_EQ(api().iStopTransfer(info_), 1);
    writeFile(dir_ / "src", std::string(3000, 'x'));
    EXPECT_EQ(api().iPutFile(info_, (dir_ / "src").c_str(), (dir_ / "dst").c_str(), 4096), 1);
    EXPECT_EQ(api().iGetFile(info_, (dir_ / "dst").c_str(), (dir_ / "back").c_str(), 4096), 1);
    EXPECT_EQ(readFile(dir_ / "back"), std::string(3000, 'x'));
}

TEST_F(LocalMode, CreateFolder) {
    const std::string made = dir_ / "made";
    EXPECT_EQ(api().iCreateFolder(info_, made.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(api().iCreateFolder(info_, made.c_str()), 0);                    // exists
    EXPECT_EQ(api().iCreateFolder(info_, (dir_ / "no/such/one").c_str()), 0);  // one level at most
    EXPECT_EQ(api().iCreateFolder(info_, std::string(5000, 'n').c_str()), 0);  // overlong name
    // The refused call must not have made the upper levels of no/such/one on its way.
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    const Report ok = msg("iCreateFolder: FcreatDir: Uspesno napravlen folder na serveru.");
    const Report fail = msg("iCreateFolder: FcreatDir: Neuspesno krteiranje foldera na serveru.");
    // One line for each call in call order: the first succeeds, the other three fail with the same
    // text whatever the cause.
    EXPECT_EQ(reports(), (std::vector<Report>{ok, fail, fail, fail}));
}

TEST_F(LocalMode, RemoveFile) {
    writeFile(dir_ / "f", "data");
    fs::create_directory(dir_ / "folder");
    writeFile(dir_ / "held", "data");
    HeldFile holder(dir_ / "held");
    // Without a real hold the delete of this file would succeed, and the case below would test
    // nothing.
    ASSERT_TRUE(holder.held());

    EXPECT_EQ(api().iRemoveFile(info_, (dir_ / "f").c_str()), 1);
    EXPECT_FALSE(fs::exists(dir_ / "f"));
    EXPECT_EQ(api().iRemoveFile(info_, (dir_ / "f").c_str()), 0);       // missing
    EXPECT_EQ(api().iRemoveFile(info_, (dir_ / "folder").c_str()), 0);  // a folder
    // POSIX systems let an open file be unlinked, so this refusal does not come from the system
    // there and has to be made by the library.
    EXPECT_EQ(api().iRemoveFile(info_, (dir_ / "held").c_str()), 0);    // held open
    EXPECT_TRUE(fs::exists(dir_ / "folder"));
    EXPECT_TRUE(fs::exists(dir_ / "held"));
    const Report ok = msg("iRemoveFile: Fdelete: Uspesno izbrisan fajl na serveru.");
    const Report fail = msg("iRemoveFile: Fdelete: Neuspesno izbrisan fajl na serveru.");
    EXPECT_EQ(reports(), (std::vector<Report>{ok, fail, fail, fail}));
}

TEST_F(LocalMode, SetAndGetCurrentFolder) {
    // iSetCurrentFolder changes the current folder of the whole process, as fs::current_path()
    // shows below, so the starting folder is kept in a scoped object for the length of the test.
    ScopedCwd keep(fs::current_path());
    fs::create_directory(dir_ / "sub");
    ASSERT_EQ(api().iSetCurrentFolder(info_, (dir_ / "sub").c_str()), 1);
    EXPECT_EQ(fs::current_path(), dir_.path() / "sub");
    // A failed change leaves the current folder where it was, which the next line checks and the
    // ".." after it relies on.
    EXPECT_EQ(api().iSetCurrentFolder(info_, "missing-folder"), 0);
    EXPECT_EQ(fs::current_path(), dir_.path() / "sub");
    EXPECT_EQ(api().iSetCurrentFolder(info_, ".."), 1);  // relative to the current folder
    EXPECT_EQ(fs::current_path(), dir_.path());
    EXPECT_EQ(reports(), (std::vector<Report>{
                             msg("iSetCurrentFolder: Fchdir: Uspesno promenjen direktorijum."),
                             msg("iSetCurrentFolder: Fchdir: Neuspesno promenjen direktorijum."),
                             msg("iSetCurrentFolder: Fchdir: Uspesno promenjen direktorijum.")}));

    const std::string cwd = dir_.path().string();
    const uint32_t n = static_cast<uint32_t>(cwd.size());
    // offered is the room passed in, zero byte included; result is expected both as return value
    // and in the length afterwards.
    struct Case {
        uint32_t offered, result;
        bool copied;
    };
    // With a path of 20 characters, room for 0, 4 or 20 bytes gives 21, the size needed with the
    // zero, and copies nothing. Room for 21 or 70 gives 20, the length without the zero. A result
    // larger than the room offered therefore means that nothing was copied.
    for (Case c : {Case{0, n + 1, false}, Case{4, n + 1, false}, Case{n, n + 1, false},
                   Case{n + 1, n, true}, Case{n + 50, n, true}}) {
        reports().clear();
        // Larger than the most room offered, n + 50, and filled with a mark, so that a write in
        // the cases that must not copy shows up.
        std::string buf(n + 64, '#');
        uint32_t len = c.offered;
        EXPECT_EQ(api().iGetCurrentFolder(info_, buf.data(), &len), c.result) << c.offered;
        EXPECT_EQ(len, c.result) << c.offered;
        if (c.copied) {
            EXPECT_EQ(std::string(buf.c_str()), cwd);
        } else {
            EXPECT_EQ(buf, std::string(n + 64, '#'));
        }
        // The success line is sent in all five cases, also when the path did not fit; only the
        // result tells them apart.
        EXPECT_EQ(
            reports(),
            (std::vector<Report>{msg("iGetCurrentFolder: FgetDir: Uspesno uzet naziv foldera.")}));
    }
}

// Copies in the local mode always move 1024-byte chunks, whatever the host asks.
TEST_F(LocalMode, CopyProgressNumbering) {
    // The pairs are the chunk's number, counted from 0, and the total, which is the size divided
    // by 1024 and rounded down. A last partial chunk is thus reported with a number equal to the
    // total.
    struct Case {
        size_t size;
        std::vector<std::pair<uint32_t, uint32_t>> reports;
    };
    // 2500 bytes are two full chunks and 452 bytes: total 2, numbers 0, 1 and 2. 2048 bytes end
    // after number 1, 500 bytes give 0 of 0, and an empty file has no progress line at all.
    const std::vector<Case> cases = {
        {0, {}},
        {500, {{0, 0}}},
        {1024, {{0, 1}}},
        {2048, {{0, 2}, {1, 2}}},
        {2500, {{0, 2}, {1, 2}, {2, 2}}},
    };
    for (const Case &c : cases) {
        for (bool upload : {true, false}) {
            reports().clear();
            const std::string data = randomBytes(c.size, static_cast<uint32_t>(c.size));
            writeFile(dir_ / "src", data);
            // If the copy did not empty the destination, the old tail would remain and the content
            // check would fail.
            writeFile(dir_ / "dst", std::string(10000, 'o'));  // longer than any source
            auto fn = upload ? api().iPutFile : api().iGetFile;
            // The chunk size of 7 must have no effect: 2500 bytes would then count 357 chunks, not
            // 2.
            EXPECT_EQ(fn(info_, (dir_ / "src").c_str(), (dir_ / "dst").c_str(), 7), 1);
            EXPECT_EQ(readFile(dir_ / "dst"), data);
            std::vector<Report> expected;
            for (auto [cur, total] : c.reports)
                expected.push_back(progress("LocalCpFile:", cur, total));
            // Sent after the last progress line, and for an empty file it is the only line.
            expected.push_back(msg("LocalCpFile: Uspesno zavrsila rad."));
            EXPECT_EQ(reports(), expected) << c.size;
        }
    }
}

TEST_F(LocalMode, CopyFailures) {
    const std::string src = dir_ / "src", dst = dir_ / "dst";
    const std::string content = randomBytes(3000, 1);
    writeFile(src, content);
    fs::create_directory(dir_ / "folder");
    const Report noInput = msg("LocalCpFile: Could not open the input file.");
    const Report noOutput = msg("LocalCpFile: Could not open the output file.");

    struct Case {
        const char *what;
        std::string from, to;
        Report line;
    };
    // In the copy onto itself the source opens and the output is what fails, so the failed attempt
    // must not have emptied the file; the content check at the end of the loop covers that.
    const std::vector<Case> cases = {
        {"missing source", dir_ / "missing", dst, noInput},
        {"source is a folder", dir_ / "folder", dst, noInput},
        {"overlong source name", std::string(4096, 's'), dst, noInput},
        {"onto itself", src, src, noOutput},
        {"destination is a folder", src, dir_ / "folder", noOutput},
        {"destination in a missing folder", src, dir_ / "nowhere/dst", noOutput},
        {"overlong destination name", src, dir_ / std::string(5000, 'd'), noOutput},
    };
    for (const Case &c : cases) {
        reports().clear();
        EXPECT_EQ(api().iPutFile(info_, c.from.c_str(), c.to.c_str(), 1024), 0) << c.what;
        // A failure sends exactly one line, with neither progress nor a closing success line.
        EXPECT_EQ(reports(), std::vector<Report>{c.line}) << c.what;
        EXPECT_FALSE(fs::exists(dst)) << c.what;
        EXPECT_EQ(readFile(src), content) << c.what;
    }
}

// Both halves check that a refused copy leaves the destination's bytes alone. In the second half
// the destination is free and only the source is held, so the copy may not empty the output before
// it has the input open.
TEST_F(LocalMode, FilesHeldByAnotherOpenAreNotTouched) {
    const std::string src = dir_ / "src", dst = dir_ / "dst";
    writeFile(src, "source bytes");
    writeFile(dst, "destination bytes");
    {
        // The inner block ends the hold before the content is read back.
        HeldFile holder(dst);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(api().iGetFile(info_, src.c_str(), dst.c_str(), 1024), 0);
        EXPECT_EQ(reports(),
                  std::vector<Report>{msg("LocalCpFile: Could not open the output file.")});
    }
    EXPECT_EQ(readFile(dst), "destination bytes");
    reports().clear();
    {
        HeldFile holder(src, true);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(api().iPutFile(info_, src.c_str(), dst.c_str(), 1024), 0);
        EXPECT_EQ(reports(),
                  std::vector<Report>{msg("LocalCpFile: Could not open the input file.")});
    }
    EXPECT_EQ(readFile(dst), "destination bytes");
}

TEST_F(LocalMode, NullCallbackChangesNothingButTheReports) {
    // A second connection beside info_, which does have a callback. The empty list at the end also
    // shows that the quiet calls do not report through the other connection.
    TarvoInfo *quiet = api().iConnect(1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(quiet, nullptr);
    writeFile(dir_ / "src", std::string(2500, 'q'));
    EXPECT_EQ(api().iPutFile(quiet, (dir_ / "src").c_str(), (dir_ / "dst").c_str(), 1), 1);
    EXPECT_EQ(readFile(dir_ / "dst"), std::string(2500, 'q'));
    // Failures have to work without a callback too, so missing sources and existing folders are
    // tried as well as the successes.
    EXPECT_EQ(api().iPutFile(quiet, (dir_ / "missing").c_str(), (dir_ / "dst2").c_str(), 1), 0);
    EXPECT_EQ(api().iCreateFolder(quiet, (dir_ / "d").c_str()), 1);
    EXPECT_EQ(api().iCreateFolder(quiet, (dir_ / "d").c_str()), 0);
    EXPECT_EQ(api().iRemoveFile(quiet, (dir_ / "dst").c_str()), 1);
    EXPECT_EQ(api().iDisconnect(quiet), 1);
    EXPECT_TRUE(reports().empty());
}
