// The local file object, checked the same way on every system: what each
// open mode does to the file, exclusive opens (within and across processes),
// and the file operations.
#include "platform/files/local_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tarvo::test;
using tarvo::platform::LocalFile;
using tarvo::platform::OpenMode;
using tarvo::platform::SeekFrom;
namespace fs = std::filesystem;

// Each row drives one run of the test below: fileExists decides whether the file is seeded with
// "old content", opens is the result expected from both open and isOpen, and contentAfter is
// checked once the object is gone. An empty string and null mean different things there: ""
// demands a file that exists and is empty, null demands no file.
struct OpenCase {
    const char *what;
    OpenMode mode;
    bool fileExists;
    bool opens;
    const char *contentAfter;  // null: the file must not exist afterwards
};

class LocalFileOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(LocalFileOpen, FlagsDecideWhatHappensToTheFile) {
    const OpenCase &c = GetParam();
    TempDir dir;
    std::string name = dir / "f.bin";
    if (c.fileExists) writeFile(name, "old content");
    {
        // The inner scope ends the object, and with it the exclusive hold, before the file is
        // looked at; on Windows the read below could not open a file that is still held.
        LocalFile f;
        EXPECT_EQ(f.open(name.c_str(), c.mode), c.opens);
        EXPECT_EQ(f.isOpen(), c.opens);
    }
    if (c.contentAfter == nullptr) {
        EXPECT_FALSE(fs::exists(name));
    } else {
        EXPECT_EQ(readFile(name), c.contentAfter);
    }
}

// The lambda turns the row's what into the test's name, so each what must be unique and made of
// letters and digits only, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(
    Flags, LocalFileOpen,
    ::testing::Values(
        OpenCase{"ReadExisting", OpenMode::Read, true, true, "old content"},
        OpenCase{"ReadMissing", OpenMode::Read, false, false, nullptr},
        OpenCase{"WriteExistingKeepsContent", OpenMode::Write, true, true, "old content"},
        OpenCase{"WriteMissing", OpenMode::Write, false, false, nullptr},
        OpenCase{"CreateMissing", OpenMode::Create, false, true, ""},
        OpenCase{"CreateEmptiesExisting", OpenMode::Create, true, true, ""},
        OpenCase{"ContinueExistingKeepsContent", OpenMode::Continue, true, true, "old content"},
        OpenCase{"ContinueMissing", OpenMode::Continue, false, false, nullptr},
        OpenCase{"CreateNewMissing", OpenMode::CreateNew, false, true, ""},
        OpenCase{"CreateNewRefusesExisting", OpenMode::CreateNew, true, false, "old content"},
        OpenCase{"UnknownModeRefused", static_cast<OpenMode>(5), true, false, "old content"},
        OpenCase{"UnknownModeCreatesNothing", static_cast<OpenMode>(0x1000), false, false, nullptr},
        OpenCase{"UnknownHighModeRefused", static_cast<OpenMode>(7), true, false, "old content"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(LocalFile, FoldersAndEmptyOrNullNamesDoNotOpen) {
    TempDir dir;
    LocalFile f;
    // One object takes all nine attempts, three names in each of three modes, so a refused open
    // must also leave it closed and ready for the next try.
    for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::Create}) {
        const auto m = static_cast<uint32_t>(mode);
        EXPECT_FALSE(f.open(dir.path().string().c_str(), mode)) << m;
        EXPECT_FALSE(f.open("", mode)) << m;
        EXPECT_FALSE(f.open(nullptr, mode)) << m;
        EXPECT_FALSE(f.isOpen());
    }
}

