#include "compress/lzw_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarvo::compress {

namespace {

// The encoder's hash of a string of two or more bytes, extended a byte at a
// time.  Its top kSlotBits bits are the string's home slot.
constexpr uint64_t kHashFactor = 0x9E3779B97F4A7C15ull;
inline uint64_t hashPair(uint32_t pair) { return (pair | 0x10000u) * kHashFactor; }
inline uint64_t hashMore(uint64_t hash, uint32_t c) { return (hash ^ c) * kHashFactor; }
template <uint32_t kBits>
inline uint32_t homeOf(uint64_t hash) {
    return static_cast<uint32_t>(hash >> (64 - kBits));
}

}  // namespace

LzwFile::~LzwFile() = default;

int LzwFile::Open(const char *name, uint32_t mode) {
    method_ = kMethodLzw;
    started_ = false;
    std::memset(stack_, 0, sizeof stack_);
    pending_ = oldCode_ = depth_ = state_ = 0;
    hash_ = 0;
    oldStart_ = position_ = 0;
    damaged_ = false;
    // The encoder needs only its table, the decoder only the code array.
    enc_.reset();
    dec_.reset();
    if (mode == kModeRead) {
        // Zeroed: wide moves also copy the bytes past a string, and none of
        // the ring is left unset.
        dec_.reset(new (std::nothrow) Decoder());
        if (!dec_) return 0;
        // A literal is copied like a string once the ring holds it; until
        // then its length is 0, as for codes the dictionary lacks.
        for (uint32_t c = 0; c < 256; ++c) dec_->last[c] = static_cast<uint8_t>(c);
    } else {
        enc_.reset(new (std::nothrow) Encoder);
        if (!enc_) return 0;
        clearEncoder();
    }
    nextCode_ = kFirstCode;
    width_ = 9;
    return CompressedFile::Open(name, mode);
}

void LzwFile::clearEncoder() {
    // A pair or slot whose bit is clear is never read: what an earlier
    // generation left in it stays.
    std::memset(enc_->slotTaken, 0, sizeof enc_->slotTaken);
    std::memset(enc_->pairTaken, 0, sizeof enc_->pairTaken);
}

