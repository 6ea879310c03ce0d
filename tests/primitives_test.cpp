// The local file primitives keep their result forms.
#include "platform/files/primitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/files.h"

using namespace tarvo::platform;
using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {
// Checks the C-style file calls against real files in a temporary folder. The calls report through
// plain integers: some give nonzero for success and 0 for failure, while those that return a
// count, a position or a handle give -1. The handle test is one long sequence in which later lines
// rely on the position, content and locks left by earlier ones.
constexpr uint32_t kReadWrite = kGenericRead | kGenericWrite;
}

TEST(Primitives, FolderCalls) {
    TempDir dir;
    const std::string made = dir / "made";
    EXPECT_NE(FcreatDir(made.c_str()), 0);
    EXPECT_EQ(FcreatDir(made.c_str()), 0);
    // The parent "a" does not exist, and the call does not make it on the way.
    EXPECT_EQ(FcreatDir((dir / "a/b").c_str()), 0);
    EXPECT_EQ(Fdelete(made.c_str()), 0);  // a folder
    EXPECT_EQ(Fdelete((dir / "missing").c_str()), 0);
    EXPECT_NE(FremoveDir(made.c_str()), 0);
    EXPECT_EQ(FremoveDir(made.c_str()), 0);

    ScopedCwd keep(dir.path());
    EXPECT_EQ(Fchdir("missing"), 0);
    EXPECT_EQ(fs::current_path(), dir.path());
}

TEST(Primitives, GetDirSizes) {
    TempDir dir;
    ScopedCwd keep(dir.path());
    const std::string cwd = dir.path().string();
    const uint32_t n = static_cast<uint32_t>(cwd.size());
    char buf[4096];
    std::memset(buf, '#', sizeof buf);
    // A buffer that is too small gets the size needed, terminator included, and stays untouched.
    // For a path of 6 characters, sizes 0 and 6 both answer 7, and size 7 answers 6.
    EXPECT_EQ(FgetDir(buf, 0), n + 1);
    EXPECT_EQ(FgetDir(buf, n), n + 1);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(FgetDir(buf, n + 1), n);
    EXPECT_EQ(std::string(buf), cwd);
}

TEST(Primitives, HandleCalls) {
    TempDir dir;
    const std::string f = dir / "f";
    int32_t h = Fcreat(f.c_str(), kReadWrite, 0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(Fwrite(h, "hello world", 11), 11);
    EXPECT_EQ(FgetSize(h), 11);
    EXPECT_EQ(Fseek(h, 6, 0), 6);
    char buf[16] = {};
    EXPECT_EQ(Fread(h, buf, 16), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(Fread(h, buf, 16), 0);  // at the end
    // Origin 2 counts from the end, 11 - 5 = 6, and origin 1 from the current position, 6 + 1 = 7.
    EXPECT_EQ(Fseek(h, -5, 2), 6);
    EXPECT_EQ(Fseek(h, 1, 1), 7);
    EXPECT_EQ(Fseek(h, -100, 0), -1);
    EXPECT_NE(Fflush(h), 0);

    // Exclusive: a second open of any kind fails and empties nothing.
    EXPECT_EQ(Fopen(f.c_str(), kGenericRead, 0), -1);
    EXPECT_EQ(Fcreat(f.c_str(), kGenericWrite, 0), -1);
    EXPECT_EQ(FinUse(f.c_str()), 1);
    EXPECT_EQ(Fdelete(f.c_str()), 0);
    EXPECT_EQ(FgetSize(h), 11);

    EXPECT_NE(Flock(h, 0, 4), 0);
    EXPECT_NE(Funlock(h, 0, 4), 0);
    EXPECT_NE(Fclose(h), 0);
    EXPECT_EQ(FinUse(f.c_str()), 0);

    // Shared opens may hold byte-range locks against each other.
    int32_t a = Fopen(f.c_str(), kReadWrite, 3), b = Fopen(f.c_str(), kReadWrite, 3);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    EXPECT_NE(Flock(a, 0, 4), 0);
    // a holds bytes 0 to 3 and b asks for 2 to 5, so they overlap. Bytes 4 to 7 only touch a's
    // range and are granted.
    EXPECT_EQ(Flock(b, 2, 4), 0);
    EXPECT_NE(Flock(b, 4, 4), 0);
    EXPECT_NE(Funlock(a, 0, 4), 0);
    EXPECT_NE(Flock(b, 0, 4), 0);
    Fclose(a);
    Fclose(b);

    EXPECT_EQ(Fopen((dir / "missing").c_str(), kGenericRead, 0), -1);
    // A missing file also answers 1, so 1 does not prove that the file exists.
    EXPECT_EQ(FinUse((dir / "missing").c_str()), 1);
    EXPECT_NE(Fdelete(f.c_str()), 0);
}

TEST(Primitives, InvalidHandles) {
    char buf[4] = {};
    EXPECT_EQ(Fwrite(-1, buf, 4), -1);
    EXPECT_EQ(Fread(-1, buf, 4), -1);
    EXPECT_EQ(Fseek(-1, 0, 0), -1);
    EXPECT_EQ(FgetSize(-1), -1);
    EXPECT_EQ(Fclose(-1), 0);
    EXPECT_EQ(Flock(-1, 0, 1), 0);
}
