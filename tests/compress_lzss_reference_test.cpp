// The LZSS coder writes the same bits as a second, independent writer
// (tests/tools/lzss_member.py), across many wraps of the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compress/lzss_file.h"
#include "support/files.h"
#include "support/server.h"

using namespace tarvo::test;

#ifndef _WIN32
TEST(LzssReference, MemberDataMatchesTheSecondWriter) {
    TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 60000; ++i)
        text += "entry " + std::to_string(i % 313) + ": the quick brown fox " +
                std::to_string(i * 7 % 1000) + "\n";
    // The two randomBytes blocks take the same arguments but start 8000 bytes apart, further back
    // than a 12-bit match position can reach.
    std::string mixed = randomBytes(3000, 9) + std::string(5000, 'x') + randomBytes(3000, 9) +
                        text.substr(0, 20000);
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"16 bytes", text.substr(0, 16)},
        {"17 bytes", text.substr(0, 17)},
        {"18 bytes", text.substr(0, 18)},
        {"text", text},
        {"random", randomBytes(20000, 4)},
        {"mixed", mixed},
    };
    const std::string tool = std::string(TARVO_TEST_SERVERS_DIR) + "/../tools/lzss_member.py";
    for (const auto &[name, data] : inputs) {
        writeFile(dir / "in", data);
        std::string cmd = systemPython() + " '" + tool + "' '" + (dir / "in") + "' '" +
                          (dir / "ref") + "'";
        // All inputs share the names in, ref and lib, so a failed run of the tool has to end the
        // test here; otherwise the ref left by the input before could be compared.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
        {
            // The inner scope closes and destroys the coder before lib is read back.
            tarvo::compress::LzssFile coder;
            ASSERT_NE(coder.Open((dir / "lib").c_str(), 0x1001), 0);
            coder.Encode(data.data(), static_cast<uint32_t>(data.size()));
            coder.Close();
        }
        std::string container = readFile(dir / "lib");
        // substr throws when its start lies past the end, so the 16 header bytes are checked
        // first; ref holds member data with no header.
        ASSERT_GE(container.size(), 16u);
        EXPECT_EQ(container.substr(16), readFile(dir / "ref")) << name;
    }
}
#endif
