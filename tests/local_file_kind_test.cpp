// Every command that opens a local file refuses anything but a regular file,
// and does so at once: a FIFO with nobody at its other end must not hold the
// command in its open.  Each case runs under a guard that, should the command
// hang, opens the FIFO's other end to set it free and fails the test, so a
// regression shows as a failure instead of a stuck test run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "download_common.h"
#include "ftp_fixture.h"
#include "support/files.h"
#include "support/host.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

// Runs call on a thread of its own; true when it returned within kPromptly.
// When it did not, the FIFO's other end is opened (and closed) until the
// call comes back, so that the thread can be joined.
bool returnsPromptly(const std::string &fifo, const std::function<void()> &call) {
    // A writer set free by closing its reader must see EPIPE, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    std::packaged_task<void()> task(call);
    auto done = task.get_future();
    std::thread worker(std::move(task));
    bool prompt = done.wait_for(kPromptly) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    worker.join();
    return prompt;
}

class FifoOpen : public ::testing::Test {
protected:
    void SetUp() override {
        fifo_ = dir_ / "fifo";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0666), 0);
        regular_ = dir_ / "regular.bin";
        writeFile(regular_, randomBytes(5000, 3));
        reports().clear();
    }
    // The FIFO is still a FIFO afterwards: nothing replaced or removed it.
    void TearDown() override {
        struct stat st {};
        EXPECT_EQ(::lstat(fifo_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    TempDir dir_;
    std::string fifo_, regular_;
};

// The local copy (iPutFile and iGetFile in the local mode) and both
// compression commands, with the FIFO as source and as destination.
TEST_F(FifoOpen, LocalCommandsRefuseAFifoOnEitherSide) {
    TarvoInfo *info = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, recordReport);
    ASSERT_NE(info, nullptr);
    const std::string container = dir_ / "packed.lzw";
    ASSERT_EQ(api().iCompress(regular_.c_str(), container.c_str(), nullptr), 1);
    using Command = std::function<int32_t(const char *, const char *)>;
    const Command put = [&](const char *s, const char *d) {
        return api().iPutFile(info, s, d, 512);
    };
    const Command get = [&](const char *s, const char *d) {
        return api().iGetFile(info, s, d, 512);
    };
    const Command pack = [](const char *s, const char *d) {
        return api().iCompress(s, d, recordReport);
    };
    const Command unpack = [](const char *s, const char *d) {
        return api().iDecompress(s, d, recordReport);
    };
    struct Case {
        const Command &command;
        std::string source, destination, line;
    } cases[] = {
        {put, fifo_, dir_ / "out1.bin", "LocalCpFile: Could not open the input file."},
        {get, fifo_, dir_ / "out2.bin", "LocalCpFile: Could not open the input file."},
        {put, regular_, fifo_, "LocalCpFile: Could not open the output file."},
        {get, regular_, fifo_, "LocalCpFile: Could not open the output file."},
        {pack, fifo_, dir_ / "a.lzw", "iCompress: fromFile.Open(..)=false: Neuspesna kompresija."},
        {pack, regular_, fifo_, "iCompress: toFile->Open(..)=false: Neuspesna kompresija."},
        {unpack, fifo_, dir_ / "b.bin", "iDecompress: fromFile=NULL: Neuspesna dekompresija"},
        {unpack, container, fifo_, "iDecompress: toFile.Open(...)=false: Neuspesna dekompresija"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        reports().clear();
        int32_t result = -1;
        EXPECT_TRUE(returnsPromptly(
            fifo_, [&] { result = c.command(c.source.c_str(), c.destination.c_str()); }));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(reports(), std::vector<Report>{msg(c.line)});
        if (c.destination != fifo_) {
            EXPECT_FALSE(fs::exists(c.destination));
        }
    }
    EXPECT_EQ(readFile(regular_), randomBytes(5000, 3));
    api().iDisconnect(info);
}

TEST_F(FifoOpen, DownloadRefusesAFifoAsItsLocalFile) {
    TempDir served;
    writeFile(served / "small.bin", randomBytes(3000, 4));
    auto nginx = download::startNginx(served.path().string());
    download::Job job(download::httpUrl(*nginx, "/small.bin"), fifo_);
    download::Recorder rec;
    int32_t result = -1;
    EXPECT_TRUE(returnsPromptly(fifo_, [&] { result = download::runDownload(job, rec); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(job->failed, 1);
    EXPECT_NE(std::string(job->errorText).find("local file could not be created"),
              std::string::npos)
        << job->errorText;
}

class FifoOpenFtp : public FtpTest {
protected:
    void SetUp() override {
        FtpTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fifo_ = local / "fifo";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0666), 0);
        put("there.bin", randomBytes(5000, 5));
    }
    std::string fifo_;
};

TEST_P(FifoOpenFtp, UploadAndDownloadRefuseAFifo) {
    int32_t result = -1;
    EXPECT_TRUE(returnsPromptly(
        fifo_, [&] { result = api().iPutFile(conn, fifo_.c_str(), "up.bin", 4096); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reports(),
              std::vector<Report>{msg("iPutFile: Could not open the local input file.")});
    EXPECT_FALSE(fs::exists(dir + "/up.bin"));

    reports().clear();
    result = -1;
    EXPECT_TRUE(returnsPromptly(
        fifo_, [&] { result = api().iGetFile(conn, "there.bin", fifo_.c_str(), 4096); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reports(), std::vector<Report>{msg("iGetFile: Could not open the output file.")});
    struct stat st {};
    ASSERT_EQ(::lstat(fifo_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Servers, FifoOpenFtp, ::testing::Values("pyftpdlib"), serverName);

#else  // Windows: devices take the place of FIFOs.

TEST(DeviceOpen, LocalModeCopyRefusesADevice) {
    TempDir dir;
    std::string regular = dir / "regular.bin";
    writeFile(regular, randomBytes(5000, 3));
    TarvoInfo *info = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, recordReport);
    ASSERT_NE(info, nullptr);
    reports().clear();
    EXPECT_EQ(api().iPutFile(info, "NUL", (dir / "out.bin").c_str(), 512), 0);
    EXPECT_EQ(reports(), std::vector<Report>{msg("LocalCpFile: Could not open the input file.")});
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
    reports().clear();
    EXPECT_EQ(api().iPutFile(info, regular.c_str(), "NUL", 512), 0);
    EXPECT_EQ(reports(), std::vector<Report>{msg("LocalCpFile: Could not open the output file.")});
    api().iDisconnect(info);
}

#endif

}  // namespace
