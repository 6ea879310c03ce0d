// The container file under every coder: the "**++DBM1" signature, member
// headers holding the plain and the coded size, a 32000-byte block buffer
// between the file and the byte calls, and a bit writer and reader on top.
//
// A coder derives from CompressedFile and overrides Open, Read, Close and
// Encode.  The class itself codes nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files/local_file.h"

namespace tarvo::compress {

// Open modes of the container; each opens the platform file in its own open
// mode (fileMode).
inline constexpr uint32_t kModeRead = 0;
inline constexpr uint32_t kModeAppend = 1;
inline constexpr uint32_t kModeCreate = 0x1001;

// Method numbers: the coder that wrote a member, or a stored member.
inline constexpr int32_t kMethodStored = -1;
inline constexpr int32_t kMethodLzw = 0;
inline constexpr int32_t kMethodHuffman = 1;
inline constexpr int32_t kMethodLzss = 2;
// CheckSignature's answer for a file it could not look at.
inline constexpr int32_t kSignatureUnknown = -2;

inline constexpr uint32_t kBufferSize = 32000;
inline constexpr uint32_t kHeaderSize = 8;
inline constexpr char kSignature[9] = "**++DBM1";

class CompressedFile {
public:
    explicit CompressedFile(int32_t method) noexcept : method_(method) {}
    virtual ~CompressedFile();
    CompressedFile(const CompressedFile &) = delete;
    CompressedFile &operator=(const CompressedFile &) = delete;

    // Nonzero for success.  Nothing is reported: the caller reports.
    virtual int Open(const char *name, uint32_t mode);
    // Plain bytes delivered; the container itself delivers none.
    virtual uint32_t Read(void *buffer, uint32_t count);
    // Decodes up to count of the next plain bytes into the coder's own
    // window and points at them, so that a caller who only passes them on
    // copies nothing: the bytes are those that Read would deliver, and they
    // stay valid until the next read.  got may fall short of count where the
    // window ends; it is 0 only once nothing more comes.  A coder without a
    // window of its own lends nothing (got 0).
    virtual const uint8_t *ReadView(uint32_t count, uint32_t &got) {
        (void)count;
        got = 0;
        return nullptr;
    }
    // Writes what is pending and patches the member header.  A failing
    // platform write or a header that cannot be patched raises FileError;
    // the container is closed either way.
    virtual void Close();
    virtual void Encode(const void *data, uint32_t count);

    uint32_t ReadBytes(void *buffer, uint32_t count);
    int ReadByte() {
        if (bufferedCount_ != 0 && reading_) {
            --bufferedCount_;
            return buffer_[bufferIndex_++];
        }
        return ReadByteSlow();
    }
    void WriteBytes(const void *data, uint32_t count);
    void WriteByte(uint32_t value) {
        if (writing_ && method_ != kMethodStored && bufferIndex_ < kBufferSize) {
            buffer_[bufferIndex_++] = static_cast<uint8_t>(value);
            bufferedCount_ = bufferIndex_;
        } else {
            uint8_t b = static_cast<uint8_t>(value);
            WriteBytes(&b, 1);
        }
        ++compressedSize_;
    }

    // The bit writer: most significant bit first.  Pending bits (fewer than
    // eight) are kept in outAcc_; every completed byte goes out at once.
    void OutputBit(uint32_t bit) { OutputBits(bit != 0 ? 1 : 0, 1); }
    void OutputBits(uint32_t value, int count) {
        if (count <= 24) {
            outAcc_ = (outAcc_ << count) | (value & ((1u << count) - 1));
            outBits_ += count;
        } else {
            uint64_t v = count == 32 ? value : (value & ((1u << count) - 1));
            outAcc_ = (outAcc_ << count) | v;
            outBits_ += count;
        }
        while (outBits_ >= 8) {
            outBits_ -= 8;
            WriteByte(static_cast<uint32_t>(outAcc_ >> outBits_));
        }
    }

