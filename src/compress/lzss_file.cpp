/*
 * Replaces repeated strings by references into a ring of recent bytes. Encode fills the look-ahead
 * and runs code, which sends a token for the string at current_ and then steps the window once for
 * each byte covered; addString enters the next string and leaves its match for the token to come.
 * Read rebuilds the same window from the tokens. Both sides start at position 1, because position
 * 0 in a reference marks the end of the data.
 */
#include "compress/lzss_file.h"

#include <cstring>
#include <new>

namespace tarvo::compress {

namespace {

constexpr uint32_t kMask = LzssFile::kWindow - 1;

}  // namespace

LzssFile::~LzssFile() = default;

int LzssFile::Open(const char *name, uint32_t mode) {
    std::memset(window_, 0, sizeof window_);
    carry_.reset(new (std::nothrow) uint8_t[kCarrySize]);
    if (!carry_) return 0;
    carryCount_ = carryIndex_ = 0;
    method_ = kMethodLzss;
    coding_ = false;
    collected_ = 0;
    current_ = 1;
    lookAhead_ = replaceLeft_ = matchLength_ = matchPosition_ = 0;
    ended_ = false;
    return CompressedFile::Open(name, mode);
}

// The node at kRoot lies past the window and is no string: its larger link holds the real root, so
// replacing the topmost string needs no special case.
void LzssFile::initTree() {
    std::memset(tree_, 0, sizeof tree_);
    tree_[kRoot].larger = 1;
    tree_[1].parent = kRoot;
}

// Position 0 stands for "none", but it has a node like any other: the
// contract and replace steps write its parent when a child is none, and
// such a parent makes position 0 count as in the tree when it is deleted.
void LzssFile::contract(uint32_t old, uint32_t replacement) {
    uint32_t parent = tree_[old].parent;
    tree_[replacement].parent = parent;
    if (tree_[parent].larger == old)
        tree_[parent].larger = replacement;
    else
        tree_[parent].smaller = replacement;
    tree_[old].parent = 0;
}

void LzssFile::replace(uint32_t old, uint32_t replacement) {
    uint32_t parent = tree_[old].parent;
    if (tree_[parent].smaller == old)
        tree_[parent].smaller = replacement;
    else
        tree_[parent].larger = replacement;
    tree_[replacement] = tree_[old];
    tree_[tree_[replacement].smaller].parent = replacement;
    tree_[tree_[replacement].larger].parent = replacement;
    tree_[old].parent = 0;
}

// Search and insertion are one walk down the tree: the longest match on the way is kept, and pos
// is hung where the walk ends. Position 0 is not entered and gets no match, so a token there is a
// literal.
void LzssFile::addString(uint32_t pos) {
    if (pos == 0) {
        matchLength_ = 0;
        return;
    }
    uint32_t test = tree_[kRoot].larger;
    uint32_t best = 0;
    for (;;) {
        uint32_t i = 0;
        int delta = 0;
        for (; i < kLookAhead; ++i) {
            delta = static_cast<int>(window_[(pos + i) & kMask]) -
                    static_cast<int>(window_[(test + i) & kMask]);
            if (delta != 0) break;
        }
        if (i >= best) {
            best = i;
            matchPosition_ = test;
            if (best >= kLookAhead) {
                // All 17 bytes agree, so the newer position takes over the node; the tree holds no
                // duplicate and the string stays in reach longer.
                replace(test, pos);
                matchLength_ = best;
                return;
            }
        }
        uint32_t &child = delta >= 0 ? tree_[test].larger : tree_[test].smaller;
        if (child == 0) {
            child = pos;
            tree_[pos].parent = test;
            tree_[pos].smaller = tree_[pos].larger = 0;
            matchLength_ = best;
            return;
        }
        test = child;
    }
}

void LzssFile::deleteString(uint32_t pos) {
    if (tree_[pos].parent == 0) return;
    if (tree_[pos].larger == 0) {
        contract(pos, tree_[pos].smaller);
    } else if (tree_[pos].smaller == 0) {
        contract(pos, tree_[pos].larger);
    } else {
        // The largest string below pos takes its place. It is unlinked first, since replace copies
        // the links of pos, and one of them may lead to it.
        uint32_t r = tree_[pos].smaller;
        while (tree_[r].larger != 0) r = tree_[r].larger;
        deleteString(r);
        replace(pos, r);
    }
}

void LzssFile::code(const uint8_t *in, uint32_t count, bool finishing) {
    uint32_t used = 0;
    for (;;) {
        // The steps of a token may spread over several calls, so the way the input is split does
        // not change the stream.
        if (replaceLeft_ == 0) {
            if (lookAhead_ == 0) return;
            // The token goes out as soon as it is known; the window steps
            // that follow it take input as it comes.
            if (matchLength_ > lookAhead_) matchLength_ = lookAhead_;
            // A reference takes 1 + 12 + 4 = 17 bits and a literal 9, so two bytes already pay.
            // Lengths 2 to 17 go out as 0 to 15.
            if (matchLength_ <= 1) {
                OutputBit(1);
                OutputBits(window_[current_], 8);
                replaceLeft_ = 1;
            } else {
                OutputBit(0);
                OutputBits(matchPosition_, 12);
                OutputBits(matchLength_ - 2, 4);
                replaceLeft_ = matchLength_;
            }
        }
        while (replaceLeft_ != 0) {
            if (used == count && !finishing) return;
            // The slot 17 ahead, at current_ 4090 this is 4107 & 4095 = 11, holds the oldest
            // string. It leaves the tree before its first byte is overwritten, or later searches
            // would compare changed bytes there.
            uint32_t incoming = (current_ + kLookAhead) & kMask;
            deleteString(incoming);
            if (used < count)
                window_[incoming] = in[used++];
            else
                --lookAhead_;
            current_ = (current_ + 1) & kMask;
            if (lookAhead_ != 0) addString(current_);
            --replaceLeft_;
        }
    }
}

void LzssFile::Encode(const void *data, uint32_t count) {
    if (IsWriting()) {
        const auto *in = static_cast<const uint8_t *>(data);
        uint32_t used = 0;
        // The first bytes go to positions 1 to 17; shorter input waits here until Close codes it.
        while (!coding_ && collected_ < kLookAhead && used < count)
            window_[++collected_] = in[used++];
        if (!coding_ && collected_ == kLookAhead) {
            lookAhead_ = collected_;
            initTree();
            matchLength_ = matchPosition_ = 0;
            coding_ = true;
        }
        if (coding_) code(in + used, count - used, false);
    }
    uncompressedSize_ += count;
}

uint32_t LzssFile::Read(void *buffer, uint32_t count) {
    if (!IsReading()) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t n = 0;
    while (carryIndex_ < carryCount_ && n < count) out[n++] = carry_[carryIndex_++];
    if (carryIndex_ == carryCount_) carryIndex_ = carryCount_ = 0;
    while (n < count && !ended_) {
        if (InputBit()) {
            uint8_t c = static_cast<uint8_t>(InputBits(8));
            out[n++] = c;
            window_[current_] = c;
            current_ = (current_ + 1) & kMask;
            continue;
        }
        uint32_t pos = InputBits(12);
        if (pos == 0) {
            ended_ = true;
            break;
        }
        uint32_t length = InputBits(4) + 2;
        // Copied byte by byte, as a reference may reach into bytes it has just written. The window
        // takes the whole string even when the buffer is full: with room for 4 of 10 bytes, 6 wait
        // in carry_ for the next call.
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t c = window_[(pos + i) & kMask];
            if (n < count)
                out[n++] = c;
            else if (carry_ && carryCount_ < kCarrySize)
                carry_[carryCount_++] = c;
            window_[current_] = c;
            current_ = (current_ + 1) & kMask;
        }
    }
    return n;
}

void LzssFile::Close() {
    bool writing = IsWriting();
    carry_.reset();
    if (writing) {
        if (!coding_) {
            lookAhead_ = collected_;
            initTree();
            matchLength_ = matchPosition_ = 0;
            coding_ = true;
        }
        // Drains the look-ahead; the end mark after it is a 0 bit and position 0, with no length.
        code(nullptr, 0, true);
        OutputBit(0);
        OutputBits(0, 12);
    }
    CompressedFile::Close();
}

}  // namespace tarvo::compress
