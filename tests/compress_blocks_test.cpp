// The commands' block size is theirs to choose: for every size, the
// container is the one that coding the whole file in one call wrote, and
// the restored file is the source.  Blocks of one byte put a block edge at
// every phase of every code: inside a match, at a widen code, at a flush.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/commands.h"
#include "compress_fixture.h"
#include "sha256.h"
#include "support/files.h"

using namespace tarvo::test;
using tarvo::compress::compressCommand;
using tarvo::compress::decompressCommand;

namespace {

std::vector<std::string> lines;
void TARVO_CALL record(const char *message, int32_t, uint32_t, uint32_t) {
    lines.push_back(message);
}

class CompressBlocks : public ::testing::Test {
protected:
    void SetUp() override { lines.clear(); }
    TempDir dir;
    std::string src = dir / "source.bin";
    std::string box = dir / "source.dbm";
    std::string out = dir / "restored.bin";
};

TEST_F(CompressBlocks, EveryBlockSizeGivesTheSameContainerAndFile) {
    const std::string data = fixtureBytes(250000);
    writeFile(src, data);
    for (uint32_t block : {1u, 2u, 3u, 7u, 4093u, 32000u, 32001u, 65536u, 249999u, 250000u}) {
        SCOPED_TRACE(block);
        ASSERT_EQ(compressCommand(src.c_str(), box.c_str(), record, block), 1);
        EXPECT_EQ(sha256Hex(toBytes(readFile(box))), kGolden250000);
        ASSERT_EQ(decompressCommand(box.c_str(), out.c_str(), record, block), 1);
        EXPECT_TRUE(readFile(out) == data);
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"iCompress: Datoteka je uspesno kompresovana.",
                                            "iDecompress: Datoteka je uspesno dekompresovana."}));
        lines.clear();
    }
}

TEST_F(CompressBlocks, LongStringsReachingFarBackRestore) {
    // Runs of one byte make strings thousands of bytes long, defined blocks
    // before the ones that use them.
    std::string data;
    for (int i = 0; data.size() < 3 * kFixtureMiB; ++i)
        data += std::string(40000 + i * 977 % 30000, static_cast<char>('a' + i % 3)) +
                fixtureBytes(i * 131 % 5000);
    writeFile(src, data);
    for (uint32_t block : {4096u, 65536u, static_cast<uint32_t>(kFixtureMiB)}) {
        SCOPED_TRACE(block);
        ASSERT_EQ(compressCommand(src.c_str(), box.c_str(), nullptr, block), 1);
        ASSERT_EQ(decompressCommand(box.c_str(), out.c_str(), nullptr, block), 1);
        EXPECT_TRUE(readFile(out) == data);
    }
}

}  // namespace