    // The bit reader.  A byte is fetched only when its first bit is asked
    // for; past the end of the file every bit reads as 1, and PastEnd tells
    // that a read went there.
    int InputBit() {
        if (inBits_ == 0) {
            inByte_ = static_cast<uint32_t>(ReadByte()) & 0xFF;
            inBits_ = 8;
        }
        --inBits_;
        return static_cast<int>((inByte_ >> inBits_) & 1);
    }
    uint32_t InputBits(int count) {
        if (count <= inBits_) {
            inBits_ -= count;
            return (inByte_ >> inBits_) & lowMask(count);
        }
        int need = count - inBits_;
        uint32_t bytes = static_cast<uint32_t>(need + 7) >> 3;
        if (reading_ && bufferedCount_ >= bytes) {
            uint64_t v = inByte_ & lowMask(inBits_);
            const uint8_t *p = buffer_.get() + bufferIndex_;
            for (uint32_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
            bufferIndex_ += bytes;
            bufferedCount_ -= bytes;
            inByte_ = p[bytes - 1];
            inBits_ = static_cast<int>(bytes * 8) - need;
            return static_cast<uint32_t>(v >> inBits_) & lowMask(count);
        }
        uint32_t r = 0;
        for (int i = 0; i < count; ++i) r = (r << 1) | static_cast<uint32_t>(InputBit());
        return r;
    }

    uint32_t UncompressedSize() const { return uncompressedSize_; }
    // Since the Open (or SeekMember): a byte was asked for past the end of
    // the file.
    bool PastEnd() const { return pastEnd_; }
    int SeekMember(uint32_t index);
    int OpenStored(const char *name, uint32_t mode);
    // 0 when the named file begins with the signature; -1 when it does not,
    // is shorter, is missing or is no regular file; kSignatureUnknown when
    // it could not be looked at (another open holds it, or the read failed):
    // whether it is a container is then not known.
    static int CheckSignature(const char *name);

    // State, for callers and tests.
    uint32_t CompressedSize() const { return compressedSize_; }
    uint32_t HeaderPosition() const { return headerPosition_; }
    uint32_t FileLength() const { return fileLength_; }
    uint32_t RefillCounter() const { return refillCounter_; }
    uint32_t BufferedCount() const { return bufferedCount_; }
    int32_t MethodNumber() const { return method_; }
    bool IsOpen() const { return open_; }
    bool IsReading() const { return open_ && reading_; }
    bool IsWriting() const { return open_ && writing_; }
    // The accumulator and mask of a bit-at-a-time writer or reader with the
    // same history: pending bits at the top of the byte, and the bit that
    // the next one goes into or comes from (0x80: none pending / fetch).
    uint32_t BitAccumulator() const;
    uint32_t BitMask() const;

protected:
    // Wide access for a coder's inner loop.  A coder may keep more bits in a
    // register of its own and move whole bytes at once; once it hands its
    // state back, the container is exactly as after the same bits had gone
    // through OutputBits and InputBits one by one.
    //
    // Writer: take the pending bits (fewer than 8), emit whole bytes with
    // PutByte/Put4, give back what is left (any number of bits).
    void TakeWriter(uint64_t &acc, int &bits) const {
        acc = outAcc_;
        bits = outBits_;
    }
    void GiveWriter(uint64_t acc, int bits) {
        outAcc_ = acc;
        outBits_ = bits;
        while (outBits_ >= 8) {
            outBits_ -= 8;
            WriteByte(static_cast<uint32_t>(outAcc_ >> outBits_));
        }
    }
    void Put4(uint32_t v) {
        if (writing_ && method_ != kMethodStored && bufferIndex_ + 4 <= kBufferSize) {
            uint8_t *p = buffer_.get() + bufferIndex_;
            p[0] = static_cast<uint8_t>(v >> 24);
            p[1] = static_cast<uint8_t>(v >> 16);
            p[2] = static_cast<uint8_t>(v >> 8);
            p[3] = static_cast<uint8_t>(v);
            bufferIndex_ += 4;
            bufferedCount_ = bufferIndex_;
            compressedSize_ += 4;
        } else {
            for (int s = 24; s >= 0; s -= 8) WriteByte(v >> s);
        }
    }
    // Direct writes into the block buffer: a window on the free bytes
    // (none while the buffer is full or the container is not writing a
    // coded member), and the count of those bytes that now hold output.
    // Bytes written into the window past the committed ones are not output;
    // later writes overwrite them.
    uint8_t *PutWindow(uint32_t &room) {
        room = writing_ && method_ != kMethodStored ? kBufferSize - bufferIndex_ : 0;
        return buffer_ ? buffer_.get() + bufferIndex_ : nullptr;
    }
    void PutCommit(uint32_t bytes) {
        bufferIndex_ += bytes;
        bufferedCount_ = bufferIndex_;
        compressedSize_ += bytes;
    }
    // Writes the committed bytes out now, so that the window is the whole
    // buffer again.
    void PutFlush() { FlushBuffer(); }
    // Reader, as a bit position in the bytes already buffered: p is the byte
    // that holds the next unread bit, skip the bits of it already read (0 to
    // 7) and bytes the buffered bytes from p on.  False when the reader holds
    // a byte that is no longer in the buffer.  GiveBits hands back the
    // number of bits read from that window (from p, skip included), which
    // must lie inside it.
    bool TakeBits(const uint8_t *&p, uint32_t &bytes, int &skip) const {
        // Past the end of the file the reader holds ones that no byte has.
        if (!reading_ || !buffer_ || pastEnd_) return false;
        if (inBits_ == 0) {
            p = buffer_.get() + bufferIndex_;
            bytes = bufferedCount_;
            skip = 0;
            return true;
        }
        if (bufferIndex_ == 0) return false;
        p = buffer_.get() + bufferIndex_ - 1;
        bytes = bufferedCount_ + 1;
        skip = 8 - inBits_;
        return true;
    }
    void GiveBits(const uint8_t *p, uint64_t bits) {
        const uint32_t end = bufferIndex_ + bufferedCount_;
        const auto whole = static_cast<uint32_t>(bits / 8);
        const int rest = static_cast<int>(bits % 8);
        const auto at = static_cast<uint32_t>(p - buffer_.get()) + whole;
        if (rest == 0) {
            bufferIndex_ = at;
            inBits_ = 0;
        } else {
            bufferIndex_ = at + 1;
            inByte_ = buffer_[at];
            inBits_ = 8 - rest;
        }
        bufferedCount_ = end - bufferIndex_;
    }

    uint32_t uncompressedSize_ = 0;
    uint32_t compressedSize_ = 0;
    int32_t method_;

private:
    static uint32_t lowMask(int n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1); }
    int ReadByteSlow();
    void Refill();
    void FlushBuffer();
    // Steps shared by Close and the destructor: pending bits and buffered
    // bytes out, buffer released, file closed.
    void Finish();

    platform::LocalFile file_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t refillCounter_ = 0;
    uint32_t bufferedCount_ = 0;
    uint32_t bufferIndex_ = 0;
    uint32_t fileLength_ = 0;
    bool atEnd_ = false;  // a refill came back short
    bool pastEnd_ = false;
    bool open_ = false;
    bool reading_ = false;
    bool writing_ = false;
    uint64_t outAcc_ = 0;  // writer: the low outBits_ bits are pending
    int outBits_ = 0;
    uint32_t inByte_ = 0;  // reader: the low inBits_ bits are still unread
    int inBits_ = 0;
    uint32_t headerPosition_ = 0;
    std::string name_;
    uint32_t mode_ = 0;
};

}  // namespace tarvo::compress
