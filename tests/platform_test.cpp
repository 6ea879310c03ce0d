// The platform layer beneath the commands: wildcard rules and exclusive opens.
#include <gtest/gtest.h>

#include <string>

#include "platform/find.h"
#include "platform/local_file.h"
#include "support/files.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tarvo::platform;
using namespace tarvo::test;

// The third argument of wildcardMatch picks the case rule. The table runs with false, where "abc"
// refuses "ABC".
TEST(Wildcard, Matches) {
    struct Case {
        const char *pattern, *name;
        bool match;
    };
    // A "?" takes exactly one character, so "a?c" refuses "ac". A final ".*" also accepts a name
    // with no dot, so "x.*" takes "x" but still refuses "xy".
    const Case cases[] = {
        {"*.*", "noext", true},        {"*.*", "a.b", true},
        {"*", ".hidden", true},        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false}, {"a?c", "abc", true},
        {"a?c", "ac", false},          {"x.*", "x", true},
        {"x.*", "xy", false},          {"*a*b*c", "aXbYc", true},
        {"*a*b*c", "aXbY", false},     {"", "a", false},
        {"abc", "ABC", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name, false), c.match) << c.pattern << " " << c.name;
    // With true, the pair that failed in the table matches.
    EXPECT_TRUE(wildcardMatch("abc", "ABC", true));
    // A pathological pattern stays quick.
    EXPECT_FALSE(wildcardMatch(std::string(200, '*') + "b", std::string(5000, 'a'), false));
}

// One LocalFile goes through every step, so a refused open must leave the object fit for the next
// one.
TEST(LocalFileObject, OpenFlagsAndErrors) {
    TempDir dir;
    const std::string f = dir / "f";
    LocalFile file;
    EXPECT_FALSE(file.open(f.c_str(), OpenMode::Read));                    // missing
    EXPECT_FALSE(file.open(f.c_str(), OpenMode::Write));                   // missing
    EXPECT_FALSE(file.open(f.c_str(), static_cast<OpenMode>(7)));          // no such mode
    EXPECT_FALSE(file.open(dir.path().string().c_str(), OpenMode::Read));  // a folder
    ASSERT_TRUE(file.open(f.c_str(), OpenMode::Create));
    file.write("abcdef", 6);
    file.close();
    ASSERT_TRUE(file.open(f.c_str(), OpenMode::Write));  // kept, not emptied
    EXPECT_EQ(file.length(), 6u);
    // Moves past the 6 kept bytes, so "gh" lands at offsets 6 and 7 and the file grows to 8 bytes.
    file.seek(0, SeekFrom::End);
    file.write("gh", 2);
    file.close();
    ASSERT_TRUE(file.open(f.c_str(), OpenMode::Read));
    // Zeroed and longer than the file: asking for 16 bytes gives a short count of 8, and the zeros
    // after it end the string for the comparison.
    char buf[16] = {};
    EXPECT_EQ(file.read(buf, 16), 8u);
    EXPECT_STREQ(buf, "abcdefgh");
    EXPECT_THROW(file.write("x", 1), FileError);  // opened for reading
}

TEST(LocalFileObject, ExclusiveAcrossProcessesAndCreateNeverEmptiesAHeldFile) {
    TempDir dir;
    const std::string f = dir / "held";
    writeFile(f, "keep me");
    LocalFile holder;
    ASSERT_TRUE(holder.open(f.c_str(), OpenMode::Read));
    LocalFile second;
    EXPECT_FALSE(second.open(f.c_str(), OpenMode::Read));
    // Create could empty the file before finding it held; the content checks below show that the
    // refusal comes first.
    EXPECT_FALSE(second.open(f.c_str(), OpenMode::Create));
#ifndef _WIN32
    // flock() binds only those who take it: a plain reader still gets in.
    // On Windows no other open succeeds at all, so the check waits for the close.
    EXPECT_EQ(readFile(f), "keep me");
    // The child opens the file anew, since an flock() lock belongs to the open file description
    // and a descriptor inherited through fork() would share it. It exits 0 when the open is
    // refused, and _exit() keeps it from running the parent's test cleanup.
    pid_t pid = ::fork();
    if (pid == 0) {
        LocalFile other;
        ::_exit(other.open(f.c_str(), OpenMode::Create) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status means something only after a normal exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(f), "keep me");
#endif
    holder.close();
    EXPECT_EQ(readFile(f), "keep me");
    // The same call that was refused above now succeeds and does empty the file, from 7 bytes to
    // 0.
    EXPECT_TRUE(second.open(f.c_str(), OpenMode::Create));
    EXPECT_EQ(second.length(), 0u);
}
