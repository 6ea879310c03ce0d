// A write that the file system refuses in the middle of a command (here: a
// file-size limit) ends the command with result 0 and its file-error line,
// never with an exception or a success.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;

namespace {

// Runs body in a child process whose files may not grow past limit bytes;
// true when the child's checks held.
template <class Body>
bool withFileSizeLimit(rlim_t limit, Body body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(CompressFileErrors, AFailedWriteEndsTheCommandWithItsLine) {
    TempDir dir;
    const std::string data = randomBytes(400000, 11);
    writeFile(dir / "src", data);
    ASSERT_EQ(api().iCompress((dir / "src").c_str(), (dir / "box").c_str(), nullptr), 1);
    const Api &a = api();  // loaded before the limit applies

    EXPECT_TRUE(withFileSizeLimit(100000, [&] {
        reports().clear();
        int r = a.iCompress((dir / "src").c_str(), (dir / "small.box").c_str(), recordReport);
        return r == 0 && reports() == std::vector<Report>{
                                          msg("iCompress: File error: Neuspesna kompresija.")};
    }));
    EXPECT_TRUE(withFileSizeLimit(100000, [&] {
        reports().clear();
        int r = a.iDecompress((dir / "box").c_str(), (dir / "restored").c_str(), recordReport);
        return r == 0 && reports() == std::vector<Report>{
                                          msg("iDecompress: File error: Neuspesna dekompresija")};
    }));
}
#endif
