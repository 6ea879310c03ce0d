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
    // What the reader takes for a code that the file ends inside.
    static constexpr uint32_t kNoCode = 0xFFFFFFFFu;

    LzwFile() noexcept : CompressedFile(kMethodLzw) {}
    ~LzwFile() override;

    int Open(const char *name, uint32_t mode) override;
    uint32_t Read(void *buffer, uint32_t count) override;
    uint32_t ReadAfter(void *buffer, uint32_t count, uint32_t history) override;
    void Close() override;
    void Encode(const void *data, uint32_t count) override;

    // Set when Read met a code that no encoder of this format writes (a code
    // beyond the dictionary, a width past 15 bits, a control code where a
    // literal must stand) or a code that the file ends inside; decoding
    // stops there.
    bool Damaged() const { return damaged_; }

private:
    // Encoder dictionary.  A string whose prefix is a literal byte is found
    // directly by (byte, character).  A longer prefix keeps its first child
    // in a 4-byte record indexed by its code (the early, busy codes of a
    // generation share cache lines); further children go to an
    // open-addressing table over (prefix code, character) keys, at most half
    // full, whose 5-byte slots hold (key + 1) << 16 | code, 0 when empty.
    static constexpr uint32_t kHashBits = 16;
    static constexpr uint32_t kHashSize = 1u << kHashBits;
    static constexpr uint32_t kSlotBytes = 5;
    struct FirstChild {
        uint16_t code;  // 0: none yet
        uint8_t character;
        uint8_t unused;
    };
    struct Encoder {
        uint16_t direct[256 * 256];
        FirstChild first[kCodes];
        uint8_t slots[kHashSize * kSlotBytes + 8];  // 8 bytes of slack for the wide loads
        bool slotsUsed;
    };
    void clearEncoder();

    // Decoder dictionary, indexed by code: where in the decoded stream the
    // code's string last stood (so it can be copied from the caller's
    // buffer), its length and prefix code; the last character apart.
    struct Entry {
        uint32_t where;
        uint16_t length;
        uint16_t parent;
    };
    struct Decoder {
        Entry entry[kCodes];
        uint8_t last[kCodes];
    };

    std::unique_ptr<Encoder> enc_;
    bool started_ = false;
    uint32_t pending_ = 0;

    std::unique_ptr<Decoder> dec_;
    uint8_t stack_[kStackSize] = {};
    uint32_t depth_ = 0;
    uint32_t state_ = 0;  // 0 nothing decoded, 1 first code delivered, 2 in the loop, 3 ended
    uint32_t newCode_ = 0;
    uint32_t oldCode_ = 0;
    uint64_t oldStart_ = 0;   // stream offset of the old code's string
    uint64_t delivered_ = 0;  // bytes delivered since Open
    bool damaged_ = false;

    uint32_t nextCode_ = 0;
    int width_ = 0;
    uint32_t threshold_ = 0;
    uint32_t character_ = 0;
};

// A new, unopened LzwFile, or null: when name is given and not empty, only
// for a file that carries the signature or that could not be looked at (its
// Open then tells); otherwise only for method 0.
std::unique_ptr<CompressedFile> CreateCompressedFile(const char *name, int32_t method);

}  // namespace tarvo::compress