void LzwFile::Encode(const void *data, uint32_t count) {
    uncompressedSize_ += count;
    if (!IsWriting() || count == 0) return;
    const auto *in = static_cast<const uint8_t *>(data);
    const uint8_t *const end = in + count;
    if (!started_) {
        pending_ = *in++;
        started_ = true;
    }
    // The tables are reached from one register, at fixed offsets.
    Encoder &en = *enc_;
    uint32_t pending = pending_;
    uint64_t hash = hash_;
    uint32_t next = nextCode_;
    int width = width_;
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
    // The window has room for the codes until the checkpoint (each moves
    // the writer on by at most 4 bytes), and the width changes only there:
    // one comparison a code covers both.
    uint32_t checkpoint = 0;
    auto recheck = [&] {
        if (outEnd - out < 64) {
            commit();
            PutFlush();
            commit();
        }
        const auto fit = static_cast<uint32_t>(outEnd - out) / 4;
        checkpoint = std::min(1u << width, next + fit);
    };
    auto emitFast = [&](uint32_t code) {
        acc = (acc << width) | code;
        bits += width;
        // With 32 bits or more, the 32 oldest are those above the low
        // bits & 31; with fewer the word is written over later.
        const auto pendingBits = static_cast<uint32_t>(bits);
        const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(acc >> (pendingBits & 31)));
        std::memcpy(out, &word, 4);
        out += (pendingBits >> 5) * 4;
        bits = static_cast<int>(pendingBits & 31);
    };
    // The new string (code next) is stored before its prefix goes out; a
    // control code goes out at the width in force before the change.
    auto grow = [&] {
        if (++next < checkpoint) [[likely]]
            return;
        // The width's last code is 2^width - 1.
        if ((next >> width) != 0) {
            commit();
            if (next > kCodes - 1) {
                emit(kFlushCode, width);
                clearEncoder();
                next = kFirstCode;
                width = 9;
            } else {
                emit(kWidenCode, width);
                ++width;
            }
            commit();
        }
        recheck();
    };
    recheck();
    while (in != end) {
        if (pending < 256) {
            // A match's first byte: its second one is looked up directly.
            const uint32_t pair = pending << 8 | *in;
            if (!Encoder::has(en.pairTaken, pair)) {
                Encoder::mark(en.pairTaken, pair);
                en.pairs[pair] = static_cast<uint16_t>(next);
                en.strings[next] = pair;
                emitFast(pending);
                grow();
                pending = *in++;
                continue;
            }
            pending = en.pairs[pair];
            hash = hashPair(pair);
            if (++in == end) break;
        }
        // Follow the match through the slots as far as they hold it.
        for (;;) {
            const uint32_t c = *in;
            // From here on the hash is that of the match and c: the string
            // looked up now, and the one made if it is missing.
            hash = hashMore(hash, c);
            const uint32_t home = homeOf<kSlotBits>(hash);
            // Most misses end here, on a bit that the first-level cache
            // holds, rather than on a slot that it may not.
            if (!en.taken(home)) break;
            const uint32_t key = pending << 8 | c;
            uint32_t e = en.slots[home];
            if (en.strings[e & 0x7FFF] != key) [[unlikely]] {
                if (!(e & kDisplaced)) break;
                // A string of this home went further on: this one may be it.
                uint32_t s = home;
                for (;;) {
                    s = (s + 1) & (kSlots - 1);
                    if (!en.taken(s)) goto missing;
                    const uint32_t v = en.slots[s];
                    if (en.strings[v & 0x7FFF] == key) {
                        e = v;
                        break;
                    }
                }
            }
            pending = e & 0x7FFF;
            if (++in == end) goto done;
        }
    missing:
        // The dictionary holds no longer match: the match and c make a new
        // string, and c begins the next match.
        {
            // Worked out again rather than kept from the loop, which then
            // needs fewer registers.
            asm("" : "+r"(hash), "+r"(in));
            const uint32_t home = homeOf<kSlotBits>(hash);
            uint32_t s = home;
            if (en.taken(home)) {
                en.slots[home] |= kDisplaced;
                do s = (s + 1) & (kSlots - 1);
                while (en.taken(s));
            }
            en.slots[s] = static_cast<uint16_t>(next);
            Encoder::mark(en.slotTaken, s);
        }
        const uint32_t c = *in;
        en.strings[next] = pending << 8 | c;
        emitFast(pending);
        grow();
        pending = c;
        ++in;
    }
done:
    commit();
    GiveWriter(acc, bits);
    pending_ = pending;
    hash_ = hash;
    nextCode_ = next;
    width_ = width;
}

void LzwFile::Close() {
    if (IsWriting()) {
        OutputBits(pending_, width_);
        OutputBits(kEndCode, width_);
    }
    CompressedFile::Close();
}

uint32_t LzwFile::Read(void *buffer, uint32_t count) {
    if (!IsReading() || !dec_) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count && state_ != 3) {
        const uint32_t start = position_;
        const uint32_t room = kBlock - (start & (kBlock - 1));
        const uint32_t want = std::min(count - done, room);
        const uint32_t got = Decode(want);
        std::memcpy(out + done, dec_->ring + (start & kRingMask), got);
        done += got;
        if (got < want) break;
    }
    return done;
}

const uint8_t *LzwFile::ReadView(uint32_t count, uint32_t &got) {
    got = 0;
    if (!IsReading() || !dec_ || count == 0 || state_ == 3) return nullptr;
    const uint32_t start = position_;
    got = Decode(std::min(count, kBlock - (start & (kBlock - 1))));
    return dec_->ring + (start & kRingMask);
}

uint32_t LzwFile::NextCodeSlow(int width) {
    const uint32_t code = InputBits(width);
    // Bits past the end of the file are no code at all: the container was
    // cut short.
    return PastEnd() ? kNoCode : code;
}

