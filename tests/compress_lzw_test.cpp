// The LZW coder: known member bytes, a plain second encoder written straight
// from the stream's rules to compare against, round trips across the widen
// and flush points, chunking, and damaged streams.
#include <gtest/gtest.h>

#include <vector>

#include "compress/lzw_file.h"
#include "compress_util.h"

using namespace tarvo::test;
using tarvo::compress::CompressedFile;
using tarvo::compress::CreateCompressedFile;
using tarvo::compress::LzwFile;

namespace {

// A second encoder, kept as plain as possible: the probing hash table of
// 35023 entries, one bit at a time into a byte vector.  It also records
// every code with its width.
struct ReferenceLzw {
    // A code of -1 marks a free slot; otherwise the slot holds the string made of the string for
    // parent followed by ch.
    struct Entry {
        int32_t code = -1;
        uint32_t parent = 0;
        uint8_t ch = 0;
    };
    // Codes 259 to 32767 fill at most 32509 of the 35023 slots, so a search always meets a free
    // one. 35023 is prime, so repeated steps of any size below it reach every slot.
    std::vector<Entry> dict = std::vector<Entry>(35023);
    // next is the code that the next new string gets, and threshold is the highest code that fits
    // in width bits. Strings start at 259 because 256 ends the stream, 257 widens the codes and
    // 258 flushes the dictionary.
    uint32_t next = 259, width = 9, threshold = 511;
    std::vector<bool> bits;
    std::vector<std::pair<uint32_t, uint32_t>> codes;  // (code, width)

    void emit(uint32_t code) {
        codes.push_back({code, width});
        for (int b = static_cast<int>(width) - 1; b >= 0; --b) bits.push_back((code >> b) & 1);
    }
    // parent and ch may stay stale because lookup tests code first. bits and codes are kept, since
    // a flush happens in the middle of a stream.
    void init() {
        for (auto &e : dict) e.code = -1;
        next = 259;
        width = 9;
        threshold = 511;
    }
    uint32_t lookup(uint32_t p, uint32_t c) {
        // c is at most 255 and p at most 32767, so the slot stays below 32768. For p = 97 and c =
        // 98 it is 12544 ^ 97 = 12641.
        uint32_t slot = (c << 7) ^ p;
        // From slot 0 a step of 35023 would lead back to slot 0 for ever, hence the 1.
        uint32_t step = slot == 0 ? 1 : 35023 - slot;
        for (;;) {
            if (dict[slot].code == -1 || (dict[slot].parent == p && dict[slot].ch == c))
                return slot;
            // Steps back modulo 35023 without taking the unsigned value below zero: from 12641
            // with step 22382 the next slot is 25282.
            slot = slot < step ? 35023 - step + slot : slot - step;
        }
    }
    // Call this once per object, as bits and codes are not cleared and a second run would append
    // to the first. For "aaa" the second byte creates 259 and emits 97, the third is found as 259,
    // and the end emits 259 and 256.
    Bytes encode(const std::string &in) {
        init();
        uint32_t pending = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            uint32_t c = static_cast<uint8_t>(in[i]);
            if (i == 0) {
                pending = c;
                continue;
            }
            uint32_t slot = lookup(pending, c);
            if (dict[slot].code != -1) {
                pending = static_cast<uint32_t>(dict[slot].code);
                continue;
            }
            dict[slot] = {static_cast<int32_t>(next), pending, static_cast<uint8_t>(c)};
            ++next;
            // This goes out at the old width even when the string just created has passed the
            // threshold; the width changes only after code 257.
            emit(pending);
            pending = c;
            // 32768 is past both limits, so this test has to come first: the stream then flushes
            // at 15 bits instead of widening to 16. Code 258 is emitted before init sets the width
            // back to 9.
            if (next > 32767) {
                emit(258);
                init();
            } else if (next > threshold) {
                emit(257);
                ++width;
                threshold = threshold * 2 + 1;
            }
        }
        // For empty input pending is still 0, so the stream equals that of a single zero byte and
        // only the size in the header tells the two apart.
        emit(pending);
        emit(256);
        // Rounds up and leaves the spare low bits zero: the 27 bits of "aaa" make 4 bytes.
        Bytes out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        return out;
    }
};

