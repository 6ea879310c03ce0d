// The local side of the platform layer, checked the same way on every
// system: the local file object and its open flags, the local find object,
// and the local file primitives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/primitives.h"
#include "platform/local_file.h"
#include "platform/local_find.h"
#include "support/files.h"

using namespace tarvo::test;
using tarvo::platform::LocalFile;
using tarvo::platform::SeekFrom;
namespace fs = std::filesystem;
namespace prim = tarvo::commands;

namespace {

constexpr char kSep = tarvo::platform::kLocalSeparator;

// 100-ns intervals since 1601 of a file's last write, as the find object gives them.
uint64_t writeTimeOf(const fs::path &p) {
    // The file clock's epoch is left to the library, so the time is first converted to the system
    // clock, which counts from 1970.
    auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
    auto unix100ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count() / 100;
    // Moves the start from 1970 to 1601. A write one second after 1970 gives 10000000 steps plus
    // the constant.
    return static_cast<uint64_t>(unix100ns) + 116444736000000000ull;
}

}  // namespace

// ---- the local file object ----

struct OpenCase {
    // Becomes the last part of the test's name, where gtest takes letters, digits and underscores
    // only, and must differ from case to case.
    const char *what;
    uint32_t flags;
    // Whether the file is made before the open; its content is then "old content".
    bool fileExists;
    bool opens;
    const char *contentAfter;  // null: the file must not exist afterwards
};

class LocalFileOpen : public ::testing::TestWithParam<OpenCase> {};

// Runs one open for each row of the table below and compares the result, the object's state and
// what is left on disk.
TEST_P(LocalFileOpen, FlagsDecideWhatHappensToTheFile) {
    const OpenCase &c = GetParam();
    TempDir dir;
    std::string name = dir / "f.bin";
    if (c.fileExists) writeFile(name, "old content");
    {
        // The block closes the file before it is read back, because an open LocalFile shares with
        // nobody.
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

// Flag 0 reads and 1 writes, and both need an existing file and keep its content. 0x1001 and
// 0x9001 make the file or empty it. Other values are refused before the file is touched: 2 leaves
// the old content, and 0x1000 makes no file.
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

// On POSIX systems a plain read-only open of a folder succeeds, so the refusal has to come from
// LocalFile. One object takes all twelve failed opens and must stay closed throughout.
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
        // Restores the content for each round, whatever the round before did to the file.
        writeFile(name, "keep me");
        LocalFile holder;
        ASSERT_TRUE(holder.open(name.c_str(), first));
        // A holder opened with 0x1001 has emptied the file itself. In the other rounds the text
        // must survive: with 0 held, the refused 0x1001 and 0x9001 may not empty the file before
        // they find it taken.
        std::string before = first == 0x1001u ? "" : "keep me";
        for (uint32_t second : {0u, 1u, 0x1001u, 0x9001u}) {
            LocalFile other;
            EXPECT_FALSE(other.open(name.c_str(), second)) << first << " then " << second;
        }
        // The holder has to let go before readFile, and before the open that shows the file is
        // free again.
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
        // A write of no bytes is allowed and moves nothing: length and position stay at 3000 +
        // 2000.
        out.write(data.data(), 0);
        EXPECT_EQ(out.length(), 5000u);
        EXPECT_EQ(out.position(), 5000u);
    }
    LocalFile in;
    ASSERT_TRUE(in.open(name.c_str(), 0));
    EXPECT_EQ(in.length(), 5000u);
    // Larger than the file, so that the last read can ask for more than is left.
    std::string buf(6000, '\0');
    EXPECT_EQ(in.read(buf.data(), 1000), 1000u);
    EXPECT_EQ(buf.substr(0, 1000), data.substr(0, 1000));
    // seek returns the new position from the start of the file: 5000 - 10 = 4990. Only ten bytes
    // remain for the read of 100 that follows.
    EXPECT_EQ(in.seek(-10, SeekFrom::End), 4990u);
    EXPECT_EQ(in.read(buf.data(), 100), 10u) << "short only at the end";
    EXPECT_EQ(buf.substr(0, 10), data.substr(4990));
    EXPECT_EQ(in.read(buf.data(), 100), 0u);
    EXPECT_EQ(in.seek(100, SeekFrom::Begin), 100u);
    // 100 + 50 = 150, which leaves 5000 - 150 = 4850 bytes for the last read.
    EXPECT_EQ(in.seek(50, SeekFrom::Current), 150u);
    EXPECT_EQ(in.position(), 150u);
    EXPECT_EQ(in.read(buf.data(), 6000), 4850u);
    EXPECT_EQ(buf.substr(0, 4850), data.substr(150));
}