TEST(LocalFile, EveryOpenIsExclusiveAndAFailedCreateKeepsTheContent) {
    TempDir dir;
    std::string name = dir / "held.txt";
    writeFile(name, "keep me");
    const OpenMode modes[] = {OpenMode::Read, OpenMode::Write, OpenMode::Create};
    for (OpenMode first : modes) {
        // Seeded anew each round, because a Create by the holder empties the file and a later
        // round must not start from that.
        writeFile(name, "keep me");
        LocalFile holder;
        ASSERT_TRUE(holder.open(name.c_str(), first));
        // What the holder itself left behind: its own Create has already emptied the file. The
        // Read and Write rounds are therefore the ones that show a refused Create does not
        // truncate, as there "keep me" has to survive.
        std::string before = first == OpenMode::Create ? "" : "keep me";
        for (OpenMode second : modes) {
            LocalFile other;
            EXPECT_FALSE(other.open(name.c_str(), second))
                << static_cast<uint32_t>(first) << " then " << static_cast<uint32_t>(second);
        }
        // Closed before the content is read, since the hold would keep readFile out on Windows.
        holder.close();
        EXPECT_EQ(readFile(name), before) << static_cast<uint32_t>(first);
        LocalFile again;
        EXPECT_TRUE(again.open(name.c_str(), OpenMode::Read)) << "closing releases the file";
    }
}