// Text-like data with long repeats, to fill generations with long strings.
std::string repetitive(size_t n, uint32_t seed) {
    std::string words[] = {"alpha ", "beta ", "gamma\n", "delta, ", "epsilon; ", "zeta "};
    std::string s;
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245 + 12345;
        s += words[(x >> 16) % 6];
        if ((x >> 8) % 7 == 0) s += std::to_string(x % 1000);
    }
    // The loop can overshoot by part of a word or number.
    s.resize(n);
    return s;
}

// Binary-like data: 64-byte records, mostly zeros, with a few fields that
// repeat with periods of 8 and 24 records.  Its strings are long runs of
// zeros and near-copies of each other, which share the most bytes.
std::string records(size_t n) {
    std::string s(n, '\0');
    for (size_t r = 0; r * 64 < n; ++r)
        for (size_t f = 0; f < 4 && r * 64 + f * 9 < n; ++f)
            s[r * 64 + f * 9] = static_cast<char>((r % (f % 2 == 0 ? 8 : 24)) * 37 + f);
    return s;
}

std::string allByteValues(size_t n) {
    std::string s(n, '\0');
    // 7 is odd, so each block of 256 bytes holds every value once, and i / 256 raises the values
    // by one from block to block.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// Packs (code, width) pairs most significant bit first.
Bytes pack(const std::vector<std::pair<uint32_t, int>> &codes) {
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        for (int b = width - 1; b >= 0; --b) {
            acc = acc << 1 | ((code >> b) & 1);
            if (++bits == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                bits = 0;
            }
        }
    }
    // The last byte is filled from the top: {97, 9} gives 0x30 and a left-over 1 bit, written as
    // 0x80.
    if (bits != 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

class LzwTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "member.dbm";
};

TEST_F(LzwTest, KnownMembers) {
    struct Case {
        std::string input;
        Bytes member;
    } cases[] = {
        {"abc", {0x30, 0x98, 0x8C, 0x70, 0x00}},
        {"aaa", {0x30, 0xC0, 0xE0, 0x00}},
        {"a", {0x30, 0xC0, 0x00}},
        {"", {0x00, 0x40, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(encodeMember<LzwFile>(path, c.input), c.member);
        // This ties the plain encoder to the same fixed bytes, so later comparisons rest on more
        // than two coders agreeing.
        EXPECT_EQ(ReferenceLzw().encode(c.input), c.member);
        if (!c.input.empty()) {
            EXPECT_EQ(decodeMember<LzwFile>(path), c.input);
        }
    }
}

TEST_F(LzwTest, AbcContainerIsTwentyOneBytes) {
    encodeMember<LzwFile>(path, "abc");
    const char expected[] =
        "\x2A\x2A\x2B\x2B\x44\x42\x4D\x31\x03\0\0\0\x05\0\0\0\x30\x98\x8C\x70\x00";
    // The length is given because the literal holds zero bytes, which would otherwise end the
    // string early; 8 signature bytes, two 4-byte sizes and 5 bytes of data make 21.
    EXPECT_EQ(readFile(path), std::string(expected, 21));
}

TEST_F(LzwTest, WidenAndFlushPoints) {
    // Random bytes create a new string with nearly every code, so one input
    // runs through every width and several flushes.
    std::string data = randomBytes(200000, 7);
    ReferenceLzw ref;
    ref.encode(data);
    const auto &codes = ref.codes;
    size_t firstWiden = 0;
    while (codes[firstWiden].first != 257) ++firstWiden;
    // Each string created emits one code, whatever the data: strings 259 to 511 give 253 codes, at
    // indexes 0 to 252.
    EXPECT_EQ(firstWiden, 253u);  // follows the code that created string 511
    uint32_t flushes = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i].first == 258) {
            ++flushes;
            EXPECT_EQ(codes[i].second, 15u);
            ASSERT_LT(i + 1, codes.size());
            EXPECT_LT(codes[i + 1].first, 256u);  // a literal at 9 bits
            EXPECT_EQ(codes[i + 1].second, 9u);
        }
        // String 32767 is created in the same step that flushes the dictionary, so no code can
        // refer to it.
        EXPECT_NE(codes[i].first, 32767u);
    }
    EXPECT_GE(flushes, 2u);
}