// Flag 1 neither empties the file nor appends to it: two bytes written at position 4 replace "45",
// and the length stays 10.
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

// Opening reports failure by returning false, but once a file is open a failing read, write or
// seek throws FileError. Callers need both kinds of check.
TEST(LocalFile, FailuresAfterTheOpenAreRaised) {
    TempDir dir;
    std::string name = dir / "ro.bin";
    writeFile(name, "abc");
    LocalFile f;
    ASSERT_TRUE(f.open(name.c_str(), 0));
    EXPECT_THROW(f.write("x", 1), tarvo::platform::FileError) << "a read-only open cannot write";
    // Ten bytes before the start of the file is no valid position.
    EXPECT_THROW(f.seek(-10, SeekFrom::Begin), tarvo::platform::FileError);
    LocalFile w;
    std::string other = dir / "wo.bin";
    ASSERT_TRUE(w.open(other.c_str(), 0x1001));
    char c;
    EXPECT_THROW(w.read(&c, 1), tarvo::platform::FileError) << "a write-only open cannot read";
}

// ---- the local find object ----

class LocalFind : public ::testing::Test {
protected:
    void SetUp() override {
        // b.txt is made before a.txt, while the lists below expect a.txt first, so their order
        // cannot come from the order of creation.
        writeFile(dir / "b.txt", "12345");
        writeFile(dir / "a.txt", "");
        writeFile(dir / "c.log", std::string(70000, 'x'));
        writeFile(dir / "noext", "1");
        fs::create_directory(dir.path() / "sub");
    }
    // Needs a findFirst that succeeded: without one current() is null and the loop would read
    // through it. findNext moves to an entry and returns whether another follows, so the name is
    // taken after each call, the one that returns false included.
    std::vector<std::string> names(tarvo::platform::FindObject &f) {
        std::vector<std::string> out;
        bool more = true;
        while (more) {
            more = f.findNext();
            out.push_back(f.current()->name);
        }
        return out;
    }
    TempDir dir;
};

TEST_F(LocalFind, PatternSelectsEntriesAndSetsTheRoot) {
    auto f = tarvo::platform::createLocalFind();
    std::string root = dir.path().string();
    ASSERT_TRUE(f->findFirst((root + kSep + "*.txt").c_str()));
    EXPECT_EQ(f->root(), root);
    EXPECT_EQ(f->current(), nullptr) << "find-first makes no entry current";
    EXPECT_EQ(names(*f), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Built from the root and the current entry, which after the loop in names() is the last one.
    EXPECT_EQ(f->filePath(), root + kSep + "b.txt");
    EXPECT_EQ(f->current()->size, 5u);
    EXPECT_FALSE(f->findNext()) << "the search is over";
    EXPECT_EQ(f->current()->name, "b.txt") << "the last entry stays current";
}

TEST_F(LocalFind, EntryDataComesFromTheFileSystem) {
    auto f = tarvo::platform::createLocalFind();
    std::string root = dir.path().string();
    ASSERT_TRUE(f->findFirst((root + kSep + "c.log").c_str()));
    // False although an entry was found: c.log is the only match, so nothing follows it.
    EXPECT_FALSE(f->findNext());
    const auto *e = f->current();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "c.log");
    EXPECT_EQ(e->size, 70000u);
    EXPECT_EQ(e->attributes & tarvo::platform::kAttributeFolder, 0u);
    uint64_t expected = writeTimeOf(dir.path() / "c.log");
    // The smaller time is taken from the larger because the values are unsigned and would wrap
    // below zero. The limit of 20000000 steps of 100 ns is two seconds.
    EXPECT_LE(e->lastWriteTime > expected ? e->lastWriteTime - expected : expected - e->lastWriteTime,
              20000000u)
        << "within two seconds of the file's last write (some stat calls round to seconds)";
    EXPECT_NE(e->creationTime, 0u);
    EXPECT_NE(e->lastAccessTime, 0u);

    // The same object starts a new search, which replaces the finished one.
    ASSERT_TRUE(f->findFirst((root + kSep + "sub").c_str()));
    f->findNext();
    EXPECT_EQ(f->current()->name, "sub");
    EXPECT_NE(f->current()->attributes & tarvo::platform::kAttributeFolder, 0u);
}