bool LzwFile::DecodeCommon(Cursor &cursor, uint32_t codes, Entry *entry, uint8_t *last,
                           uint8_t *ring) {
    // The common kind: a code that the dictionary holds, whose string of at
    // most 16 bytes still stands in the ring (a literal too, where it was
    // last delivered).  Each is read with one wide load and moved with two.
    // Locals only: the moves could otherwise alias the cursor.
    const uint8_t *const in = cursor.in;
    uint64_t bit = cursor.bit;
    uint32_t pos = cursor.pos, next = cursor.next, oldCode = cursor.oldCode;
    uint32_t oldStart = cursor.oldStart, oldLength = cursor.oldLength;
    const int width = cursor.width;
    bool stopped = false;
    for (; codes != 0; --codes) {
        uint64_t v;
        std::memcpy(&v, in + (bit >> 3), 8);
        const auto code =
            static_cast<uint32_t>((__builtin_bswap64(v) << (bit & 7)) >> (64 - width));
        const Entry e = entry[code];
        // Control codes have length 0, like codes the dictionary lacks and
        // literals not yet delivered.
        if ((static_cast<uint32_t>(code >= next) | static_cast<uint32_t>(e.length - 1u >= 16u) |
             static_cast<uint32_t>(pos - e.where > kReach) |
             static_cast<uint32_t>((e.where & kRingMask) > kRing - 16)) != 0) {
            stopped = true;
            break;
        }
        const uint8_t *src = ring + (e.where & kRingMask);
        uint8_t *dst = ring + (pos & kRingMask);
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + 8, &b, 8);
        // The decoder's dictionary runs one string behind the encoder's: the
        // old string and this one's first character.
        entry[next] = {oldStart, static_cast<uint16_t>(oldLength + 1u),
                       static_cast<uint16_t>(oldCode)};
        last[next] = static_cast<uint8_t>(a);
        ++next;
        entry[code].where = pos;  // the latest place of a string is the nearest
        oldCode = code;
        oldStart = pos;
        oldLength = e.length;
        pos += e.length;
        bit += static_cast<uint64_t>(width);
    }
    cursor.bit = bit;
    cursor.pos = pos;
    cursor.next = next;
    cursor.oldCode = oldCode;
    cursor.oldStart = oldStart;
    cursor.oldLength = oldLength;
    return !stopped;
}

