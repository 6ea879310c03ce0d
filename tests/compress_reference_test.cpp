// The coders write the same bytes as second, independent writers
// (tests/tools/*.py): the LZW containers of iCompress, and the member data of
// the adaptive Huffman and LZSS coders, across flushes, rebuilds and window
// wraps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compress/huffman_file.h"
#include "compress/lzss_file.h"
#include "support/files.h"
#include "support/host.h"
#include "support/server.h"

using namespace tarvo::test;

#ifndef _WIN32
namespace {

using Inputs = std::vector<std::pair<std::string, std::string>>;

// Runs tests/tools/TOOL on data; its output file.
std::string reference(const TempDir &dir, const std::string &tool, const std::string &data) {
    writeFile(dir / "in", data);
    std::string cmd = systemPython() + " '" + TARVO_TEST_SERVERS_DIR + "/../tools/" + tool + "' '" +
                      (dir / "in") + "' '" + (dir / "ref") + "'";
    if (std::system(cmd.c_str()) != 0) return "(the reference writer failed)";
    return readFile(dir / "ref");
}

// The member data that Coder writes for data coded in one call.
template <class Coder>
std::string memberData(const TempDir &dir, const std::string &data) {
    {
        Coder coder;
        if (!coder.Open((dir / "lib").c_str(), 0x1001)) return "(cannot open)";
        coder.Encode(data.data(), static_cast<uint32_t>(data.size()));
        coder.Close();
    }
    std::string container = readFile(dir / "lib");
    return container.size() < 16 ? "(short container)" : container.substr(16);
}

std::string text(size_t n) {
    std::string t;
    for (int i = 0; t.size() < n; ++i)
        t += "entry " + std::to_string(i % 313) + ": the quick brown fox " +
             std::to_string(i * 7 % 1000) + "\n";
    return t.substr(0, n);
}

}  // namespace

TEST(CompressReference, LzwContainersMatch) {
    TempDir dir;
    std::string allValues;
    for (int r = 0; r < 600; ++r)
        for (int v = 0; v < 256; ++v) allValues += static_cast<char>((v * 7 + r) & 0xFF);
    const Inputs inputs = {
        {"empty", ""},
        {"one byte", "a"},
        {"abc", "abc"},
        {"aaa", "aaa"},
        // Random bytes pass 32768 codes in one generation: flushes happen.
        {"random", randomBytes(300000, 7)},
        {"text", text(400000)},
        {"all byte values", allValues},
        {"long run", std::string(200000, 'z')},
    };
    for (const auto &[name, data] : inputs) {
        const std::string expected = reference(dir, "lzw_container.py", data);
        writeFile(dir / "in", data);
        ASSERT_EQ(api().iCompress((dir / "in").c_str(), (dir / "lib").c_str(), nullptr), 1) << name;
        EXPECT_EQ(readFile(dir / "lib"), expected) << name;
        // And the library restores what the second writer wrote.
        if (!data.empty()) {
            writeFile(dir / "ref", expected);
            ASSERT_EQ(api().iDecompress((dir / "ref").c_str(), (dir / "out").c_str(), nullptr), 1);
            EXPECT_EQ(readFile(dir / "out"), data) << name;
        }
    }
}

TEST(CompressReference, HuffmanMemberDataMatches) {
    TempDir dir;
    // Skewed text reorders the tree often; a long input passes several
    // rebuilds (one every 32766 bytes or so).
    std::string skewed;
    for (int i = 0; i < 90000; ++i)
        skewed += static_cast<char>("eeeetttaaoinshrdlu  \n"[(i * 7919) % 21]);
    std::string runs;
    for (int i = 0; i < 40000; ++i) runs += static_cast<char>(i / 5000);
    const Inputs inputs = {
        {"abc", "abc"}, {"skewed", skewed}, {"all values", randomBytes(70000, 3)}, {"runs", runs}};
    for (const auto &[name, data] : inputs)
        EXPECT_EQ(memberData<tarvo::compress::AdaptiveHuffmanFile>(dir, data),
                  reference(dir, "huffman_member.py", data))
            << name;
}

TEST(CompressReference, LzssMemberDataMatches) {
    TempDir dir;
    const std::string t = text(60000);
    const std::string mixed =
        randomBytes(3000, 9) + std::string(5000, 'x') + randomBytes(3000, 9) + t.substr(0, 20000);
    const Inputs inputs = {
        {"16 bytes", t.substr(0, 16)},     {"17 bytes", t.substr(0, 17)},
        {"18 bytes", t.substr(0, 18)},     {"text", t},
        {"random", randomBytes(20000, 4)}, {"mixed", mixed},
    };
    for (const auto &[name, data] : inputs)
        EXPECT_EQ(memberData<tarvo::compress::LzssFile>(dir, data),
                  reference(dir, "lzss_member.py", data))
            << name;
}
#endif
