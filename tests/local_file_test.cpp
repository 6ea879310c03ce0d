// The local file object, checked the same way on every system: what each
// open flag does to the file, exclusive opens, and the file operations.
#include "platform/local_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"

using namespace tarvo::test;
using tarvo::platform::LocalFile;
using tarvo::platform::SeekFrom;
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
    ::testing::Values(OpenCase{"ReadExisting", 0, true, true, "old content"},
                      OpenCase{"ReadMissing", 0, false, false, nullptr},
                      OpenCase{"WriteExistingKeepsContent", 1, true, true, "old content"},
                      OpenCase{"WriteMissing", 1, false, false, nullptr},
                      OpenCase{"CreateMissing", 0x1001, false, true, ""},
                      OpenCase{"CreateEmptiesExisting", 0x1001, true, true, ""},
                      OpenCase{"CreateBinaryMissing", 0x9001, false, true, ""},
                      OpenCase{"CreateBinaryEmptiesExisting", 0x9001, true, true, ""},
                      OpenCase{"UnknownFlagsRefused", 2, true, false, "old content"},
                      OpenCase{"UnknownCreateLikeFlagsRefused", 0x1000, false, false, nullptr}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(LocalFile, FoldersAndEmptyOrNullNamesDoNotOpen) {
    TempDir dir;
    LocalFile f;
    for (uint32_t flags : {0u, 1u, 0x1001u, 0x9001u}) {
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
    for (uint32_t first : {0u, 1u, 0x1001u}) {
        writeFile(name, "keep me");
        LocalFile holder;
        ASSERT_TRUE(holder.open(name.c_str(), first));
        std::string before = first == 0x1001u ? "" : "keep me";
        for (uint32_t second : {0u, 1u, 0x1001u, 0x9001u}) {
            LocalFile other;
            EXPECT_FALSE(other.open(name.c_str(), second)) << first << " then " << second;
        }
        holder.close();
        EXPECT_EQ(readFile(name), before) << first;
        LocalFile again;
        EXPECT_TRUE(again.open(name.c_str(), 0)) << "closing releases the file";
    }
}

TEST(LocalFile, ReadWriteSeekAndLength) {
    TempDir dir;
    std::string name = dir / "data.bin";
    std::string data = randomBytes(5000, 7);
    {
        LocalFile out;
        ASSERT_TRUE(out.open(name.c_str(), 0x1001));
        out.write(data.data(), 3000);
        out.write(data.data() + 3000, 2000);
        out.write(data.data(), 0);
        EXPECT_EQ(out.length(), 5000u);
        EXPECT_EQ(out.position(), 5000u);
    }
    LocalFile in;
    ASSERT_TRUE(in.open(name.c_str(), 0));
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

TEST(LocalFile, WriteModeOverwritesInPlace) {
    TempDir dir;
    std::string name = dir / "patch.bin";
    writeFile(name, "0123456789");
    {
        LocalFile f;
        ASSERT_TRUE(f.open(name.c_str(), 1));
        EXPECT_EQ(f.seek(4, SeekFrom::Begin), 4u);
        f.write("ab", 2);
    }
    EXPECT_EQ(readFile(name), "0123ab6789");
}

TEST(LocalFile, FailuresAfterTheOpenAreRaised) {
    TempDir dir;
    std::string name = dir / "ro.bin";
    writeFile(name, "abc");
    LocalFile f;
    ASSERT_TRUE(f.open(name.c_str(), 0));
    EXPECT_THROW(f.write("x", 1), tarvo::platform::FileError) << "a read-only open cannot write";
    EXPECT_THROW(f.seek(-10, SeekFrom::Begin), tarvo::platform::FileError);
    LocalFile w;
    std::string other = dir / "wo.bin";
    ASSERT_TRUE(w.open(other.c_str(), 0x1001));
    char c;
    EXPECT_THROW(w.read(&c, 1), tarvo::platform::FileError) << "a write-only open cannot read";
}
