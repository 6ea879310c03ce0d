#include "ftp/remote_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ftp/timeouts.h"

namespace tarvo::ftp {

namespace {

// How long the chunks gathered before a stop may take to go out.
constexpr int kStoppedTailMs = 1000;

[[noreturn]] void fail(const std::string &text) { throw InternetError(text); }

}  // namespace

size_t FtpRemoteFile::receive(char *into, size_t n) {
    if (!data_ || !data_->isOpen()) fail("The transfer is closed");
    return data_->readSome(into, n, timeouts().dataMs);
}

uint64_t FtpRemoteFile::length() {
    if (!reading_) return moved_;
    if (size_) return *size_;
    // Neither SIZE nor the opening reply told the size: the data is read to
    // its end now, onto disk, and the reads are served from there.
    try {
        spool_ =
            DownloadSpool::readWhole([this](char *into, size_t n) { return receive(into, n); });
        eof_ = true;
        // Only the end of the stream tells this file's length, so an end
        // that anyone on the path could have made is no end.
        if (data_->cutShort())
            fail(
                "The TLS data connection ended without its close notification: the file may be "
                "cut");
        size_ = spool_->size();
    } catch (...) {
        failed_ = true;
        throw;
    }
    return *size_;
}

void FtpRemoteFile::read(void *buffer, uint32_t n) {
    if (closed_ || !reading_) fail("The transfer is closed");
    char *out = static_cast<char *>(buffer);
    size_t got = 0;
    try {
        if (spool_) {
            spool_->read(out, n);
            moved_ += n;
            return;
        }
        while (got < n) {
            if (bufAt_ < bufLen_) {
                size_t k = std::min<size_t>(bufLen_ - bufAt_, n - got);
                std::memcpy(out + got, buf_.get() + bufAt_, k);
                bufAt_ += k;
                got += k;
                continue;
            }
            if (eof_) fail("The remote file ended early");
            // Large reads go straight into the caller's buffer; small ones
            // are served from a block, so a small chunk size does not cost
            // one system call per chunk.
            bool direct = n - got >= kDirectRead;
            if (!direct && !buf_) {
                buf_ = PageBuffer(kReadBlock);
                if (!buf_) fail("No memory for the transfer");
            }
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
        if (outLen_ == 0 && left >= kWriteBlock) {
            data_->writeAll(in, left, timeouts().dataMs);
            left = 0;
        }
        while (left > 0) {
            if (!out_) {
                out_ = PageBuffer(kWriteBlock);
                if (!out_) fail("No memory for the transfer");
            }
            size_t k = std::min(left, kWriteBlock - outLen_);
            std::memcpy(out_.get() + outLen_, in, k);
            outLen_ += k;
            in += k;
            left -= k;
            if (outLen_ == kWriteBlock) flush(timeouts().dataMs);
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
    moved_ += n;
}

void FtpRemoteFile::flush(int idleMs) {
    if (outLen_ == 0) return;
    size_t n = std::exchange(outLen_, 0);
    data_->writeAll(out_.get(), n, idleMs);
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
    std::optional<Reply> early;  // a final reply that came before our end
    // Stopped between chunks: what was written still goes out, and the
    // server's verdict on it is awaited briefly, past the stop.
    const bool stoppedBefore = stop_ && stop_();
    if (data_) {
        try {
            if (sent && stoppedBefore) {
                // Stopped between chunks: the chunks written before still
                // go out, past the stop check, but a server that takes
                // nothing holds the stop up only briefly.
                data_->watch({});
                flush(kStoppedTailMs);
                data_->watch(stop_);
            } else if (sent) {
                flush(timeouts().dataMs);
            }
            // The server can know that it has the whole file only from the
            // end of the data: a final reply already here came before it,
            // and confirms nothing of what we sent (a 2xx then is no
            // success).  It is read, so the control connection stays in
            // step; a further preliminary reply is dropped, as the wait
            // for the verdict would drop it.
            for (int i = 0; sent && i < kMaxPreliminary; ++i) {
                early = control_.tryReply(0);
                if (!early || early->kind() != 1) break;
                early.reset();
            }
            if (sent && !early) data_->finishWrite(timeouts().dataMs);
        } catch (...) {
            sent = false;
        }
        data_->close();
    }
    if (!control_.usable()) fail("The FTP connection is closed");
    if (early) {
        failed_ = true;
        fail(early->kind() == 2 ? "The FTP server confirmed the upload before it had all of it"
                                : "The FTP server did not store the file");
    }
    if (failed_ || !sent) {
        // The write already failed (or was stopped) and said so, or the
        // gathered tail could not go out; the server may be stalled too, so
        // its verdict is awaited only for a bounded time.
        control_.resync();
        if (!failed_) {
            failed_ = true;
            fail("Sending the end of the file failed");
        }
        return;
    }
    if (stoppedBefore) {
        auto done = control_.finalReplyAfterStop();
        if (!done || done->kind() != 2) fail("The FTP server did not store the file");
        return;
    }
    Reply done = control_.finalReply();
    if (done.kind() != 2) fail("The FTP server did not store the file");
}

void FtpRemoteFile::closeDownload() {
    bool complete = !failed_ && size_ && moved_ >= *size_;
    bool surplus = false;
    if (complete && !eof_) {
        // All the announced bytes came; the end of the stream must follow.
        // More data means the file changed while it was read: what was
        // kept is not the file.
        try {
            char probe[512];
            surplus = bufAt_ < bufLen_ || receive(probe, sizeof probe) != 0;
        } catch (...) {
            complete = false;
        }
        if (surplus) complete = false;
    }
    if (data_) data_->close();
    if (!control_.usable()) {
        if (complete || surplus) fail("The FTP connection is closed");
        return;
    }
    if (!complete) {
        // A verdict read already leaves nothing on the control connection
        // to settle.
        if (!verdict_) control_.resync();
        if (surplus) fail("The remote file is longer than its announced size");
        return;
    }
    Reply done = verdict_ ? std::move(*verdict_) : control_.finalReply();
    if (done.kind() != 2) fail("The FTP server ended the transfer with a failure");
}

}  // namespace tarvo::ftp