uint32_t LzwFile::Decode(uint32_t count) {
    Decoder &de = *dec_;
    Entry *const entry = de.entry;
    uint8_t *const last = de.last;
    uint8_t *const ring = de.ring;
    const uint32_t end = position_ + count;  // inside one block: no wrap of the ring

    // The coder's state lives in the cursor while the call runs and goes
    // back at every return.
    Cursor c{nullptr, 0, position_, nextCode_, oldCode_, oldStart_, entry[oldCode_].length, width_};

    // Codes are read straight from the container's buffer while at least 8
    // bytes of it are left past the next bit; the rest, and every refill,
    // go through its bit reader.
    uint64_t wideEnd = 0;  // a wide load at a bit below this stays in the window
    auto take = [&] {
        uint32_t bytes = 0;
        int skip = 0;
        if (!TakeBits(c.in, bytes, skip)) {
            c.in = nullptr;
            bytes = 0;
        }
        c.bit = static_cast<uint64_t>(skip);
        wideEnd = bytes >= 8 ? (static_cast<uint64_t>(bytes) - 7) * 8 : 0;
    };
    auto give = [&] {
        if (c.in != nullptr) GiveBits(c.in, c.bit);
        c.in = nullptr;
    };
    auto nextCode = [&](int w) -> uint32_t {
        if (c.bit < wideEnd) {
            uint64_t v;
            std::memcpy(&v, c.in + (c.bit >> 3), 8);
            v = __builtin_bswap64(v) << (c.bit & 7);
            c.bit += static_cast<uint64_t>(w);
            return static_cast<uint32_t>(v >> (64 - w));
        }
        give();
        const uint32_t code = NextCodeSlow(w);
        take();
        return code;
    };
    take();
    uint32_t state = state_;
    auto finish = [&](uint32_t endState) {
        give();
        state_ = endState;
        nextCode_ = c.next;
        oldCode_ = c.oldCode;
        oldStart_ = c.oldStart;
        width_ = c.width;
        const uint32_t delivered = c.pos - position_;
        position_ = c.pos;
        return delivered;
    };
    auto stop = [&](bool damaged) {
        damaged_ = damaged_ || damaged;
        return finish(3);
    };

    // Characters of a string that the last call could not deliver.
    while (depth_ > 0 && c.pos != end) ring[c.pos++ & kRingMask] = stack_[--depth_];
    if (depth_ > 0) return finish(state);

    while (c.pos != end) {
        if (state == 0) {
            // A generation begins: a literal at 9 bits, or the end.
            c.next = kFirstCode;
            c.width = 9;
            const uint32_t code = nextCode(9);
            if (code > 255) return stop(code != kEndCode);
            ring[c.pos & kRingMask] = static_cast<uint8_t>(code);
            entry[code] = {c.pos, 1, 0};
            c.oldCode = code;
            c.oldStart = c.pos++;
            c.oldLength = 1;
            state = 2;
            continue;
        }

        // As many codes of the common kind as the bits in the window, the
        // room left in the block and in the dictionary allow.
        const uint64_t bits = wideEnd > c.bit ? wideEnd - c.bit : 0;
        const uint32_t codes = std::min({(end - c.pos) / 16,
                                         static_cast<uint32_t>(std::min<uint64_t>(
                                             bits / static_cast<uint64_t>(c.width), kCodes)),
                                         kCodes - c.next});
        if (codes != 0 && DecodeCommon(c, codes, entry, last, ring)) continue;
        if (c.pos == end) break;

        // Anything else, one code at a time.
        const uint32_t code = nextCode(c.width);
        if (code == kEndCode) return stop(false);
        if (code == kFlushCode) {
            state = 0;
            continue;
        }
        if (code == kWidenCode) {
            if (++c.width > 15) return stop(true);
            continue;
        }
        if (code > c.next || c.next >= kCodes) return stop(true);
        // code == next: a string that the dictionary does not hold yet, the
        // old string followed by its own first character.
        const bool defining = code == c.next;
        const uint32_t length = code < 256 ? 1 : defining ? c.oldLength + 1 : entry[code].length;
        const uint32_t from = defining ? c.oldStart : entry[code].where;
        const uint32_t start = c.pos;
        uint8_t first;
        if (code < 256) {
            first = static_cast<uint8_t>(code);
            ring[c.pos++ & kRingMask] = first;
            entry[code].length = 1;
        } else if (c.pos - from <= kReach && (from & kRingMask) + length <= kRing &&
                   length <= end - c.pos) {
            // The string stands in the ring: the previous string, for a
            // defining code, ends right where this one begins.
            const uint8_t *src = ring + (from & kRingMask);
            uint8_t *dst = ring + (c.pos & kRingMask);
            first = src[0];
            std::memcpy(dst, src, defining ? c.oldLength : length);
            if (defining) dst[c.oldLength] = first;
            c.pos += length;
        } else {
            // Rebuilt on the stack, last character first, from the prefix
            // codes; what does not fit this call is owed to the next.
            uint32_t depth = 0;
            uint32_t k = code;
            if (defining) {
                ++depth;  // the first character, known at the end
                k = c.oldCode;
            }
            while (k > 255 && depth < kStackSize - 1) {
                stack_[depth++] = last[k];
                k = entry[k].parent;
            }
            first = static_cast<uint8_t>(k);
            stack_[depth++] = first;
            if (defining) stack_[0] = first;
            while (depth > 0 && c.pos != end) ring[c.pos++ & kRingMask] = stack_[--depth];
            depth_ = depth;
        }
        entry[c.next] = {c.oldStart, static_cast<uint16_t>(c.oldLength + 1u),
                         static_cast<uint16_t>(c.oldCode)};
        last[c.next] = first;
        ++c.next;
        entry[code].where = start;
        c.oldCode = code;
        c.oldStart = start;
        c.oldLength = length;
    }
    return finish(state);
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
