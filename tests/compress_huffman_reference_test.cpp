// The adaptive Huffman coder writes the same bits as a second, independent
// writer (tests/tools/huffman_member.py), across tree rebuilds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compress/huffman_file.h"
#include "support/files.h"
#include "support/server.h"

using namespace tarvo::test;

#ifndef _WIN32
TEST(HuffmanReference, MemberDataMatchesTheSecondWriter) {
    TempDir dir;
    // Skewed text, so that the tree reorders often; all byte values; and a
    // long input that passes several rebuilds (one every 32766 bytes or so).
    std::string skewed;
    for (int i = 0; i < 90000; ++i) skewed += static_cast<char>("eeeetttaaoinshrdlu  \n"[(i * 7919) % 21]);
    std::string allValues = randomBytes(70000, 3);
    std::string runs;
    for (int i = 0; i < 40000; ++i) runs += static_cast<char>(i / 5000);
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"abc", "abc"}, {"skewed", skewed}, {"all values", allValues}, {"runs", runs}};
    const std::string tool = std::string(TARVO_TEST_SERVERS_DIR) + "/../tools/huffman_member.py";
    for (const auto &[name, data] : inputs) {
        writeFile(dir / "in", data);
        std::string cmd = systemPython() + " '" + tool + "' '" + (dir / "in") + "' '" +
                          (dir / "ref") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
        {
            tarvo::compress::AdaptiveHuffmanFile coder;
            ASSERT_NE(coder.Open((dir / "lib").c_str(), 0x1001), 0);
            coder.Encode(data.data(), static_cast<uint32_t>(data.size()));
            coder.Close();
        }
        std::string container = readFile(dir / "lib");
        ASSERT_GE(container.size(), 16u);
        EXPECT_EQ(container.substr(16), readFile(dir / "ref")) << name;
    }
}
#endif