TEST_F(LzwTest, MatchesThePlainEncoderAndRoundTrips) {
    const std::pair<const char *, std::string> inputs[] = {
        {"random", randomBytes(150000, 1)},
        {"repetitive", repetitive(400000, 2)},
        {"all byte values", allByteValues(120000)},
        {"one run", std::string(300000, 'x')},
        {"records", records(600000)},
        {"short", "abracadabra abracadabra"},
    };
    for (const auto &[name, data] : inputs) {
        SCOPED_TRACE(name);
        Bytes member = encodeMember<LzwFile>(path, data);
        EXPECT_EQ(member, ReferenceLzw().encode(data));
        EXPECT_EQ(decodeMember<LzwFile>(path), data);
    }
}

TEST_F(LzwTest, ChunkedEncodeGivesTheSameBytes) {
    std::string data = repetitive(100000, 3) + randomBytes(80000, 4);
    Bytes whole = encodeMember<LzwFile>(path, data);
    const std::vector<std::vector<size_t>> patterns = {{1},    {2, 3},     {17},
                                                       {4096}, {31999, 1}, {7, 1000, 1}};
    for (const auto &p : patterns) {
        SCOPED_TRACE(p.front());
        EXPECT_EQ(encodeMember<LzwFile>(path, data, p), whole);
    }
}

TEST_F(LzwTest, ChunkedReadGivesTheSameOutput) {
    std::string data = repetitive(150000, 5) + std::string(5000, 'q') + randomBytes(60000, 6);
    encodeMember<LzwFile>(path, data);
    const std::vector<std::vector<size_t>> patterns = {{1},    {2},        {3, 5}, {255},
                                                       {4097}, {1, 32000}, {65536}};
    for (const auto &p : patterns) {
        // The trace shows only the first size, so {1} and {1, 32000} look alike in a failure.
        SCOPED_TRACE(p.front());
        EXPECT_EQ(decodeMember<LzwFile>(path, p), data);
    }
}

TEST_F(LzwTest, StringsDefinedFarBackRestore) {
    // One generation: text defines its strings, 700 KB of one byte take
    // few codes (each string one longer than the last), then the text comes
    // again and its codes stand farther back than the reader's window keeps.
    const std::string text = repetitive(3000, 9);
    const std::string data =
        text + std::string(700000, 'z') + text + std::string(300000, 'z') + text;
    Bytes member = encodeMember<LzwFile>(path, data);
    EXPECT_EQ(member, ReferenceLzw().encode(data));
    for (const std::vector<size_t> &p :
         std::vector<std::vector<size_t>>{{}, {1}, {4099}, {131072}}) {
        SCOPED_TRACE(p.empty() ? 0 : p.front());
        EXPECT_TRUE(decodeMember<LzwFile>(path, p) == data);
    }
}

TEST_F(LzwTest, ReadShorterThanAStringKeepsTheRest) {
    // "aaaaaa" codes to 97, 259 ("aa"), 260 ("aaa"): read one byte a call.
    std::string data(6, 'a');
    encodeMember<LzwFile>(path, data);
    LzwFile coder;
    ASSERT_EQ(coder.Open(path.c_str(), tarvo::compress::kModeRead), 1);
    std::string out;
    char c;
    for (int i = 0; i < 6; ++i) {
        // A call that takes one byte of 259 leaves one over, and the first from 260 leaves two;
        // the next calls must deliver those before another code is read.
        ASSERT_EQ(coder.Read(&c, 1), 1u);
        out += c;
    }
    EXPECT_EQ(out, data);
    EXPECT_EQ(coder.Read(&c, 1), 0u);  // the end code
    EXPECT_FALSE(coder.Damaged());
}