#ifndef _WIN32
// The lock is flock(), which binds only those who take it: a plain reader
// still gets in, while an open by another process is refused and a create
// there never empties the held file.  (On Windows no other open succeeds at
// all, which the test above shows.)
TEST(LocalFile, ExclusiveAcrossProcesses) {
    TempDir dir;
    const std::string name = dir / "held";
    writeFile(name, "keep me");
    LocalFile holder;
    ASSERT_TRUE(holder.open(name.c_str(), OpenMode::Read));
    EXPECT_EQ(readFile(name), "keep me");
    pid_t pid = ::fork();
    // The child inherits the holder's descriptor, but its own open makes a new open file
    // description, and flock() sets the two against each other as it would for unrelated
    // processes. It leaves through _exit, so that no destructor or exit handler of the test
    // program runs twice; status 0 means the open was refused.
    if (pid == 0) {
        LocalFile other;
        ::_exit(other.open(name.c_str(), OpenMode::Create) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WIFEXITED comes first so that a child killed by a signal counts as a failure, not as a
    // refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(name), "keep me");
    holder.close();
    LocalFile again;
    EXPECT_TRUE(again.open(name.c_str(), OpenMode::Create));
    // The same Create that was refused above now empties the file, so "keep me" survived because
    // of the lock.
    EXPECT_EQ(again.length(), 0u);
}
#endif

#ifndef _WIN32
// The modes that continue a file in place never go through a link: a link
// to a file, and one that leads nowhere, are refused, and nothing is made
// or changed where they point.  Continue reads and writes the file itself.
TEST(LocalFile, ContinuingModesFollowNoLink) {
    TempDir dir;
    const std::string target = dir / "target", link = dir / "link", dangling = dir / "dangling";
    writeFile(target, "part");
    fs::create_symlink(target, link);
    fs::create_symlink(dir / "nowhere", dangling);
    for (OpenMode mode : {OpenMode::Continue, OpenMode::CreateNew}) {
        for (const std::string &name : {link, dangling}) {
            LocalFile f;
            EXPECT_FALSE(f.open(name.c_str(), mode)) << name;
            // Both links give the same reason; the dangling one is not reported as a missing file.
            EXPECT_EQ(f.failure(), tarvo::platform::OpenFailure::NotAFile) << name;
        }
    }
    EXPECT_EQ(readFile(target), "part");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    LocalFile f;
    ASSERT_TRUE(f.open(target.c_str(), OpenMode::Continue));
    // Reading these four bytes moves the position to the end of "part", so the write that follows
    // appends without a seek. The array has no terminating zero, hence the explicit length below.
    char head[4];
    EXPECT_EQ(f.read(head, 4), 4u);
    EXPECT_EQ(std::string(head, 4), "part");
    f.write("+more", 5);
    f.close();
    EXPECT_EQ(readFile(target), "part+more");
}
#endif

TEST(LocalFile, ReadWriteSeekAndLength) {
    TempDir dir;
    std::string name = dir / "data.bin";
    std::string data = randomBytes(5000, 7);
    {
        LocalFile out;
        ASSERT_TRUE(out.open(name.c_str(), OpenMode::Create));
        out.write(data.data(), 3000);
        out.write(data.data() + 3000, 2000);
        // A write of no bytes must change neither length nor position: both stay at 3000 + 2000 =
        // 5000.
        out.write(data.data(), 0);
        EXPECT_EQ(out.length(), 5000u);
        EXPECT_EQ(out.position(), 5000u);
    }
    LocalFile in;
    ASSERT_TRUE(in.open(name.c_str(), OpenMode::Read));
    EXPECT_EQ(in.length(), 5000u);
    std::string buf(6000, '\0');
    EXPECT_EQ(in.read(buf.data(), 1000), 1000u);
    EXPECT_EQ(buf.substr(0, 1000), data.substr(0, 1000));
    // seek returns the new position counted from the start: 5000 - 10 = 4990, which leaves 10
    // bytes for a read that asks for 100.
    EXPECT_EQ(in.seek(-10, SeekFrom::End), 4990u);
    EXPECT_EQ(in.read(buf.data(), 100), 10u) << "short only at the end";
    EXPECT_EQ(buf.substr(0, 10), data.substr(4990));
    // At the end of the file a read returns 0 and does not throw.
    EXPECT_EQ(in.read(buf.data(), 100), 0u);
    EXPECT_EQ(in.seek(100, SeekFrom::Begin), 100u);
    EXPECT_EQ(in.seek(50, SeekFrom::Current), 150u);
    EXPECT_EQ(in.position(), 150u);
    // From position 150 there are 5000 - 150 = 4850 bytes left, fewer than the 6000 asked for.
    EXPECT_EQ(in.read(buf.data(), 6000), 4850u);
    EXPECT_EQ(buf.substr(0, 4850), data.substr(150));
}

TEST(LocalFile, WriteModeWritesInPlace) {
    struct Case {
        const char *what;
        int64_t offset;
        SeekFrom from;
        const char *after;
    } cases[] = {
        {"over the middle", 4, SeekFrom::Begin, "0123ab6789"},
        {"at the start", 0, SeekFrom::Begin, "ab23456789"},
        {"past the end", 0, SeekFrom::End, "0123456789ab"},
        {"over the last byte", -1, SeekFrom::End, "012345678ab"},
    };
    TempDir dir;
    std::string name = dir / "patch.bin";
    // The last row crosses the old end: offset -1 from the end is position 9, so "a" replaces "9"
    // and "b" makes the file 11 bytes long.
    for (const Case &c : cases) {
        writeFile(name, "0123456789");
        {
            LocalFile f;
            ASSERT_TRUE(f.open(name.c_str(), OpenMode::Write));
            EXPECT_EQ(f.length(), 10u) << c.what;
            f.seek(c.offset, c.from);
            f.write("ab", 2);
        }
        EXPECT_EQ(readFile(name), c.after) << c.what;
    }
}

// open reports failure by returning false; once a file is open, a failing read, write or seek
// throws FileError.
TEST(LocalFile, FailuresAfterTheOpenAreRaised) {
    TempDir dir;
    std::string name = dir / "ro.bin";
    writeFile(name, "abc");
    LocalFile f;
    ASSERT_TRUE(f.open(name.c_str(), OpenMode::Read));
    EXPECT_THROW(f.write("x", 1), tarvo::platform::FileError) << "a read-only open cannot write";
    EXPECT_THROW(f.seek(-10, SeekFrom::Begin), tarvo::platform::FileError);
    // A second file is needed, because f still holds the first one exclusively.
    LocalFile w;
    std::string other = dir / "wo.bin";
    ASSERT_TRUE(w.open(other.c_str(), OpenMode::Create));
    char c;
    EXPECT_THROW(w.read(&c, 1), tarvo::platform::FileError) << "a write-only open cannot read";
}
