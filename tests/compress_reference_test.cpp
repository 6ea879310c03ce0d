// The LZW containers of iCompress are the same bytes as a second,
// independent writer's (tests/tools/lzw_container.py), and the library
// restores what that writer wrote.
#include <gtest/gtest.h>

#include <string>

#include "reference_tools.h"
#include "support/host.h"

using namespace tarvo::test;

#ifndef _WIN32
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
#endif
