// Local enumeration through the loaded library: roots, paths, entry data and
// the fetch-ahead order of iFindFile / iFindNextFile.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// Each test gets its own connection and its own folder with four files and one subfolder. The
// expected lists below name exactly these entries, so adding a file in SetUp changes the results
// for "*", "*.*" and perhaps other patterns.
class LocalFind : public ::testing::Test {
protected:
    void SetUp() override {
        info_ = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, recordReport);
        ASSERT_NE(info_, nullptr);
        writeFile(dir_ / "a.txt", "12345");
        writeFile(dir_ / "b.txt", std::string(70000, 'b'));
        writeFile(dir_ / "c.log", "");
        writeFile(dir_ / "noext", "x");
        fs::create_directory(dir_ / "sub");
        // Connecting with recordReport already sends a success line. It is dropped here so that a
        // test can expect an empty list after its searches.
        reports().clear();
    }
    // Runs even when the ASSERT in SetUp fails, so info_ may be null. NullRecordRules in
    // tests/local_mode_test.cpp expects iDisconnect to accept that.
    void TearDown() override { api().iDisconnect(info_); }

    std::string root() const { return dir_.path().string(); }
    // An empty p leaves the root with a bare separator at its end, which
    // FailedSearchesLeaveAnEmptyRoot uses as a pattern that must fail.
    std::string pattern(const std::string &p) const { return root() + kSep + p; }

    // The loop of a host: read an entry after every iFindNextFile, the one
    // that returns 0 included.
    std::vector<std::string> names(const char *pat) {
        std::vector<std::string> out;
        if (!api().iFindFile(info_, pat)) return out;
        int more;
        do {
            // The result tells whether another entry follows, not whether this step got one. For
            // a.txt and b.txt the calls return nonzero, then 0, and both names are stored; a loop
            // that stopped before reading on 0 would lose b.txt.
            more = api().iFindNextFile(info_);
            char name[260];
            // EXPECT and not ASSERT, because ASSERT leaves with a plain return and this helper
            // returns a value.
            EXPECT_EQ(api().iGetFileName(info_, name), 1);
            out.push_back(name);
        } while (more);
        return out;
    }

    TarvoInfo *info_ = nullptr;
    TempDir dir_;
};

uint64_t fileTime(const TarvoFileTime &t) {
    // The high half is widened before the shift: shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The file's last write time as the system keeps it, as a file time.
uint64_t lastWriteTime(const std::string &path) {
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
#else
    // Returns 0 when the file cannot be read, which the caller must rule out before comparing.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // A file time counts 100-ns steps from 1601, so the Unix time is scaled and the distance from
    // 1601 to 1970 is added. One second and 250 ns after 1970 gives the constant plus 10000000
    // plus 2; the rest below 100 ns is cut off.
    return 116444736000000000ull + static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000ull +
           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
#endif
}

}  // namespace

