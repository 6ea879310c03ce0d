// iCompress and iDecompress through the loaded library, as a host calls them.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;

namespace {

// Runs the library's two commands on files in a temporary folder and checks three things: the
// returned 1 or 0, the messages passed to the callback, and the files left on disk. The fixture
// supplies the paths and wraps both calls. The callback adds to one shared report list, which a
// test empties between steps so that each expectation covers only the calls since the last one.
// The tests go from exact container bytes and round trips to refused sources and destinations, a
// null callback, relative names and damaged members.
const char kCompressed[] = "iCompress: Datoteka je uspesno kompresovana.";
const char kDecompressed[] = "iDecompress: Datoteka je uspesno dekompresovana.";
const char kNotContainer[] = "iDecompress: fromFile=NULL: Neuspesna dekompresija";

class CommandsTest : public ::testing::Test {
protected:
    // The report list lives outside the fixture, so without this a test would start with whatever
    // an earlier one left in it.
    void SetUp() override { reports().clear(); }
    int compress(const std::string &from, const std::string &to, bool withCallback = true) {
        return api().iCompress(from.c_str(), to.c_str(), withCallback ? recordReport : nullptr);
    }
    int decompress(const std::string &from, const std::string &to, bool withCallback = true) {
        return api().iDecompress(from.c_str(), to.c_str(), withCallback ? recordReport : nullptr);
    }
    // Copies the list before clearing it, so a second call with no command in between returns an
    // empty vector. Tests also call it just to drop reports they don't check.
    std::vector<Report> take() {
        auto r = reports();
        reports().clear();
        return r;
    }
    // Must stay declared before the three paths, because their initializers use it and members are
    // initialized in declaration order.
    TempDir dir;
    std::string src = dir / "source.txt";
    std::string box = dir / "source.dbm";
    std::string out = dir / "restored.txt";
};

TEST_F(CommandsTest, AbcRoundTrip) {
    writeFile(src, "abc");
    EXPECT_EQ(compress(src, box), 1);
    EXPECT_EQ(take(), std::vector<Report>{msg(kCompressed)});
    // The bytes are an 8-byte signature, the source length 3 and the member length 5 as
    // little-endian 32-bit numbers, then the 5 member bytes: 8 + 4 + 4 + 5 = 21. The explicit
    // length is needed because the literal contains zero bytes.
    EXPECT_EQ(readFile(box), std::string("**++DBM1\x03\0\0\0\x05\0\0\0\x30\x98\x8C\x70\x00", 21));
    EXPECT_EQ(decompress(box, out), 1);
    EXPECT_EQ(take(), std::vector<Report>{msg(kDecompressed)});
    EXPECT_EQ(readFile(out), "abc");
}

TEST_F(CommandsTest, LargerFilesRoundTrip) {
    std::string text;
    // The line numbers repeat after 977 lines, which gives the coder long repeats to find.
    for (int i = 0; text.size() < 600000; ++i)
        text += "line " + std::to_string(i % 977) + " of the log\n";
    const std::string inputs[] = {text, randomBytes(300000, 3),
                                  text.substr(0, 100000) + randomBytes(90000, 4)};
    for (const auto &data : inputs) {
        writeFile(src, data);
        ASSERT_EQ(compress(src, box), 1);
        ASSERT_EQ(decompress(box, out), 1);
        EXPECT_TRUE(readFile(out) == data);
    }
    // Only the last input's container is still there. Its source is 100000 bytes of text plus
    // 90000 random ones, so the bound lets the container exceed the 190000 source bytes by less
    // than 10000.
    EXPECT_LT(std::filesystem::file_size(box), 200000u);
}

TEST_F(CommandsTest, EmptySource) {
    writeFile(src, "");
    EXPECT_EQ(compress(src, box), 1);
    EXPECT_EQ(take(), std::vector<Report>{msg(kCompressed)});
    // Even with source length 0 the member holds 3 bytes, so the container is 8 + 4 + 4 + 3 = 19
    // bytes long.
    EXPECT_EQ(readFile(box), std::string("**++DBM1\0\0\0\0\x03\0\0\0\x00\x40\x00", 19));
    // An empty member restores an empty file, like any other member.
    EXPECT_EQ(decompress(box, out), 1);
    EXPECT_EQ(take(), std::vector<Report>{msg(kDecompressed)});
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(readFile(out), "");
    // Old content shows whether restoring an empty member really empties an existing file rather
    // than leaving it alone.
    writeFile(out, "replace me");
    EXPECT_EQ(decompress(box, out), 1);
    EXPECT_EQ(take(), std::vector<Report>{msg(kDecompressed)});
    EXPECT_EQ(readFile(out), "");
}

// Unlike a source with a wrong signature, this one fails without any report, so the returned 0 is
// the caller's only sign of failure.
TEST_F(CommandsTest, SignatureOnlyContainer) {
    writeFile(box, "**++DBM1");
    EXPECT_EQ(decompress(box, out), 0);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CommandsTest, SourcesThatAreNotContainers) {
    const std::pair<const char *, std::string> cases[] = {
        {"plain text", "hello, this is not a container"},
        {"short", "**++DB"},
        {"other signature", "**++DBM2\x03\0\0\0\x05\0\0\0\x30\x98\x8C\x70\x00"},
    };
    for (const auto &[name, content] : cases) {
        SCOPED_TRACE(name);
        writeFile(box, content);
        EXPECT_EQ(decompress(box, out), 0);
        EXPECT_EQ(take(), std::vector<Report>{msg(kNotContainer)});
    }
    EXPECT_EQ(decompress(dir / "missing.dbm", out), 0);
    EXPECT_EQ(take(), std::vector<Report>{msg(kNotContainer)});
    EXPECT_EQ(decompress(dir.path().string(), out), 0);  // a folder
    EXPECT_EQ(take(), std::vector<Report>{msg(kNotContainer)});
    // Checked once after all the cases: since none of them may create the destination, one file
    // left by any of them fails here.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CommandsTest, MissingSourceForCompress) {
    EXPECT_EQ(compress(dir / "missing.txt", box), 0);
    EXPECT_EQ(take(), std::vector<Report>{
                          msg("iCompress: fromFile.Open(..)=false: Neuspesna kompresija.")});
    EXPECT_FALSE(std::filesystem::exists(box));
}

TEST_F(CommandsTest, DestinationsThatCannotBeOpened) {
    writeFile(src, "some data");
    std::string nowhere = dir / "no-such-folder/x";
    EXPECT_EQ(compress(src, nowhere), 0);
    EXPECT_EQ(take(),
              std::vector<Report>{msg("iCompress: toFile->Open(..)=false: Neuspesna kompresija.")});
    ASSERT_EQ(compress(src, box), 1);
    // Drops the success report of the setup step, so that the next check sees only the failure.
    take();
    EXPECT_EQ(decompress(box, nowhere), 0);
    EXPECT_EQ(take(), std::vector<Report>{
                          msg("iDecompress: toFile.Open(...)=false: Neuspesna dekompresija")});
    EXPECT_EQ(decompress(box, dir.path().string()), 0);
    EXPECT_EQ(take(), std::vector<Report>{
                          msg("iDecompress: toFile.Open(...)=false: Neuspesna dekompresija")});
}

TEST_F(CommandsTest, DestinationNamingTheSource) {
    writeFile(src, "abcabcabc");
    // The source is still held open when the container is created on it.
    EXPECT_EQ(compress(src, src), 0);
    EXPECT_EQ(take(),
              std::vector<Report>{msg("iCompress: toFile->Open(..)=false: Neuspesna kompresija.")});
    // The refusal has to come before the file is truncated, or the source would be lost.
    EXPECT_EQ(readFile(src), "abcabcabc");
    // The container is closed before the restored file is written over it.
    ASSERT_EQ(compress(src, box), 1);
    take();
    EXPECT_EQ(decompress(box, box), 1);
    EXPECT_EQ(take(), std::vector<Report>{msg(kDecompressed)});
    EXPECT_EQ(readFile(box), "abcabcabc");
}

TEST_F(CommandsTest, ExistingDestinationsAreOverwritten) {
    writeFile(src, "short");
    // Both old files are longer than what replaces them, so a tail left by a missing truncation
    // would show in the content or size checks below.
    writeFile(box, std::string(5000, 'x'));
    writeFile(out, std::string(5000, 'y'));
    EXPECT_EQ(compress(src, box), 1);
    EXPECT_EQ(decompress(box, out), 1);
    EXPECT_EQ(readFile(out), "short");
    EXPECT_LT(readFile(box).size(), 30u);
}

TEST_F(CommandsTest, NullCallbackChangesOnlyTheReports) {
    writeFile(src, "abc");
    EXPECT_EQ(compress(src, box, false), 1);
    EXPECT_EQ(decompress(box, out, false), 1);
    EXPECT_EQ(readFile(out), "abc");
    // The failing paths need a null callback too: a missing source, a source that is no container,
    // and a damaged member.
    EXPECT_EQ(compress(dir / "missing", box, false), 0);
    EXPECT_EQ(decompress(src, out, false), 0);
    writeFile(box, std::string("**++DBM1\x05\0\0\0\x02\0\0\0\x80\x80", 18));
    EXPECT_EQ(decompress(box, out, false), 0);
    EXPECT_TRUE(reports().empty());
}

TEST_F(CommandsTest, RelativeNamesUseTheCurrentFolder) {
    ScopedCwd cwd(dir.path());
    writeFile("rel.txt", "relative data relative data");
    EXPECT_EQ(compress("rel.txt", "rel.dbm"), 1);
    EXPECT_EQ(decompress("rel.dbm", "rel.out"), 1);
    // Reading through the full path proves that the relative names were resolved against the
    // current folder.
    EXPECT_EQ(readFile(dir / "rel.out"), "relative data relative data");
}

TEST_F(CommandsTest, DamagedMembersFailClearly) {
    // A member that ends early, one that starts with a control code, one
    // cut short: none of them is written out as if it were whole.
    const std::pair<const char *, std::string> cases[] = {
        {"ends early", std::string("**++DBM1\x0A\0\0\0\x05\0\0\0\x30\x98\x8C\x70\x00", 21)},
        {"control code first", std::string("**++DBM1\x05\0\0\0\x02\0\0\0\x80\x80", 18)},
        {"cut short", std::string("**++DBM1\x40\0\0\0\x05\0\0\0\x30\x98", 18)},
    };
    for (const auto &[name, content] : cases) {
        SCOPED_TRACE(name);
        writeFile(box, content);
        EXPECT_EQ(decompress(box, out), 0);
        // In the first case the header promises 10 bytes but the member is the one that restores
        // to the 3 bytes of "abc"; in the last it promises 5 member bytes and only 2 follow.
        EXPECT_EQ(take(), std::vector<Report>{msg(
                              "iDecompress: fromFile->Read(..)!=size: Neuspesna dekompresija")});
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