// Six 257 codes take the width from 9 to 15, and a seventh is one too many. In "truncated" the 7
// padding zeros and two ones read as 3, a valid literal; the next nine ones read as 511, a string
// not yet created.
TEST_F(LzwTest, DamagedStreamsStopInsideTheirBuffers) {
    struct Case {
        const char *name;
        Bytes member;
        // Stays false when the stream reaches its end code, even if it delivers fewer bytes than
        // the header states.
        bool damaged;
    } cases[] = {
        {"code beyond the dictionary", pack({{97, 9}, {300, 9}, {256, 9}}), true},
        {"control code first", pack({{257, 9}, {97, 10}, {256, 10}}), true},
        {"flush then a string code", pack({{97, 9}, {258, 9}, {259, 9}, {256, 9}}), true},
        {"widen past 15 bits",
         pack({{97, 9},
               {257, 9},
               {257, 10},
               {257, 11},
               {257, 12},
               {257, 13},
               {257, 14},
               {257, 15},
               {98, 16},
               {256, 16}}),
         true},
        // Nothing but 97: past the end of the file the reader sees ones.
        {"truncated", pack({{97, 9}}), true},
        {"end after the first code", pack({{97, 9}, {256, 9}}), false},
        {"widen to 15 bits is fine",
         pack({{97, 9},
               {257, 9},
               {257, 10},
               {257, 11},
               {257, 12},
               {257, 13},
               {257, 14},
               {98, 15},
               {256, 15}}),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The header promises 1000 bytes, as many as Read asks for, so a short count comes from
        // the stream itself.
        writeContainer(path, 1000, c.member);
        LzwFile coder;
        ASSERT_EQ(coder.Open(path.c_str(), tarvo::compress::kModeRead), 1);
        std::vector<uint8_t> out(1000 + 64, 0xEE);
        uint32_t got = coder.Read(out.data(), 1000);
        EXPECT_LT(got, 1000u);
        EXPECT_EQ(coder.Damaged(), c.damaged);
        EXPECT_EQ(out[1000], 0xEE);
        // A coder that has stopped, by damage or by the end code, must stay stopped.
        EXPECT_EQ(coder.Read(out.data(), 1000), 0u);
    }
}

TEST_F(LzwTest, FactoryAcceptsOnlyContainersAndMethodZero) {
    std::string plain = dir / "plain.txt";
    writeFile(plain, "not a container at all");
    encodeMember<LzwFile>(path, "abc");
    EXPECT_EQ(CreateCompressedFile(plain.c_str(), 0), nullptr);
    EXPECT_EQ(CreateCompressedFile((dir / "missing").c_str(), 0), nullptr);
    EXPECT_NE(CreateCompressedFile(path.c_str(), 5), nullptr);  // the file decides
    // A null or empty name gives no file to look at, so the method decides, and of those tried
    // here only 0 yields a coder.
    EXPECT_NE(CreateCompressedFile(nullptr, 0), nullptr);
    EXPECT_NE(CreateCompressedFile("", 0), nullptr);
    EXPECT_EQ(CreateCompressedFile(nullptr, 1), nullptr);
    EXPECT_EQ(CreateCompressedFile(nullptr, 2), nullptr);
    EXPECT_EQ(CreateCompressedFile(nullptr, -1), nullptr);
    auto made = CreateCompressedFile(nullptr, 0);
    // dynamic_cast gives null if the factory made some other kind of coder.
    EXPECT_NE(dynamic_cast<LzwFile *>(made.get()), nullptr);
}

}  // namespace
