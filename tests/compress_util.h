// Helpers shared by the compression tests: coding a whole member through a
// coder in chunks of given sizes and reading it back the same way.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compress/compressed_file.h"
#include "sha256.h"
#include "support/files.h"

namespace tarvo::test {

inline std::string toString(const Bytes &b) { return std::string(b.begin(), b.end()); }

inline uint32_t word(const std::string &file, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(file[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(file[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(file[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(file[at + 3])) << 24;
}

// Codes data into a new container at path, handing it to Encode in pieces
// whose sizes cycle through chunks (empty: one call), and returns the member
// data after checking the signature and the header sizes.
template <class Coder>
Bytes encodeMember(const std::string &path, const std::string &data,
                   const std::vector<size_t> &chunks = {}) {
    Coder coder;
    EXPECT_EQ(coder.Open(path.c_str(), compress::kModeCreate), 1);
    if (chunks.empty()) {
        coder.Encode(data.data(), static_cast<uint32_t>(data.size()));
    } else {
        size_t at = 0, k = 0;
        while (at < data.size()) {
            size_t n = std::min(chunks[k++ % chunks.size()], data.size() - at);
            coder.Encode(data.data() + at, static_cast<uint32_t>(n));
            at += n;
        }
    }
    coder.Close();
    std::string file = readFile(path);
    EXPECT_GE(file.size(), 16u);
    if (file.size() < 16) return {};
    EXPECT_EQ(file.substr(0, 8), "**++DBM1");
    EXPECT_EQ(word(file, 8), data.size());
    EXPECT_EQ(word(file, 12), file.size() - 16);
    return Bytes(file.begin() + 16, file.end());
}

// Reads member 0 of the container at path in calls whose sizes cycle
// through chunks (empty: one call of the member's size); stops at the
// member's size or when a call delivers nothing.
template <class Coder>
std::string decodeMember(const std::string &path, const std::vector<size_t> &chunks = {}) {
    Coder coder;
    EXPECT_EQ(coder.Open(path.c_str(), compress::kModeRead), 1);
    const size_t size = coder.UncompressedSize();
    std::string out(size, '\0');
    size_t at = 0, k = 0;
    while (at < size) {
        size_t n = chunks.empty() ? size : std::min(chunks[k++ % chunks.size()], size - at);
        uint32_t got = coder.Read(out.data() + at, static_cast<uint32_t>(n));
        EXPECT_LE(got, n);
        at += got;
        if (got == 0) break;
    }
    out.resize(at);
    coder.Close();
    return out;
}

// Writes a container holding one member with the given header sizes and data.
inline void writeContainer(const std::string &path, uint32_t uncompressed, const Bytes &data,
                           int64_t compressed = -1) {
    std::string f = "**++DBM1";
    uint32_t c =
        compressed < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(compressed);
    for (uint32_t v : {uncompressed, c})
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    f.append(data.begin(), data.end());
    writeFile(path, f);
}

}  // namespace tarvo::test