TEST_F(LocalFind, OneMatchingEntry) {
    const std::string pat = pattern("a.txt");
    ASSERT_NE(api().iFindFile(info_, pat.c_str()), 0);

    // Nothing is current before the first iFindNextFile.
    char text[600] = "junk";
    // Set to nonzero values and text to junk, so that leftovers cannot pass for an answer.
    TarvoFileTime t{1, 1};
    // A search exists but has no current entry, so the text getters return 1 with an empty string
    // while the time getters return 0. Without a search the text getters return 0 too, see
    // NoSearchYet.
    EXPECT_EQ(api().iGetFileName(info_, text), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(api().iGetCreationTime(info_, &t), 0);
    EXPECT_EQ(api().iGetLastAccessTime(info_, &t), 0);
    EXPECT_EQ(api().iGetLastWriteTime(info_, &t), 0);
    EXPECT_EQ(api().iGetLength(info_), 0u);
    EXPECT_EQ(api().iIsFolder(info_), 0);
    EXPECT_EQ(api().iGetRoot(info_, text), 1);
    EXPECT_EQ(text, root());

    EXPECT_EQ(api().iFindNextFile(info_), 0);  // the only entry is now current
    EXPECT_EQ(api().iGetFileName(info_, text), 1);
    EXPECT_STREQ(text, "a.txt");
    EXPECT_EQ(api().iGetFilePath(info_, text), 1);
    EXPECT_EQ(text, pat);
    EXPECT_EQ(api().iGetLength(info_), 5u);
    EXPECT_EQ(api().iIsFolder(info_), 0);

    const uint64_t expectedWrite = lastWriteTime(pat);
    ASSERT_NE(expectedWrite, 0u);
    ASSERT_EQ(api().iGetLastWriteTime(info_, &t), 1);
    EXPECT_EQ(fileTime(t), expectedWrite);
    EXPECT_EQ(api().iGetCreationTime(info_, &t), 1);
    // The constant is the start of 1970 as a file time, so this rejects a zero or unconverted time
    // without fixing an exact value.
    EXPECT_GT(fileTime(t), 116444736000000000ull);
    EXPECT_EQ(api().iGetLastAccessTime(info_, &t), 1);
    EXPECT_EQ(api().iGetLastWriteTime(info_, nullptr), 0);

    // Further steps keep the last entry current.
    EXPECT_EQ(api().iFindNextFile(info_), 0);
    EXPECT_EQ(api().iGetFileName(info_, text), 1);
    EXPECT_STREQ(text, "a.txt");
    EXPECT_TRUE(reports().empty());
}

// The vectors are compared in order, so these lines check the sequence of the entries as well as
// the selection. Both "*.*" and "noext.*" must match the name without a dot.
TEST_F(LocalFind, WildcardsSelectEntries) {
    using V = std::vector<std::string>;
    EXPECT_EQ(names(pattern("*.txt").c_str()), (V{"a.txt", "b.txt"}));
    EXPECT_EQ(names(pattern("?.log").c_str()), (V{"c.log"}));
    EXPECT_EQ(names(pattern("*.*").c_str()),
              (V{".", "..", "a.txt", "b.txt", "c.log", "noext", "sub"}));
    EXPECT_EQ(names(pattern("*").c_str()),
              (V{".", "..", "a.txt", "b.txt", "c.log", "noext", "sub"}));
    EXPECT_EQ(names(pattern("noext.*").c_str()), (V{"noext"}));
#ifdef _WIN32
    EXPECT_EQ(names(pattern("A.TXT").c_str()), (V{"a.txt"}));  // names ignore case here
#else
    EXPECT_EQ(names(pattern("A.TXT").c_str()), (V{}));  // this file system tells case apart
#endif
    EXPECT_EQ(names(pattern("*.zip").c_str()), (V{}));
}

TEST_F(LocalFind, NullAndRelativePatternsUseTheCurrentFolder) {
    ScopedCwd here(dir_.path() / "sub");
    writeFile(dir_ / "sub/inner.txt", "in");
    EXPECT_EQ(names(nullptr), (std::vector<std::string>{".", "..", "inner.txt"}));
    char text[600];
    EXPECT_EQ(api().iGetRoot(info_, text), 1);
    EXPECT_EQ(text, pattern("sub"));

    EXPECT_EQ(names("../*.log"), (std::vector<std::string>{"c.log"}));
    EXPECT_EQ(api().iGetRoot(info_, text), 1);
    EXPECT_EQ(text, root());  // the full path, without ".."
    EXPECT_EQ(api().iGetFilePath(info_, text), 1);
    EXPECT_EQ(text, pattern("c.log"));
}

// A pattern that names a folder without a wildcard finds the folder itself as a single entry, not
// what is in it.
TEST_F(LocalFind, FolderEntries) {
    ASSERT_NE(api().iFindFile(info_, pattern("sub").c_str()), 0);
    EXPECT_EQ(api().iFindNextFile(info_), 0);
    EXPECT_EQ(api().iIsFolder(info_), 1);
    EXPECT_EQ(api().iGetLength(info_), 0u);
}

TEST_F(LocalFind, FailedSearchesLeaveAnEmptyRoot) {
    // A successful search comes first, so that the empty root expected after each bad pattern
    // shows that nothing of the earlier search is left.
    ASSERT_NE(api().iFindFile(info_, pattern("a.txt").c_str()), 0);
    const std::string tooLong = root() + kSep + std::string(300, 'p');
    for (const std::string &bad :
         {pattern("*.none"), pattern("missing/*"), tooLong, std::string(5000, 'z'), pattern("")}) {
        EXPECT_EQ(api().iFindFile(info_, bad.c_str()), 0) << bad.size();
        // Refilled with junk in each round: the empty string must have been written by iGetRoot,
        // which still returns 1 after a failed search.
        char text[600] = "junk";
        EXPECT_EQ(api().iGetRoot(info_, text), 1);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(api().iGetFileName(info_, text), 1);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(api().iFindNextFile(info_), 0);
        TarvoFileTime t{};
        EXPECT_EQ(api().iGetLastWriteTime(info_, &t), 0);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(LocalFind, NoSearchYet) {
    char text[16];
    TarvoFileTime t{};
    EXPECT_EQ(api().iFindNextFile(info_), 0);
    EXPECT_EQ(api().iGetFileName(info_, text), 0);
    EXPECT_EQ(api().iGetRoot(info_, text), 0);
    EXPECT_EQ(api().iGetFilePath(info_, text), 0);
    EXPECT_EQ(api().iGetCreationTime(info_, &t), 0);
    EXPECT_EQ(api().iGetLength(info_), 0u);
    EXPECT_EQ(api().iIsFolder(info_), 0);
}

TEST_F(LocalFind, LengthIsTheLow32BitsOfTheSize) {
    const std::string big = dir_ / "big.bin";
    { std::ofstream f(big, std::ios::binary); }
    std::error_code ec;
    // The block above has closed the stream before the size changes.
    fs::resize_file(big, 5ull << 30, ec);  // sparse: no 5 GiB written
    if (ec) GTEST_SKIP() << "the file system cannot hold a sparse 5 GiB file";
    ASSERT_NE(api().iFindFile(info_, big.c_str()), 0);
    api().iFindNextFile(info_);
    // 5 GiB is 5368709120 bytes; less 2^32, or 4294967296, that leaves 1073741824, which is 1 <<
    // 30.
    EXPECT_EQ(api().iGetLength(info_), 1u << 30);
}

TEST_F(LocalFind, DisconnectAfterASearchSendsOnlyItsLine) {
    // A second connection, since the test disconnects it itself and TearDown still has to
    // disconnect info_.
    TarvoInfo *info = api().iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, recordReport);
    ASSERT_NE(api().iFindFile(info, pattern("*.txt").c_str()), 0);
    // One step into two matches, so the disconnect comes while the search still has an entry to
    // give.
    api().iFindNextFile(info);
    reports().clear();
    EXPECT_EQ(api().iDisconnect(info), 1);
    EXPECT_EQ(reports(),
              std::vector<Report>{msg("iDisconnect: Uspesno diskonektovanje sa servera.")});
}
