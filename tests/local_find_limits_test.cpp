// A local search whose root does not fit the host's buffers (260 bytes for a
// root and a name, 520 for a full path, each with its zero) fails, and no
// accessor ever writes past those buffers.  The buffers here are heap blocks
// of exactly that size, so that AddressSanitizer sees any byte written past
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

constexpr size_t kNameRoom = 260, kRootRoom = 260, kPathRoom = 520;
#ifdef _WIN32
constexpr char kSep = '\\';
// The system's own limit on a path is its buffers' (a current folder of at
// most 258 characters, and a full path of at most 259): the largest search
// that fits lists a folder somewhat shorter, and short names.
constexpr size_t kLongestRoot = 250, kLongName = 4;
#else
constexpr char kSep = '/';
// A long name too, so that a full path takes most of its room.
constexpr size_t kLongestRoot = kRootRoom - 1, kLongName = 200;
#endif

// A folder under base whose full path is exactly length characters long, or
// an empty path when base is longer already or the system refuses it.
fs::path folderOfLength(const fs::path &base, size_t length) {
    std::string path = base.string();
    if (path.size() + 2 > length) return {};
    while (path.size() < length) {
        // Components of at most 200 characters, none shorter than one.
        // At most 200 characters a component, and never a rest of one
        // character, which would leave room for a separator only.
        size_t left = length - path.size() - 1;
        size_t take = std::min<size_t>(left, left == 201 ? 150 : 200);
        path += kSep + std::string(take, 'd');
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return {};
    return path;
}

class LocalFindLimits : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        info_ = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, recordReport);
        ASSERT_NE(info_, nullptr);
        reports().clear();
    }
    void TearDown() override { api().iDisconnect(info_); }
    TarvoInfo *info_ = nullptr;
    TempDir dir_;
};

TEST_P(LocalFindLimits, RelativePatternInAFolderOfThisLength) {
    const size_t length = GetParam();
#ifdef _WIN32
    // Windows refuses a current folder of more than 258 characters.  Wine
    // accepts one, but corrupts its own heap with it and crashes at exit, so
    // the longer cases are left to the systems that can make them.
    if (length > 258) GTEST_SKIP() << "a current folder of " << length << " characters";
#endif
    fs::path folder = folderOfLength(dir_.path(), length);
    if (folder.empty()) GTEST_SKIP() << "cannot make a folder path of " << length << " characters";
    const std::string name(kLongName, 'n');
    writeFile((folder / name).string(), "x");
    std::unique_ptr<ScopedCwd> here;
    try {
        here = std::make_unique<ScopedCwd>(folder);
    } catch (const fs::filesystem_error &) {
        GTEST_SKIP() << "cannot enter a folder of " << length << " characters";
    }

    std::vector<char> root(kRootRoom), entry(kNameRoom), path(kPathRoom);
    const bool fits = length < kRootRoom;
    EXPECT_EQ(api().iFindFile(info_, "n*") != 0, fits);
    EXPECT_EQ(api().iFindNextFile(info_), 0);
    EXPECT_EQ(api().iGetRoot(info_, root.data()), 1);
    EXPECT_EQ(api().iGetFileName(info_, entry.data()), 1);
    EXPECT_EQ(api().iGetFilePath(info_, path.data()), 1);
    if (fits) {
        EXPECT_EQ(std::string(root.data()), folder.string());
        EXPECT_EQ(std::string(entry.data()), name);
        EXPECT_EQ(std::string(path.data()), folder.string() + kSep + name);
    } else {
        // The failed search of a new find object has no root and no entry.
        EXPECT_EQ(std::string(root.data()), "");
        EXPECT_EQ(std::string(entry.data()), "");
        EXPECT_EQ(api().iGetLength(info_), 0u);
    }
    EXPECT_TRUE(reports().empty());
}

// 259 characters fill the root's room; 260 are one too many; 700 are the
// host's buffers over twice.
INSTANTIATE_TEST_SUITE_P(Lengths, LocalFindLimits, ::testing::Values(kLongestRoot, 260, 700));

}  // namespace
