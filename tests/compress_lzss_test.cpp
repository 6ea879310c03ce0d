// The LZSS coder: known member bytes, the tree probe that tells a literal
// reading of the tree operations from a shortcut, window wrap, chunking.
#include <gtest/gtest.h>

#include "compress/lzss_file.h"
#include "compress_util.h"

using namespace tarvo::test;
using tarvo::compress::LzssFile;

namespace {

// path is built from dir, so dir has to stay declared first: members are initialised in the order
// of their declaration.
class LzssTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "member.dbm";
};

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// A literal is a 1 bit and 8 bits of data; a match is a 0 bit, a 12-bit position counted from 1
// and 4 bits of length minus 2, so 2 to 17 bytes. A 0 bit with position 0 ends the stream. Forty
// a's give one literal, then (1, 17), (18, 17) and (35, 5): 9 + 3 * 17 + 13 = 73 bits, or 10
// bytes.
TEST_F(LzssTest, KnownMembers) {
    struct Case {
        std::string input;
        Bytes member;
    } cases[] = {
        {"abc", {0xB0, 0xD8, 0xAC, 0x60, 0x00}},
        {"", {0x00, 0x00}},
        // A literal and the end marker (22 bits).
        {"a", {0xB0, 0x80, 0x00}},
        // A literal, then (1, 2): the string at 2 matches 2 bytes at 1.
        {"aaa", {0xB0, 0x80, 0x04, 0x00, 0x00}},
        {repeat("abc", 8), {0xB0, 0xD8, 0xAC, 0x60, 0x01, 0xF0, 0x09, 0x10, 0x00, 0x00}},
        {std::string(40, 'a'), {0xB0, 0x80, 0x07, 0xC0, 0x25, 0xE0, 0x23, 0x30, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(encodeMember<LzssFile>(path, c.input), c.member);
        EXPECT_EQ(decodeMember<LzssFile>(path), c.input);
        EXPECT_EQ(decodeMember<LzssFile>(path, {1}), c.input);
    }
}

TEST_F(LzssTest, TreeProbe) {
    uint32_t x = 2;
    Bytes r;
    for (int i = 0; i < 4400; ++i) {
        // The generator counts on unsigned arithmetic wrapping modulo 2^32; from x = 2 the first
        // byte comes out as 140.
        x = x * 1103515245u + 12345u;
        r.push_back(static_cast<uint8_t>((x >> 16) & 0xFF));
    }
    Bytes block(r.begin(), r.begin() + 17);
    Bytes input(r.begin() + 17, r.begin() + 57);
    input.insert(input.end(), block.begin(), block.end());
    input.insert(input.end(), r.begin() + 100, r.begin() + 120);
    // This second copy starts at offset 40 + 17 + 20 = 77, 37 bytes after the first, so one match
    // of the full 17 bytes can cover it.
    input.insert(input.end(), block.begin(), block.end());
    input.insert(input.end(), r.begin() + 400, r.begin() + 4400);
    ASSERT_EQ(input.size(), 4094u);
    Bytes member = encodeMember<LzssFile>(path, toString(input));
    ASSERT_EQ(member.size(), 4576u);
    // Equally long matches at different positions decode to the same text, so a round trip cannot
    // show which one the tree search chose; the exact bytes can.
    EXPECT_EQ(sha256Hex(member),
              "95680b968bb965502f33a192a4e57e5ad90aed68d99d4a903ddc1610da40e2a8");
    // The hash tells only that something differs, while these 15 bytes show the end of the stream.
    // The very last byte, at 4575, is left to the size and the hash.
    Bytes tail(member.begin() + 4560, member.begin() + 4575);
    EXPECT_EQ(tail, (Bytes{0xdb, 0x7d, 0x6a, 0x3e, 0xce, 0x0c, 0xf7, 0xbd, 0x8b, 0xae, 0xe1, 0x7b,
                           0x9a, 0xd0, 0x00}));
    EXPECT_EQ(decodeMember<LzssFile>(path), toString(input));
}

TEST_F(LzssTest, ShortMembersAroundTheLookAhead) {
    for (size_t n : {1u, 2u, 15u, 16u, 17u, 18u, 19u}) {
        SCOPED_TRACE(n);
        // The random half is rounded down: n = 17 gives 8 random bytes and 9 k's, n = 1 a single
        // k.
        std::string data =
            randomBytes(n, static_cast<uint32_t>(n)).substr(0, n / 2) + std::string(n - n / 2, 'k');
        encodeMember<LzssFile>(path, data);
        EXPECT_EQ(decodeMember<LzssFile>(path), data);
        EXPECT_EQ(decodeMember<LzssFile>(path, {1}), data);
    }
}

TEST_F(LzssTest, RoundTripsAcrossTheWindowWrap) {
    const std::pair<const char *, std::string> inputs[] = {
        {"random", randomBytes(20000, 1)},
        {"runs", std::string(9000, 'r') + randomBytes(100, 2) + std::string(9000, 's')},
        {"text", repeat("the quick brown fox jumps over the lazy dog; ", 500)},
        {"all byte values",
         [] {
             std::string s;
             for (int k = 0; k < 40; ++k)
                 for (int c = 0; c < 256; ++c) s += static_cast<char>((c * 13 + k) & 0xFF);
             return s;
         }()},
    };
    for (const auto &[name, data] : inputs) {
        SCOPED_TRACE(name);
        encodeMember<LzssFile>(path, data);
        for (const auto &p : std::vector<std::vector<size_t>>{{}, {1}, {2, 17}, {4095}})
            EXPECT_EQ(decodeMember<LzssFile>(path, p), data);
    }
}

TEST_F(LzssTest, ManyEncodeCallsGiveTheSameBytes) {
    // Calls that bring fewer than 17 bytes in all, then the rest, are the
    // form every coder of this stream accepts; smaller calls after that
    // keep coding the same stream here.
    std::string data = repeat("abcdefgh", 700) + randomBytes(6000, 4);
    Bytes whole = encodeMember<LzssFile>(path, data);
    // The first pattern brings 5 + 5 + 6 = 16 bytes, one short of the longest match, before the
    // rest; {16, 1, 3000} reaches 17 exactly with its second call.
    for (const auto &p :
         std::vector<std::vector<size_t>>{{5, 5, 6, 100000}, {1}, {16, 1, 3000}, {17}})
        EXPECT_EQ(encodeMember<LzssFile>(path, data, p), whole);
}

TEST_F(LzssTest, MatchCutByTheCallersBufferGoesOnInTheNextCall) {
    // 'a' then a match of 17 'a's: read 5 bytes, then the rest.
    std::string data(18, 'a');
    encodeMember<LzssFile>(path, data);
    LzssFile coder;
    ASSERT_EQ(coder.Open(path.c_str(), tarvo::compress::kModeRead), 1);
    char out[32];
    // These five bytes are the literal and 4 from the match, so the coder has to keep the other 13
    // for the next call.
    EXPECT_EQ(coder.Read(out, 5), 5u);
    EXPECT_EQ(coder.Read(out + 5, 13), 13u);
    EXPECT_EQ(std::string(out, 18), data);
    EXPECT_EQ(coder.Read(out, 5), 0u);  // the end marker
}

TEST_F(LzssTest, GarbageStaysInTheCallersBuffer) {
    Bytes junk;
    for (int i = 0; i < 3000; ++i) junk.push_back(static_cast<uint8_t>(i * 37 + (i >> 3)));
    writeContainer(path, 10000, junk);
    LzssFile coder;
    ASSERT_EQ(coder.Open(path.c_str(), tarvo::compress::kModeRead), 1);
    // One coder serves all four reads, each going on where the last one stopped; together they ask
    // for 10004 bytes, 4 more than the header states.
    for (uint32_t n : {1u, 3u, 1000u, 9000u}) {
        std::vector<uint8_t> out(n + 32, 0xEE);
        EXPECT_LE(coder.Read(out.data(), n), n);
        EXPECT_EQ(out[n], 0xEE);
    }
}

}  // namespace
