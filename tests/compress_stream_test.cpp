// The compress and decompress commands read, code and write in blocks: the
// containers are byte for byte those that coding the whole file in one call
// gave, for every split of the input; and whatever goes wrong, a
// destination is either whole or not there (an existing one untouched).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compress/commands.h"
#include "compress_fixture.h"
#include "compress_util.h"
#include "support/host.h"
#include "support/server.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMiB = 1024 * 1024;
const char kDecompressed[] = "iDecompress: Datoteka je uspesno dekompresovana.";
const char kShortMember[] = "iDecompress: fromFile->Read(..)!=size: Neuspesna dekompresija";

// SHA-256 of the containers that coding each fixture in one Encode call
// wrote (the commands before they streamed).
struct Golden {
    size_t size;
    const char *sha256;
};
const Golden kGolden[] = {
    {0, "016aba952470a2db833adcff017c34d2f9716e06c794c79a89e7a93df12d9805"},
    {1, "4ecda03354fd3ea25185f0cd4767827452760aeaaee079210adc67648c9141e2"},
    {3, "0978c2595918d5be9f682c0b3dceaa851dc9ee4bff2d430eb7ac75021df69b8f"},
    {250000, "b1f1347122300c39ae2cede6b96e1f69be63ff27bc705abd8d112075de2b20e5"},
    {kMiB - 1, "b6c0622edf5fd6a856caa01d7d6f190ffe07b52d1da4925afb118fe06fb66176"},
    {kMiB, "05577315f27171c69743eec4a068228e7bf490bb92e35f6fd5f6f7a69438c9bf"},
    {kMiB + 1, "83362c7019b57e58f4edb4daa2898fa3ec7660df317de73afd18921769e19843"},
    {2 * kMiB + 777, "8d0a877a4d16c1028c6b8b55082cbda3e047a981a93727fa8f17671096db77e1"},
    {3 * kMiB - 5, "730eccb696e817dba576ddd7ddfac6cc09808d0ce49a45bdd9a201fc2277429c"},
};
const char *const kGolden250000 = kGolden[3].sha256;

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

TEST_F(CompressStream, EveryBlockSizeGivesTheSameContainerAndFile) {
    // Blocks of one byte put a block edge at every phase of every code:
    // inside a match, at a widen code, at a flush.
    const std::string data = fixtureBytes(250000);
    writeFile(src, data);
    for (uint32_t block : {1u, 2u, 3u, 7u, 4093u, 32000u, 32001u, 65536u, 249999u, 250000u}) {
        SCOPED_TRACE(block);
        ASSERT_EQ(tarvo::compress::compressCommand(src.c_str(), box.c_str(), recordReport, block),
                  1);
        EXPECT_EQ(fileSha(box), kGolden250000);
        ASSERT_EQ(tarvo::compress::decompressCommand(box.c_str(), out.c_str(), recordReport, block),
                  1);
        EXPECT_TRUE(readFile(out) == data);
        EXPECT_EQ(take(), (std::vector<Report>{msg("iCompress: Datoteka je uspesno kompresovana."),
                                               msg(kDecompressed)}));
    }
}

TEST_F(CompressStream, LongStringsReachingFarBackRestore) {
    // Runs of one byte make strings thousands of bytes long, defined blocks
    // before the ones that use them.
    std::string data;
    for (int i = 0; data.size() < 3 * kMiB; ++i)
        data += std::string(40000 + i * 977 % 30000, static_cast<char>('a' + i % 3)) +
                fixtureBytes(i * 131 % 5000);
    writeFile(src, data);
    for (uint32_t block : {4096u, 65536u, static_cast<uint32_t>(kMiB)}) {
        SCOPED_TRACE(block);
        ASSERT_EQ(tarvo::compress::compressCommand(src.c_str(), box.c_str(), nullptr, block), 1);
        ASSERT_EQ(tarvo::compress::decompressCommand(box.c_str(), out.c_str(), nullptr, block), 1);
        EXPECT_TRUE(readFile(out) == data);
    }
}

#ifndef _WIN32
TEST_F(CompressStream, ContainersAreThoseOfTheReferenceWriter) {
    const std::string data = fixtureBytes(250000);
    writeFile(src, data);
    ASSERT_EQ(api().iCompress(src.c_str(), box.c_str(), nullptr), 1);
    const std::string cmd = systemPython() + " '" + TARVO_TEST_SERVERS_DIR +
                            "/../tools/lzw_container.py' '" + src + "' '" + (dir / "ref") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(readFile(dir / "ref") == readFile(box));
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
