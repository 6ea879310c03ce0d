#include "compress/lzw_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace tarvo::compress {

namespace {

inline uint32_t hashSlot(uint32_t key, uint32_t bits) { return (key * 2654435761u) >> (32 - bits); }

// Source bytes for literal codes, with room for a wide move.
constexpr std::array<uint8_t, 256 + 16> literalBytes() {
    std::array<uint8_t, 256 + 16> bytes{};
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}
alignas(16) constexpr std::array<uint8_t, 256 + 16> kLiteralBytes = literalBytes();
const uint8_t *const kLiterals = kLiteralBytes.data();

inline uint64_t loadBigEndian64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

}  // namespace

LzwFile::~LzwFile() = default;

int LzwFile::Open(const char *name, uint32_t mode) {
    method_ = kMethodLzw;
    started_ = false;
    std::memset(stack_, 0, sizeof stack_);
    character_ = pending_ = newCode_ = oldCode_ = depth_ = state_ = 0;
    oldStart_ = delivered_ = 0;
    damaged_ = false;
    // The encoder needs only its table, the decoder only the code array.
    enc_.reset();
    dec_.reset();
    if (mode == kModeRead) {
        dec_.reset(new (std::nothrow) Decoder);
        if (!dec_) return 0;
        for (uint32_t c = 0; c < 256; ++c) {
            dec_->entry[c] = {0, 1, 0};
            dec_->last[c] = static_cast<uint8_t>(c);
        }
    } else {
        enc_.reset(new (std::nothrow) Encoder);
        if (!enc_) return 0;
        enc_->slotsUsed = true;
        clearEncoder();
    }
    nextCode_ = kFirstCode;
    width_ = 9;
    threshold_ = 511;
    return CompressedFile::Open(name, mode);
}

void LzwFile::clearEncoder() {
    // A code's first-child record is emptied when the code is made; only
    // the direct table and the overflow table need clearing.
    std::memset(enc_->direct, 0, sizeof enc_->direct);
    if (enc_->slotsUsed) std::memset(enc_->slots, 0, sizeof enc_->slots);
    enc_->slotsUsed = false;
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
    Encoder &en = *enc_;
    constexpr uint64_t kSlotMask = (uint64_t{1} << 40) - 1;
    auto slotAt = [&](uint32_t slot) {
        uint64_t v;
        std::memcpy(&v, en.slots + slot * kSlotBytes, 8);
        return v & kSlotMask;
    };
    uint32_t pending = pending_;
    uint32_t next = nextCode_;
    int width = width_;
    uint32_t threshold = threshold_;
    // Codes collect in a 64-bit register and leave it four bytes at a time.
    // In the loop the four bytes are stored into the block buffer every time
    // and kept only when 32 bits were complete: whether they are depends on
    // the code widths so far and would be a poorly predicted branch.
    uint64_t acc;
    int bits;
    TakeWriter(acc, bits);
    uint32_t room;
    uint8_t *out = PutWindow(room);
    uint8_t *outStart = out;
    uint8_t *outEnd = out + room;
    auto commit = [&] {
        PutCommit(static_cast<uint32_t>(out - outStart));
        out = outStart = PutWindow(room);
        outEnd = out + room;
    };
    auto emit = [&](uint32_t code, int w) {
        acc = (acc << w) | code;
        bits += w;
        if (bits >= 32) {
            bits -= 32;
            Put4(static_cast<uint32_t>(acc >> bits));
        }
    };
    auto emitFast = [&](uint32_t code, int w) {
        if (outEnd - out >= 4) [[likely]] {
            acc = (acc << w) | code;
            bits += w;
            const int full = bits >= 32;
            bits -= 32 & -full;
            const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(acc >> (bits & 31)));
            std::memcpy(out, &word, 4);
            out += 4 * full;
        } else {
            // The block buffer is (nearly) full: the container flushes it.
            commit();
            emit(code, w);
            commit();
        }
    };
    for (; i < count; ++i) {
        const uint32_t c = in[i];
        // When this byte ends the match, the next lookup is of the pair
        // (c, next byte) in the direct table: its address is known now.
        if (i + 1 < count) __builtin_prefetch(&en.direct[c << 8 | in[i + 1]]);
        if (pending < 256) {
            uint16_t &code = en.direct[pending << 8 | c];
            if (code != 0) {
                pending = code;
                continue;
            }
            code = static_cast<uint16_t>(next);
        } else {
            // Nearly half of these lookups go on to the overflow table: its
            // slot is fetched while the first child is compared.
            __builtin_prefetch(en.slots + hashSlot(pending << 8 | c, kHashBits) * kSlotBytes);
            FirstChild &child = en.first[pending];
            if (child.code != 0 && child.character == c) {
                pending = child.code;
                continue;
            }
            if (child.code == 0) {
                child.code = static_cast<uint16_t>(next);
                child.character = static_cast<uint8_t>(c);
            } else {
                const uint32_t key = pending << 8 | c;
                const uint64_t tag = static_cast<uint64_t>(key + 1) << 16;
                uint32_t slot = hashSlot(key, kHashBits);
                uint64_t e;
                while ((e = slotAt(slot)) != 0 && (e & ~uint64_t{0xFFFF}) != tag)
                    slot = (slot + 1) & (kHashSize - 1);
                if (e != 0) {
                    pending = static_cast<uint32_t>(e & 0xFFFF);
                    continue;
                }
                const uint64_t entry = tag | next;
                std::memcpy(en.slots + slot * kSlotBytes, &entry, kSlotBytes);
                en.slotsUsed = true;
            }
        }
        // The new string is stored before its prefix goes out; a control
        // code goes out at the width in force before the change.
        en.first[next].code = 0;
        ++next;
        emitFast(pending, width);
        pending = c;
        if (next > threshold) {
            commit();
            if (next > kCodes - 1) {
                emit(kFlushCode, width);
                clearEncoder();
                next = kFirstCode;
                width = 9;
                threshold = 511;
            } else {
                emit(kWidenCode, width);
                ++width;
                threshold = threshold * 2 + 1;
            }
            commit();
        }
    }
    commit();
    GiveWriter(acc, bits);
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