TEST_F(LocalFind, RelativeAndNullPatternsSearchTheCurrentFolder) {
    ScopedCwd cwd(dir.path());
    auto f = tarvo::platform::createLocalFind();
    ASSERT_TRUE(f->findFirst(nullptr));
    EXPECT_EQ(f->root(), dir.path().string());
    auto all = names(*f);
    // Looks each name up rather than comparing the whole list, so the order and further entries
    // such as "." and ".." are left open here.
    for (const char *n : {"a.txt", "b.txt", "c.log", "noext", "sub"})
        EXPECT_NE(std::find(all.begin(), all.end(), n), all.end()) << n;

    ASSERT_TRUE(f->findFirst("noext.*")) << "x.* also matches a name without a dot";
    EXPECT_EQ(names(*f), std::vector<std::string>{"noext"});

    // Leaves the current folder and enters it again by name, so the pattern's own folder part
    // differs from the full path expected as the root.
    std::string up = std::string("..") + kSep + dir.path().filename().string() + kSep + "*.log";
    ASSERT_TRUE(f->findFirst(up.c_str()));
    EXPECT_EQ(f->root(), dir.path().string()) << "the root is a full path";
    EXPECT_EQ(names(*f), std::vector<std::string>{"c.log"});
}

// A failed findFirst on a used object drops the current entry but keeps the root of the last
// success. Code that must show an empty root after a failure cannot get it from a reused object.
TEST_F(LocalFind, FailedSearchesKeepTheLastRoot) {
    auto f = tarvo::platform::createLocalFind();
    std::string root = dir.path().string();
    EXPECT_FALSE(f->findFirst((root + kSep + "*.none").c_str()));
    EXPECT_EQ(f->root(), "") << "no search has succeeded yet";
    EXPECT_EQ(f->current(), nullptr);
    EXPECT_FALSE(f->findNext());

    ASSERT_TRUE(f->findFirst((root + kSep + "a.txt").c_str()));
    EXPECT_FALSE(f->findFirst((root + kSep + "missing" + kSep + "*").c_str()));
    EXPECT_EQ(f->root(), root);
    EXPECT_EQ(f->current(), nullptr);

    std::string longPattern = root + kSep + std::string(260, 'x');
    EXPECT_FALSE(f->findFirst(longPattern.c_str()));
    // An empty pattern fails, unlike a null one, which searches the current folder.
    EXPECT_FALSE(f->findFirst(""));
}

// ---- the local file primitives ----

TEST(Primitives, FolderPrimitives) {
    TempDir dir;
    std::string sub = dir / "new";
    // Success is checked as not 0 and failure as 0; callers should not count on a particular
    // nonzero value.
    EXPECT_NE(prim::FcreatDir(sub.c_str()), 0);
    EXPECT_EQ(prim::FcreatDir(sub.c_str()), 0) << "exists already";
    EXPECT_EQ(prim::FcreatDir((dir / "missing/child").c_str()), 0) << "one level at most";
    EXPECT_EQ(prim::FcreatDir(nullptr), 0);

    // The file inside makes the folder refuse removal. Fdelete does not take a folder either, so
    // the file has to go first and the folder after it.
    writeFile(sub + kSep + "f", "x");
    EXPECT_EQ(prim::FremoveDir(sub.c_str()), 0) << "not empty";
    EXPECT_EQ(prim::Fdelete(sub.c_str()), 0) << "a folder";
    EXPECT_NE(prim::Fdelete((sub + kSep + "f").c_str()), 0);
    EXPECT_EQ(prim::Fdelete((sub + kSep + "f").c_str()), 0) << "gone already";
    EXPECT_NE(prim::FremoveDir(sub.c_str()), 0);
    EXPECT_FALSE(fs::exists(sub));
}

TEST(Primitives, ChangeAndReadTheCurrentFolder) {
    TempDir dir;
    // Declared after dir and so destroyed before it, while the temporary folder still exists.
    ScopedCwd restore(dir.path());
    std::string sub = dir / "here";
    fs::create_directory(sub);
    EXPECT_EQ(prim::Fchdir((dir / "missing").c_str()), 0);
    EXPECT_EQ(fs::current_path(), dir.path()) << "unchanged after a failure";
    EXPECT_NE(prim::Fchdir(sub.c_str()), 0);

    const uint32_t n = static_cast<uint32_t>(sub.size());
    std::vector<char> buf(n + 10, '#');
    // All three are too small, since n characters need n + 1 bytes. For a path of 30 characters,
    // room for 0, 4 or 30 returns 31, and room for 31 returns 30.
    for (uint32_t small : {0u, 4u, n}) {
        EXPECT_EQ(prim::FgetDir(buf.data(), small), n + 1) << small;
        EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(n + 10, '#'))
            << "untouched when it does not fit";
    }
    EXPECT_EQ(prim::FgetDir(buf.data(), n + 1), n);
    EXPECT_EQ(std::string(buf.data()), sub);
    // The path takes n bytes and its zero stands at index n, so n + 1 is the first byte past the
    // room given.
    EXPECT_EQ(buf[n + 1], '#');
}

