#include "compress/lzw_file.h"

#include <cstring>
#include <new>

namespace tarvo::compress {

namespace {

inline uint32_t hashSlot(uint32_t key, uint32_t bits) {
    return (key * 2654435761u) >> (32 - bits);
}

}  // namespace

LzwFile::~LzwFile() = default;

void LzwFile::resetDictionary() {
    if (table_) std::memset(table_.get(), 0, sizeof(uint64_t) * kHashSize);
    nextCode_ = kFirstCode;
    width_ = 9;
    threshold_ = 511;
}

int LzwFile::Open(const char *name, uint32_t mode) {
    method_ = kMethodLzw;
    started_ = false;
    std::memset(stack_, 0, sizeof stack_);
    nextCode_ = 0;
    width_ = 0;
    threshold_ = 0;
    character_ = pending_ = newCode_ = oldCode_ = depth_ = state_ = 0;
    oldStart_ = delivered_ = 0;
    damaged_ = false;
    // The encoder needs only the hash table, the decoder only the code array.
    table_.reset();
    dec_.reset();
    if (mode == kModeRead) {
        dec_.reset(new (std::nothrow) Decoder);
        if (!dec_) return 0;
        for (uint32_t c = 0; c < 256; ++c) {
            dec_->parent[c] = 0;
            dec_->last[c] = dec_->first[c] = static_cast<uint8_t>(c);
            dec_->length[c] = 1;
            dec_->where[c] = 0;
        }
    } else {
        table_.reset(new (std::nothrow) uint64_t[kHashSize]);
        if (!table_) return 0;
    }
    resetDictionary();
    return CompressedFile::Open(name, mode);
}

void LzwFile::Encode(const void *data, uint32_t count) {
    uncompressedSize_ += count;
    if (!IsWriting() || count == 0) return;
    const auto *in = static_cast<const uint8_t *>(data);
    uint32_t i = 0;
    if (!started_) {
        pending_ = in[0];
        started_ = true;
        i = 1;
    }
    uint64_t *table = table_.get();
    uint32_t pending = pending_;
    uint32_t next = nextCode_;
    int width = width_;
    uint32_t threshold = threshold_;
    for (; i < count; ++i) {
        uint32_t c = in[i];
        uint64_t tag = static_cast<uint64_t>((pending << 8 | c) + 1) << 16;
        uint32_t slot = hashSlot(pending << 8 | c, kHashBits);
        uint64_t e;
        while ((e = table[slot]) != 0) {
            if ((e & ~uint64_t{0xFFFF}) == tag) break;
            slot = (slot + 1) & (kHashSize - 1);
        }
        if (e != 0) {
            pending = static_cast<uint32_t>(e & 0xFFFF);
            continue;
        }
        // The new string is stored before its prefix goes out; a control
        // code goes out at the width in force before the change.
        table[slot] = tag | next;
        ++next;
        OutputBits(pending, width);
        pending = c;
        if (next > kCodes - 1) {
            OutputBits(kFlushCode, width);
            std::memset(table, 0, sizeof(uint64_t) * kHashSize);
            next = kFirstCode;
            width = 9;
            threshold = 511;
        } else if (next > threshold) {
            OutputBits(kWidenCode, width);
            ++width;
            threshold = threshold * 2 + 1;
        }
    }
    pending_ = pending;
    nextCode_ = next;
    width_ = width;
    threshold_ = threshold;
}

void LzwFile::Close() {
    if (IsWriting()) {
        OutputBits(pending_, width_);
        OutputBits(kEndCode, width_);
    }
    CompressedFile::Close();
}

uint32_t LzwFile::decodeString(uint32_t depth, uint32_t code) {
    const Decoder &d = *dec_;
    while (code > 255 && depth < kStackSize - 1) {
        stack_[depth++] = d.last[code];
        code = d.parent[code];
    }
    stack_[depth++] = static_cast<uint8_t>(code);
    return depth;
}

uint32_t LzwFile::Read(void *buffer, uint32_t count) {
    if (!IsReading() || count == 0 || state_ == 3) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    Decoder &d = *dec_;
    const uint64_t callStart = delivered_;
    uint32_t n = 0;
    auto pause = [&] {
        delivered_ = callStart + n;
        return n;
    };
    auto stop = [&](bool damaged) {
        damaged_ = damaged_ || damaged;
        state_ = 3;
        return pause();
    };
    // The first code of a generation: a literal at 9 bits, or the end.
    // Returns false when the call ends here (stopped or buffer full).
    auto startGeneration = [&] {
        state_ = 1;
        nextCode_ = kFirstCode;
        width_ = 9;
        threshold_ = 511;
        oldCode_ = InputBits(9);
        if (oldCode_ == kEndCode || oldCode_ > 255) {
            stop(oldCode_ != kEndCode);
            return false;
        }
        character_ = oldCode_;
        oldStart_ = callStart + n;
        out[n++] = static_cast<uint8_t>(oldCode_);
        if (n == count) return false;
        state_ = 2;
        return true;
    };

    bool resume = false;
    if (state_ == 0) {
        if (!startGeneration()) return pause();
    } else if (state_ == 1) {
        state_ = 2;
    } else {
        resume = true;  // characters of the last string may still be owed
    }

    for (;;) {
        bool viaStack = resume;
        if (!resume) {
            newCode_ = InputBits(width_);
            if (newCode_ == kEndCode) return stop(false);
            if (newCode_ == kFlushCode) {
                if (!startGeneration()) return pause();
                continue;
            }
            if (newCode_ == kWidenCode) {
                if (++width_ > 15) return stop(true);
                continue;
            }
            if (newCode_ > nextCode_ || nextCode_ >= kCodes) return stop(true);
            if (newCode_ < 256) {
                out[n++] = static_cast<uint8_t>(newCode_);
                character_ = newCode_;
            } else {
                const bool defining = newCode_ == nextCode_;
                const uint32_t len = defining ? d.length[oldCode_] + 1u : d.length[newCode_];
                const uint64_t from = defining ? oldStart_ : d.where[newCode_];
                if (from >= callStart && len <= count - n) {
                    // The string stands earlier in this very buffer.
                    const uint8_t *src = out + (from - callStart);
                    uint8_t *dst = out + n;
                    if (defining) {
                        // The previous string and its own first character.
                        std::memcpy(dst, src, len - 1);
                        dst[len - 1] = src[0];
                    } else {
                        std::memcpy(dst, src, len);
                    }
                    character_ = src[0];
                    n += len;
                } else {
                    if (defining) {
                        stack_[0] = static_cast<uint8_t>(character_);
                        depth_ = decodeString(1, oldCode_);
                    } else {
                        depth_ = decodeString(0, newCode_);
                    }
                    character_ = stack_[depth_ - 1];
                    viaStack = true;
                }
            }
        }
        resume = false;
        if (viaStack) {
            while (depth_ > 0) {
                if (n == count) return pause();
                out[n++] = stack_[--depth_];
            }
        }
        // The decoder's dictionary runs one string behind the encoder's.
        const uint32_t k = nextCode_;
        d.parent[k] = static_cast<uint16_t>(oldCode_);
        d.last[k] = static_cast<uint8_t>(character_);
        d.first[k] = d.first[oldCode_];
        d.length[k] = static_cast<uint16_t>(d.length[oldCode_] + 1u);
        d.where[k] = oldStart_;
        ++nextCode_;
        oldCode_ = newCode_;
        oldStart_ = callStart + n - d.length[newCode_];
        if (n == count) {
            state_ = 1;  // entry added; the next call reads the next code
            return pause();
        }
    }
}

std::unique_ptr<CompressedFile> CreateCompressedFile(const char *name, int32_t method) {
    int32_t selector = name != nullptr && *name != '\0' ? CompressedFile::CheckSignature(name) : method;
    if (selector != kMethodLzw) return nullptr;
    return std::unique_ptr<CompressedFile>(new (std::nothrow) LzwFile);
}

}  // namespace tarvo::compress
