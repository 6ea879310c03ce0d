// The local file object, checked the same way on every system: what each
// open flag does to the file, exclusive opens (within and across processes),
// and the file operations.
#include "platform/local_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tarvo::test;
using namespace tarvo::platform;
namespace fs = std::filesystem;

struct OpenCase {
    const char *what;
    uint32_t flags;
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
        LocalFile f;
        EXPECT_EQ(f.open(name.c_str(), c.flags), c.opens);
        EXPECT_EQ(f.isOpen(), c.opens);
    }
    if (c.contentAfter == nullptr) {
        EXPECT_FALSE(fs::exists(name));
    } else {
        EXPECT_EQ(readFile(name), c.contentAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, LocalFileOpen,
    ::testing::Values(OpenCase{"ReadExisting", kOpenRead, true, true, "old content"},
                      OpenCase{"ReadMissing", kOpenRead, false, false, nullptr},
                      OpenCase{"WriteExistingKeepsContent", kOpenWrite, true, true, "old content"},
                      OpenCase{"WriteMissing", kOpenWrite, false, false, nullptr},
                      OpenCase{"CreateMissing", kOpenCreate, false, true, ""},
                      OpenCase{"CreateEmptiesExisting", kOpenCreate, true, true, ""},
                      OpenCase{"CreateBinaryMissing", kOpenCreateBinary, false, true, ""},
                      OpenCase{"CreateBinaryEmptiesExisting", kOpenCreateBinary, true, true, ""},
                      OpenCase{"UnknownFlagsRefused", 2, true, false, "old content"},
                      OpenCase{"UnknownCreateLikeFlagsRefused", 0x1000, false, false, nullptr},
                      OpenCase{"UnknownHighFlagsRefused", 0x2000, true, false, "old content"}),
    [](const auto &info) { return std::string(info.param.what); });

constexpr uint32_t kEveryFlag[] = {kOpenRead, kOpenWrite, kOpenCreate, kOpenCreateBinary};

TEST(LocalFile, FoldersAndEmptyOrNullNamesDoNotOpen) {
    TempDir dir;
    LocalFile f;
    for (uint32_t flags : kEveryFlag) {
        EXPECT_FALSE(f.open(dir.path().string().c_str(), flags)) << flags;
        EXPECT_FALSE(f.open("", flags)) << flags;
        EXPECT_FALSE(f.open(nullptr, flags)) << flags;
        EXPECT_FALSE(f.isOpen());
    }
}

TEST(LocalFile, EveryOpenIsExclusiveAndAFailedCreateKeepsTheContent) {
    TempDir dir;
    std::string name = dir / "held.txt";
    writeFile(name, "keep me");
    for (uint32_t first : {kOpenRead, kOpenWrite, kOpenCreate}) {
        writeFile(name, "keep me");
        LocalFile holder;
        ASSERT_TRUE(holder.open(name.c_str(), first));
        std::string before = first == kOpenCreate ? "" : "keep me";
        for (uint32_t second : kEveryFlag) {
            LocalFile other;
            EXPECT_FALSE(other.open(name.c_str(), second)) << first << " then " << second;
        }
        holder.close();
        EXPECT_EQ(readFile(name), before) << first;
        LocalFile again;
        EXPECT_TRUE(again.open(name.c_str(), kOpenRead)) << "closing releases the file";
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
    ASSERT_TRUE(holder.open(name.c_str(), kOpenRead));
    EXPECT_EQ(readFile(name), "keep me");
    pid_t pid = ::fork();
    if (pid == 0) {
        LocalFile other;
        ::_exit(other.open(name.c_str(), kOpenCreate) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(name), "keep me");
    holder.close();
    LocalFile again;
    EXPECT_TRUE(again.open(name.c_str(), kOpenCreate));
    EXPECT_EQ(again.length(), 0u);
}
#endif

TEST(LocalFile, ReadWriteSeekAndLength) {
    TempDir dir;
    std::string name = dir / "data.bin";
    std::string data = randomBytes(5000, 7);
    {
        LocalFile out;
        ASSERT_TRUE(out.open(name.c_str(), kOpenCreate));
        out.write(data.data(), 3000);
        out.write(data.data() + 3000, 2000);
        out.write(data.data(), 0);
        EXPECT_EQ(out.length(), 5000u);
        EXPECT_EQ(out.position(), 5000u);
    }
    LocalFile in;
    ASSERT_TRUE(in.open(name.c_str(), kOpenRead));
    EXPECT_EQ(in.length(), 5000u);
    std::string buf(6000, '\0');
    EXPECT_EQ(in.read(buf.data(), 1000), 1000u);
    EXPECT_EQ(buf.substr(0, 1000), data.substr(0, 1000));
    EXPECT_EQ(in.seek(-10, SeekFrom::End), 4990u);
    EXPECT_EQ(in.read(buf.data(), 100), 10u) << "short only at the end";
    EXPECT_EQ(buf.substr(0, 10), data.substr(4990));
    EXPECT_EQ(in.read(buf.data(), 100), 0u);
    EXPECT_EQ(in.seek(100, SeekFrom::Begin), 100u);
    EXPECT_EQ(in.seek(50, SeekFrom::Current), 150u);
    EXPECT_EQ(in.position(), 150u);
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
    for (const Case &c : cases) {
        writeFile(name, "0123456789");
        {
            LocalFile f;
            ASSERT_TRUE(f.open(name.c_str(), kOpenWrite));
            EXPECT_EQ(f.length(), 10u) << c.what;
            f.seek(c.offset, c.from);
            f.write("ab", 2);
        }
        EXPECT_EQ(readFile(name), c.after) << c.what;
    }
}

TEST(LocalFile, FailuresAfterTheOpenAreRaised) {
    TempDir dir;
    std::string name = dir / "ro.bin";
    writeFile(name, "abc");
    LocalFile f;
    ASSERT_TRUE(f.open(name.c_str(), kOpenRead));
    EXPECT_THROW(f.write("x", 1), FileError) << "a read-only open cannot write";
    EXPECT_THROW(f.seek(-10, SeekFrom::Begin), FileError);
    LocalFile w;
    std::string other = dir / "wo.bin";
    ASSERT_TRUE(w.open(other.c_str(), kOpenCreate));
    char c;
    EXPECT_THROW(w.read(&c, 1), FileError) << "a write-only open cannot read";
}