TEST(Primitives, HandlePrimitives) {
    TempDir dir;
    std::string name = dir / "h.bin";
    int32_t h = prim::Fcreat(name.c_str(), prim::kGenericRead | prim::kGenericWrite, 0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(prim::Fopen(name.c_str(), prim::kGenericRead, 0), -1) << "held without sharing";
    // 1 while h holds the file, 0 once it is closed below.
    EXPECT_EQ(prim::FinUse(name.c_str()), 1);
    EXPECT_EQ(prim::Fwrite(h, "hello world", 11), 11);
    EXPECT_NE(prim::Fflush(h), 0);
    EXPECT_EQ(prim::FgetSize(h), 11);
    // The last argument picks the start: 0 the beginning, 1 the current position, 2 the end. In
    // this file of 11 bytes, 6 from the beginning leaves the five bytes of "world", -5 from the
    // end is 6 again, and one further is 7.
    EXPECT_EQ(prim::Fseek(h, 6, 0), 6);
    char buf[32] = {};
    // Asks for 32 bytes and gets 5. Fread adds no zero that this test could count on; the zeroed
    // buffer ends the string.
    EXPECT_EQ(prim::Fread(h, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(prim::Fread(h, buf, sizeof buf), 0) << "at the end";
    EXPECT_EQ(prim::Fseek(h, -5, 2), 6);
    EXPECT_EQ(prim::Fseek(h, 1, 1), 7);
    // A position before the start returns -1, which no valid position can be.
    EXPECT_EQ(prim::Fseek(h, -100, 0), -1);
    // The unlock names the same start and length as the lock.
    EXPECT_NE(prim::Flock(h, 0, 4), 0);
    EXPECT_NE(prim::Funlock(h, 0, 4), 0);
    EXPECT_NE(prim::Fclose(h), 0);
    EXPECT_EQ(prim::FinUse(name.c_str()), 0);

    int32_t again = prim::Fcreat(name.c_str(), prim::kGenericWrite, 0);
    ASSERT_NE(again, -1);
    EXPECT_EQ(prim::FgetSize(again), 0) << "Fcreat empties an existing file";
    prim::Fclose(again);

    int32_t r = prim::Fopen(name.c_str(), prim::kGenericRead, 0);
    ASSERT_NE(r, -1);
    prim::Fclose(r);
    EXPECT_EQ(prim::Fopen((dir / "missing").c_str(), prim::kGenericRead, 0), -1);
    // A missing file also answers 1, so 1 does not prove that somebody holds the file.
    EXPECT_EQ(prim::FinUse((dir / "missing").c_str()), 1);
}

// -1 is what a failed Fopen returns, so passing that result on unchecked gives -1 again. For Fread
// this differs from 0, which means the end of the file.
TEST(Primitives, InvalidHandlesFail) {
    char buf[4];
    EXPECT_EQ(prim::Fwrite(-1, "x", 1), -1);
    EXPECT_EQ(prim::Fread(-1, buf, sizeof buf), -1);
    EXPECT_EQ(prim::FgetSize(-1), -1);
    EXPECT_EQ(prim::Fseek(-1, 0, 0), -1);
}

TEST(Primitives, DeletingAHeldFileFails) {
    TempDir dir;
    std::string name = dir / "busy.txt";
    writeFile(name, "x");
    {
        LocalFile holder;
        // Even a read-only open blocks the delete. POSIX systems would unlink an open file, so
        // Fdelete has to look for the hold itself there.
        ASSERT_TRUE(holder.open(name.c_str(), 0));
        EXPECT_EQ(prim::Fdelete(name.c_str()), 0);
        EXPECT_EQ(prim::FinUse(name.c_str()), 1);
    }
    // The same call works once the holder is gone, which shows that the hold was the reason for
    // the refusal.
    EXPECT_NE(prim::Fdelete(name.c_str()), 0);
}
