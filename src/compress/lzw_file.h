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
    const uint8_t *ReadView(uint32_t count, uint32_t &got) override;
    void Close() override;
    void Encode(const void *data, uint32_t count) override;

    // Set when Read met a code that no encoder of this format writes (a code
    // beyond the dictionary, a width past 15 bits, a control code where a
    // literal must stand) or a code that the file ends inside; decoding
    // stops there.
    bool Damaged() const { return damaged_; }

private:
    // Encoder dictionary.  A match's first two bytes are looked up directly
    // (pair table).  Longer strings are found in an open-addressing table, at
    // most an eighth full, by a hash of the string's own bytes rather than of
    // its prefix code: where a match goes next is then known before the
    // lookup of its last byte has returned, so the lookups of a match overlap
    // instead of waiting for one another.  A slot holds a code and a flag
    // telling that a string whose home this slot is went further on after a
    // collision, so a string missing from its home without the flag is
    // missing for certain.  The string that a code stands for (its prefix
    // code << 8 | last byte) is kept by code, and a slot holds a string only
    // if that agrees.  One bit for each pair and each slot tells whether it
    // is taken: the bits fit the first-level cache, so most misses (the end
    // of every match) are known before the tables themselves are read, and a
    // new generation clears only the bits.
    static constexpr uint32_t kSlotBits = 18;
    static constexpr uint32_t kSlots = 1u << kSlotBits;
    static constexpr uint16_t kDisplaced = 0x8000;
    struct Encoder {
        uint64_t slotTaken[kSlots / 64];
        uint64_t pairTaken[256 * 256 / 64];
        uint16_t pairs[256 * 256];
        uint16_t slots[kSlots];
        uint32_t strings[kCodes];
        static bool has(const uint64_t *bits, uint32_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
        static void mark(uint64_t *bits, uint32_t i) { bits[i >> 6] |= uint64_t{1} << (i & 63); }
        bool taken(uint32_t slot) const { return has(slotTaken, slot); }
    };
    void clearEncoder();

    // Decoder.  Plain bytes are decoded into a ring of their own, block by
    // block, and a code's string is copied from where it last stood in the
    // ring when it is still there; otherwise it is rebuilt from the prefix
    // codes on the decode stack.  Entry, indexed by code: that place (a
    // stream offset, modulo 2^32), the string's length and its prefix code;
    // the last characters apart.
    static constexpr uint32_t kRingBits = 19;
    static constexpr uint32_t kRing = 1u << kRingBits;
    static constexpr uint32_t kRingMask = kRing - 1;
    // A decoding call stays inside one block, so that its bytes stand in one
    // piece of the ring.
    static constexpr uint32_t kBlock = kRing / 4;
    // How far back a string may stand and still be copied: the block being
    // decoded and the moves past its end never reach that far.
    static constexpr uint32_t kReach = kRing - 2 * kBlock;
    // Wide moves read and write up to 16 bytes past a string.
    static constexpr uint32_t kRingSlack = 64;
    struct Entry {
        uint32_t where;
        uint16_t length;
        uint16_t parent;
    };
    struct Decoder {
        Entry entry[kCodes];
        uint8_t last[kCodes];
        alignas(64) uint8_t ring[kRing + kRingSlack];
    };
    // The decoder's place: the coded bits (in, from bit on) and the stream.
    struct Cursor {
        const uint8_t *in;
        uint64_t bit;
        uint32_t pos;  // stream offset of the next byte
        uint32_t next;
        uint32_t oldCode;
        uint32_t oldStart;
        uint32_t oldLength;
        int width;
    };
    // Decodes up to count bytes (inside the current block) into the ring;
    // the number decoded, short only at the end of the stream.
    uint32_t Decode(uint32_t count);
    // Decodes up to codes codes of the common kind (see there), for which
    // the bits, the ring and the dictionary are known to have room; false
    // when it stopped at one of another kind, which it left unread.
    static bool DecodeCommon(Cursor &cursor, uint32_t codes, Entry *entry, uint8_t *last,
                             uint8_t *ring);
    // The next code from the container's reader, kNoCode past the end.
    uint32_t NextCodeSlow(int width);

    std::unique_ptr<Encoder> enc_;
    bool started_ = false;
    // The match so far: its code, and the hash of its bytes once it has two
    // or more (a code of 256 or more).
    uint32_t pending_ = 0;
    uint64_t hash_ = 0;

    std::unique_ptr<Decoder> dec_;
    uint8_t stack_[kStackSize] = {};
    uint32_t depth_ = 0;  // characters of the current string still owed (on the stack)
    uint32_t state_ = 0;  // 0 a generation begins, 2 inside one, 3 ended
    uint32_t oldCode_ = 0;
    uint32_t oldStart_ = 0;  // stream offset of the old code's string
    uint32_t position_ = 0;  // stream offset of the next byte (modulo 2^32)
    bool damaged_ = false;

    uint32_t nextCode_ = 0;
    int width_ = 0;
};

// A new, unopened LzwFile, or null: when name is given and not empty, only
// for a file that carries the signature or that could not be looked at (its
// Open then tells); otherwise only for method 0.
std::unique_ptr<CompressedFile> CreateCompressedFile(const char *name, int32_t method);

}  // namespace tarvo::compress
