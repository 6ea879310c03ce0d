// The containers that iCompress writes are byte-identical to those of a
// second, independent writer (tests/tools/lzw_container.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"
#include "support/server.h"

using namespace tarvo::test;

#ifndef _WIN32
TEST(CompressReference, ContainersMatchTheSecondWriter) {
    TempDir dir;
    std::string repetitive;
    for (int i = 0; i < 20000; ++i) repetitive += "line " + std::to_string(i % 97) + " of text\n";
    std::string allValues;
    for (int r = 0; r < 600; ++r)
        for (int v = 0; v < 256; ++v) allValues += static_cast<char>((v * 7 + r) & 0xFF);
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"empty", ""},
        {"one byte", "a"},
        {"abc", "abc"},
        {"aaa", "aaa"},
        // Random bytes pass 32768 codes in one generation: flushes happen.
        {"random", randomBytes(300000, 7)},
        {"repetitive", repetitive},
        {"all byte values", allValues},
        {"long run", std::string(200000, 'z')},
    };
    const std::string tool = std::string(TARVO_TEST_SERVERS_DIR) + "/../tools/lzw_container.py";
    for (const auto &[name, data] : inputs) {
        writeFile(dir / "in", data);
        std::string cmd = systemPython() + " '" + tool + "' '" + (dir / "in") + "' '" +
                          (dir / "ref") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
        ASSERT_EQ(api().iCompress((dir / "in").c_str(), (dir / "lib").c_str(), nullptr), 1) << name;
        EXPECT_EQ(readFile(dir / "lib"), readFile(dir / "ref")) << name;
        // And the library restores what the second writer wrote.
        if (!data.empty()) {
            ASSERT_EQ(api().iDecompress((dir / "ref").c_str(), (dir / "out").c_str(), nullptr), 1);
            EXPECT_EQ(readFile(dir / "out"), data) << name;
        }
    }
}
#endif
