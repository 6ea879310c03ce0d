// The LZW coder: codes 9 to 15 bits wide over a dictionary of up to 32768
// codes, with in-stream end, widen and flush codes.  Also the container
// factory used by the compress and decompress commands.
#pragma once

#include <cstdint>
#include <memory>

#include "compress/compressed_file.h"

namespace tarvo::compress {

class LzwFile : public CompressedFile {
public:
    static constexpr uint32_t kEndCode = 256;
    static constexpr uint32_t kWidenCode = 257;
    static constexpr uint32_t kFlushCode = 258;
    static constexpr uint32_t kFirstCode = 259;
    static constexpr uint32_t kCodes = 32768;
    static constexpr uint32_t kStackSize = 35023;

    LzwFile() noexcept : CompressedFile(kMethodLzw) {}
    ~LzwFile() override;

    int Open(const char *name, uint32_t mode) override;
    uint32_t Read(void *buffer, uint32_t count) override;
    void Close() override;
    void Encode(const void *data, uint32_t count) override;

    // Set when Read met a code that no encoder of this format writes (a code
    // beyond the dictionary, a width past 15 bits, a control code where a
    // literal must stand); decoding stops there.
    bool Damaged() const { return damaged_; }

private:
    // Encoder table: open addressing over (parent code, character) keys;
    // each slot holds (key + 1) << 16 | code, 0 when empty.
    static constexpr uint32_t kHashBits = 16;
    static constexpr uint32_t kHashSize = 1u << kHashBits;

    void resetDictionary();
    uint32_t decodeString(uint32_t depth, uint32_t code);

    // Encoder state.
    std::unique_ptr<uint64_t[]> table_;
    bool started_ = false;
    uint32_t pending_ = 0;

    // Decoder dictionary, indexed by code: prefix code, last and first
    // character, string length, and where in the decoded stream the string
    // last stood (so it can be copied from the caller's buffer).
    struct Decoder {
        uint16_t parent[kCodes];
        uint8_t last[kCodes];
        uint8_t first[kCodes];
        uint16_t length[kCodes];
        uint64_t where[kCodes];
    };
    std::unique_ptr<Decoder> dec_;
    uint8_t stack_[kStackSize] = {};
    uint32_t depth_ = 0;
    uint32_t state_ = 0;  // 0 nothing decoded, 1 first code delivered, 2 in the loop, 3 ended
    uint32_t newCode_ = 0;
    uint32_t oldCode_ = 0;
    uint64_t oldStart_ = 0;   // stream offset of the old code's string
    uint64_t delivered_ = 0;  // bytes delivered since Open
    bool damaged_ = false;

    // Shared.
    uint32_t nextCode_ = 0;
    int width_ = 0;
    uint32_t threshold_ = 0;
    uint32_t character_ = 0;
};

// A new, unopened LzwFile, or null: when name is given and not empty, only
// for a file that carries the signature; otherwise only for method 0.
std::unique_ptr<CompressedFile> CreateCompressedFile(const char *name, int32_t method);

}  // namespace tarvo::compress
