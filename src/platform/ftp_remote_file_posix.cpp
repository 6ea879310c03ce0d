#include <algorithm>
#include <cstring>

#include "platform/ftp_remote_file.h"
#include "platform/ftp_timeouts.h"

namespace tarvo::platform::ftp {

namespace {

// Extra bytes past the announced size drained before a transfer counts as
// ended early.
constexpr size_t kMaxDrain = 1u << 20;
// A download of unknown size is held in memory; beyond the data model it is refused.
constexpr uint64_t kMaxUnsizedDownload = 0xFFFFFFFFu;

[[noreturn]] void fail(const std::string &text) { throw InternetError(text); }

}  // namespace

size_t FtpRemoteFile::receive(char *into, size_t n) {
    if (!data_ || !data_->isOpen()) fail("The transfer is closed");
    return data_->readSome(into, n, timeouts().dataMs);
}

uint64_t FtpRemoteFile::length() {
    if (!reading_) return moved_;
    if (size_) return *size_;
    // Neither SIZE nor the opening reply told the size: read it all now.
    char buf[65536];
    for (;;) {
        size_t n;
        try {
            n = receive(buf, sizeof buf);
        } catch (...) {
            failed_ = true;
            throw;
        }
        if (n == 0) break;
        if (held_.size() + n > kMaxUnsizedDownload) {
            failed_ = true;
            fail("The remote file is too large");
        }
        held_.append(buf, n);
    }
    eof_ = true;
    size_ = held_.size();
    return *size_;
}

void FtpRemoteFile::read(void *buffer, uint32_t n) {
    if (closed_ || !reading_) fail("The transfer is closed");
    char *out = static_cast<char *>(buffer);
    if (eof_) {
        if (held_.size() - heldAt_ < n) {
            failed_ = true;
            fail("The remote file ended early");
        }
        std::memcpy(out, held_.data() + heldAt_, n);
        heldAt_ += n;
        moved_ += n;
        return;
    }
    size_t got = 0;
    try {
        while (got < n) {
            if (bufAt_ < bufLen_) {
                size_t k = std::min<size_t>(bufLen_ - bufAt_, n - got);
                std::memcpy(out + got, buf_.get() + bufAt_, k);
                bufAt_ += k;
                got += k;
                continue;
            }
            // Large reads go straight into the caller's buffer; small ones
            // are served from a block, so a small chunk size does not cost
            // one system call per chunk.
            bool direct = n - got >= kDirectRead;
            if (!direct && !buf_) buf_ = std::make_unique<char[]>(kReadBlock);
            char *into = direct ? out + got : buf_.get();
            size_t r = receive(into, direct ? n - got : kReadBlock);
            if (r == 0) {
                eof_ = true;
                fail("The remote file ended early");
            }
            if (direct) {
                got += r;
            } else {
                bufAt_ = 0;
                bufLen_ = r;
            }
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
    moved_ += n;
}

void FtpRemoteFile::write(const void *buffer, uint32_t n) {
    if (closed_ || reading_) fail("The transfer is closed");
    try {
        if (!data_ || !data_->isOpen()) fail("The transfer is closed");
        const char *in = static_cast<const char *>(buffer);
        size_t left = n;
        if (outLen_ == 0 && left >= kDirectWrite) {
            data_->writeAll(in, left, timeouts().dataMs);
            left = 0;
        }
        while (left > 0) {
            if (!out_) out_ = std::make_unique<char[]>(kWriteBlock);
            size_t k = std::min(left, kWriteBlock - outLen_);
            std::memcpy(out_.get() + outLen_, in, k);
            outLen_ += k;
            in += k;
            left -= k;
            if (outLen_ == kWriteBlock) flush();
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
    moved_ += n;
}

void FtpRemoteFile::flush() {
    if (outLen_ == 0) return;
    data_->writeAll(out_.get(), outLen_, timeouts().dataMs);
    outLen_ = 0;
}

void FtpRemoteFile::close() {
    if (closed_) return;
    closed_ = true;
    if (reading_)
        closeDownload();
    else
        closeUpload();
}

void FtpRemoteFile::closeUpload() {
    // The gathered tail goes out, then the end of the data connection marks
    // the end of the file; the server then confirms (or not) what it stored.
    bool sent = !failed_;
    if (data_) {
        try {
            if (sent) {
                flush();
                data_->finishWrite();
            }
        } catch (...) {
            sent = false;
        }
        data_->close();
    }
    if (!control_.usable()) fail("The FTP connection is closed");
    Reply done = control_.finalReply();
    if (!failed_ && !sent) fail("Sending the end of the file failed");
    if (done.kind() != 2 && !failed_) fail("The FTP server did not store the file");
}

void FtpRemoteFile::closeDownload() {
    bool complete = !failed_ && size_ && moved_ >= *size_;
    if (complete && !eof_ && data_ && data_->isOpen()) {
        // All the announced bytes came; the end of the stream must follow.
        char buf[16384];
        size_t extra = 0;
        try {
            for (;;) {
                size_t n = receive(buf, sizeof buf);
                if (n == 0) break;
                extra += n;
                if (extra > kMaxDrain) {
                    complete = false;
                    break;
                }
            }
        } catch (...) {
            complete = false;
        }
    }
    if (data_) data_->close();
    if (!control_.usable()) {
        if (complete) fail("The FTP connection is closed");
        return;
    }
    if (!complete) {
        control_.resync();
        return;
    }
    Reply done = control_.finalReply();
    if (done.kind() != 2) fail("The FTP server ended the transfer with a failure");
}

}  // namespace tarvo::platform::ftp
