// The member data of the adaptive Huffman and LZSS coders is the same bytes
// as second, independent writers' (tests/tools/*.py), across rebuilds and
// window wraps.
#include <gtest/gtest.h>

#include <string>

#include "compress/huffman_file.h"
#include "compress/lzss_file.h"
#include "reference_tools.h"

using namespace tarvo::test;

#ifndef _WIN32
namespace {

// The member data that Coder writes for data coded in one call.
template <class Coder>
std::string memberData(const TempDir &dir, const std::string &data) {
    {
        Coder coder;
        if (!coder.Open((dir / "lib").c_str(), tarvo::compress::kModeCreate))
            return "(cannot open)";
        coder.Encode(data.data(), static_cast<uint32_t>(data.size()));
        coder.Close();
    }
    std::string container = readFile(dir / "lib");
    return container.size() < 16 ? "(short container)" : container.substr(16);
}

}  // namespace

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
