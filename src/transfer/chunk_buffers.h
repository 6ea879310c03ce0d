// The blocks between a transfer's chunks and the local file: a download's
// small chunks gathered into large writes, an upload's served from large
// reads.  Shared by the whole-file transfers and the ones that continue a
// file.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/files/local_file.h"
#include "platform/files/page_buffer.h"

namespace tarvo::transfer {

using platform::PageBuffer;

// A download's chunks on their way to the local file: small ones are
// gathered into blocks first, so a small chunk size costs no more system
// calls than a large one.  A block goes out when it is full and with the
// file's last byte, so a complete transfer has written everything (or
// failed with the write's line) before the command returns; what a failure
// or a stop left gathered goes out when the object goes.
class GatheredWrites {
public:
    GatheredWrites(platform::LocalFile &file, uint64_t total, uint32_t chunkSize)
        : file_(file), left_(total) {
        if (chunkSize < kBlock) block_ = PageBuffer(kBlock);
    }
    ~GatheredWrites() {
        try {
            flush();
        } catch (const platform::FileError &) {
        }
    }
    GatheredWrites(const GatheredWrites &) = delete;
    GatheredWrites &operator=(const GatheredWrites &) = delete;

    // Raises FileError when a write to the file fails.
    void write(const char *p, uint32_t n) {
        left_ -= n < left_ ? n : left_;
        if (!block_ || (used_ == 0 && n >= kBlock)) {
            file_.write(p, n);
            return;
        }
        while (n > 0) {
            uint32_t k = n < kBlock - used_ ? n : kBlock - used_;
            std::memcpy(block_.get() + used_, p, k);
            used_ += k;
            p += k;
            n -= k;
            if (used_ == kBlock) flush();
        }
        if (left_ == 0) flush();
    }

private:
    void flush() {
        if (used_ == 0) return;
        uint32_t k = used_;
        used_ = 0;  // a failed block is not tried again
        file_.write(block_.get(), k);
    }

    static constexpr uint32_t kBlock = 256 * 1024;
    platform::LocalFile &file_;
    uint64_t left_;
    PageBuffer block_;
    uint32_t used_ = 0;
};

// An upload's chunks from the local file: small ones are served from blocks
// read ahead, so a small chunk size costs no more system calls than a large
// one, and the chunk's bytes are handed on from the block without a copy.
// Only the bytes the transfer announced are read.
class ReadAhead {
public:
    ReadAhead(platform::LocalFile &file, uint64_t total, uint32_t chunkSize)
        : file_(file), left_(total) {
        if (chunkSize < kBlock) block_ = PageBuffer(kBlock);
    }

    // Where the next n bytes of the file are: in the block, or read into
    // into; nullptr when the file ends before them.  Raises FileError when a
    // read from the file fails.
    const char *read(char *into, uint32_t n) {
        if (!block_) return file_.read(into, n) == n ? into : nullptr;
        if (used_ - at_ < n) {
            // A chunk that spans two blocks: the part already read moves to
            // the front, and the block is filled behind it.
            uint32_t kept = used_ - at_;
            std::memmove(block_.get(), block_.get() + at_, kept);
            uint32_t want = kBlock - kept;
            if (left_ < want) want = static_cast<uint32_t>(left_);
            uint32_t got = file_.read(block_.get() + kept, want);
            left_ -= got;
            at_ = 0;
            used_ = kept + got;
            if (used_ < n) return nullptr;
        }
        const char *chunk = block_.get() + at_;
        at_ += n;
        return chunk;
    }

private:
    static constexpr uint32_t kBlock = 256 * 1024;
    platform::LocalFile &file_;
    uint64_t left_;
    PageBuffer block_;
    uint32_t at_ = 0, used_ = 0;
};

}  // namespace tarvo::transfer