namespace {

// Copies len bytes between ranges that do not overlap, in at most two
// moves for the short strings that make up most of a stream.
inline void copyString(uint8_t *dst, const uint8_t *src, uint32_t len) {
    uint64_t a, b;
    uint32_t x, y;
    if (len > 16) {
        std::memcpy(dst, src, len);
    } else if (len >= 8) {
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + len - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + len - 8, &b, 8);
    } else if (len >= 4) {
        std::memcpy(&x, src, 4);
        std::memcpy(&y, src + len - 4, 4);
        std::memcpy(dst, &x, 4);
        std::memcpy(dst + len - 4, &y, 4);
    } else {
        const uint8_t first = src[0], middle = src[len / 2], end = src[len - 1];
        dst[0] = first;
        dst[len / 2] = middle;
        dst[len - 1] = end;
    }
}

}  // namespace

uint32_t LzwFile::Read(void *buffer, uint32_t count) { return ReadAfter(buffer, count, 0); }

uint32_t LzwFile::ReadAfter(void *buffer, uint32_t count, uint32_t history) {
    if (!IsReading() || count == 0 || state_ == 3) return 0;
    uint8_t *const out = static_cast<uint8_t *>(buffer);
    Entry *const entry = dec_->entry;
    uint8_t *const last = dec_->last;
    const uint64_t callStart = delivered_;
    // The bytes before the buffer hold the last ones delivered: strings that
    // stand there are copied like those of this call.
    const uint64_t windowStart = callStart - std::min<uint64_t>(history, callStart);
    const uint8_t *const window = out - (callStart - windowStart);
    // Stream offsets of strings copied from this buffer must fit the entry.
    const bool copyable = callStart + count <= UINT32_MAX;
    uint32_t n = 0;

    // The coder's state lives in locals while the call runs (the output
    // bytes could otherwise alias it) and goes back at every return.
    uint32_t nextCode = nextCode_, oldCode = oldCode_, newCode = newCode_;
    uint32_t character = character_;
    uint64_t oldStart = oldStart_;
    int width = width_;

    // Bits come through a 64-bit register filled from the container's
    // buffer; a refill of that buffer goes through InputBits.
    uint64_t res;
    int rbits;
    uint32_t taken = 0, available;
    const uint8_t *coded;
    auto take = [&] {
        TakeReader(res, rbits);
        coded = BufferWindow(available);
        taken = 0;
    };
    take();
    auto input = [&](int w) -> uint32_t {
        if (rbits < w) {
            if (available - taken >= 8) {
                const int t = (63 - rbits) / 8;
                res = (res << (8 * t)) | (loadBigEndian64(coded + taken) >> (64 - 8 * t));
                rbits += 8 * t;
                taken += static_cast<uint32_t>(t);
            } else {
                while (rbits < w && taken < available) {
                    res = (res << 8) | coded[taken++];
                    rbits += 8;
                }
                if (rbits < w) {
                    GiveReader(rbits, taken);
                    uint32_t code = InputBits(w);
                    take();
                    // Bits past the end of the file are no code at all: the
                    // container was cut short.
                    return PastEnd() ? kNoCode : code;
                }
            }
        }
        rbits -= w;
        return static_cast<uint32_t>(res >> rbits) & ((1u << w) - 1);
    };
    uint32_t scratchEnd = 0;  // end of the bytes a wide move may have touched
    auto pause = [&] {
        if (scratchEnd > n) std::memset(out + n, 0, std::min(scratchEnd, count) - n);
        GiveReader(rbits, taken);
        nextCode_ = nextCode;
        oldCode_ = oldCode;
        newCode_ = newCode;
        character_ = character;
        oldStart_ = oldStart;
        width_ = width;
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
        nextCode = kFirstCode;
        width = 9;
        threshold_ = 511;
        oldCode = input(9);
        if (oldCode == kEndCode || oldCode > 255) {
            damaged_ = damaged_ || oldCode != kEndCode;
            state_ = 3;
            return false;
        }
        character = oldCode;
        oldStart = callStart + n;
        out[n++] = static_cast<uint8_t>(oldCode);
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
            newCode = input(width);
            if (newCode - kEndCode < 3) {
                if (newCode == kEndCode) return stop(false);
                if (newCode == kFlushCode) {
                    if (!startGeneration()) return pause();
                    continue;
                }
                if (++width > 15) return stop(true);
                continue;
            }
            if (newCode > nextCode || nextCode >= kCodes) return stop(true);
            const bool defining = newCode == nextCode;
            const uint32_t len = defining ? entry[oldCode].length + 1u : entry[newCode].length;
            const uint64_t from = newCode < 256 ? callStart + n
                                  : defining    ? oldStart
                                                : entry[newCode].where;
            if (copyable && from >= windowStart && len <= count - n) {
                // The string stands earlier in this very buffer or in the
                // window before it (a literal stands in the literal table).
                const uint8_t *src =
                    newCode < 256 ? kLiterals + newCode : window + (from - windowStart);
                uint8_t *dst = out + n;
                const uint32_t copied = defining ? len - 1 : len;
                if (copied <= 16 && count - n >= 16) {
                    // Sixteen bytes in two moves; the bytes past the string
                    // are overwritten by the strings that follow, or cleared
                    // when the call ends.
                    uint64_t a, b;
                    std::memcpy(&a, src, 8);
                    std::memcpy(&b, src + 8, 8);
                    std::memcpy(dst, &a, 8);
                    std::memcpy(dst + 8, &b, 8);
                    if (n + 16 > scratchEnd) scratchEnd = n + 16;
                } else {
                    copyString(dst, src, copied);
                }
                character = src[0];
                if (defining) dst[len - 1] = src[0];  // the previous string and its first character
                n += len;
            } else {
                uint32_t depth = 0;
                uint32_t code = newCode;
                if (defining) {
                    stack_[depth++] = static_cast<uint8_t>(character);
                    code = oldCode;
                }
                while (code > 255 && depth < kStackSize - 1) {
                    stack_[depth++] = last[code];
                    code = entry[code].parent;
                }
                stack_[depth++] = static_cast<uint8_t>(code);
                depth_ = depth;
                character = stack_[depth - 1];
                viaStack = true;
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
        Entry &e = entry[nextCode];
        const uint32_t oldLength = entry[oldCode].length;
        e.where = static_cast<uint32_t>(oldStart);
        e.length = static_cast<uint16_t>(oldLength + 1u);
        e.parent = static_cast<uint16_t>(oldCode);
        last[nextCode] = static_cast<uint8_t>(character);
        ++nextCode;
        oldCode = newCode;
        oldStart = callStart + n - entry[newCode].length;
        if (n == count) {
            state_ = 1;  // entry added; the next call reads the next code
            return pause();
        }
    }
}

std::unique_ptr<CompressedFile> CreateCompressedFile(const char *name, int32_t method) {
    int32_t selector =
        name != nullptr && *name != '\0' ? CompressedFile::CheckSignature(name) : method;
    // A file that could not be looked at (another open holds it) is left to
    // the container's Open, which then fails as an open of a held file does,
    // or, if the file was let go meanwhile, reads its signature itself.
    if (selector != kMethodLzw && selector != kSignatureUnknown) return nullptr;
    return std::unique_ptr<CompressedFile>(new (std::nothrow) LzwFile);
}

}  // namespace tarvo::compress
