// The adaptive Huffman coder: known member bytes, the order invariant of the
// tree, the rebuild at the weight limit, a full tree, chunking, damage.
#include <gtest/gtest.h>

#include "compress/huffman_file.h"
#include "compress_util.h"

using namespace tarvo::test;
using tarvo::compress::AdaptiveHuffmanFile;

namespace {

class HuffmanTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "member.dbm";
};

TEST_F(HuffmanTest, KnownMembers) {
    struct Case {
        std::string input;
        Bytes member;
    } cases[] = {
        {"abc", {0xB0, 0x8C, 0x43, 0x1A}},
        {"a", {0xB0, 0xC0}},
        {"aaa", {0xB0, 0xBC}},
        {"", {0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(encodeMember<AdaptiveHuffmanFile>(path, c.input), c.member);
        EXPECT_EQ(decodeMember<AdaptiveHuffmanFile>(path), c.input);
    }
}

// A coder whose tree can be watched after every byte.
class Watched : public AdaptiveHuffmanFile {
public:
    bool ordered() const {
        const Node *n = Nodes();
        for (int i = 1; i < NextFreeNode(); ++i)
            if (n[i].weight > n[i - 1].weight) return false;
        // The root's weight is the sum of the leaf weights.
        uint32_t leaves = 0;
        for (int i = 0; i < NextFreeNode(); ++i)
            if (n[i].childIsLeaf) leaves += n[i].weight;
        return leaves == n[0].weight && n[NextFreeNode() - 1].childIsLeaf;
    }
};

TEST_F(HuffmanTest, WeightsNeverIncreaseWithTheIndex) {
    // Skewed data so that the tree reorders often, long enough to rebuild.
    std::string data;
    uint32_t x = 11;
    for (int i = 0; i < 70000; ++i) {
        x = x * 1103515245 + 12345;
        uint32_t r = (x >> 16) & 0xFF;
        data += static_cast<char>(r < 128 ? 'e' : r < 192 ? 't' : r < 224 ? 'a' : r);
    }
    Watched coder;
    ASSERT_EQ(coder.Open(path.c_str(), tarvo::compress::kModeCreate), 1);
    bool rebuilt = false;
    uint32_t lastRoot = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        coder.Encode(&data[i], 1);
        ASSERT_TRUE(coder.ordered()) << "after byte " << i;
        if (coder.Nodes()[0].weight < lastRoot) rebuilt = true;
        lastRoot = coder.Nodes()[0].weight;
    }
    coder.Close();
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(decodeMember<AdaptiveHuffmanFile>(path, {1, 7, 4096}), data);
}

TEST_F(HuffmanTest, FirstRebuildComesWithTheByteAfterTheWeightLimit) {
    Watched coder;
    ASSERT_EQ(coder.Open(path.c_str(), tarvo::compress::kModeCreate), 1);
    std::string data = randomBytes(32767, 3);
    coder.Encode(data.data(), 32766);
    EXPECT_EQ(coder.Nodes()[0].weight, 0x8000u);
    coder.Encode(data.data() + 32766, 1);
    EXPECT_LT(coder.Nodes()[0].weight, 0x8000u);
    EXPECT_TRUE(coder.ordered());
    coder.Close();
    EXPECT_EQ(decodeMember<AdaptiveHuffmanFile>(path), data);
}

TEST_F(HuffmanTest, AllByteValuesFillTheNodeTable) {
    std::string data;
    for (int round = 0; round < 3; ++round)
        for (int c = 255; c >= 0; --c) data += static_cast<char>(c);
    Watched coder;
    ASSERT_EQ(coder.Open(path.c_str(), tarvo::compress::kModeCreate), 1);
    coder.Encode(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(coder.NextFreeNode(), 515);
    coder.Close();
    EXPECT_EQ(decodeMember<AdaptiveHuffmanFile>(path), data);
}

TEST_F(HuffmanTest, ChunkingChangesNothing) {
    std::string data = randomBytes(40000, 9) + std::string(30000, 'z') + randomBytes(5000, 10);
    Bytes whole = encodeMember<AdaptiveHuffmanFile>(path, data);
    for (const auto &p : std::vector<std::vector<size_t>>{{1}, {3, 1000}, {32766}}) {
        EXPECT_EQ(encodeMember<AdaptiveHuffmanFile>(path, data, p), whole);
        EXPECT_EQ(decodeMember<AdaptiveHuffmanFile>(path, p), data);
    }
}

TEST_F(HuffmanTest, SecondEscapeForAByteIsRefused) {
    // "a" and then an escape (code 00) for 'a' again.
    // Bits: 1 01100001 | 00 01100001 | ...
    writeContainer(path, 100, {0xB0, 0x8C, 0x20, 0x00});
    AdaptiveHuffmanFile coder;
    ASSERT_EQ(coder.Open(path.c_str(), tarvo::compress::kModeRead), 1);
    char out[100];
    EXPECT_EQ(coder.Read(out, 100), 1u);
    EXPECT_TRUE(coder.Damaged());
}

TEST_F(HuffmanTest, PastTheEndTheTreeStaysInItsTable) {
    // All ones past the end of the file: the escape's path, then byte 0xFF,
    // then the heaviest paths; the reader fills the buffer and stops.
    writeContainer(path, 5000, {});
    AdaptiveHuffmanFile coder;
    ASSERT_EQ(coder.Open(path.c_str(), tarvo::compress::kModeRead), 1);
    std::string out(5000, '\0');
    uint32_t got = coder.Read(out.data(), 5000);
    EXPECT_LE(got, 5000u);
    EXPECT_GT(got, 0u);
}

}  // namespace
