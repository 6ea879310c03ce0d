#include "compress/compressed_file.h"

#include <algorithm>
#include <new>

namespace tarvo::compress {

using platform::FileError;
using platform::LocalFile;
using platform::OpenMode;
using platform::SeekFrom;

namespace {

// A container mode as the local file's open mode; the mode was checked.
OpenMode fileMode(uint32_t mode) {
    if (mode == kModeRead) return OpenMode::Read;
    return mode == kModeAppend ? OpenMode::Write : OpenMode::Create;
}

void putWord(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t getWord(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Header words in file order: the plain size first.
void writeHeader(LocalFile &file, uint32_t uncompressed, uint32_t compressed) {
    uint8_t h[kHeaderSize];
    putWord(h, uncompressed);
    putWord(h + 4, compressed);
    file.write(h, kHeaderSize);
}

// Bytes that a short file lacks stay zero.
void readHeader(LocalFile &file, uint32_t &uncompressed, uint32_t &compressed) {
    uint8_t h[kHeaderSize] = {};
    file.read(h, kHeaderSize);
    uncompressed = getWord(h);
    compressed = getWord(h + 4);
}

}  // namespace

CompressedFile::~CompressedFile() {
    // A member that was written and not closed gets its pending bytes but
    // no header patch.  Nothing may escape a destructor.
    try {
        Finish();
    } catch (const FileError &) {
    }
}

int CompressedFile::Open(const char *name, uint32_t mode) {
    // A container that was left open (no Close) is finished first.
    Finish();
    buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
    if (!buffer_) return 0;
    if (mode != kModeRead && mode != kModeAppend && mode != kModeCreate) {
        buffer_.reset();
        return 0;
    }
    if (name == nullptr) return 0;
    // The append mode's open writes only: its signature is looked at before.
    if (mode == kModeAppend) {
        method_ = CheckSignature(name);
        if (method_ == kSignatureUnknown) return 0;
    }
    name_ = name;
    uncompressedSize_ = 0;
    compressedSize_ = 0;
    headerPosition_ = kHeaderSize;
    mode_ = mode;
    refillCounter_ = bufferedCount_ = bufferIndex_ = fileLength_ = 0;
    atEnd_ = false;
    if (!file_.open(name, fileMode(mode))) return 0;
    try {
        // In the read mode the signature is read through the open that is
        // held from here on, not by an open of its own before it: between two
        // opens another opener could take the file, and a check that could
        // not look would pass the container off as a stored member.
        if (mode == kModeRead) {
            char head[kHeaderSize];
            const bool signed_ = file_.read(head, kHeaderSize) == kHeaderSize &&
                                 std::memcmp(head, kSignature, kHeaderSize) == 0;
            method_ = signed_ ? kMethodLzw : kMethodStored;
            file_.seek(0, SeekFrom::Begin);
        }
        fileLength_ = static_cast<uint32_t>(file_.length());
        if (mode == kModeAppend) {
            headerPosition_ = static_cast<uint32_t>(file_.seek(0, SeekFrom::End));
            writeHeader(file_, uncompressedSize_, compressedSize_);
        } else if (mode == kModeCreate) {
            if (method_ >= 0) {
                // Every method number has the same signature.
                file_.write(kSignature, kHeaderSize);
                writeHeader(file_, uncompressedSize_, compressedSize_);
            }
        } else if (method_ == kMethodLzw) {
            file_.seek(kHeaderSize, SeekFrom::Begin);
            readHeader(file_, uncompressedSize_, compressedSize_);
        } else {
            uncompressedSize_ = compressedSize_ = fileLength_;
        }
    } catch (const FileError &) {
        file_.close();
        throw;
    }
    open_ = true;
    reading_ = mode == kModeRead;
    writing_ = !reading_;
    outAcc_ = 0;
    outBits_ = 0;
    inByte_ = 0;
    inBits_ = 0;
    return 1;
}

uint32_t CompressedFile::Read(void *, uint32_t) { return 0; }

void CompressedFile::Encode(const void *, uint32_t) {}

void CompressedFile::Finish() {
    if (!open_) return;
    struct Release {
        CompressedFile &self;
        ~Release() {
            self.buffer_.reset();
            self.file_.close();
            self.open_ = self.reading_ = self.writing_ = false;
        }
    } release{*this};
    if (writing_) {
        if (outBits_ != 0) {
            // The pending bits stand at the top of the last byte.
            WriteByte(static_cast<uint32_t>(outAcc_ << (8 - outBits_)));
            outBits_ = 0;
        }
        FlushBuffer();
    }
}

void CompressedFile::Close() {
    if (!open_) return;
    bool patch = writing_ && (mode_ == kModeAppend || method_ >= 0);
    Finish();
    if (!patch) return;
    LocalFile again;
    if (!again.open(name_.c_str(), OpenMode::Write))
        throw FileError("the member header cannot be patched: " + name_);
    again.seek(headerPosition_, SeekFrom::Begin);
    writeHeader(again, uncompressedSize_, compressedSize_);
}

void CompressedFile::Refill() {
    uint32_t want = fileLength_ > refillCounter_ ? fileLength_ - refillCounter_ : 0;
    want = std::min(want, kBufferSize);
    // Nobody else can grow the file while it is held, so once a read came
    // back short every later one would come back empty: spare the calls.
    uint32_t got = want == 0 || atEnd_ ? 0 : file_.read(buffer_.get(), want);
    if (got < want) atEnd_ = true;
    bufferedCount_ = got;
    bufferIndex_ = 0;
    refillCounter_ += got;
}

uint32_t CompressedFile::ReadBytes(void *buffer, uint32_t count) {
    if (!open_ || !reading_) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        if (bufferedCount_ == 0) {
            Refill();
            if (bufferedCount_ == 0) break;
        }
        uint32_t n = std::min(count - done, bufferedCount_);
        std::memcpy(out + done, buffer_.get() + bufferIndex_, n);
        bufferIndex_ += n;
        bufferedCount_ -= n;
        done += n;
    }
    return done;
}

int CompressedFile::ReadByteSlow() {
    uint8_t b;
    if (ReadBytes(&b, 1) == 1) return b;
    if (open_ && reading_) pastEnd_ = true;
    return -1;
}

void CompressedFile::FlushBuffer() {
    if (bufferIndex_ != 0) file_.write(buffer_.get(), bufferIndex_);
    bufferIndex_ = bufferedCount_ = 0;
}

void CompressedFile::WriteBytes(const void *data, uint32_t count) {
    if (!open_ || !writing_) return;
    if (method_ == kMethodStored) {
        uncompressedSize_ += count;
        compressedSize_ += count;
    }
    const auto *in = static_cast<const uint8_t *>(data);
    while (count != 0) {
        // A full block goes out only when the byte after it arrives.
        if (bufferIndex_ == kBufferSize) FlushBuffer();
        uint32_t n = std::min(count, kBufferSize - bufferIndex_);
        std::memcpy(buffer_.get() + bufferIndex_, in, n);
        bufferIndex_ += n;
        bufferedCount_ = bufferIndex_;
        in += n;
        count -= n;
    }
}

int CompressedFile::SeekMember(uint32_t index) {
    if (!open_ || !reading_) return 0;
    uint64_t saved = file_.position();
    uint64_t length = file_.length();
    uint64_t offset = file_.seek(kHeaderSize, SeekFrom::Begin);
    for (uint32_t i = 0;; ++i) {
        uint32_t uncompressed, compressed;
        readHeader(file_, uncompressed, compressed);
        offset = file_.position();
        if (i == index) {
            uncompressedSize_ = uncompressed;
            compressedSize_ = compressed;
            headerPosition_ = static_cast<uint32_t>(offset - kHeaderSize);
            refillCounter_ = static_cast<uint32_t>(offset);
            bufferedCount_ = bufferIndex_ = 0;
            atEnd_ = pastEnd_ = false;
            inByte_ = 0;
            inBits_ = 0;
            return 1;
        }
        offset = file_.seek(static_cast<int64_t>(compressed), SeekFrom::Current);
        if (offset >= length) break;
    }
    file_.seek(static_cast<int64_t>(saved), SeekFrom::Begin);
    return 0;
}

int CompressedFile::OpenStored(const char *name, uint32_t mode) {
    method_ = kMethodStored;
    if (!CompressedFile::Open(name, mode)) return 0;
    uncompressedSize_ = fileLength_;
    return 1;
}

int CompressedFile::CheckSignature(const char *name) {
    LocalFile file;
    if (name == nullptr) return kMethodStored;
    if (!file.open(name, OpenMode::Read))
        return file.failure() == platform::OpenFailure::Busy ? kSignatureUnknown : kMethodStored;
    char head[kHeaderSize];
    try {
        if (file.read(head, kHeaderSize) != kHeaderSize) return kMethodStored;
    } catch (const FileError &) {
        return kSignatureUnknown;
    }
    return std::memcmp(head, kSignature, kHeaderSize) == 0 ? kMethodLzw : kMethodStored;
}

uint32_t CompressedFile::BitAccumulator() const {
    if (writing_ || !reading_) return static_cast<uint32_t>(outAcc_ << (8 - outBits_)) & 0xFF;
    return inByte_;
}

uint32_t CompressedFile::BitMask() const {
    if (writing_ || !reading_) return 0x80u >> outBits_;
    return inBits_ == 0 ? 0x80u : 1u << (inBits_ - 1);
}

}  // namespace tarvo::compress
