// iCompress and iDecompress read, code and write in blocks: the containers
// are byte for byte those that coding the whole file in one call gave, also
// across the block edges; and whatever goes wrong, a destination is either
// whole or not there (an existing one untouched).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compress_fixture.h"
#include "reference_tools.h"
#include "sha256.h"
#include "support/host.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

const char kDecompressed[] = "iDecompress: Datoteka je uspesno dekompresovana.";
const char kShortMember[] = "iDecompress: fromFile->Read(..)!=size: Neuspesna dekompresija";

std::string fileSha(const std::string &path) { return sha256Hex(toBytes(readFile(path))); }

// The names in a folder, sorted: nothing may be left behind.
std::vector<std::string> listing(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CompressStream : public ::testing::Test {
protected:
    void SetUp() override { reports().clear(); }
    std::vector<Report> take() {
        auto r = reports();
        reports().clear();
        return r;
    }
    TempDir dir;
    std::string src = dir / "source.bin";
    std::string box = dir / "source.dbm";
    std::string out = dir / "restored.bin";
};

TEST_F(CompressStream, ContainersAreThoseOfOneCallAcrossBlockEdges) {
    for (const auto &g : kGolden) {
        SCOPED_TRACE(g.size);
        const std::string data = fixtureBytes(g.size);
        writeFile(src, data);
        ASSERT_EQ(api().iCompress(src.c_str(), box.c_str(), nullptr), 1);
        EXPECT_EQ(fileSha(box), g.sha256);
        ASSERT_EQ(api().iDecompress(box.c_str(), out.c_str(), nullptr), 1);
        EXPECT_TRUE(readFile(out) == data);
    }
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"restored.bin", "source.bin", "source.dbm"}));
}

#ifndef _WIN32
TEST_F(CompressStream, ContainersAreThoseOfTheReferenceWriter) {
    const std::string data = fixtureBytes(250000);
    writeFile(src, data);
    ASSERT_EQ(api().iCompress(src.c_str(), box.c_str(), nullptr), 1);
    EXPECT_TRUE(reference(dir, "lzw_container.py", data) == readFile(box));
}
#endif

TEST_F(CompressStream, CutContainersAreRefusedAndWriteNothing) {
    const std::string data = fixtureBytes(250000);
    writeFile(src, data);
    ASSERT_EQ(api().iCompress(src.c_str(), box.c_str(), nullptr), 1);
    const std::string whole = readFile(box);
    const std::string cut = dir / "cut.dbm";
    for (int percent = 5; percent < 100; percent += 5) {
        SCOPED_TRACE(percent);
        writeFile(cut, whole.substr(0, whole.size() * percent / 100));
        fs::remove(out);
        EXPECT_EQ(api().iDecompress(cut.c_str(), out.c_str(), recordReport), 0);
        EXPECT_EQ(take(), std::vector<Report>{msg(kShortMember)});
        EXPECT_FALSE(fs::exists(out));
        writeFile(out, "the file that was there");
        EXPECT_EQ(api().iDecompress(cut.c_str(), out.c_str(), recordReport), 0);
        EXPECT_EQ(take(), std::vector<Report>{msg(kShortMember)});
        EXPECT_EQ(readFile(out), "the file that was there");
    }
    // One byte short, or the header alone, is refused the same way.
    for (size_t keep : {whole.size() - 1, size_t{16}}) {
        writeFile(cut, whole.substr(0, keep));
        EXPECT_EQ(api().iDecompress(cut.c_str(), out.c_str(), recordReport), 0);
        EXPECT_EQ(take(), std::vector<Report>{msg(kShortMember)});
    }
    EXPECT_EQ(readFile(out), "the file that was there");
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"cut.dbm", "restored.bin", "source.bin", "source.dbm"}));
}

TEST_F(CompressStream, DamagedContainersLeaveNoPartialFile) {
    // Changed bytes are found only where they make a code that no encoder
    // writes (the format has no checksum): then nothing is written; where
    // they are not, the file still has its full size.
    const std::string data = fixtureBytes(250000);
    writeFile(src, data);
    ASSERT_EQ(api().iCompress(src.c_str(), box.c_str(), nullptr), 1);
    const std::string whole = readFile(box);
    const std::string bad = dir / "bad.dbm";
    int refused = 0;
    for (size_t at = 16; at < whole.size(); at += whole.size() / 23) {
        for (uint8_t flip : {0xFFu, 0x80u, 0x01u}) {
            SCOPED_TRACE(testing::Message() << at << " ^ " << int{flip});
            std::string damaged = whole;
            damaged[at] = static_cast<char>(damaged[at] ^ flip);
            writeFile(bad, damaged);
            writeFile(out, "kept");
            const int r = api().iDecompress(bad.c_str(), out.c_str(), recordReport);
            if (r == 0) {
                ++refused;
                EXPECT_EQ(take(), std::vector<Report>{msg(kShortMember)});
                EXPECT_EQ(readFile(out), "kept");
            } else {
                EXPECT_EQ(take(), std::vector<Report>{msg(kDecompressed)});
                EXPECT_EQ(fs::file_size(out), data.size());
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"bad.dbm", "restored.bin", "source.bin", "source.dbm"}));
}

TEST_F(CompressStream, FailuresBeforeTheEndLeaveNoTemporaryFile) {
    writeFile(src, fixtureBytes(100000));
    ASSERT_EQ(api().iCompress(src.c_str(), box.c_str(), nullptr), 1);
    // A folder under the destination's name: found only when the file is
    // about to take that name.
    fs::create_directory(dir / "folder");
    EXPECT_EQ(api().iCompress(src.c_str(), (dir / "folder").c_str(), recordReport), 0);
    EXPECT_EQ(take(),
              std::vector<Report>{msg("iCompress: toFile->Open(..)=false: Neuspesna kompresija.")});
    EXPECT_EQ(api().iDecompress(box.c_str(), (dir / "folder").c_str(), recordReport), 0);
    EXPECT_EQ(take(), std::vector<Report>{
                          msg("iDecompress: toFile.Open(...)=false: Neuspesna dekompresija")});
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"folder", "source.bin", "source.dbm"}));
}

TEST_F(CompressStream, SignatureAndPartHeadersHoldNoMember) {
    // Only a whole member header makes a member; anything shorter is no
    // container to restore, and nothing is said or written.
    for (size_t keep : {8u, 12u, 15u}) {
        SCOPED_TRACE(keep);
        writeFile(box, std::string("**++DBM1\0\0\0\0\x03\0\0\0", 16).substr(0, keep));
        EXPECT_EQ(api().iDecompress(box.c_str(), out.c_str(), recordReport), 0);
        EXPECT_TRUE(take().empty());
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
