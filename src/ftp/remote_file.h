// A file being moved over one FTP data connection.  Its close settles the
// transfer on the control connection: the server's verdict after a complete
// transfer, or an abort that brings the control connection back in step
// after one that ended early.  A download whose verdict came before its data
// connection was up holds that verdict: it is the answer once the data has
// all come, and there is nothing to abort when it has not.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ftp/control.h"
#include "platform/files/page_buffer.h"
#include "platform/internet/download_spool.h"
#include "platform/internet/internet.h"

namespace tarvo::ftp {

class FtpRemoteFile final : public RemoteFile {
public:
    FtpRemoteFile(ControlChannel &control, std::unique_ptr<Transport> data, bool reading,
                  std::optional<uint64_t> size, std::optional<Reply> verdict = {})
        : control_(control),
          data_(std::move(data)),
          reading_(reading),
          size_(size),
          verdict_(std::move(verdict)) {}
    ~FtpRemoteFile() override {
        try {
            close();
        } catch (...) {
        }
    }
    uint64_t length() override;
    void read(void *buffer, uint32_t n) override;
    void write(const void *buffer, uint32_t n) override;
    void close() override;
    void watch(StopCheck stop) override {
        stop_ = stop;
        if (data_) data_->watch(std::move(stop));
    }

private:
    void closeDownload();
    void closeUpload();
    size_t receive(char *into, size_t n);
    // Sends what write() has gathered; raises when the peer takes nothing
    // for idleMs.
    void flush(int idleMs);

    ControlChannel &control_;
    std::unique_ptr<Transport> data_;
    bool reading_;
    std::optional<uint64_t> size_;
    std::optional<Reply> verdict_;  // the server's final reply, read already
    uint64_t moved_ = 0;
    bool eof_ = false;
    bool failed_ = false;  // a read or write failed: the transfer ends early
    bool closed_ = false;
    std::unique_ptr<DownloadSpool> spool_;  // a download of unknown size, read whole by length()
    // Reads of at least kDirectRead go straight into the caller's buffer;
    // smaller ones are served from blocks of kReadBlock.
    static constexpr size_t kDirectRead = 65536;
    static constexpr size_t kReadBlock = 256 * 1024;
    PageBuffer buf_;  // data received ahead of small reads
    size_t bufAt_ = 0, bufLen_ = 0;
    // Writes smaller than kWriteBlock are gathered into blocks of that size
    // before they go to the socket (and, over TLS, into full records): a
    // small chunk size then costs no more system calls than a large one.
    // Chunks of 64 KiB are gathered too: copying a chunk that is still in the
    // cache costs less than the sends it saves.  Writes of a whole block or
    // more go out as they come, without a copy.
    static constexpr size_t kWriteBlock = 256 * 1024;
    PageBuffer out_;
    size_t outLen_ = 0;
    StopCheck stop_;
};

}  // namespace tarvo::ftp
