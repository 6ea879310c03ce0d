// The LZSS coder: literals and references to 2 to 17 bytes at an absolute
// position of a 4096-byte sliding window; the encoder finds the longest
// match with a binary search tree of window positions.
#pragma once

#include <cstdint>
#include <memory>

#include "compress/compressed_file.h"

namespace tarvo::compress {

class LzssFile : public CompressedFile {
public:
    static constexpr uint32_t kWindow = 4096;
    static constexpr uint32_t kLookAhead = 17;
    static constexpr uint32_t kRoot = kWindow;
    static constexpr uint32_t kCarrySize = 16000;

    LzssFile() noexcept : CompressedFile(kMethodLzss) {}
    ~LzssFile() override;

    int Open(const char *name, uint32_t mode) override;
    uint32_t Read(void *buffer, uint32_t count) override;
    void Close() override;
    void Encode(const void *data, uint32_t count) override;

private:
    struct Node {
        uint32_t parent;
        uint32_t smaller;
        uint32_t larger;
    };

    void initTree();
    void addString(uint32_t pos);
    void deleteString(uint32_t pos);
    void contract(uint32_t old, uint32_t replacement);
    void replace(uint32_t old, uint32_t replacement);
    // Runs the coding loop; with no input left the look-ahead drains.
    void code(const uint8_t *in, uint32_t count, bool finishing);

    uint8_t window_[kWindow] = {};
    Node tree_[kWindow + 1] = {};
    // Encoder.
    bool coding_ = false;
    uint32_t current_ = 1;
    uint32_t lookAhead_ = 0;
    uint32_t replaceLeft_ = 0;  // steps of the last token still to be taken
    uint32_t matchLength_ = 0;
    uint32_t matchPosition_ = 0;
    uint32_t collected_ = 0;
    // Decoder.
    std::unique_ptr<uint8_t[]> carry_;
    uint32_t carryCount_ = 0;
    uint32_t carryIndex_ = 0;
    bool ended_ = false;
};

}  // namespace tarvo::compress
